/*
 * Builds the diagnostics page from the model, keeps it in step, and carries a report from its
 * making to disk. An observer on the model calls refresh(), which passes fresh data to the delay
 * card and the counters and rebuilds the tiles, the record button and the deep-recording row only
 * where their stored snapshot differs. share() makes a report and fills sheet_; showSheet() turns
 * that state into a view over the window, creating, updating or retiring it. The view's callbacks
 * lead back to save() and shareFile(), which do nothing unless the sheet can save and then end in
 * showSheet() again.
 */
#include "DiridaZurudidor/SettingsViews/DiagnosticsPageView.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QRadialGradient>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "DiridaZurudidor/CompanionModel.h"
#include "DiridaZurudidor/Settings/DiagnosticsPanel.h"
#include "DiridaZurudidor/SettingsViews/DelayCardView.h"
#include "DiridaZurudidor/SettingsViews/RailSymbols.h"
#include "DiridaZurudidorDesign/Retire.h"
#include "DiridaZurudidor/SettingsViews/ShareSheetView.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/DisplayPieces.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Painting.h"
#include "DiridaZurudidorDesign/Switch.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using settings::DiagnosticsShareSheet;
using Kind = design::MacButton::Kind;
using Property = CompanionModel::Property;

namespace {

// The label is made without a parent, so the caller has to put it in a layout to give it an owner.
// `colour` goes into the style sheet unchanged and must be colour text Qt can parse, such as
// "rgb(243,243,245)".
QLabel* line(const QString& text, const char* colour) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(design::macFont(12, 400));
    label->setStyleSheet(QString("color: %1").arg(colour));
    return label;
}

// "Share diagnostics…" after its share symbol, the two centred together in the capsule.
class ShareButton : public design::MacButton {
public:
    static constexpr double symbolSize = 13;
    static constexpr double symbolGap = 7;

    ShareButton(const QString& title, std::function<void()> action)
        // The capsule is the plain button's; the title is drawn here, beside the symbol.
        : MacButton(QString(), Kind::secondary, true, false, std::move(action)), title_(title) {
        // The base button receives an empty title, so the name for screen readers has to be set
        // from title_.
        setAccessibleName(title_);
    }
    // Measured from the symbol, the gap and title_, since the base holds no text to measure.
    // Rounding up keeps a fraction from being cut: a padding of 12 and a label of 95.3 give 119.3,
    // so 120.
    QSize sizeHint() const override {
        const Metrics m = metrics();
        return {static_cast<int>(std::ceil(2 * m.padding + labelWidth())), static_cast<int>(m.height)};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The base has to finish first: the label goes on top of its capsule, and Qt allows one
        // active painter on a widget at a time.
        MacButton::paintEvent(event);
        QPainter p(this);
        p.setOpacity(isEnabled() ? 1.0 : disabledOpacity);
        // Pressed, the label shrinks with the capsule.
        const QPointF centre = QRectF(rect()).center();
        // The three calls together scale around the centre and not the top left corner. With the
        // centre at x = 50 and a scale of 0.9, a point at 10 lands on 50 - 0.9 * 40 = 14, while 50
        // stays where it is.
        p.translate(centre);
        p.scale(scale(), scale());
        p.translate(-centre);
        const QColor colour = ink(Kind::secondary);
        // Symbol, gap and title are centred as one block. In a button 200 wide with a label of
        // 120, the symbol starts at 40 and the title at 40 + 13 + 7 = 60.
        const double left = (width() - labelWidth()) / 2;
        drawSettingsSymbol(p, "square.and.arrow.up", QRectF(left, 0, symbolSize, height()), symbolSize,
                           colour);
        const double textLeft = left + symbolSize + symbolGap;
        design::paint::text(p, QRectF(textLeft, 0, width() - textLeft, height()), title_, labelFont(),
                            colour);
    }

private:
    // Measuring and drawing share this font; if they used different ones, the width from
    // labelWidth() would no longer fit the painted title.
    QFont labelFont() const { return design::macFont(metrics().textSize, 500); }
    double labelWidth() const {
        return symbolSize + symbolGap + design::paint::textWidth(labelFont(), title_);
    }

    QString title_;
};

