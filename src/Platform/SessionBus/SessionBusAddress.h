#pragma once

#include <functional>
#include <optional>
#include <string>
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

// The same rule over the environment and the file system given, for callers
// that are handed them (the key store's choice and its tests).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
using SocketCheck = std::function<bool(const std::string& path)>;
bool named(const EnvironmentLookup& environment, const SocketCheck& socketExists);

// Whether path names a socket (links followed): the SocketCheck of this
// process's own file system.
bool isSocket(const std::string& path);

}  // namespace platform::session_bus
