#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "Base/ClosedRange.h"
#include "Base/Time.h"

namespace platform::pointer_monitor {

// A left or right mouse button pressed anywhere on the desktop, with where
// the pointer was (root window coordinates).
struct ButtonPress {
    std::int16_t x = 0;
    std::int16_t y = 0;
    // 1 left, 3 right.
    std::uint8_t button = 1;
    // When the press was made, on the monitor's executor's clock: some instant of this span
    // (read from the display server's own time of the press). None when the monitor cannot
    // tell; the press was then made some time before it is told of.
    std::optional<base::ClosedRange<base::Instant>> made;
    bool operator==(const ButtonPress&) const = default;
};

// Watches the desktop's left and right button presses, whichever window gets
// them, so a popup can close on a click elsewhere. Presses run the handler on
// the executor the monitor was made with. Wheel steps and other buttons are
// not reported.
class ClickMonitor {
public:
    virtual ~ClickMonitor() = default;
    // False when the desktop offers no way to watch (the popup then closes
    // only through its own means); stops an earlier watch first.
    virtual bool start(std::function<void(ButtonPress)> onPress) = 0;
    // Safe when not started.
    virtual void stop() = 0;
    // Runs the handler now for every press the display server has told of so far and the
    // executor has not yet got round to: what the desktop did about a press (a window losing
    // the focus) is never news before the press itself.
    virtual void catchUp() = 0;
};

// The in-memory double: the test presses, at once or told of late.
class FakeClickMonitor final : public ClickMonitor {
public:
    bool refuses = false;

    bool start(std::function<void(ButtonPress)> onPress) override {
        onPress_ = refuses ? nullptr : std::move(onPress);
        return !refuses;
    }
    void stop() override {
        onPress_ = nullptr;
        late_.clear();
    }
    void catchUp() override {
        while (!late_.empty() && onPress_) {
            const ButtonPress press = late_.front();
            late_.pop_front();
            // The handler may stop the monitor.
            const auto handler = onPress_;
            handler(press);
        }
    }
    bool watching() const { return static_cast<bool>(onPress_); }
    void press(ButtonPress press) {
        if (onPress_) {
            onPress_(press);
        }
    }
    // A press the executor has not got round to: told of at the next catchUp.
    void pressLate(ButtonPress press) {
        if (onPress_) {
            late_.push_back(press);
        }
    }

private:
    std::function<void(ButtonPress)> onPress_;
    std::deque<ButtonPress> late_;
};

}  // namespace platform::pointer_monitor