// The session toggle: its text with a small dot before it that glows while recording.
class RecordSessionButton : public design::MacButton {
public:
    // Text and glow are copied once and have no setter. A change of state is shown by replacing
    // the whole button, which showRecordButton() does.
    RecordSessionButton(const settings::RecordButton& shown, std::function<void()> toggle)
        : MacButton(qs(shown.text), Kind::secondary, true, false, std::move(toggle)),
          text_(qs(shown.text)),
          glowing_(shown.glowing) {
        setToolTip(qs(shown.help));
        setAccessibleName(qs(shown.accessibilityLabel));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        MacButton::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The base draws the text, so its width is measured again here to find where it begins.
        // The font has to match the base's, or the dot drifts away from the text.
        const double textWidth =
            QFontMetricsF(design::macFont(metrics().textSize, 500)).horizontalAdvance(text_);
        // Steps left from the middle by half the text, a gap of 7 and the dot's radius of 3. With
        // a width of 160 and a text of 100 the centre is at x = 20: the dot spans 17 to 23 and the
        // text begins at 30.
        const QPointF centre(width() / 2.0 - textWidth / 2 - 7 - 3, height() / 2.0);
        p.setPen(Qt::NoPen);
        if (glowing_) {
            // The gradient reaches full transparency at radius 6, the same as the ellipse below,
            // so the glow has no visible rim. It is painted before the dot, which then lies over
            // it.
            QRadialGradient glow(centre, 6);
            glow.setColorAt(0, design::MacColor::white(0.65));
            glow.setColorAt(1, design::MacColor::white(0));
            p.setBrush(glow);
            p.drawEllipse(centre, 6, 6);
        }
        p.setBrush(design::MacColor::bright());
        p.drawEllipse(centre, 3, 3);
    }

private:
    QString text_;
    bool glowing_;
};

}  // namespace

namespace {

// Closes the dialog it belongs to when the window it watches is hidden.
class ClosesWithWindow : public QObject {
public:
    // The dialog is the parent, so this filter is deleted together with it. Qt then drops the
    // filter from the watched window by itself, and no removal call is needed.
    explicit ClosesWithWindow(QDialog* dialog) : QObject(dialog), dialog_(dialog) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // reject() ends a running exec() with a result other than Accepted, so the caller takes it
        // as a cancel. The visibility check skips a dialog that is not open.
        if (event->type() == QEvent::Hide && dialog_->isVisible()) {
            dialog_->reject();
        }
        // False lets the window go on handling its own event; true would swallow it.
        return false;
    }

private:
    QDialog* dialog_;
};

}  // namespace

// The dialog has two owners, the returned pointer and its Qt parent, which deletes its children.
// The pointer has to be released while `parent` still exists, or the dialog would be deleted
// twice.
std::unique_ptr<QFileDialog> makeSaveDialog(QWidget* parent, const QString& suggestedName) {
    auto dialog =
        std::make_unique<QFileDialog>(parent, qs(DiagnosticsShareSheet::title),
                                      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                      qs(settings::DiagnosticsFile::saveFilter));
    // Qt's own dialog, never the desktop's: one drawn by another toolkit's X connection,
    // or by another process (a portal), is not known as this program's window, and
    // Display mode would show it on the iPad.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Qt wants options, above all the one about native dialogs, set before other properties, so
    // these calls come after setOption(). AnyFile allows a name that does not exist yet.
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    // The dialog goes with its window, saving nothing, as when the program ends and
    // hides every window at once.
    if (parent != nullptr) {
        parent->installEventFilter(new ClosesWithWindow(dialog.get()));
    }
    return dialog;
}

