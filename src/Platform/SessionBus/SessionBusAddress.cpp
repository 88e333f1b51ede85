/*
 * Decides whether the process has a session bus to talk to, from two environment variables and one
 * socket check.
 */
#include "Platform/SessionBus/SessionBusAddress.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace platform::session_bus {

bool named(const EnvironmentLookup& environment, const SocketCheck& socketExists) {
    if (const auto address = environment("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
        // A set address settles the question alone: "disabled:" gives false even when a bus socket
        // exists in the runtime folder.
        return *address != disabledAddress;
    }
    const auto runtime = environment("XDG_RUNTIME_DIR");
    return runtime && !runtime->empty() && socketExists(*runtime + "/bus");
}

bool named() {
    return named(
        [](std::string_view name) -> std::optional<std::string> {
            // Unlike getenv, secure_getenv returns null when the process runs with raised
            // privileges, so such a process finds neither variable.
            const char* value = ::secure_getenv(std::string(name).c_str());
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        },
        isSocket);
}

bool isSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace platform::session_bus
