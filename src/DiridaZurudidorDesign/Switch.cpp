/*
 * Draws a segmented control and turns clicks on it into picks. A press remembers its segment, a
 * release over the same one goes to tap(), and tap() only reports the value through onSelect_. The
 * selection itself changes in setSelection(), which notes the old index and the time and starts
 * the frame driver. While the slide lasts, indicatorRect() works out the indicator's place from
 * those two and the clock, and paintEvent() draws it there. MacOnOff is the same control with two
 * fixed options and a bool in place of the variant.
 */
#include "DiridaZurudidorDesign/Switch.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "DiridaZurudidorDesign/MacFont.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/Painting.h"

namespace dirida_zurudidor_design {

MacSwitch::Metrics MacSwitch::metrics(Size size) {
    switch (size) {
        case Size::regular:
            return {38, 14, 0.6};
        case Size::small:
            return {30, 12.5, 0.6};
        case Size::onOff:
            return {34, 13.5, 0.55};
    }
    // Reached only with a value outside the enumerators; it gets the regular metrics.
    return {38, 14, 0.6};
}

MacSwitch::Slide MacSwitch::slideAnimation(bool reduceMotion) {
    return reduceMotion ? Slide{true, 0.2} : Slide{false, 0.28};
}

double MacSwitch::Slide::progress(double fraction) const {
    if (reduced) {
        return MacMotion::Curve::easeInOut(duration).progress(fraction).value_or(1);
    }
    // The quick-out timing curve of the slide; Qt solves the cubic.
    static const QEasingCurve quick = [] {
        // Built once, on the first call, and shared by every switch. The curve starts at (0, 0),
        // so the segment names just two control points and the end.
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.2, 0.8), QPointF(0.2, 1.0), QPointF(1, 1));
        return curve;
    }();
    // The clamp matters at the end of a slide: indicatorRect() reads the clock again after
    // sliding() has said yes, so the fraction may come out just above 1.
    return quick.valueForProgress(std::clamp(fraction, 0.0, 1.0));
}

MacSwitch::MacSwitch(std::vector<Option> options, std::optional<QVariant> selection, Size size, bool readOnly,
                     std::function<void(const QVariant&)> onSelect, QWidget* parent)
    : DesignWidget(parent), options_(std::move(options)), selection_(std::move(selection)), size_(size),
      readOnly_(readOnly), onSelect_(std::move(onSelect)),
      driver_(new FrameDriver(this, [this] { return sliding(); })) {
    // Without tracking Qt sends move events only while a button is held, and the hover ink would
    // not follow the pointer.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(metrics(size_).height));
}

// Every segment gets the width of the widest title, measured at weight 500 because the selected
// title is drawn that heavy. The 12 is the 6 points paintEvent() leaves on each side. With three
// options and a widest title of 40 points, the width is 2 * 3 + 3 * 52 = 162. Without options it
// is the two insets, 6.
QSize MacSwitch::sizeHint() const {
    const Metrics m = metrics(size_);
    double widest = 0;
    for (const auto& option : options_) {
        widest = std::max(widest, paint::textWidth(macFont(m.textSize, 500), option.title) + 12);
    }
    const double n = std::max<double>(1, static_cast<double>(options_.size()));
    return {static_cast<int>(std::ceil(2 * inset + n * widest)), static_cast<int>(m.height)};
}

std::optional<int> MacSwitch::selectedIndex() const {
    if (!selection_) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].value == *selection_) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// Zero options count as one, so the division is always defined. A MacOnOff 104 wide has segments
// of (104 - 6) / 2 = 49, and its second one starts at 3 + 49 = 52.
double MacSwitch::segmentWidth() const {
    const double n = options_.size() < 2 ? 1.0 : static_cast<double>(options_.size());
    return (width() - 2 * inset) / n;
}

QRectF MacSwitch::segmentRect(int index) const {
    const double w = segmentWidth();
    return {inset + w * index, inset, w, metrics(size_).height - 2 * inset};
}

// The time alone ends a slide: slideFrom_ stays set afterwards. True therefore implies that
// slideFrom_ holds an index, which indicatorRect() relies on.
bool MacSwitch::sliding() const {
    return slideFrom_ && environment().now() - slideStart_ < slideAnimation(environment().systemReduceMotion).duration;
}

std::optional<QRectF> MacSwitch::indicatorRect() const {
    const auto to = selectedIndex();
    if (!to) {
        return std::nullopt;
    }
    const QRectF target = segmentRect(*to);
    if (!sliding()) {
        return target;
    }
    const Slide slide = slideAnimation(environment().systemReduceMotion);
    const double f = slide.progress((environment().now() - slideStart_) / slide.duration);
    const QRectF from = segmentRect(*slideFrom_);
    // Only the left edge moves, as all segments share one size. Halfway (f = 0.5) from "Off" to
    // "On" in a MacOnOff it is 3 + (52 - 3) * 0.5 = 27.5.
    return QRectF(from.left() + (target.left() - from.left()) * f, target.top(), target.width(), target.height());
}

// Does not call onSelect_, so an owner may call it while answering a pick without starting a loop.
void MacSwitch::setSelection(std::optional<QVariant> selection) {
    // Must be read before selection_ is replaced. Indices are compared, not values, so going from
    // one unmatched value to another starts no slide.
    const auto before = selectedIndex();
    selection_ = std::move(selection);
    const auto after = selectedIndex();
    if (before != after) {
        // Whoever changed the selection, the indicator slides from where it was.
        if (before && after) {
            slideFrom_ = before;
            slideStart_ = environment().now();
            driver_->start();
        } else {
            // With no segment at one of the ends there is nothing to slide between: the indicator
            // appears or vanishes at once.
            slideFrom_.reset();
        }
    }
    update();
}