DiagnosticsPageView::DiagnosticsPageView(std::shared_ptr<CompanionModel> model, settings::HistoryRange range,
                                         QWidget* parent)
    : MacPageStack(parent),
      model_(std::move(model)),
      chooser_([this](const QString& suggested) -> std::optional<QString> {
          // window() is looked up at each call, as the page may get its place in a window only
          // after construction. exec() blocks here while events go on being handled, so model
          // notices can still refresh the page. The dialog is deleted on return.
          const auto dialog = makeSaveDialog(window(), suggested);
          if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
              return std::nullopt;
          }
          return dialog->selectedFiles().front();
      }),
      reportMaker_(
          [this](morvit_diagnostics::WallTime created) { return model_->makeDiagnosticsReport(created); }),
      shareFolder_(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString()),
      opener_(settings::desktopFolderOpener()),
      range_(range),
      recordingsFolder_(DeepRecordingController::recordingsFolder([](const char* name) {
                            // The environment is passed in as a lookup function. When no folder
                            // can be worked out, the path stays empty until setRecordingsFolder()
                            // gives one.
                            return std::getenv(name);
                        }).value_or(std::filesystem::path())),
      recordingsOpener_(settings::desktopFolderOpener()) {
    using settings::DiagnosticsPanel;
    // The caption and the span switch.
    std::vector<design::MacSwitch::Option> options;
    for (const auto& option : DiagnosticsPanel::rangeOptions()) {
        options.push_back({QVariant(static_cast<int>(option.value)), qs(option.title)});
    }
    // The switch holds its values as QVariant, so a span travels as an int and is cast back in the
    // callback. Options, selection and callback have to use the same conversion, or no option
    // would match.
    rangeSwitch_ = new design::MacSwitch(
        std::move(options), QVariant(static_cast<int>(range_)), design::MacSwitch::Size::small, false,
        [this](const QVariant& value) { setRange(static_cast<settings::HistoryRange>(value.toInt())); });
    rangeSwitch_->setObjectName("graphSpan");
    rangeSwitch_->setAccessibleName(qs(DiagnosticsPanel::rangeLabel));
    rangeSwitch_->setFixedWidth(150);
    auto* caption = new design::MacCap(qs(DiagnosticsPanel::delayCaption), std::nullopt);
    auto* header = new QWidget;
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(caption, 0, Qt::AlignVCenter);
    headerLayout->addStretch(1);
    headerLayout->addSpacing(8);
    headerLayout->addWidget(rangeSwitch_, 0, Qt::AlignVCenter);
    addBlock(header);

    card_ = new DelayCardView(model_->diagnosticsLog().history(), range_);
    card_->setObjectName("delayCard");
    addBlock(card_);
    // Starts empty; the refresh() at the end of the constructor supplies the counters.
    stats_ = new design::MacStats({});
    stats_->setObjectName("counters");
    addBlock(stats_);
    // This container stays in the page for good and only its contents are swapped by showTiles(),
    // so the block keeps its place among the others. buttonsRow_ and deepBlock_ work the same way.
    tilesBlock_ = new QWidget;
    auto* tiles = new QVBoxLayout(tilesBlock_);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(spacing);
    addBlock(tilesBlock_);
    addBlock(new design::MacFoot(qs(DiagnosticsPanel::footnote)));

    buttonsRow_ = new QWidget;
    auto* buttons = new QHBoxLayout(buttonsRow_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto* shareButton = new ShareButton(qs(DiagnosticsPanel::shareButton), [this] { share(); });
    shareButton->setObjectName("shareDiagnostics");
    // The record button is later inserted at index 0 with the same stretch of 1, so the two share
    // the row evenly.
    buttons->addWidget(shareButton, 1);
    addBlock(buttonsRow_);

    deepBlock_ = new QWidget;
    auto* deep = new QVBoxLayout(deepBlock_);
    deep->setContentsMargins(0, 0, 0, 0);
    deep->setSpacing(8);
    addBlock(deepBlock_);

    // Must come after all blocks are made, because refresh() uses the card, counters, tiles,
    // buttons row and deep block without null checks.
    refresh();
    observer_ = model_->observe([this](Property property) {
        if (property == Property::diagnosticsLog || property == Property::lastError ||
            property == Property::targetApp || property == Property::status) {
            refresh();
        }
    });
}

DiagnosticsPageView::~DiagnosticsPageView() {
    // The observer captures `this`, so it has to be gone before the members are. The sheet's
    // callbacks capture `this` as well; if the window has already deleted the sheet, the QPointer
    // is null and the delete does nothing.
    model_->unobserve(observer_);
    // The sheet lies over the window, not inside the page: it goes with the page.
    delete sheetView_.data();
}

// Nothing needs rebuilding: the folder button reads both members when it is pressed, not when it
// is made.
void DiagnosticsPageView::setRecordingsFolder(std::filesystem::path folder, settings::FolderOpener opener) {
    recordingsFolder_ = std::move(folder);
    recordingsOpener_ = std::move(opener);
}

// Reached from the switch's callback and from other code; setting the selection keeps the switch
// right in the second case. Only the card depends on the span, so a full refresh() is not needed.
void DiagnosticsPageView::setRange(settings::HistoryRange range) {
    range_ = range;
    rangeSwitch_->setSelection(QVariant(static_cast<int>(range_)));
    card_->show(model_->diagnosticsLog().history(), range_);
}

void DiagnosticsPageView::refresh() {
    using settings::DiagnosticsPanel;
    card_->show(model_->diagnosticsLog().history(), range_);
    const auto summary = model_->diagnosticsSummary();
    std::vector<design::MacStats::Item> items;
    for (const auto& counter : summary.counters) {
        items.push_back({qs(counter.title), qs(counter.value), std::nullopt});
    }
    stats_->setItems(std::move(items));
    // The order is a contract with showTiles(), which picks the first three tiles by index and
    // takes everything after them as frame rates.
    std::vector<settings::DiagnosticsTile> tiles{DiagnosticsPanel::videoTile(model_->videoFormat()),
                                                 DiagnosticsPanel::lastErrorTile(summary),
                                                 DiagnosticsPanel::drawingInTile(summary)};
    for (auto& rate : DiagnosticsPanel::frameRateTiles(summary)) {
        tiles.push_back(std::move(rate));
    }
    showTiles(tiles);
    showRecordButton();
    showDeepRow();
}

namespace {

constexpr int tileGap = 10;

QFont tileFont() {
    return design::macFont(14, 400);
}

// The label column is as wide as the tile asks, or as its text needs: a label is never cut.
int labelColumn(const settings::DiagnosticsTile& value) {
    // A label asking for 90 whose text measures 97.2 gets a column of 98.
    return static_cast<int>(
        std::ceil(std::max(value.labelWidth, QFontMetricsF(tileFont()).horizontalAdvance(qs(value.label)))));
}

// How wide a tile is with its value on one line.
int oneLineWidth(const settings::DiagnosticsTile& value) {
    // Used as a stretch in the frame-rate row. Margins of 12 and 12, a label column of 98, the gap
    // of 10 and a value of 150.5 make 282.5, so 283.
    const auto margins = design::MacTile::metrics({});
    return static_cast<int>(std::ceil(margins.leading + margins.trailing + labelColumn(value) + tileGap +
                                      QFontMetricsF(tileFont()).horizontalAdvance(qs(value.value))));
}

// A label of a fixed width and its value (in the alert colour when alerted), on a tile.
design::MacTile* tile(const settings::DiagnosticsTile& value) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(tileGap);
    auto* label = new QLabel(qs(value.label));
    label->setFont(tileFont());
    label->setStyleSheet("color: rgb(142,142,150); background: transparent");
    label->setFixedWidth(labelColumn(value));
    label->setObjectName("label");
    auto* shown = new QLabel(qs(value.value));
    shown->setObjectName("value");
    shown->setFont(tileFont());
    // The value wraps but is held to two lines' height; with a line spacing of 16.8 that is 33.6,
    // rounded up to 34. The Ignored width policy keeps a long value from widening the tile, so it
    // takes whatever the row leaves.
    shown->setWordWrap(true);
    shown->setMaximumHeight(static_cast<int>(std::ceil(QFontMetricsF(shown->font()).lineSpacing() * 2)));
    shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    shown->setStyleSheet(value.alert ? "color: rgb(255,69,58); background: transparent"
                                     : "color: rgb(243,243,245); background: transparent");
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addWidget(shown, 1, Qt::AlignVCenter);
    auto* made = new design::MacTile({}, content);
    made->setObjectName(qs(value.label));
    made->setAccessibleName(qs(value.label));
    made->setAccessibleDescription(qs(value.value));
    return made;
}

// Tiles side by side, sharing the row by their stretches (evenly without any).
QWidget* tileRow(std::vector<design::MacTile*> tiles, const std::vector<int>& stretches = {}) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // A tile without an entry in `stretches` gets 1, which is why an empty list gives equal
        // shares.
        layout->addWidget(tiles[i], i < stretches.size() ? stretches[i] : 1, Qt::AlignVCenter);
    }
    return row;
}

}  // namespace

