#pragma once

#include <string_view>

namespace platform::session_bus {

// The address that says there is no session bus: no D-Bus library connects to
// it, and none starts a bus for it.
inline constexpr std::string_view disabledAddress = "disabled:";

// Whether this process is given a session bus: DBUS_SESSION_BUS_ADDRESS set,
// not empty and not disabledAddress, or a bus socket at $XDG_RUNTIME_DIR/bus,
// where libdbus and GLib look next. Without either, those libraries start a
// bus of their own on the X display (dbus-launch --autolaunch) on first use,
// which outlives the program; the program then uses no session bus at all.
bool named();

}  // namespace platform::session_bus
