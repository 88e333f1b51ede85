/*
 * Plays a drawn loop by repainting on a timer, with the picture worked out anew from the clock at
 * each paint. A fixed time, reduced motion and visibility decide whether the timer runs, and
 * followMotion() weighs them whenever one may have changed; hiding stops the timer directly. No
 * frame count is kept, so late ticks do not slow the loop.
 */
#include "DiridaZurudidor/GuideViews/AccessibilityHowTo.h"

#include <QPainter>

#include "DiridaZurudidor/GuideViews/Shadow.h"
#include "DiridaZurudidor/Panel/PermissionGuide.h"

namespace dirida_zurudidor::guide_views {

using panel::HowToPicture;

// systemDark_ is initialised through appearance_, so appearance_ must stay declared before it.
AccessibilityHowTo::AccessibilityHowTo(std::optional<double> frozenAt, QWidget* parent,
                                       Appearance* appearance)
    : DesignWidget(parent),
      frozenAt_(frozenAt),
      appearance_(appearance != nullptr ? appearance : &desktopAppearance()),
      systemDark_(appearance_->dark()) {
    setAccessibleName(
        QString::fromUtf8(panel::InputPicture::accessibilityLabel.data(),
                          static_cast<qsizetype>(panel::InputPicture::accessibilityLabel.size())));
    // The picture is drawn at one size, so a layout must neither stretch nor squeeze the widget.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_.setInterval(frameMillis);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // The look is read again once the switch has settled, not inside the signal.
    connect(appearance_, &Appearance::changed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            // The appearance may be destroyed before this deferred call runs; the QPointer is then
            // null and the last look read is kept.
            if (appearance_) {
                systemDark_ = appearance_->dark();
                update();
            }
        });
    });
}

void AccessibilityHowTo::setFrozenAt(std::optional<double> frozenAt) {
    frozenAt_ = frozenAt;
    followMotion();
    update();
}

void AccessibilityHowTo::setForcedDark(std::optional<bool> dark) {
    forcedDark_ = dark;
    update();
}

bool AccessibilityHowTo::stillPicture() const { return frozenAt_.has_value() || environment().reduceMotion(); }

void AccessibilityHowTo::followMotion() {
    if (stillPicture() || !isVisible()) {
        timer_.stop();
        return;
    }
    // The origin is set once and outlives hiding. A loop first shown at 10 s, hidden, and shown
    // again at 13 s goes on at 3 s instead of starting over.
    if (!start_) {
        start_ = environment().now();
    }
    if (!timer_.isActive()) {
        timer_.start();
    }
}

InputAccessPicture AccessibilityHowTo::picture() const {
    // Before the loop has first played there is no origin, and elapsed stays 0.
    const double elapsed = start_ ? environment().now() - *start_ : 0;
    InputAccessPicture picture;
    picture.phase = HowToPicture::phase(frozenAt_, environment().reduceMotion(), elapsed);
    picture.dark = HowToPicture::dark(forcedDark_, systemDark_);
    return picture;
}

QRectF AccessibilityHowTo::pictureRect() const {
    return {static_cast<double>(shadowRoom.left()), static_cast<double>(shadowRoom.top()), panel::SettingsPicture::width,
            panel::SettingsPicture::height(false)};
}

QSize AccessibilityHowTo::sizeHint() const {
    const QRectF picture = pictureRect();
    // The margins add 14 on either side, 6 above and 22 below, so the widget is 28 wider and 28
    // higher than the pane.
    return QSize(static_cast<int>(picture.width()), static_cast<int>(picture.height())).grownBy(shadowRoom);
}

void AccessibilityHowTo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const InputAccessPicture shown = picture();
    const QRectF frame = pictureRect();
    // From here on the pane's top left corner is the origin for both the shadow and the picture.
    painter.translate(frame.topLeft());
    // The same shadow as the screen guide's picture, then the picture.
    drawRoundedShadow(painter, QRectF(QPointF(0, 0), shown.size()), 10, {QColor(0, 0, 0, 115), 12, {0, 8}});
    shown.draw(painter);
}

void AccessibilityHowTo::showEvent(QShowEvent* event) {
    DesignWidget::showEvent(event);
    // Qt marks the widget visible before it sends this event, so the isVisible() test in
    // followMotion() passes.
    followMotion();
}

void AccessibilityHowTo::hideEvent(QHideEvent* event) {
    DesignWidget::hideEvent(event);
    timer_.stop();
}

void AccessibilityHowTo::environmentChanged() {
    followMotion();
    update();
}

}  // namespace dirida_zurudidor::guide_views
