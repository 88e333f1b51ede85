#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "DisplayCore/DisplayHostCore.h"
#include "DisplayCore/ExtendLifecycle.h"
#include "MVVirtualDisplay/VirtualDisplayManager.h"
#include "Platform/Executor/Executor.h"

namespace mv_virtual_display {

// What the display controller calls around one Extend session: turns the
// session into a virtual display (or a reason why not), waits until the
// display is active and in its mode, and gives it back when the session ends.
class ExtendController {
public:
    struct Ready {
        std::uint32_t display = 0;
        bool operator==(const Ready&) const = default;
    };
    struct End {
        display_core::DisplayStopReason reason;
        bool operator==(const End&) const = default;
    };
    struct NotExtend {
        bool operator==(const NotExtend&) const = default;
    };
    using Preparation = std::variant<Ready, End, NotExtend>;

    using IsActive = std::function<bool(std::uint32_t display)>;

    static constexpr base::Duration pollInterval = base::Duration::milliseconds(50);
    static constexpr int activeSleeps = 30;
    static constexpr int modeRounds = 60;

    // The executor runs the polls (the controller's own thread); modes may be null.
    ExtendController(std::shared_ptr<VirtualDisplayManager> manager, IsActive isActive,
                     std::shared_ptr<VirtualDisplayModes> modes, platform::executor::Executor& executor);
    ~ExtendController();
    ExtendController(const ExtendController&) = delete;
    ExtendController& operator=(const ExtendController&) = delete;

    Preparation prepare(const display_core::DisplaySource& source, std::int64_t width, std::int64_t height,
                        bool hiDPI);
    // Calls done(true) once the display is active (its mode set, or tried for
    // about 3 s), done(false) after about 1.5 s without it. Not called once the
    // controller is gone.
    void waitUntilActive(std::uint32_t display, std::function<void(bool)> done);

    template <class Endpoint>
    void release(std::span<const typename display_core::DisplayHostCore<Endpoint>::Effect> effects) {
        if (display_core::extend_lifecycle::releasesDisplay<Endpoint>(effects)) {
            end();
        }
    }
    void end() { manager_->release(); }

    bool modeInForce() const { return modeInForce_; }
    VirtualDisplayManager& manager() { return *manager_; }

private:
    struct Wait;
    void pollActive(const std::shared_ptr<Wait>& wait);
    void pollMode(const std::shared_ptr<Wait>& wait);
    bool inMode(const Wait& wait);
    void later(std::function<void()> step);

    std::shared_ptr<VirtualDisplayManager> manager_;
    IsActive isActive_;
    std::shared_ptr<VirtualDisplayModes> modes_;
    platform::executor::Executor& executor_;
    bool modeInForce_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<platform::executor::TaskHandle> pending_;
};

// "ready(7)", "end(extendUnavailable)", "notExtend".
std::string describe(const ExtendController::Preparation& preparation);

}  // namespace mv_virtual_display
