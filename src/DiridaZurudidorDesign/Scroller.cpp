/*
 * Swaps a scroll area's vertical bar for one that paints only a knob, while QScrollBar still does
 * the scrolling and dragging. Painting takes the style's slider rectangle, narrows it with
 * subtleKnob and fills it in the colour that hover and drag state select. The installer widget
 * climbs its parents to the nearest scroll area and passes it to SubtleScroller::install, which
 * may be called repeatedly.
 */
#include "DiridaZurudidorDesign/Scroller.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include "DiridaZurudidorDesign/MacColor.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor_design {

// The negated comparisons reject NaN sizes too. A 10 by 40 slider at the origin gives a 6 by 36
// knob at (2, 2).
std::optional<QRectF> subtleKnob(const QRectF& slider) {
    if (!(slider.height() > 0) || !(slider.width() > 0)) {
        return std::nullopt;
    }
    const double w = std::min(slider.width(), 6.0);
    return QRectF(slider.center().x() - w / 2, slider.top() + 2, w, std::max(0.0, slider.height() - 4));
}

SubtleScroller::SubtleScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setAttribute(Qt::WA_Hover);
    // Pixels around the knob are left unpainted, so Qt must first draw what lies behind the bar.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

QSize SubtleScroller::sizeHint() const {
    return {thickness, QScrollBar::sizeHint().height()};
}

QRectF SubtleScroller::sliderRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

QColor SubtleScroller::knobColour() const {
    return hovering_ || isSliderDown() ? MacColor::knobHover() : MacColor::knob();
}

void SubtleScroller::paintEvent(QPaintEvent*) {
    const auto knob = subtleKnob(sliderRect());
    if (!knob) {
        return;
    }
    QPainter p(this);
    paint::fillRounded(p, *knob, knob->width() / 2, knobColour());
}

void SubtleScroller::enterEvent(QEnterEvent* event) {
    // Like a tracking area active in the key window only.
    if (window() != nullptr && window()->isActiveWindow()) {
        hovering_ = true;
        update();
    }
    QScrollBar::enterEvent(event);
}

void SubtleScroller::leaveEvent(QEvent* event) {
    // Cleared whether or not the window is active, so the highlight cannot outlast the pointer.
    hovering_ = false;
    update();
    QScrollBar::leaveEvent(event);
}

bool SubtleScroller::install(QAbstractScrollArea* area) {
    if (area == nullptr || qobject_cast<SubtleScroller*>(area->verticalScrollBar()) != nullptr) {
        return false;
    }
    // The area takes ownership of the new bar and deletes the old one; pointers to the old bar
    // become invalid.
    area->setVerticalScrollBar(new SubtleScroller);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return true;
}

SubtleScrollerInstaller::SubtleScrollerInstaller(QWidget* parent) : QWidget(parent) {
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    installNow();
}

bool SubtleScrollerInstaller::installNow() {
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            return SubtleScroller::install(area);
        }
    }
    return false;
}

bool SubtleScrollerInstaller::event(QEvent* event) {
    // Reparenting an ancestor sends this widget no ParentChange, so Show gives another chance to
    // find the area.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        installNow();
    }
    return QWidget::event(event);
}

}  // namespace dirida_zurudidor_design