void DiagnosticsPageView::showTiles(const std::vector<settings::DiagnosticsTile>& tiles) {
    // refresh() runs on every notice it listens to, so equal tiles are left alone instead of being
    // rebuilt. tilesShown_ starts empty and refresh() passes at least three tiles, so the first
    // call does build.
    if (tiles == tilesShown_) {
        return;
    }
    tilesShown_ = tiles;
    auto* layout = tilesBlock_->layout();
    design::clearLayout(layout);
    // The video tile alone, then last error and front app side by side, then the frame rates.
    layout->addWidget(tile(tiles.at(0)));
    layout->addWidget(tileRow({tile(tiles.at(1)), tile(tiles.at(2))}));
    // The frame rates share their row by what each needs on one line: the capture's value
    // runs to three times the iPad's, and halves of the row would wrap it.
    std::vector<design::MacTile*> rates;
    // Widths serve as relative stretches: 300 and 100 share the row about three to one, whatever
    // its real width.
    std::vector<int> rateWidths;
    for (std::size_t i = 3; i < tiles.size(); ++i) {
        rates.push_back(tile(tiles[i]));
        rateWidths.push_back(oneLineWidth(tiles[i]));
    }
    // Has to be read before the next line moves the vector away.
    const bool noRates = rates.empty();
    auto* rateRow = tileRow(std::move(rates), rateWidths);
    rateRow->setObjectName("frameRates");
    layout->addWidget(rateRow);
    // Without a Display-mode reading the row is empty: it takes no gap of its own either.
    rateRow->setHidden(noRates);
    // The tiles above are new and have not had the page's environment yet, so it is handed down
    // once they are in the tree.
    DesignWidget::handDown(tilesBlock_, environment());
}

