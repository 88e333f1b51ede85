#pragma once

#include <functional>
#include <memory>
#include <string>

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

}  // namespace platform::signals
