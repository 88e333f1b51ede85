/*
 * Paints three capsule-shaped controls and runs a stored function when one is clicked. The base
 * class turns pointer, keyboard and accessibility input into click(), which calls activated()
 * here; hits() keeps pointer presses inside the capsule through inCapsule(). Fills are chosen at
 * paint time from the hover flag and the environment's glass. MacButton also has an eased scale,
 * restarted by each pressedChanged and worked out from the clock when it is asked for.
 */
#include "DiridaZurudidorDesign/Buttons.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor_design {

// Clamps the point to the line joining the centres of the two round ends, then compares its
// distance from there with the radius. In a 100 by 40 rect at the origin the radius is 20: (5, 5)
// clamps to (20, 20) and 225 + 225 exceeds 400, so it is outside; (10, 10) gives 200 and is
// inside.
bool inCapsule(const QRectF& rect, const QPointF& point) {
    if (!rect.contains(point)) {
        return false;
    }
    const double r = std::min(rect.width(), rect.height()) / 2;
    const double cx = std::clamp(point.x(), rect.left() + r, rect.right() - r);
    const double cy = std::clamp(point.y(), rect.top() + r, rect.bottom() - r);
    const double dx = point.x() - cx;
    const double dy = point.y() - cy;
    return dx * dx + dy * dy <= r * r;
}

// Compact is tested first, so a compact button keeps one size on and off a tile.
MacButton::Metrics MacButton::metrics(bool compact, bool onTile) {
    if (compact) {
        return {28, 13, 13};
    }
    return onTile ? Metrics{34, 14, 16} : Metrics{40, 14, 20};
}

QColor MacButton::ink(Kind kind) {
    switch (kind) {
        case Kind::primary:
            return MacColor::dark();
        case Kind::secondary:
            return MacColor::text();
        case Kind::danger:
            return MacColor::red();
    }
    return MacColor::text();
}

// Secondary and danger share a fill and differ only in ink; primary ignores the glass.
QColor MacButton::fill(Kind kind, bool hovering, MenuGlass glass) {
    if (kind == Kind::primary) {
        return hovering ? MacColor::white(1) : MacColor::bright();
    }
    return hovering ? MacTone::hovered(glass) : MacTone::raised(glass);
}

MacButton::MacButton(QString title, Kind kind, bool fullWidth, bool compact, std::function<void()> action,
                     QWidget* parent)
    : DesignWidget(parent), title_(std::move(title)), kind_(kind), fullWidth_(fullWidth), compact_(compact),
      action_(std::move(action)),
      driver_(new FrameDriver(this, [this] { return environment().now() - scaleStart_ < pressDuration; })) {
    setPressable(true);
    setAccessibleName(title_);
    setSizePolicy(fullWidth_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The base constructor has already copied the environment of the nearest container above, so
    // the height can fit a tile at once; environmentChanged() sets it again when that changes.
    setFixedHeight(static_cast<int>(metrics().height));
    connect(this, &DesignWidget::pressedChanged, this, [this](bool down) {
        // The change starts from wherever the scale is now.
        scaleFrom_ = scale();
        // scale() reads the target and the start time, so both change only after it was called.
        // Released at 0.99 on the way down, the button eases from 0.99 back to 1 without a jump.
        scaleTarget_ = down ? pressedScale : 1.0;
        scaleStart_ = environment().now();
        driver_->start();
    });
}

double MacButton::scale() const {
    const double elapsed = environment().now() - scaleStart_;
    const double f = curveProgress(MacMotion::Curve::easeOut(pressDuration), elapsed);
    return scaleFrom_ + (scaleTarget_ - scaleFrom_) * f;
}

QSize MacButton::sizeHint() const {
    const Metrics m = metrics();
    const double w = 2 * m.padding + paint::textWidth(macFont(m.textSize, 500), title_);
    return {static_cast<int>(std::ceil(w)), static_cast<int>(m.height)};
}

void MacButton::environmentChanged() {
    // The move onto a tile takes a regular button from 40 to 34 high and its padding from 20 to
    // 16, so both the fixed height and the layout's hint must follow.
    setFixedHeight(static_cast<int>(metrics().height));
    updateGeometry();
    update();
}

void MacButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
    DesignWidget::changeEvent(event);
}

