#pragma once

#include <cstdint>
#include <functional>

namespace platform::pointer_monitor {

// A left or right mouse button pressed anywhere on the desktop, with where
// the pointer was (root window coordinates).
struct ButtonPress {
    std::int16_t x = 0;
    std::int16_t y = 0;
    // 1 left, 3 right.
    std::uint8_t button = 1;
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
};

// The in-memory double: the test presses.
class FakeClickMonitor final : public ClickMonitor {
public:
    bool refuses = false;

    bool start(std::function<void(ButtonPress)> onPress) override {
        onPress_ = refuses ? nullptr : std::move(onPress);
        return !refuses;
    }
    void stop() override { onPress_ = nullptr; }
    bool watching() const { return static_cast<bool>(onPress_); }
    void press(ButtonPress press) {
        if (onPress_) {
            onPress_(press);
        }
    }

private:
    std::function<void(ButtonPress)> onPress_;
};

}  // namespace platform::pointer_monitor
