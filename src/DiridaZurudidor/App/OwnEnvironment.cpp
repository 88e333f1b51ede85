#include "DiridaZurudidor/App/OwnEnvironment.h"

#include "Platform/Apps/SessionEnvironment.h"
#include "Platform/SessionBus/SessionBusAddress.h"

namespace dirida_zurudidor_app {

std::expected<void, std::string> settleOwnEnvironment(bool x11) {
    // Each is refused while another thread runs, the first one before anything is set.
    if (x11) {
        if (auto set = platform::apps::setOwnVariable("QT_XCB_NO_MITSHM", "1"); !set) {
            return set;
        }
    }
    if (!platform::session_bus::named()) {
        return platform::apps::setOwnVariable("DBUS_SESSION_BUS_ADDRESS",
                                              std::string(platform::session_bus::disabledAddress));
    }
    return {};
}

}  // namespace dirida_zurudidor_app
