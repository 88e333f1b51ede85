#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Executor/Executor.h"
#include "Platform/Session/LogindSession.h"

namespace platform::session {

// What logind announced about sleep and our session.
enum class SessionEvent : std::uint8_t {
    willSleep,
    didWake,
    sessionResigned,
    sessionActivated,
    screenLocked,
    screenUnlocked,
    // The bus connection broke; no further events come from this watcher.
    watchLost,
};

// Why a watcher could not start.
class SessionError {
public:
    // The bus could not be opened; errorNumber is the errno value.
    struct BusUnavailable {
        int errorNumber;
        bool operator==(const BusUnavailable&) const = default;
    };
    // The bus refused a signal subscription.
    struct SubscribeFailed {
        int errorNumber;
        bool operator==(const SubscribeFailed&) const = default;
    };
    using Value = std::variant<BusUnavailable, SubscribeFailed>;

    static SessionError busUnavailable(int errorNumber) { return SessionError{BusUnavailable{errorNumber}}; }
    static SessionError subscribeFailed(int errorNumber) {
        return SessionError{SubscribeFailed{errorNumber}};
    }

    const Value& value() const { return value_; }
    // e.g. "login manager bus unavailable: No such file or directory".
    std::string describe() const;
    bool operator==(const SessionError&) const = default;

private:
    explicit SessionError(Value value) : value_(value) {}
    Value value_;
};

// Follows logind's PrepareForSleep signal and the LockedHint and Active
// properties of our session, and reports them on an executor. Create, use and
// destroy it on that executor.
class LogindSessionWatcher {
public:
    using Handler = std::function<void(SessionEvent)>;

    // Without a session of ours only sleep and wake are reported.
    static std::expected<std::shared_ptr<LogindSessionWatcher>, SessionError> start(
        executor::Executor& executor, LogindOptions options, Handler handler);

    ~LogindSessionWatcher();
    LogindSessionWatcher(const LogindSessionWatcher&) = delete;
    LogindSessionWatcher& operator=(const LogindSessionWatcher&) = delete;

    // The session object followed, or empty.
    const std::string& sessionPath() const { return sessionPath_; }
    bool isWatching() const { return watch_.isActive(); }

private:
    LogindSessionWatcher(executor::Executor& executor, Handler handler, BusHandle bus, std::string path);

    // The sd-bus signal callbacks, which queue into pending_.
    friend struct LogindSignals;

    void scheduleDrain();
    // self is the only reference besides the owner's, so a handler that lets
    // go of the watcher can be noticed.
    static void drain(std::shared_ptr<LogindSessionWatcher> self);

    executor::Executor& executor_;
    Handler handler_;
    BusHandle bus_;
    std::string sessionPath_;
    SlotHandle sleepSlot_;
    SlotHandle sessionSlot_;
    // Last, so the watch ends before the connection closes.
    executor::TaskHandle watch_;
    std::weak_ptr<LogindSessionWatcher> self_;
    // Filled while the bus dispatches, handed to the handler afterwards, so a
    // handler that drops the watcher never runs inside sd-bus.
    std::vector<SessionEvent> pending_;
    bool lost_ = false;
};

}  // namespace platform::session
