/*
 * Asks logind over a short-lived bus connection for a delay lock on sleep and keeps a duplicate of
 * the returned descriptor, so the lock outlives both the reply and the connection.
 */
#include "Platform/Session/SleepInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>

namespace platform::session {

std::expected<SleepInhibitor, int> SleepInhibitor::take(const LogindOptions& options, const std::string& who,
                                                        const std::string& why) {
    auto bus = openLogindBus(options);
    if (!bus) {
        return std::unexpected(bus.error());
    }
    sd_bus_error error{};
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus->get(), logind::service, logind::managerPath, logind::managerInterface,
                                     "Inhibit", &error, &raw, "ssss", "sleep", who.c_str(), why.c_str(), "delay");
    sd_bus_error_free(&error);
    if (r < 0) {
        return std::unexpected(-r);
    }
    // Has to live until the descriptor is duplicated, because freeing the message closes the
    // descriptor it carries.
    const MessageHandle reply(raw);
    int fd = -1;
    // A result of 0 means the reply held no descriptor; it carries no errno, so EBADMSG stands for
    // it.
    if (const int read = sd_bus_message_read(reply.get(), "h", &fd); read <= 0) {
        return std::unexpected(read < 0 ? -read : EBADMSG);
    }
    // The message owns its descriptor; the lock is our own copy of it.
    files::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!own) {
        return std::unexpected(errno);
    }
    return SleepInhibitor(std::move(own));
}

}  // namespace platform::session
