/*
 * Covers a host widget with a dimmed layer and lays a centred panel on it, listing what an
 * exported diagnostics bundle holds and what it never holds, with buttons below. The constructor
 * makes an empty panel, and each change of state passed to show() refills it, sizes it through
 * place() and takes the keyboard focus. An event filter on the host and the panel calls place()
 * again when either one's size may have changed. Buttons and Escape only call the given actions;
 * nothing here hides the sheet itself, so the owner must do that.
 */
#include "DiridaZurudidor/SettingsViews/ShareSheetView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DiridaZurudidor/SettingsViews/PageParts.h"
#include "DiridaZurudidorDesign/Retire.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/Buttons.h"
#include "DiridaZurudidorDesign/Glyphs.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Status.h"
#include "DiridaZurudidorDesign/TextPieces.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
namespace MacColor = design::MacColor;
using settings::DiagnosticsShareSheet;
using Kind = design::MacButton::Kind;

namespace {

constexpr double symbolWidth = 16;
constexpr double symbolSize = 13;
constexpr double rowLeading = 18;
constexpr double rowTrailing = 12;
constexpr double rowSpacing = 10;

QColor itemInk(bool included) { return included ? MacColor::text() : MacColor::textSecondary(); }

// The sheet's own surface: the solid material for everything on it.
class SheetPanel : public design::DesignWidget {
public:
    SheetPanel() { setAttribute(Qt::WA_StyledBackground, false); }

protected:
    design::DesignEnvironment environmentForChildren() const override {
        return environment().withGlass(dirida_zurudidor_core::MenuGlass::solid);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel so that the one-pixel outline stays inside the widget: at a width
        // of 100 the box runs from 0.5 to 99.5 and the stroke fills the first and last pixel
        // columns.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(MacColor::white(0.10), 1));
        painter.setBrush(MacColor::dark());
        painter.drawRoundedRect(box, 16, 16);
    }
};

}  // namespace

ShareItemRow::ShareItemRow(const std::string& text, bool included, QWidget* parent)
    : DesignWidget(parent), text_(qs(text)), included_(included) {
    setMinimumHeight(rowMinimumHeight);
    // The row stretches across the panel but keeps the height from sizeHint(), so spare height
    // never fattens the capsules.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("item:") + text_);
    setAccessibleName(qs(DiagnosticsShareSheet::itemLabel(text, included)));
}

QSize ShareItemRow::sizeHint() const {
    const QFontMetricsF metrics(design::macFont(14, 400));
    // Adds up the same parts that paintEvent() lays out, so the two must change together. Rounded
    // up because text widths are fractional: an advance of 100.2 gives 156.2, hence 157.
    return {static_cast<int>(std::ceil(rowLeading + symbolWidth + rowSpacing + metrics.horizontalAdvance(text_) +
                                       rowTrailing)),
            rowMinimumHeight};
}

void ShareItemRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MacColor::rgb(22, 22, 24));
    // Half the height turns the row's ends into semicircles, whatever height it is given.
    const double radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    const QColor ink = itemInk(included_);
    design::glyphs::draw(painter, included_ ? design::Glyph::checkmark : design::Glyph::minus,
                         QRectF(rowLeading, 0, symbolWidth, height()), symbolSize, ink, true);
    painter.setPen(ink);
    painter.setFont(design::macFont(14, 400));
    // The text starts at 18 + 16 + 10 = 44; in a row 300 wide it has 300 - 44 - 12 = 244 left.
    const double left = rowLeading + symbolWidth + rowSpacing;
    painter.drawText(QRectF(left, 0, width() - left - rowTrailing, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text_);
}

ShareSheetView::ShareSheetView(QWidget* host, Actions actions)
    : DesignWidget(host), host_(host), actions_(std::move(actions)) {
    setObjectName("shareSheetHost");
    setFocusPolicy(Qt::StrongFocus);
    panel_ = new SheetPanel;
    panel_->setParent(this);
    panel_->setObjectName("shareSheet");
    panel_->setAccessibleName(qs(DiagnosticsShareSheet::title));
    panel_->setFixedWidth(sheetWidth);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(8);
    // A child is not told when its parent is resized, so the host is watched to keep the sheet
    // covering it.
    host->installEventFilter(this);
    panel_->installEventFilter(this);
    place();
}

