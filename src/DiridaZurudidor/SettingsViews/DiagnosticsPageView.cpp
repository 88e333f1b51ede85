#include "DiridaZurudidor/SettingsViews/DiagnosticsPageView.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <chrono>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/Settings/DiagnosticsPanel.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/TextPieces.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using settings::DiagnosticsShareSheet;
using Kind = design::MacButton::Kind;

namespace {

QLabel* line(const QString& text, const char* colour) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(design::macFont(12, 400));
    label->setStyleSheet(QString("color: %1").arg(colour));
    return label;
}

}  // namespace

DiagnosticsPageView::DiagnosticsPageView(std::shared_ptr<CompanionModel> model, QWidget* parent)
    : MacPageStack(parent),
      model_(std::move(model)),
      chooser_([this](const QString& suggested) -> std::optional<QString> {
          const QString start =
              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/" + suggested;
          const QString chosen = QFileDialog::getSaveFileName(window(), qs(DiagnosticsShareSheet::title), start);
          if (chosen.isEmpty()) {
              return std::nullopt;
          }
          return chosen;
      }),
      shareFolder_(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString()),
      opener_(settings::desktopFolderOpener()) {
    auto* shareButton = new design::MacButton(qs(settings::DiagnosticsPanel::shareButton), Kind::secondary, false,
                                              true, [this] { share(); });
    shareButton->setObjectName("shareDiagnostics");
    addBlock(new design::MacCap(qs(settings::railEntry(settings::SettingsTab::diagnostics).title), std::nullopt));
    addBlock(shareButton);
    addBlock(new design::MacFoot(qs(settings::DiagnosticsPanel::footnote)));
}

void DiagnosticsPageView::setShareFolder(std::filesystem::path folder, settings::FolderOpener opener) {
    shareFolder_ = std::move(folder);
    opener_ = std::move(opener);
}

void DiagnosticsPageView::share() {
    const auto created = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    settings::ExportedDiagnostics exported{++exports_, std::nullopt, false,
                                           model_->diagnosticsLog().session().has_value()};
    if (auto report = model_->makeDiagnosticsReport(created)) {
        exported.file = settings::DiagnosticsFile{std::move(report->first), std::move(report->second)};
    } else {
        exported.failed = true;
    }
    sheet_.emplace(std::move(exported));
    saveFailure_.reset();
    showSheet();
}

void DiagnosticsPageView::showSheet() {
    if (sheetBlock_ != nullptr) {
        removeBlock(sheetBlock_);
        sheetBlock_->setParent(nullptr);
        sheetBlock_ = nullptr;
    }
    if (!sheet_) {
        return;
    }
    auto* block = new QWidget;
    block->setObjectName("shareSheet");
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new design::MacCap(qs(DiagnosticsShareSheet::title), std::nullopt));
    layout->addWidget(line(qs(DiagnosticsShareSheet::includedCaption), "rgb(243,243,245)"));
    for (const auto& item : DiagnosticsShareSheet::includedItems(sheet_->exported().includesSession)) {
        auto* label = line(qs("· " + item), "rgb(142,142,150)");
        label->setAccessibleName(qs(DiagnosticsShareSheet::itemLabel(item, true)));
        layout->addWidget(label);
    }
    layout->addWidget(line(qs(DiagnosticsShareSheet::neverCaption), "rgb(243,243,245)"));
    for (const auto& item : DiagnosticsShareSheet::neverIncludedItems()) {
        auto* label = line(qs("· " + item), "rgb(142,142,150)");
        label->setAccessibleName(qs(DiagnosticsShareSheet::itemLabel(item, false)));
        layout->addWidget(label);
    }
    if (auto refusal = sheet_->refusal()) {
        auto* label = line(qs(*refusal), "rgb(255,69,58)");
        label->setObjectName("refusal");
        layout->addWidget(label);
    }
    if (saveFailure_) {
        auto* label = line(qs(*saveFailure_), "rgb(255,69,58)");
        label->setObjectName("saveFailure");
        layout->addWidget(label);
    }
    if (sheet_->saved()) {
        auto* label = line(qs(DiagnosticsShareSheet::savedStatus), "rgb(142,142,150)");
        label->setObjectName("saved");
        layout->addWidget(label);
    }
    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(12);
    buttonLayout->addStretch(1);
    auto add = [&](std::string_view title, Kind kind, bool enabled, std::function<void()> action) {
        auto* made = new design::MacButton(qs(title), kind, false, true, std::move(action));
        made->setObjectName(qs(title));
        made->setEnabled(enabled);
        buttonLayout->addWidget(made);
    };
    add(DiagnosticsShareSheet::cancelButton, Kind::secondary, true, [this] {
        sheet_.reset();
        showSheet();
    });
    add(DiagnosticsShareSheet::shareButton, Kind::secondary, sheet_->canSave(), [this] { shareFile(); });
    add(DiagnosticsShareSheet::saveButton, Kind::primary, sheet_->canSave(), [this] { save(); });
    layout->addWidget(buttons);
    sheetBlock_ = block;
    addBlock(block);
    DesignWidget::handDown(this, environment());
}

void DiagnosticsPageView::save() {
    if (!sheet_ || !sheet_->canSave()) {
        return;
    }
    sheet_->startSaving();
    const auto& file = *sheet_->exported().file;
    const auto chosen = chooser_(QString::fromStdString(file.fileName));
    bool savedFile = false;
    if (chosen) {
        auto written = settings::saveDiagnosticsFile(file, std::filesystem::path(chosen->toStdString()));
        savedFile = written.has_value();
        if (written) {
            saveFailure_.reset();
        } else {
            saveFailure_ = written.error().text;
        }
    }
    sheet_->savingEnded(savedFile);
    showSheet();
}

void DiagnosticsPageView::shareFile() {
    if (!sheet_ || !sheet_->canSave()) {
        return;
    }
    // A fresh account may have no downloads folder yet.
    std::error_code ignored;
    std::filesystem::create_directories(shareFolder_, ignored);
    auto shared = settings::shareDiagnosticsFile(*sheet_->exported().file, shareFolder_, opener_);
    if (shared) {
        sheet_->shared();
        saveFailure_.reset();
    } else {
        saveFailure_ = shared.error().text;
    }
    showSheet();
}

}  // namespace dirida_zurudidor::settings_views
