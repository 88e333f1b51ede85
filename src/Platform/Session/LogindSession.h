#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Time.h"
#include "Platform/Session/LoginSessionReader.h"

struct sd_bus;
struct sd_bus_slot;
struct sd_bus_message;

namespace platform::session {

// logind's bus name, manager object and the interfaces both the reader and the watcher use.
namespace logind {
inline constexpr const char* service = "org.freedesktop.login1";
inline constexpr const char* managerPath = "/org/freedesktop/login1";
inline constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
}  // namespace logind

struct BusDeleter {
    void operator()(sd_bus* bus) const;
};
struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const;
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const;
};
using BusHandle = std::unique_ptr<sd_bus, BusDeleter>;
using SlotHandle = std::unique_ptr<sd_bus_slot, SlotDeleter>;
using MessageHandle = std::unique_ptr<sd_bus_message, MessageDeleter>;

// Where logind is reached and which of its sessions is ours.
struct LogindOptions {
    // A D-Bus address such as "unix:path=/run/x"; empty means the system bus.
    std::string busAddress;
    // When set, only this session id is read.
    std::optional<std::string> sessionId;
    // Without a session id: the session of this process (its cgroup, then
    // XDG_SESSION_ID) before the user's display session.
    bool lookUpOwnSession = true;
    // Whose display session is the fallback; empty means this process's user.
    std::optional<std::uint32_t> uid;
    // Bounds every call and the connection's handshake, so a stuck logind or
    // bus cannot stall a poll for long.
    base::Duration callTimeout = base::Duration::milliseconds(500);
};

// logind session ids are short alphanumeric texts ("2", "c1").
bool isValidSessionId(std::string_view id);

// A client connection to the bus of the options; the errno value on failure.
std::expected<BusHandle, int> openLogindBus(const LogindOptions& options);

// The object path of our session, or empty when no candidate is known to logind.
std::string findSessionPath(sd_bus* bus, const LogindOptions& options);

// LockedHint and Active of the session at path. A session whose properties
// cannot be read reports nothing; one that omits LockedHint reports unlocked.
LoginSessionState readSessionState(sd_bus* bus, const std::string& path);

// Reads the session from systemd-logind. The connection is kept between calls
// and opened again after a failure.
class LogindSessionReader final : public LoginSessionReader {
public:
    explicit LogindSessionReader(LogindOptions options = {});
    ~LogindSessionReader() override;

    LoginSessionState current() override;

private:
    std::mutex mutex_;
    LogindOptions options_;
    BusHandle bus_;
};

}  // namespace platform::session
