/*
 * Overrides the bus address only where none is named; settle must connect before dropping the
 * override, and a second settle does nothing.
 */
#include "DiridaZurudidor/App/UnnamedSessionBus.h"

#include <QDBusConnection>

#include "Platform/SessionBus/SessionBusAddress.h"

namespace dirida_zurudidor_app {

UnnamedSessionBus::UnnamedSessionBus() {
    if (!platform::session_bus::named()) {
        none_.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
}

void UnnamedSessionBus::settle() {
    if (none_) {
        (void)QDBusConnection::sessionBus();
        none_.reset();
    }
}

}  // namespace dirida_zurudidor_app
