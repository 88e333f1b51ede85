/*
 * Plays the exit of a replaced page by painting one stored picture at a pose worked out afresh
 * from the environment's clock. Only the start time is kept: pose() and done() both measure from
 * it, so they agree at any moment. The frame driver is started last in the constructor, and its
 * callback polls done() until the widget can go.
 */
#include "DiridaZurudidor/SettingsViews/PageExit.h"

#include <QPainter>

#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/MotionEffect.h"

namespace dirida_zurudidor::settings_views {

namespace design = dirida_zurudidor_design;
using dirida_zurudidor_core::MacMotion;

PageExit::PageExit(QImage picture, const design::DesignEnvironment& environment, QWidget* parent)
    : DesignWidget(parent), picture_(std::move(picture)) {
    setEnvironment(environment);
    start_ = environment.now();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    driver_ = new design::FrameDriver(this, [this] {
        if (done()) {
            hide();
            // deleteLater leaves the deletion to the event loop, so the widget outlives the
            // callback still running on it.
            deleteLater();
            return false;
        }
        return true;
    });
    driver_->start();
}

MacMotion::Pose PageExit::pose() const {
    // The page leaves as the desktop's own reduce-motion setting asks.
    const auto plan = MacMotion::Plan::make(environment().systemReduceMotion);
    const double progress = design::curveProgress(plan.exit, environment().now() - start_);
    return design::mix(MacMotion::Pose::rest(), plan.exitPose, progress);
}

bool PageExit::done() const {
    const auto plan = MacMotion::Plan::make(environment().systemReduceMotion);
    return design::curveSettled(plan.exit, environment().now() - start_);
}

void PageExit::frame() { driver_->frame(); }

void PageExit::paintEvent(QPaintEvent*) {
    const auto now = pose();
    if (now.opacity <= 0 || picture_.isNull()) {
        return;
    }
    QImage image = picture_;
    const double ratio = image.devicePixelRatio();
    if (now.blur > 0.5) {
        // Blurred, half the resolution loses nothing and costs a quarter.
        image = image.scaled(std::max(1, image.width() / 2), std::max(1, image.height() / 2), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
        image.setDevicePixelRatio(ratio / 2);
        // The radius shrinks with the picture: at ratio 2 a blur of 4 is 8 full pixels, here 4 * 2
        // / 2 = 4.
        design::boxBlur(image, now.blur * ratio / 2);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(now.opacity);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre.x(), centre.y() + now.offsetY);
    painter.scale(now.scale, now.scale);
    // The scaling is about the centre: at width 200 and scale 0.9 the left edge lands at 100 - 90
    // = 10. offsetY is applied outside the scale, so it is not shrunk.
    painter.translate(-centre);
    painter.drawImage(QRectF(0, 0, width(), height()), image);
}

}  // namespace dirida_zurudidor::settings_views