void ShareSheetView::show(const DiagnosticsShareSheet& sheet, const std::optional<std::string>& saveFailure) {
    const auto& exported = sheet.exported();
    // Sums up the state the contents are built from: id 7 with a session, savable, not yet saved
    // and without a failure gives "7sf" and the separator. An equal key leaves widgets, focus and
    // visibility untouched. New content that depends on another value needs that value in the key,
    // or a change in it alone would not be drawn.
    std::string key = std::to_string(exported.id) + (exported.includesSession ? "s" : "") +
                      (sheet.canSave() ? "f" : "") + (sheet.saved() ? "v" : "") + "\x1f" + saveFailure.value_or("");
    if (key == shown_) {
        return;
    }
    shown_ = std::move(key);
    // Built while hidden, so that every row is shown (and measured) with the panel at once.
    panel_->hide();
    // The cast relies on the constructor having given the panel a QVBoxLayout; that layout is
    // emptied and used again.
    auto* layout = static_cast<QVBoxLayout*>(panel_->layout());
    design::clearLayout(layout);

    auto* title = lineText(qs(DiagnosticsShareSheet::title), 16, 500, MacColor::text());
    title->setObjectName("sheetTitle");
    title->setContentsMargins(2, 0, 2, 2);
    title->setAccessibleName(qs(DiagnosticsShareSheet::title));
    layout->addWidget(title);
    layout->addWidget(new design::MacCap(qs(DiagnosticsShareSheet::includedCaption), std::nullopt));
    for (const auto& item : DiagnosticsShareSheet::includedItems(exported.includesSession)) {
        layout->addWidget(new ShareItemRow(item, true));
    }
    layout->addWidget(new design::MacCap(qs(DiagnosticsShareSheet::neverCaption), std::nullopt));
    for (const auto& item : DiagnosticsShareSheet::neverIncludedItems()) {
        layout->addWidget(new ShareItemRow(item, false));
    }
    // Wrapped lines make the panel's height depend on its width, which place() allows for. A
    // refusal and a save failure can both appear, in that order.
    auto redLine = [&](const std::string& text, const char* name) {
        auto* label = lineText(qs(text), 12, 400, MacColor::red());
        label->setWordWrap(true);
        label->setContentsMargins(2, 0, 2, 0);
        label->setObjectName(name);
        layout->addWidget(label);
    };
    if (auto refusal = sheet.refusal()) {
        redLine(std::string(*refusal), "refusal");
    }
    if (saveFailure) {
        redLine(*saveFailure, "saveFailure");
    }

    // "Saved" takes the room at the left of the buttons: it never moves them.
    auto* buttons = new QWidget;
    buttons->setObjectName("sheetButtons");
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 6, 0, 0);
    buttonLayout->setSpacing(8);
    if (sheet.saved()) {
        auto* saved = new design::MacStatus(qs(DiagnosticsShareSheet::savedStatus), design::Signal::on, true);
        saved->setObjectName("saved");
        saved->setAccessibleName(qs(DiagnosticsShareSheet::savedStatus));
        buttonLayout->addWidget(saved, 0, Qt::AlignVCenter);
    }
    buttonLayout->addStretch(1);
    auto add = [&](std::string_view label, Kind kind, bool enabled, const std::function<void()>& action) {
        // The button keeps its own copy of the action. The check matters because calling an empty
        // std::function throws.
        auto* made = new design::MacButton(qs(label), kind, false, false, [action] {
            if (action) {
                action();
            }
        });
        made->setObjectName(qs(label));
        made->setEnabled(enabled);
        buttonLayout->addWidget(made, 0, Qt::AlignVCenter);
    };
    add(DiagnosticsShareSheet::cancelButton, Kind::secondary, true, actions_.close);
    add(DiagnosticsShareSheet::saveButton, Kind::secondary, sheet.canSave(), actions_.save);
    add(DiagnosticsShareSheet::shareButton, Kind::primary, sheet.canSave(), actions_.share);
    layout->addWidget(buttons);
    // Comes after the last widget is added, so that the new rows and buttons are in the tree when
    // the environment is handed down.
    DesignWidget::handDown(panel_, environment());
    panel_->show();
    // New content: measured afresh.
    panel_->layout()->invalidate();
    place();
    raise();
    setVisible(true);
    // With the focus here, Escape reaches keyPressEvent() without a click on the sheet first.
    setFocus(Qt::OtherFocusReason);
}

void ShareSheetView::place() {
    if (!host_) {
        return;
    }
    // Must come first: the position below is worked out from this widget's own width and height.
    setGeometry(host_->rect());
    // Not invalidated here: the layout's own request comes once it is invalid, and an
    // invalidation would post the next request, and so on for good.
    QLayout* layout = panel_->layout();
    const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheetWidth) : layout->totalSizeHint().height();
    panel_->setFixedHeight(std::max(wanted, layout->totalMinimumSize().height()));
    // Dropped from the top, as a sheet is, centred across.
    panel_->move((width() - sheetWidth) / 2, std::max(0, std::min(28, height() - panel_->height())));
}

bool ShareSheetView::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == host_ && event->type() == QEvent::Resize) ||
        (watched == panel_ && event->type() == QEvent::LayoutRequest)) {
        place();
    }
    return DesignWidget::eventFilter(watched, event);
}

void ShareSheetView::paintEvent(QPaintEvent*) {
    // The window under the sheet, dimmed.
    QPainter painter(this);
    // An alpha of 115 out of 255 darkens what lies beneath by about 45 percent.
    painter.fillRect(rect(), QColor(0, 0, 0, 115));
}

void ShareSheetView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Accepted even when no close action is set, so the key does not travel on to the host.
        event->accept();
        if (actions_.close) {
            actions_.close();
        }
        return;
    }
    DesignWidget::keyPressEvent(event);
}

void ShareSheetView::mousePressEvent(QMouseEvent* event) {
    // A click beside the sheet does nothing to the window under it.
    event->accept();
}

}  // namespace dirida_zurudidor::settings_views