void DiagnosticsPageView::showRecordButton() {
    const auto shown = settings::RecordButton::make(model_->diagnosticsLog().session());
    // recordShown_ is empty at first, and an empty optional equals no value, so the first call
    // makes the button.
    if (recordShown_ == shown) {
        return;
    }
    recordShown_ = shown;
    auto* button = new RecordSessionButton(shown, [this] { model_->toggleSessionRecording(); });
    button->setObjectName("recordSession");
    auto* layout = static_cast<QHBoxLayout*>(buttonsRow_->layout());
    // The old button may be the one whose click led here, through the toggle and the model's
    // notice. It is therefore taken out of the row at once but deleted only when control is back
    // in the event loop.
    if (recordButton_ != nullptr) {
        layout->removeWidget(recordButton_);
        recordButton_->hide();
        recordButton_->setParent(nullptr);
        recordButton_->deleteLater();
    }
    recordButton_ = button;
    layout->insertWidget(0, button, 1);
    DesignWidget::handDown(buttonsRow_, environment());
}

void DiagnosticsPageView::showDeepRow() {
    using settings::DeepRecordingRow;
    const auto& deep = model_->deepRecording();
    const bool shown = deep && DeepRecordingRow::isShown(deep->published());
    deepBlock_->setVisible(shown);
    if (!shown) {
        // Forgetting the snapshot along with the widgets makes the row get built afresh when it is
        // shown again, even if the published state is the same as before.
        if (deepShown_) {
            design::clearLayout(deepBlock_->layout());
            deepShown_.reset();
        }
        return;
    }
    const auto published = deep->published();
    // The row depends on both the published state and whether the delete question is open, so both
    // form the key. With the state alone, pressing delete would not bring up the question.
    if (deepShown_ == std::pair(published, confirmDelete_.showing())) {
        return;
    }
    deepShown_ = std::pair(published, confirmDelete_.showing());
    auto* layout = deepBlock_->layout();
    design::clearLayout(layout);
    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(12);
    for (auto which : DeepRecordingRow::buttons(published)) {
        const auto title = DeepRecordingRow::buttonTitle(which);
        auto* made = new design::MacButton(qs(title), Kind::secondary, false, true, [this, which] {
            // Fetched again at the press, as the controller may have gone since the button was
            // made.
            const auto& controller = model_->deepRecording();
            if (!controller) {
                return;
            }
            switch (which) {
                // Opening the folder changes nothing that is shown here, so this case returns
                // without a rebuild.
                case DeepRecordingRow::Button::showFolder:
                    recordingsOpener_(recordingsFolder_);
                    return;
                case DeepRecordingRow::Button::turnOff:
                    controller->turnOff();
                    break;
                case DeepRecordingRow::Button::deleteRecordings:
                    // This only opens the question; the deletion happens in the answer's action
                    // further down.
                    confirmDelete_.ask();
                    break;
            }
            // Stays the last step, because it can replace the very button whose action is running.
            showDeepRow();
        });
        made->setObjectName(qs(title));
        buttonLayout->addWidget(made);
    }
    buttonLayout->addStretch(1);
    design::MacTitleRow::Options options;
    options.subtitle = qs(DeepRecordingRow::detailText(published));
    options.signal = DeepRecordingRow::signal(published);
    options.stacked = true;
    auto* row = new design::MacTitleRow(qs(DeepRecordingRow::title(published)), options, buttons);
    row->setObjectName("deepRecording");
    layout->addWidget(row);
    if (confirmDelete_.showing()) {
        auto* confirm = new QWidget;
        confirm->setObjectName("deleteConfirmation");
        auto* confirmLayout = new QVBoxLayout(confirm);
        confirmLayout->setContentsMargins(0, 0, 0, 0);
        confirmLayout->setSpacing(6);
        confirmLayout->addWidget(line(qs(DeepRecordingRow::confirmTitle), "rgb(243,243,245)"));
        confirmLayout->addWidget(
            line(qs(DeepRecordingRow::confirmMessage(published.isOn)), "rgb(142,142,150)"));
        auto* answers = new QWidget;
        auto* answerLayout = new QHBoxLayout(answers);
        answerLayout->setContentsMargins(0, 0, 0, 0);
        answerLayout->setSpacing(12);
        answerLayout->addStretch(1);
        // The outer lambda may capture by reference since it is used only within this call. The
        // inner one outlives the call, so it takes `this` and the flag by value.
        auto answer = [&](std::string_view title, Kind kind, bool deleteAll) {
            auto* made = new design::MacButton(qs(title), kind, false, true, [this, deleteAll] {
                // choose() hears both answers, so a cancel is recorded too. Recordings are deleted
                // only if it returns true and a controller still exists.
                if (confirmDelete_.choose(deleteAll) && model_->deepRecording()) {
                    model_->deepRecording()->deleteAll();
                }
                showDeepRow();
            });
            made->setObjectName(qs(title));
            answerLayout->addWidget(made);
        };
        answer(DeepRecordingRow::confirmCancel, Kind::secondary, false);
        answer(DeepRecordingRow::confirmDelete, Kind::danger, true);
        confirmLayout->addWidget(answers);
        layout->addWidget(confirm);
    }
    DesignWidget::handDown(deepBlock_, environment());
}

