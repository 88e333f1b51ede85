#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DiridaZurudidor/DisplayController.h"

namespace dirida_zurudidor {

// What the display controller stands on under X11.
struct X11DisplaySetup {
    // The controller's executor: everything of the controller runs there.
    platform::executor::Executor* executor = nullptr;
    std::shared_ptr<platform::preferences::Preferences> defaults;
    // nullptr-like: none takes $DISPLAY.
    std::optional<std::string> display;
    // usbmuxd's socket, the same setting the receiver uses.
    std::string usbmuxdPath = "/var/run/usbmuxd";
    std::function<void(const std::string&)> log;
    DisplayController::MakeStreamer makeStreamer;
    // Called after a state the views show changed (the permission, the panel).
    std::function<void()> changed;
};

// Logged once, as the controller is made, where the X server cannot name a
// client's process (no X-Resource 1.2).
inline constexpr std::string_view unnamedClientsLine =
    "display: the X server does not say which process an X client is (no X-Resource 1.2): windows of this "
    "program on X connections other than its main one cannot be found, and Display mode would show them";

// The controller over RandR monitors (Extend), EWMH windows and the X11
// permission. A virtual display an earlier run left online is removed.
// Without an X server Extend is unsupported and every source is gone.
std::shared_ptr<DisplayController> makeX11DisplayController(X11DisplaySetup setup);

}  // namespace dirida_zurudidor