// Tests the unscaled rect: the shrinking of a pressed button does not pull its edge away from a
// pointer resting there.
bool MacButton::hits(const QPointF& point) const {
    return inCapsule(rect(), point);
}

void MacButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Metrics m = metrics();
    p.setOpacity(isEnabled() ? 1.0 : disabledOpacity);
    const double s = scale();
    if (s != 1) {
        const QPointF centre = QRectF(rect()).center();
        // Moves the origin to the centre for the scaling and back, or the button would shrink
        // towards its top left corner.
        p.translate(centre);
        p.scale(s, s);
        p.translate(-centre);
    }
    const QRectF capsule(0, (height() - m.height) / 2, width(), m.height);
    paint::fillCapsule(p, capsule, currentFill());
    paint::text(p, capsule.adjusted(m.padding, 0, -m.padding, 0), title_, macFont(m.textSize, 500), ink(kind_),
                Qt::AlignHCenter);
}

void MacButton::activated() {
    // From a copy: the action may delete this piece.
    if (const auto action = action_) {
        action();
    }
}

MacIconButton::MacIconButton(Glyph glyph, QString label, std::function<void()> action, QWidget* parent)
    : DesignWidget(parent), glyph_(glyph), action_(std::move(action)) {
    setPressable(true);
    setToolTip(label);
    setAccessibleName(label);
    setFixedSize(side, side);
}

// On a 34 by 34 square the capsule is a circle of radius 17, so the corners do not take a press.
bool MacIconButton::hits(const QPointF& point) const {
    return inCapsule(rect(), point);
}

void MacIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const MenuGlass glass = environment().menuGlass;
    paint::fillCapsule(p, rect(), hovering() ? MacTone::hovered(glass) : MacTone::raised(glass));
    glyphs::draw(p, glyph_, rect(), 12, hovering() ? MacColor::text() : MacColor::textSecondary(), true);
}

void MacIconButton::activated() {
    // From a copy: the action may delete this piece.
    if (const auto action = action_) {
        action();
    }
}

namespace {
constexpr double dropdownLead = 16;
constexpr double dropdownTrail = 12;
constexpr double dropdownGap = 6;
constexpr double dropdownGlyph = 12;
}  // namespace

MacDropdownButton::MacDropdownButton(QString title, Chevron chevron, std::function<void()> action, QWidget* parent)
    : DesignWidget(parent), title_(std::move(title)), chevron_(chevron), action_(std::move(action)) {
    setPressable(true);
    setAccessibleName(title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(height);
}

// Replaces the accessible name along with the title, and has the layout ask for the new width.
void MacDropdownButton::setTitle(QString title) {
    title_ = std::move(title);
    setAccessibleName(title_);
    updateGeometry();
    update();
}

QSize MacDropdownButton::sizeHint() const {
    const double w = dropdownLead + paint::textWidth(macFont(14, 400), title_) + dropdownGap + 4 + dropdownGap +
                     dropdownGlyph + dropdownTrail;
    return {static_cast<int>(std::ceil(w)), height};
}

bool MacDropdownButton::hits(const QPointF& point) const {
    return inCapsule(rect(), point);
}

void MacDropdownButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const MenuGlass glass = environment().menuGlass;
    paint::fillCapsule(p, rect(), hovering() ? MacTone::hovered(glass) : MacTone::raised(glass));
    // The name height is the class constant 36 here, which hides QWidget::height(). At a width of
    // 200 the chevron starts at 176 and the title runs from 16 to 160; the 56 left over is what
    // sizeHint() adds to the text width.
    const QRectF chevron(width() - dropdownTrail - dropdownGlyph, 0, dropdownGlyph, height);
    glyphs::draw(p, glyphOf(chevron_), chevron, dropdownGlyph, MacColor::textSecondary());
    const double titleRight = chevron.left() - dropdownGap - 4 - dropdownGap;
    // Below a width of 56 the title's room would turn negative, so it stops at zero.
    paint::text(p, QRectF(dropdownLead, 0, std::max(0.0, titleRight - dropdownLead), height), title_,
                macFont(14, 400), MacColor::text());
}

void MacDropdownButton::activated() {
    // From a copy: the action may delete this piece.
    if (const auto action = action_) {
        action();
    }
}

}  // namespace dirida_zurudidor_design
