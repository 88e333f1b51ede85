/*
 * Turns a content height into a timed run of window heights. An aim keeps its curve in glide_ and
 * starts the timer; a tick works out the height for the current time and puts it on the window if
 * it differs, until the glide ends or the window is hidden, minimised or gone. A hidden window is
 * not animated: its latest height waits for one queued call that sets it in a single jump. attach
 * must come first, since without a window heights are dropped.
 */
#include "DiridaZurudidor/App/WindowGlide.h"

#include <cmath>

#include "DiridaZurudidorDesign/DesktopLook.h"
#include "Platform/Executor/MonotonicClock.h"

namespace dirida_zurudidor_app {

using dirida_zurudidor_core::MacMotion;

WindowGlide::WindowGlide(bool delayed, dirida_zurudidor_design::DesktopLookFeed* desktop)
    : delayed_(delayed), desktop_(desktop) {
    timer_.setTimerType(Qt::PreciseTimer);
    // 1000 / 60 is 16.67, rounded to 17 ms. Heights follow the clock and not the number of ticks,
    // so a late tick does not slow the glide.
    timer_.setInterval(static_cast<int>(std::lround(frameSeconds * 1000)));
    connect(&timer_, &QTimer::timeout, this, [this] { step(mediaTime()); });
}

double WindowGlide::mediaTime() {
    return static_cast<double>(platform::executor::MonotonicClock::read().nanoseconds()) / 1e9;
}

bool WindowGlide::reduceMotion() const {
    if (reduceMotionOverride) {
        return *reduceMotionOverride;
    }
    // Read when aiming: the desktop may have changed its mind since the last glide.
    const auto& feed = desktop_ ? *desktop_ : dirida_zurudidor_design::DesktopLookFeed::shared();
    return feed.look().reduceMotion;
}

void WindowGlide::attach(QWidget* window, std::function<void(int height)> setHeight,
                         std::function<void()> rested) {
    reset();
    window_ = window;
    setHeight_ = std::move(setHeight);
    rested_ = std::move(rested);
}

void WindowGlide::reset() {
    stop();
    glide_.reset();
    owner_.owned.reset();
}

void WindowGlide::stop() {
    timer_.stop();
    // Lets the next run begin at whatever time its first step is given.
    lastStep_ = -std::numeric_limits<double>::infinity();
}

void WindowGlide::setWindowHeight(double height) {
    if (setHeight_) {
        setHeight_(static_cast<int>(std::lround(height)));
        return;
    }
    const QRect frame = window_->geometry();
    window_->setGeometry(frame.x(), frame.y(), frame.width(), static_cast<int>(std::lround(height)));
}

void WindowGlide::glide(double contentHeight) {
    if (!std::isfinite(contentHeight) || contentHeight < minHeight || contentHeight > maxHeight || !window_) {
        return;
    }
    if (!window_->isVisible()) {
        stop();
        glide_.reset();
        owner_.owned.reset();
        // Heights arriving before the queued call runs replace one another: 300 and then 420 cost
        // one call, which applies 420.
        const bool wasPending = pendingHiddenHeight_.has_value();
        pendingHiddenHeight_ = contentHeight;
        if (!wasPending) {
            QPointer<WindowGlide> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self) {
                    self->applyPendingHeight();
                }
            });
        }
        return;
    }
    pendingHiddenHeight_.reset();
    // Widgets' geometry is their content: the target is the content height itself.
    const double target = contentHeight;
    const double current = window_->geometry().height();
    if (std::isfinite(current) && !owner_.owned) {
        owner_.claim(current);
    }
    // A copy, so returning early below leaves a running glide as it was.
    auto next = glide_.value_or(MacMotion::Glide::make(current));
    if (!next.isMoving()) {
        next.reset(current);
    }
    // While moving, the end point counts and not the present height: halfway from 300 to 500,
    // 500.3 is ignored but 400 is a new aim.
    const double reference = next.isMoving() ? next.target : current;
    if (std::abs(target - reference) < 0.5) {
        return;
    }
    const bool reduced = reduceMotion();
    const auto curve = reduced ? MacMotion::Curve::easeOut(0.2) : MacMotion::Curve::spring(0.45);
    next.aim(target, curve, mediaTime(), delayed_ && !reduced ? 0.04 : 0);
    glide_ = next;
    startFrameSource();
}

void WindowGlide::applyPendingHeight() {
    if (!pendingHiddenHeight_ || !window_) {
        return;
    }
    const double height = *pendingHiddenHeight_;
    pendingHiddenHeight_.reset();
    if (window_->isVisible()) {
        glide(height);
        return;
    }
    if (std::abs(height - window_->geometry().height()) >= 0.5) {
        owner_.owned.reset();
        setWindowHeight(height);
    }
}

void WindowGlide::startFrameSource() {
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void WindowGlide::step(double t) {
    // Only frames that stop a running glide tell of it.
    const bool running = timer_.isActive();
    if (!window_ || !window_->isVisible() || (window_->windowState() & Qt::WindowMinimized) || !glide_) {
        stop();
        glide_.reset();
        owner_.owned.reset();
        // running was read before stop(), which makes the timer inactive; asked here, it would be
        // false and rested_ would not be called.
        if (running && rested_) {
            rested_();
        }
        return;
    }
    if (t < lastStep_) {
        return;
    }
    lastStep_ = t;
    const double value = glide_->valueAt(t);
    const bool finished = !glide_->isMoving();
    const double height = finished ? value : std::round(value);
    // In mid-glide 300.4 rounds to 300, and a window already at 300 is left alone. The last value
    // goes to owner_ unrounded, even when no pixel changes.
    if (std::abs(height - window_->geometry().height()) >= 0.5 || finished) {
        owner_.set(height, window_->isVisible() && std::isfinite(height));
        setWindowHeight(height);
    }
    if (finished) {
        stop();
        // Last: the owner may aim again from here.
        if (running && rested_) {
            rested_();
        }
    }
}

}  // namespace dirida_zurudidor_app
