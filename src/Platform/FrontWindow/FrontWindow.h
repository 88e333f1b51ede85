#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Executor/Executor.h"

// The window in front and the application it belongs to, as EWMH tells it:
// the root window's _NET_ACTIVE_WINDOW, that window's _NET_WM_PID and
// WM_CLASS. Needs a window manager that keeps _NET_ACTIVE_WINDOW.
namespace platform::front_window {

struct ActiveWindow {
    std::optional<std::uint32_t> pid;
    // WM_CLASS: the instance name, then the class name.
    std::string instance;
    std::string windowClass;
    bool operator==(const ActiveWindow&) const = default;
};

// The desktop-file id (".desktop" included) whose name matches the window's
// class or instance, ignoring case: the whole id without ".desktop" first
// ("krita" for krita.desktop), then its last dotted part ("org.kde.krita").
// None when no id matches.
std::optional<std::string> desktopIDFor(const ActiveWindow& window, std::span<const std::string> desktopIDs);

class FrontWindowSource {
public:
    virtual ~FrontWindowSource() = default;
    // None when no window is active or nothing can be read.
    virtual std::optional<ActiveWindow> current() = 0;
};

// Reads and follows the active window on its own X connection; the change
// handler runs on the executor whenever _NET_ACTIVE_WINDOW changes.
class X11FrontWindow final : public FrontWindowSource {
public:
    // None without an X server. displayName nullptr takes $DISPLAY.
    static std::unique_ptr<X11FrontWindow> connect(executor::Executor& executor, const char* displayName,
                                                   std::function<void()> onChange);
    ~X11FrontWindow() override;
    std::optional<ActiveWindow> current() override;

private:
    struct Connection;
    explicit X11FrontWindow(std::unique_ptr<Connection> connection);
    void readEvents();

    std::unique_ptr<Connection> connection_;
    executor::TaskHandle watch_;
};

// A front window the test sets.
class MemoryFrontWindow final : public FrontWindowSource {
public:
    std::optional<ActiveWindow> current() override { return window; }
    std::optional<ActiveWindow> window;
};

}  // namespace platform::front_window
