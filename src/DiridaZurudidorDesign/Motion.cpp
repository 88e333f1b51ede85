/*
 * Turns elapsed seconds into progress along a curve and into poses between two others, and runs
 * the timers that drive such changes. A FrameDriver calls its step, which tells whether more
 * frames are needed, then repaints the owner. Frames and delayed tasks are dropped once the object
 * they depend on is gone.
 */
#include "DiridaZurudidorDesign/Motion.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cmath>

namespace dirida_zurudidor_design {

namespace {

class SteadyClock final : public MotionClock {
public:
    SteadyClock() { timer_.start(); }
    double now() const override { return static_cast<double>(timer_.nsecsElapsed()) / 1e9; }

private:
    QElapsedTimer timer_;
};

}  // namespace

std::shared_ptr<MotionClock> MotionClock::steady() {
    // One shared instance, so its readings count from the same start and can be subtracted from
    // each other.
    static const std::shared_ptr<MotionClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

double curveProgress(const MacMotion::Curve& curve, double elapsed) {
    // Written as a negation so that NaN counts as not started.
    if (!(elapsed > 0)) {
        return 0;
    }
    const double settle = curve.duration();
    if (elapsed >= settle) {
        return 1;
    }
    if (curve.kind == MacMotion::Curve::Kind::spring) {
        // The spring's offset runs from 1 towards 0, so an offset of 0.3 means 0.7 of the way.
        return 1 - MacMotion::Spring{curve.value}.state(1, 0, elapsed).offset;
    }
    return curve.progress(elapsed / settle).value_or(1);
}

bool curveSettled(const MacMotion::Curve& curve, double elapsed) {
    return elapsed >= curve.duration();
}

// The fraction isn't limited here: between opacity 0 and 1, 0.25 gives 0.25 and 1.2 overshoots to
// 1.2.
MacMotion::Pose mix(const MacMotion::Pose& from, const MacMotion::Pose& to, double fraction) {
    auto lerp = [fraction](double a, double b) { return a + (b - a) * fraction; };
    return {lerp(from.opacity, to.opacity), lerp(from.offsetY, to.offsetY), lerp(from.blur, to.blur),
            lerp(from.scale, to.scale)};
}

FrameDriver::FrameDriver(QWidget* owner, std::function<bool()> step)
    : QObject(owner), owner_(owner), step_(std::move(step)) {
    timer_.setInterval(displayFrameMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &FrameDriver::frame);
}

void FrameDriver::start() {
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void FrameDriver::stop() {
    timer_.stop();
}

void FrameDriver::frame() {
    if (owner_.isNull()) {
        timer_.stop();
        return;
    }
    // The step may delete the owner and with it this driver; it runs from a copy, and
    // nothing of either is touched after it unless both are still there.
    const QPointer<FrameDriver> self(this);
    const std::function<bool()> step = step_;
    const bool more = step();
    if (self.isNull()) {
        return;
    }
    if (owner_.isNull()) {
        timer_.stop();
        return;
    }
    // Repaints even after the last step, so the final state reaches the screen.
    owner_->update();
    if (!more) {
        timer_.stop();
    }
}

void after(QObject* guard, double seconds, std::function<void()> task) {
    // Rounded up, so 0.0123 seconds become 13 ms; zero, negative or non-finite delays become 0,
    // which still waits for the event loop.
    const int ms = std::isfinite(seconds) && seconds > 0 ? static_cast<int>(std::ceil(seconds * 1000)) : 0;
    // With a context object Qt drops the call when the object is destroyed first.
    QTimer::singleShot(ms, guard, [guarded = QPointer<QObject>(guard), task = std::move(task)] {
        if (!guarded.isNull()) {
            task();
        }
    });
}

}  // namespace dirida_zurudidor_design
