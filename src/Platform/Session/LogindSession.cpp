/*
 * Opens a bus connection to logind, works out which session object to look at, and reads that
 * session's lock and active state. LogindSessionReader::current() runs these steps in that order
 * under a mutex and keeps the connection between calls, replacing it once it is found closed.
 * Opening a connection reports errno values, while a failed lookup becomes an empty path and a
 * failed read a state with absent fields, so current() callers see "not known" rather than an
 * error.
 */
#include "Platform/Session/LogindSession.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "Base/Time.h"
#include "Platform/Executor/MonotonicClock.h"

namespace platform::session {

namespace {

constexpr const char* kUserInterface = "org.freedesktop.login1.User";
constexpr std::size_t kMaxSessionIdLength = 64;

// An sd_bus_error that frees its texts when it goes away.
struct BusError {
    sd_bus_error error{};  // the same as SD_BUS_ERROR_NULL, without a C compound literal
    BusError() = default;
    // A copy would free the same texts twice.
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error); }
};

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// Set once a call timed out or the connection broke, so the remaining
// lookups are skipped instead of each waiting out its own timeout.
struct Reachability {
    bool lost = false;
    // An ordinary refusal, such as an unknown session id, leaves lost unset while the bus is open,
    // so the next candidate is still tried.
    void note(sd_bus* bus, int r) {
        if (r == -ETIMEDOUT || sd_bus_is_open(bus) <= 0) {
            lost = true;
        }
    }
};

std::optional<std::string> readObjectPath(sd_bus_message* reply) {
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr) {
        return std::nullopt;
    }
    // The text read belongs to the message, so it is copied before the caller releases the reply.
    return std::string(path);
}

std::optional<std::string> sessionPathForId(sd_bus* bus, const std::string& id, Reachability& reach) {
    // Checked before the call, so a malformed id costs no round trip and does not count against
    // the bus.
    if (!isValidSessionId(id) || reach.lost) {
        return std::nullopt;
    }
    BusError error;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus, logind::service, logind::managerPath, logind::managerInterface,
                                     "GetSession", &error.error, &raw, "s", id.c_str());
    if (r < 0) {
        reach.note(bus, r);
        return std::nullopt;
    }
    const MessageHandle reply(raw);
    return readObjectPath(reply.get());
}

// Takes two calls: GetUser turns the uid into a user object, whose Display property holds the id
// and path of the user's display session. Either one failing gives nothing.
std::optional<std::string> displaySessionPath(sd_bus* bus, std::uint32_t uid, Reachability& reach) {
    if (reach.lost) {
        return std::nullopt;
    }
    BusError error;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, logind::service, logind::managerPath, logind::managerInterface, "GetUser",
                               &error.error, &raw, "u", uid);
    if (r < 0) {
        reach.note(bus, r);
        return std::nullopt;
    }
    const MessageHandle userReply(raw);
    const auto userPath = readObjectPath(userReply.get());
    if (!userPath) {
        return std::nullopt;
    }
    raw = nullptr;
    r = sd_bus_get_property(bus, logind::service, userPath->c_str(), kUserInterface, "Display", &error.error,
                            &raw, "(so)");
    if (r < 0) {
        reach.note(bus, r);
        return std::nullopt;
    }
    const MessageHandle displayReply(raw);
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(displayReply.get(), "(so)", &id, &path) < 0 || path == nullptr) {
        return std::nullopt;
    }
    // logind answers "/" when the user has no display session.
    if (std::strcmp(path, "/") == 0) {
        return std::nullopt;
    }
    return std::string(path);
}

// Reads a boolean variant's value, or skips a variant of another type.
int readBoolVariant(sd_bus_message* message, std::optional<bool>& out) {
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(message, nullptr, &contents);
    if (r < 0) {
        return r;
    }
    if (contents == nullptr || std::strcmp(contents, "b") != 0) {
        return sd_bus_message_skip(message, "v");
    }
    int value = 0;
    r = sd_bus_message_read(message, "v", "b", &value);
    if (r >= 0) {
        out = value != 0;
    }
    return r;
}

// sd-bus finishes its handshake inside the first call, bounded only by its own
// timeouts of tens of seconds; a wedged bus must not stall a poll that long.
int waitUntilReady(sd_bus* bus, base::Duration timeout) {
    using platform::executor::MonotonicClock;
    const base::Instant deadline = MonotonicClock::read() + timeout;
    for (;;) {
        int r = sd_bus_is_ready(bus);
        if (r != 0) {
            return r < 0 ? r : 0;
        }
        r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return r;
        }
        // Progress was made, so readiness is checked again before any waiting.
        if (r > 0) {
            continue;
        }
        const base::Instant now = MonotonicClock::read();
        if (now >= deadline) {
            return -ETIMEDOUT;
        }
        // In whole microseconds, rounded up so that a wait never asks for none.
        const std::uint64_t leftNanos = (deadline - now).count();
        // With 1,500 ns left this waits 2 microseconds, 1 for the whole part and 1 for the
        // remainder.
        r = sd_bus_wait(bus, leftNanos / 1000 + (leftNanos % 1000 != 0 ? 1 : 0));
        // A wait cut short by a signal is no failure; the next round works out the time left
        // afresh.
        if (r < 0 && r != -EINTR) {
            return r;
        }
    }
}

}  // namespace

void BusDeleter::operator()(sd_bus* bus) const {
    sd_bus_flush_close_unref(bus);
}
void SlotDeleter::operator()(sd_bus_slot* slot) const {
    sd_bus_slot_unref(slot);
}
void MessageDeleter::operator()(sd_bus_message* message) const {
    sd_bus_message_unref(message);
}

