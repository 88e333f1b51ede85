/*
 * Draws the column of tab buttons and keeps each in step with the current page and the iPad's
 * status. SettingsRail makes one RailItemButton per tab and pushes state down through show(); the
 * button stores the item, updates its badge and repaints, and a press goes back up through the
 * select callback. A press does not itself change the stored selection: that comes with the next
 * show(). The badge pauses its breathing when hidden and takes it up again when shown.
 */
#include "DiridaZurudidor/SettingsViews/SettingsRail.h"

#include <QAccessible>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "DiridaZurudidor/SettingsViews/RailAccessibility.h"
#include "DiridaZurudidor/SettingsViews/RailSymbols.h"
#include "DiridaZurudidor/SettingsViews/Text.h"
#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/Status.h"

namespace dirida_zurudidor::settings_views {

namespace MacColor = dirida_zurudidor_design::MacColor;
using Metrics = settings::SettingsWindowMetrics;

namespace {
QColor colourOf(settings::Rgb rgb) {
    return QColor(rgb.r, rgb.g, rgb.b);
}

constexpr double symbolSize = 18;
constexpr double symbolFrame = 22;
constexpr double titleGap = 4;
constexpr double itemRadius = 18;
}  // namespace

// The breathing asks pulsing() whether to move, so a change of signal or environment is stored
// first and then announced with follow().
RailBadgeView::RailBadgeView(QWidget* parent)
    : DesignWidget(parent), breathing_(this, [this] { return pulsing(); }) {
    const int side = static_cast<int>(dot + 2 * ringPadding);
    setFixedSize(side, side);
    // The item's accessible value carries the status.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RailBadgeView::setSignal(Signal signal) {
    if (signal == signal_) {
        return;
    }
    signal_ = signal;
    breathing_.follow();
    update();
}

bool RailBadgeView::pulsing() const {
    // The badge follows the desktop's own setting.
    return settings::RailBadge::pulses(signal_, environment().systemReduceMotion);
}

double RailBadgeView::opacity() const {
    return breathing_.opacity();
}

QColor RailBadgeView::ring() const {
    return environment().menuGlass == dirida_zurudidor_core::MenuGlass::solid ? MacColor::dark()
                                                                              : MacColor::backdropGlass();
}

void RailBadgeView::frame() {
    breathing_.driver().frame();
}

void RailBadgeView::showEvent(QShowEvent* event) {
    breathing_.follow();
    DesignWidget::showEvent(event);
}

void RailBadgeView::hideEvent(QHideEvent* event) {
    // A hidden window costs nothing: the breathing starts again when shown.
    breathing_.pause();
    DesignWidget::hideEvent(event);
}

void RailBadgeView::environmentChanged() {
    breathing_.follow();
    update();
}

void RailBadgeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ring());
    // The ring fills the whole widget and goes first; the dot is painted over it, inset by
    // ringPadding, with the breathing multiplied into its own alpha.
    painter.drawEllipse(QRectF(rect()));
    QColor colour = colourOf(settings::RailBadge::colour(signal_));
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity()));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(ringPadding, ringPadding, dot, dot));
}

// The button starts as if its own tab were the selection, with an empty status and no badge, until
// show() brings the real state. select is called without a check on a press, so it must hold a
// function.
RailItemButton::RailItemButton(SettingsTab tab, std::function<void(SettingsTab)> select, QWidget* parent)
    : DesignWidget(parent),
      item_(settings::RailItem::make(tab, tab, Signal::waiting, "")),
      select_(std::move(select)) {
    setPressable(true);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(static_cast<int>(Metrics::railItemWidth), static_cast<int>(Metrics::railItemHeight));
    setAccessibleName(qs(settings::railEntry(tab).title));
    setObjectName(qs(settings::rawValue(tab)));
}

