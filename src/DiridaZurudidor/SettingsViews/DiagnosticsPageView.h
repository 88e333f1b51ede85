#pragma once

#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "DiridaZurudidor/Settings/DelayGraph.h"
#include "DiridaZurudidor/Settings/DiagnosticsPanel.h"
#include "DiridaZurudidor/Settings/DiagnosticsSharing.h"
#include "DiridaZurudidor/SettingsViews/ShareSheetView.h"
#include "DiridaZurudidorDesign/PageStack.h"
#include "MorvitDiagnostics/DiagnosticsExport.h"

namespace dirida_zurudidor {
class CompanionModel;
}

namespace dirida_zurudidor_design {
class MacStats;
class MacSwitch;
}  // namespace dirida_zurudidor_design

namespace dirida_zurudidor::settings_views {

class DelayCardView;

// The dialog of Save…: where to save the report, offered as JSON under its suggested name
// in the documents folder; it closes, saving nothing, when `parent` is hidden.
std::unique_ptr<QFileDialog> makeSaveDialog(QWidget* parent, const QString& suggestedName);

// The "Diagnostics" page: the delay card over the chosen span, the output
// counters, the video, last error, front app and frame-rate tiles, the session
// toggle, and, while deep recording runs or recordings lie on disk, the deep
// recording row with its delete confirmation. It follows the model's tick.
// "Share diagnostics…" makes the report file, and a sheet over the window says
// what it holds, shows the audit's refusal when no file could be made safely,
// and saves it through a file dialog (Save…) or into the downloads folder,
// which it then opens (Share…).
class DiagnosticsPageView : public dirida_zurudidor_design::MacPageStack {
    Q_OBJECT
public:
    // Asks where to save, suggesting a file name; none when the user cancelled.
    using SaveChooser = std::function<std::optional<QString>(const QString& suggestedName)>;
    // Makes the encoded, audited report at a creation time (the model's, unless replaced).
    using ReportMaker = std::function<
        std::expected<std::pair<std::string, std::string>, morvit_diagnostics::DiagnosticsExport::Error>(
            morvit_diagnostics::WallTime created)>;

    explicit DiagnosticsPageView(std::shared_ptr<CompanionModel> model,
                                 settings::HistoryRange range = settings::HistoryRange::oneMinute,
                                 QWidget* parent = nullptr);
    ~DiagnosticsPageView() override;

    void setSaveChooser(SaveChooser chooser) { chooser_ = std::move(chooser); }
    void setReportMaker(ReportMaker maker) { reportMaker_ = std::move(maker); }
    void setShareFolder(std::filesystem::path folder, settings::FolderOpener opener);
    // Where "Show folder" of the deep-recording row opens.
    void setRecordingsFolder(std::filesystem::path folder, settings::FolderOpener opener);

    settings::HistoryRange range() const { return range_; }
    void setRange(settings::HistoryRange range);
    DelayCardView* delayCard() const { return card_; }
    const settings::DeleteConfirmation& deleteConfirmation() const { return confirmDelete_; }
    // The session toggle as shown.
    const std::optional<settings::RecordButton>& recordButton() const { return recordShown_; }
    // Reads the model again (its tick and its notices call this).
    void refresh();

    // "Share diagnostics…" pressed.
    void share();
    const std::optional<settings::DiagnosticsShareSheet>& sheet() const { return sheet_; }
    // The sheet as drawn over the window, while it is open.
    ShareSheetView* sheetView() const { return sheetView_; }
    // The last save's failure, as shown.
    const std::optional<std::string>& saveFailure() const { return saveFailure_; }

private:
    void showTiles(const std::vector<settings::DiagnosticsTile>& tiles);
    void showRecordButton();
    void showDeepRow();
    void showSheet();
    void save();
    void shareFile();

    std::shared_ptr<CompanionModel> model_;
    SaveChooser chooser_;
    ReportMaker reportMaker_;
    std::filesystem::path shareFolder_;
    settings::FolderOpener opener_;
    std::optional<settings::DiagnosticsShareSheet> sheet_;
    std::optional<std::string> saveFailure_;
    std::uint64_t exports_ = 0;
    QPointer<ShareSheetView> sheetView_;

    settings::HistoryRange range_;
    std::filesystem::path recordingsFolder_;
    settings::FolderOpener recordingsOpener_;
    settings::DeleteConfirmation confirmDelete_;
    dirida_zurudidor_design::MacSwitch* rangeSwitch_ = nullptr;
    DelayCardView* card_ = nullptr;
    dirida_zurudidor_design::MacStats* stats_ = nullptr;
    QWidget* tilesBlock_ = nullptr;
    std::vector<settings::DiagnosticsTile> tilesShown_;
    QWidget* buttonsRow_ = nullptr;
    QWidget* recordButton_ = nullptr;
    std::optional<settings::RecordButton> recordShown_;
    QWidget* deepBlock_ = nullptr;
    std::optional<std::pair<DeepRecordingController::Published, bool>> deepShown_;
    std::uint64_t observer_ = 0;
};

}  // namespace dirida_zurudidor::settings_views
