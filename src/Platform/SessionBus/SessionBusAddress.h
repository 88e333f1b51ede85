#pragma once

namespace platform::session_bus {

// Whether this process is given a session bus: DBUS_SESSION_BUS_ADDRESS set
// and not empty, or a bus socket at $XDG_RUNTIME_DIR/bus, where libdbus and
// GLib look next. Without either, those libraries start a bus of their own on
// the X display (dbus-launch --autolaunch) on first use, which outlives the
// program; the program then uses no session bus at all.
bool named();

}  // namespace platform::session_bus
