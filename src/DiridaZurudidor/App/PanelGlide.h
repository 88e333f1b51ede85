/*
 * Adapts a WindowGlide to the HeightGlide interface: each override forwards to the one glide_ held
 * here, the same object windowGlide() hands out.
 */
#pragma once

#include "DiridaZurudidor/App/WindowGlide.h"
#include "DiridaZurudidor/PanelViews/HeightGlide.h"

namespace dirida_zurudidor_app {

// The tray panel's height animator: the application's window glide, not delayed.
class PanelGlide final : public dirida_zurudidor::panel_views::HeightGlide {
public:
    // Default arguments follow the static type at the call, so a call through HeightGlide does not
    // use these.
    void attach(QWidget* window, std::function<void(int height)> setHeight = {},
                std::function<void()> rested = {}) override {
        glide_.attach(window, std::move(setHeight), std::move(rested));
    }
    void reset() override { glide_.reset(); }
    void glide(double contentHeight) override { glide_.glide(contentHeight); }
    bool moving() const override { return glide_.isAnimating(); }
    const dirida_zurudidor_core::MacMotion::HeightOwner& owner() const override { return glide_.owner(); }
    // The reference points into this object and must not outlive it.
    WindowGlide& windowGlide() { return glide_; }

private:
    WindowGlide glide_{false};
};

}  // namespace dirida_zurudidor_app