void RailItemButton::show(const settings::RailItem& item) {
    // The window shows the model's status each second: an item that stays as it is is not
    // drawn again.
    if (item == item_ && (badge_ != nullptr) == item.signal.has_value()) {
        // Equal items alone do not lead here: the first one shown may match the starting item
        // while its badge has yet to be made, so badge and signal must agree too.
        return;
    }
    const bool activeChanged = item.active != item_.active;
    item_ = item;
    setAccessibleDescription(QString::fromStdString(item.status));
    if (item_.signal) {
        if (badge_ == nullptr) {
            badge_ = new RailBadgeView(this);
            badge_->setEnvironment(environment());
            badge_->move(static_cast<int>(width() - RailBadgeView::trailing - badge_->width()),
                         static_cast<int>(RailBadgeView::top));
            // A child added to a parent already on screen stays hidden until it is shown
            // explicitly.
            badge_->setVisible(true);
        }
        badge_->setSignal(*item_.signal);
    } else if (badge_ != nullptr) {
        badge_->hide();
        badge_->deleteLater();
        // Cleared at once although the deletion waits for the event loop, so a later signal makes
        // a fresh badge.
        badge_ = nullptr;
    }
    if (activeChanged) {
        QAccessible::State state;
        // In this event the flag marks what changed, not the new value; a tool reads that from the
        // button's item, so item_ has to be up to date by now.
        state.selected = true;
        QAccessibleStateChangeEvent event(this, state);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QSize RailItemButton::sizeHint() const {
    return {static_cast<int>(Metrics::railItemWidth), static_cast<int>(Metrics::railItemHeight)};
}

// Leaves the cut corners out: (1, 1) lies about 24 from the corner's centre at (18, 18), more than
// the radius of 18, so it does not count.
bool RailItemButton::hits(const QPointF& point) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), itemRadius, itemRadius);
    return shape.contains(point);
}

void RailItemButton::activated() {
    select_(item_.tab);
}

void RailItemButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (item_.active || hovering()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(MacColor::white(item_.active ? 0.10 : 0.05));
        painter.drawRoundedRect(box, itemRadius, itemRadius);
    }
    const auto& entry = settings::railEntry(item_.tab);
    const QColor ink = colourOf(item_.foreground(hovering()));
    const QFont font = dirida_zurudidor_design::macFont(11, item_.titleWeight());
    const QFontMetricsF metrics(font);
    // The symbol over the title, the pair centred in the item.
    const double block = symbolFrame + titleGap + metrics.height();
    const double top = (height() - block) / 2;
    drawSettingsSymbol(painter, entry.symbol,
                       QRectF((width() - symbolFrame) / 2, top, symbolFrame, symbolFrame), symbolSize, ink);
    painter.setPen(ink);
    painter.setFont(font);
    painter.drawText(QRectF(0, top + symbolFrame + titleGap, width(), metrics.height()),
                     Qt::AlignHCenter | Qt::AlignTop, qs(entry.title));
}

SettingsRail::SettingsRail(std::function<void(SettingsTab)> select, QWidget* parent) : DesignWidget(parent) {
    // Installed before the items exist, so none of them can be given an interface without the
    // factory.
    installRailAccessibility();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 10, 6, 10);
    layout->setSpacing(2);
    for (auto group : {settings::RailGroup::upper, settings::RailGroup::lower}) {
        if (group == settings::RailGroup::lower) {
            auto* line = new QFrame(this);
            line->setFixedSize(40, 1);
            line->setStyleSheet("background: rgba(255,255,255,0.08)");
            line->setAccessibleName(QString());
            layout->addSpacing(6);
            layout->addWidget(line, 0, Qt::AlignHCenter);
            layout->addSpacing(6);
        }
        for (SettingsTab tab : settings::tabsOf(group)) {
            auto* button = new RailItemButton(tab, select, this);
            items_.push_back(button);
            layout->addWidget(button, 0, Qt::AlignHCenter);
        }
    }
    layout->addStretch(1);
    setFixedWidth(static_cast<int>(Metrics::railWidth));
    setAccessibleName(QStringLiteral("Settings pages"));
}

void SettingsRail::paintEvent(QPaintEvent*) {
    // A hairline inside the rail's bounds; the rail has no fill of its own.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(MacColor::white(0.06), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel in, the 1 wide line falls fully inside the bounds; the radius drops by the same
    // half to keep the curve concentric with the outer edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), borderRadius - 0.5,
                            borderRadius - 0.5);
}

// Every button gets the same iPad signal and status, and RailItem::make() works out what each item
// carries. Buttons drop an unchanged item, so repeated calls cause no repaint.
void SettingsRail::show(SettingsTab selection, Signal ipadSignal, const std::string& ipadStatus) {
    for (auto* button : items_) {
        button->show(settings::RailItem::make(button->item().tab, selection, ipadSignal, ipadStatus));
    }
}

// Gives nullptr for a tab the rail has no button for, so callers have to check.
RailItemButton* SettingsRail::item(SettingsTab tab) const {
    for (auto* button : items_) {
        if (button->item().tab == tab) {
            return button;
        }
    }
    return nullptr;
}

}  // namespace dirida_zurudidor::settings_views
