#pragma once

#include <optional>

#include "DiridaZurudidor/App/OwnVariable.h"

namespace dirida_zurudidor_app {

// Where no session bus is named (platform::session_bus::named), Qt's users of
// the session bus (the tray item's look for a status-notifier host, the
// accessibility bridge, the desktop look's portal) would have libdbus start
// one on the X display through dbus-launch, which outlives the program. Qt
// keeps its first session-bus connection for the whole process, failed or
// not: while this is held, DBUS_SESSION_BUS_ADDRESS says that there is none
// ("disabled:", an address no D-Bus library connects to), and settle makes
// Qt's connection then, so that every later user gets it, failed. The
// variable is this process's own only meanwhile (OwnVariable): programs
// started later get the user's environment. Make it on the main thread
// before the QApplication and the program's own threads, and settle it there
// once the QApplication is made.
class UnnamedSessionBus {
public:
    UnnamedSessionBus();
    void settle();

private:
    std::optional<OwnVariable> none_;
};

}  // namespace dirida_zurudidor_app