// Accepts 1 to 64 ASCII letters and digits: "c12" passes, "c-12" and an empty id do not.
bool isValidSessionId(std::string_view id) {
    if (id.empty() || id.size() > kMaxSessionIdLength) {
        return false;
    }
    for (const char c : id) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            return false;
        }
    }
    return true;
}

// Errors come back as positive errno values, turned round from sd-bus's negative ones. The handle
// takes the connection as soon as it exists, so the later error returns release it.
std::expected<BusHandle, int> openLogindBus(const LogindOptions& options) {
    sd_bus* raw = nullptr;
    BusHandle bus;
    if (options.busAddress.empty()) {
        const int r = sd_bus_open_system(&raw);
        if (r < 0) {
            return std::unexpected(-r);
        }
        bus.reset(raw);
    } else {
        int r = sd_bus_new(&raw);
        if (r < 0) {
            return std::unexpected(-r);
        }
        bus.reset(raw);
        r = sd_bus_set_address(raw, options.busAddress.c_str());
        if (r >= 0) {
            // Marks the connection as one to a message bus, so starting it includes the bus's
            // Hello exchange. This has to be set before sd_bus_start.
            r = sd_bus_set_bus_client(raw, 1);
        }
        if (r >= 0) {
            r = sd_bus_start(raw);
        }
        if (r < 0) {
            return std::unexpected(-r);
        }
    }
    // sd-bus counts in microseconds, where 0 would mean its own default.
    const std::uint64_t micros = std::max<std::uint64_t>(options.callTimeout.count() / 1000, 1);
    int r = sd_bus_set_method_call_timeout(bus.get(), micros);
    if (r >= 0) {
        r = waitUntilReady(bus.get(), base::Duration::microseconds(micros));
    }
    if (r < 0) {
        // Closed first: the handle's flush would otherwise wait out the handshake.
        sd_bus_close(bus.get());
        return std::unexpected(-r);
    }
    return bus;
}

// Returns an empty string when no session is found. A session id given in the options is final: if
// it is malformed or unknown, there is no fallback to the other lookups.
std::string findSessionPath(sd_bus* bus, const LogindOptions& options) {
    Reachability reach;
    if (options.sessionId) {
        return sessionPathForId(bus, *options.sessionId, reach).value_or(std::string());
    }
    if (options.lookUpOwnSession) {
        std::vector<std::string> candidates;
        char* own = nullptr;
        // Asks for the calling process's own session; this fails for a process outside any
        // session, such as a user service. The text is allocated for the caller, hence the owning
        // pointer.
        if (sd_pid_get_session(0, &own) >= 0 && own != nullptr) {
            const std::unique_ptr<char, FreeDeleter> owned(own);
            candidates.emplace_back(own);
        }
        if (const char* fromEnvironment = std::getenv("XDG_SESSION_ID"); fromEnvironment != nullptr) {
            candidates.emplace_back(fromEnvironment);
        }
        // The process's own session is tried before XDG_SESSION_ID. After a timeout or a broken
        // connection the remaining lookups, the display session included, return at once.
        for (const auto& id : candidates) {
            if (auto path = sessionPathForId(bus, id, reach)) {
                return *path;
            }
        }
    }
    const std::uint32_t uid = options.uid.value_or(static_cast<std::uint32_t>(getuid()));
    return displaySessionPath(bus, uid, reach).value_or(std::string());
}

// Both values come from a single GetAll reply, so they belong together. A failure at any point
// gives an empty state rather than half of one.
LoginSessionState readSessionState(sd_bus* bus, const std::string& path) {
    BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, logind::service, path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                           &error.error, &raw, "s", logind::sessionInterface) < 0) {
        return {};
    }
    const MessageHandle reply(raw);
    sd_bus_message* m = reply.get();
    std::optional<bool> locked;
    std::optional<bool> active;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) {
        return {};
    }
    for (;;) {
        int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (r < 0) {
            return {};
        }
        // Zero marks the end of the array, the one way out of the loop that keeps the values read.
        if (r == 0) {
            break;
        }
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0 || name == nullptr) {
            return {};
        }
        if (std::strcmp(name, "LockedHint") == 0) {
            r = readBoolVariant(m, locked);
        } else if (std::strcmp(name, "Active") == 0) {
            r = readBoolVariant(m, active);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0 || sd_bus_message_exit_container(m) < 0) {
            return {};
        }
    }
    // A session that does not report its lock state is taken as unlocked.
    return LoginSessionState{locked.value_or(false), active};
}

LogindSessionReader::LogindSessionReader(LogindOptions options) : options_(std::move(options)) {}

LogindSessionReader::~LogindSessionReader() = default;

LoginSessionState LogindSessionReader::current() {
    // Held across the bus calls as well, because one sd-bus connection must not be used by two
    // threads at once. Concurrent callers wait for each other.
    std::lock_guard lock(mutex_);
    if (!bus_ || sd_bus_is_open(bus_.get()) <= 0) {
        auto bus = openLogindBus(options_);
        if (!bus) {
            bus_.reset();
            return {};
        }
        bus_ = std::move(*bus);
    }
    // Looked up on every call rather than remembered, so a change of session is picked up by the
    // next read.
    const std::string path = findSessionPath(bus_.get(), options_);
    const LoginSessionState state = path.empty() ? LoginSessionState{} : readSessionState(bus_.get(), path);
    // A connection that broke during the calls is dropped here, and the next call opens a new one.
    if (sd_bus_is_open(bus_.get()) <= 0) {
        bus_.reset();
    }
    return state;
}

}  // namespace platform::session
