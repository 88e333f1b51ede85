#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Executor/Executor.h"

// GLib's shared connection to the session bus ends the whole process with a
// SIGTERM of its own when the bus goes away, which reads in the log as if
// someone had stopped the program. This watch takes that connection first,
// turns the SIGTERM off and reports the loss with its reason instead.
namespace platform::signals {

class SessionBusLoss {
public:
    // Called once, on the GLib main context, with GLib's reason ("Underlying
    // GIOStream returned 0 bytes on an async read", say) or "closed".
    using Handler = std::function<void(const std::string& reason)>;

    // Where a session bus is named (DBUS_SESSION_BUS_ADDRESS, or a socket at
    // $XDG_RUNTIME_DIR/bus); none where none is, so nothing is ever started
    // just to be watched, or when it cannot be reached now.
    static std::unique_ptr<SessionBusLoss> watch(Handler handler);

    ~SessionBusLoss();
    SessionBusLoss(const SessionBusLoss&) = delete;
    SessionBusLoss& operator=(const SessionBusLoss&) = delete;

private:
    struct State;
    explicit SessionBusLoss(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The watch taken on a queue (connecting waits on the bus, so it is kept off
// the window thread), first all the same: every other user of GLib's session
// bus (libsecret, on the receiver's queue) calls waitUntilTaken before it
// asks GLib for the bus, and so shares the watched connection, its SIGTERM
// already off.
class SessionBusWatch {
public:
    static std::shared_ptr<SessionBusWatch> start(executor::Executor& queue, SessionBusLoss::Handler handler);

    // Returns once the watch has taken the connection, or found none to take
    // (also when the queue dropped the task).
    void waitUntilTaken();
    bool taken();
    // Whether a connection is watched (false before it was taken).
    bool watching();

private:
    SessionBusWatch() = default;
    void settle(std::unique_ptr<SessionBusLoss> loss);

    std::mutex mutex_;
    std::condition_variable settled_;
    bool taken_ = false;
    std::unique_ptr<SessionBusLoss> loss_;
};

}  // namespace platform::signals
