#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "DiridaZurudidorCore/MacMotion.h"

class QWidget;

namespace dirida_zurudidor_design {

using dirida_zurudidor_core::MacMotion;

// The time the motion layer reads, in seconds. Widgets read it through their
// environment; tests hand them a clock they move by hand.
class MotionClock {
public:
    virtual ~MotionClock() = default;
    virtual double now() const = 0;
    // The monotonic clock of the process.
    static std::shared_ptr<MotionClock> steady();
};

class ManualClock final : public MotionClock {
public:
    double now() const override { return now_; }
    void advance(double seconds) { now_ += seconds; }
    void set(double seconds) { now_ = seconds; }

private:
    double now_ = 0;
};

// How far a curve has come `elapsed` seconds after it started: 0 before, 1 once it has
// settled. A spring is the critically damped one of the motion plan; eased curves use
// their named timing.
double curveProgress(const MacMotion::Curve& curve, double elapsed);
bool curveSettled(const MacMotion::Curve& curve, double elapsed);
// Settle time of a curve: an eased curve's duration, a spring's time to come within 1%.
inline double settleTime(const MacMotion::Curve& curve) { return curve.duration(); }

// The pose a fraction of the way from one pose to another.
MacMotion::Pose mix(const MacMotion::Pose& from, const MacMotion::Pose& to, double fraction);

// Calls `step` once per display frame while it returns true. It belongs to its owner
// widget (a child object), so it stops and goes with it; nothing runs for a gone widget,
// and a step that deletes the owner (and so the driver) ends the frames there.
class FrameDriver : public QObject {
    Q_OBJECT
public:
    // A display frame: the rate of motion that travels across the screen.
    static constexpr int displayFrameMs = 16;

    FrameDriver(QWidget* owner, std::function<bool()> step);
    // Starts the frames (again); each frame also repaints the owner.
    void start();
    void stop();
    bool running() const { return timer_.isActive(); }
    // Slow changes (a fade, a glow) need fewer frames than movement, and no precise
    // timing: their frames may fall in with other timers' wake-ups.
    void setFrameInterval(int milliseconds) {
        timer_.setInterval(milliseconds);
        timer_.setTimerType(milliseconds > displayFrameMs ? Qt::CoarseTimer : Qt::PreciseTimer);
    }
    int frameInterval() const { return timer_.interval(); }
    // Runs one frame now (tests drive frames themselves with a manual clock).
    void frame();

private:
    QPointer<QWidget> owner_;
    std::function<bool()> step_;
    QTimer timer_;
};

// Runs `task` after `seconds` on the main thread unless `guard` is gone by then.
void after(QObject* guard, double seconds, std::function<void()> task);

}  // namespace dirida_zurudidor_design
