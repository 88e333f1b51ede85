#include "Platform/SessionBus/SessionBusAddress.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace platform::session_bus {

bool named() {
    if (const char* address = ::secure_getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && address[0] != '\0') {
        return std::string_view(address) != disabledAddress;
    }
    const char* runtime = ::secure_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') {
        return false;
    }
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace platform::session_bus
