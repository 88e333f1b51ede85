#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <limits>
#include <optional>

#include "DiridaZurudidorCore/MacMotion.h"

namespace dirida_zurudidor_design {
class DesktopLookFeed;
}

namespace dirida_zurudidor_app {

// Animates a window's height toward its content's height, keeping its top
// edge where it is. X11 gives widgets no per-frame callback, so a 60 Hz timer
// drives the steps. Times are seconds of the monotonic clock; heights are
// pixels, accepted within 1 ... 4000.
class WindowGlide : public QObject {
public:
    static constexpr double minHeight = 1;
    static constexpr double maxHeight = 4000;
    static constexpr double frameSeconds = 1.0 / 60.0;

    // `desktop` says whether the desktop asks for reduced motion: the shared feed the
    // windows follow unless given.
    explicit WindowGlide(bool delayed, dirida_zurudidor_design::DesktopLookFeed* desktop = nullptr);

    // Stops any animation, forgets the glide and the owned height, and follows window.
    // setHeight puts each height on the window; none keeps its top edge where it is.
    // rested is called whenever the frames stop by themselves: the glide came to its end,
    // or the window went.
    void attach(QWidget* window, std::function<void(int height)> setHeight = {},
                std::function<void()> rested = {});
    void reset();
    // Aims the window at a new content height.
    void glide(double contentHeight);
    void stop();
    // One animation step at time t.
    void step(double t);
    void applyPendingHeight();

    // Present: replaces the desktop's reduce-motion setting.
    std::optional<bool> reduceMotionOverride;
    // Whether the next aim is a short ease-out without delay rather than the spring:
    // the override, else the desktop's setting now.
    bool reduceMotion() const;

    static double mediaTime();
    bool isAnimating() const { return timer_.isActive(); }
    const std::optional<dirida_zurudidor_core::MacMotion::Glide>& currentGlide() const { return glide_; }
    const dirida_zurudidor_core::MacMotion::HeightOwner& owner() const { return owner_; }
    std::optional<double> pendingHiddenHeight() const { return pendingHiddenHeight_; }

private:
    void startFrameSource();
    void setWindowHeight(double height);

    QPointer<QWidget> window_;
    std::function<void(int)> setHeight_;
    std::function<void()> rested_;
    std::optional<dirida_zurudidor_core::MacMotion::Glide> glide_;
    QTimer timer_;
    double lastStep_ = -std::numeric_limits<double>::infinity();
    dirida_zurudidor_core::MacMotion::HeightOwner owner_;
    std::optional<double> pendingHiddenHeight_;
    bool delayed_;
    QPointer<dirida_zurudidor_design::DesktopLookFeed> desktop_;
};

}  // namespace dirida_zurudidor_app
