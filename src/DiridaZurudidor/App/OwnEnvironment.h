#pragma once

#include <expected>
#include <string>

namespace dirida_zurudidor_app {

// Sets the variables vesk-xt keeps for itself alone, for its whole life, once and before
// any thread starts (Qt's, GLib's or the program's own): the environment is the whole
// process's, and a library reads it whenever it gets to it, on any thread. The programs
// vesk-xt starts get the session's environment all the same
// (platform::apps::setOwnVariable). A variable the user set keeps the user's value.
//
// - On X11, QT_XCB_NO_MITSHM: the windows' steady repaints are small (the link picture's
//   rings, a countdown, a status dot). Through shared memory (MIT-SHM) Qt waits for a
//   round trip to the X server before it draws again where the server may still be
//   reading, which is every such frame; sent over the connection, a small area costs less
//   than that wait. Qt reads it as it connects.
// - Where no session bus is named (platform::session_bus::named), DBUS_SESSION_BUS_ADDRESS
//   "disabled:", an address no D-Bus library connects to: Qt's users of the session bus
//   (the tray item's look for a status-notifier host, the accessibility bridge, the
//   desktop look's portal) and GLib's would otherwise have libdbus start one on the X
//   display through dbus-launch, which outlives the program.
//
// Fails, saying why, while another thread already runs: nothing is set then.
std::expected<void, std::string> settleOwnEnvironment(bool x11);

}  // namespace dirida_zurudidor_app