void DiagnosticsPageView::setShareFolder(std::filesystem::path folder, settings::FolderOpener opener) {
    shareFolder_ = std::move(folder);
    opener_ = std::move(opener);
}

void DiagnosticsPageView::share() {
    // The cast drops what lies below a microsecond: 1.2345678 s becomes 1.234567 s.
    const auto created =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    // Counting up before use numbers the exports from 1, so each press gets its own number. The
    // last value notes whether the log holds a session at this moment.
    settings::ExportedDiagnostics exported{++exports_, std::nullopt, false,
                                           model_->diagnosticsLog().session().has_value()};
    if (auto report = reportMaker_(created)) {
        exported.file = settings::DiagnosticsFile{std::move(report->first), std::move(report->second)};
    } else {
        // Only the fact of the failure goes to the sheet; the error itself is not passed on.
        exported.failed = true;
    }
    // Replaces an earlier sheet, if there is one. The old save failure is cleared with it, as it
    // belonged to another report.
    sheet_.emplace(std::move(exported));
    saveFailure_.reset();
    showSheet();
}

void DiagnosticsPageView::showSheet() {
    // sheet_ decides and the view follows: the close callback empties sheet_ and calls this again
    // to end up here. The pointer is cleared by hand because a QPointer turns null only once the
    // widget is destroyed.
    if (!sheet_) {
        if (sheetView_) {
            design::retire(sheetView_);
            sheetView_ = nullptr;
        }
        return;
    }
    if (!sheetView_) {
        // Over the whole window, as a sheet: the page scrolls, the sheet does not.
        sheetView_ = new ShareSheetView(window(), {.close =
                                                       [this] {
                                                           sheet_.reset();
                                                           showSheet();
                                                       },
                                                   .save = [this] { save(); },
                                                   .share = [this] { shareFile(); }});
        // The sheet is a child of the window, not of the page, so it is given the page's
        // environment directly.
        sheetView_->setEnvironment(environment());
    }
    sheetView_->show(*sheet_, saveFailure_);
}

void DiagnosticsPageView::save() {
    if (!sheet_ || !sheet_->canSave()) {
        return;
    }
    sheet_->startSaving();
    const auto& file = *sheet_->exported().file;
    const auto chosen = chooser_(QString::fromStdString(file.fileName));
    bool savedFile = false;
    // On a cancel savedFile stays false and a failure shown earlier is left standing.
    // savingEnded() is reached either way, closing what startSaving() began.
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
    // An error here is ignored; what the sheet reports is the result of shareDiagnosticsFile()
    // just below.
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