// Leaves selection_ as it is; the indicator moves only when the owner calls setSelection(). A pick
// of the value already selected is dropped, so the owner hears of changes only.
void MacSwitch::tap(int index) {
    if (readOnly_ || index < 0 || index >= static_cast<int>(options_.size())) {
        return;
    }
    if (selection_ && options_[static_cast<std::size_t>(index)].value == *selection_) {
        return;
    }
    // From copies: the owner may delete this switch in answer.
    if (const auto onSelect = onSelect_) {
        onSelect(QVariant(options_[static_cast<std::size_t>(index)].value));
    }
}

// The inset around the segments belongs to none of them. QRectF::contains counts the edges in, so
// a point on the border of two segments goes to the left one.
std::optional<int> MacSwitch::segmentAt(const QPointF& point) const {
    for (int i = 0; i < static_cast<int>(options_.size()); ++i) {
        if (segmentRect(i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

void MacSwitch::mousePressEvent(QMouseEvent* event) {
    // A read-only switch remembers no segment, so the release that follows cannot tap.
    pressedSegment_ = readOnly_ ? std::nullopt : segmentAt(event->position());
    event->accept();
}

void MacSwitch::cancelPress() {
    pressedSegment_.reset();
    DesignWidget::cancelPress();
}

void MacSwitch::mouseReleaseEvent(QMouseEvent* event) {
    const auto at = segmentAt(event->position());
    // The first test is needed because two empty optionals compare equal: a press and a release
    // both on the inset would otherwise pass, and *at would read an empty optional.
    const bool tapped = pressedSegment_ && at == pressedSegment_;
    pressedSegment_.reset();
    event->accept();
    // Last: the tap may delete this switch.
    if (tapped) {
        tap(*at);
    }
}

void MacSwitch::mouseMoveEvent(QMouseEvent* event) {
    const auto at = readOnly_ ? std::nullopt : segmentAt(event->position());
    // Repaints only when the pointer crosses into another segment, not on every move.
    if (at != hoveredSegment_) {
        hoveredSegment_ = at;
        update();
    }
    DesignWidget::mouseMoveEvent(event);
}

void MacSwitch::leaveEvent(QEvent* event) {
    hoveredSegment_.reset();
    update();
    DesignWidget::leaveEvent(event);
}

void MacSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Metrics m = metrics(size_);
    if (readOnly_) {
        p.setOpacity(m.readOnlyOpacity);
    }
    const QRectF track(0, 0, width(), m.height);
    paint::fillCapsule(p, track, MacTone::raised(environment().menuGlass));
    if (const auto indicator = indicatorRect()) {
        // The shadow: black at 0.35, 2 points down, softened over 3 points.
        for (int i = 3; i >= 1; --i) {
            // Three capsules, grown by 1.5, 1 and 0.5 points, each carry a third of the ink. Where
            // all overlap they build up to 1 - (1 - 0.1167)^3, about 0.31, and the rim fades out
            // in steps.
            paint::fillCapsule(p, indicator->translated(0, 2).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0),
                               MacColor::rgb(0, 0, 0, 0.35 / 3));
        }
        paint::fillCapsule(p, *indicator, MacColor::bright());
    }
    for (int i = 0; i < static_cast<int>(options_.size()); ++i) {
        const bool selected = selection_ && options_[static_cast<std::size_t>(i)].value == *selection_;
        // Selected is tested before hovered, so the title on the bright indicator stays dark under
        // the pointer.
        const QColor ink = selected                    ? MacColor::dark()
                           : hoveredSegment_ == i      ? MacColor::white(1)
                                                       : MacColor::textDim();
        const QRectF label = segmentRect(i).adjusted(6, 0, -6, 0);
        paint::text(p, label, options_[static_cast<std::size_t>(i)].title, macFont(m.textSize, selected ? 500 : 400),
                    ink, Qt::AlignHCenter);
    }
}

// The order of the options is a rule: "Off" is index 0 and "On" index 1, and both accessibility
// methods below count on it.
MacOnOff::MacOnOff(bool isOn, bool readOnly, std::function<void(bool)> write, QWidget* parent)
    : MacSwitch({{QVariant(false), QStringLiteral("Off")}, {QVariant(true), QStringLiteral("On")}}, QVariant(isOn),
                Size::onOff, readOnly,
                [write = std::move(write)](const QVariant& value) {
                    // Calling an empty std::function would throw, so a switch without a writer
                    // just ignores picks.
                    if (write) {
                        write(value.toBool());
                    }
                },
                parent) {
    setFixedWidth(fixedWidth);
}

AccessibleFacts MacSwitch::accessibleFacts() const {
    const auto index = selectedIndex();
    return {QAccessible::PageTabList, std::nullopt,
            index ? options_[static_cast<std::size_t>(*index)].title : QString(), nameFromAbove()};
}

AccessibleFacts MacOnOff::accessibleFacts() const {
    return {QAccessible::CheckBox, selectedIndex() == 1, {}, nameFromAbove()};
}

// Goes through tap(), so a read-only switch refuses here too. While on, it calls tap(0), which
// reports false to the writer; the switch shows the change once the owner calls setOn().
void MacOnOff::accessibleActivate() {
    if (isEnabled()) {
        tap(selectedIndex() == 1 ? 0 : 1);
    }
}

}  // namespace dirida_zurudidor_design
