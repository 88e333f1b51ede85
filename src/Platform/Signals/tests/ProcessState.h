#pragma once

#include <signal.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace platform::signals::signal_tests {

// What these tests change in the whole process: the calling thread's signal mask and
// the session bus address. Later tests in the same program must find both as they were.
struct ProcessState {
    sigset_t mask{};
    std::optional<std::string> sessionBus;

    static ProcessState now() {
        ProcessState state;
        sigemptyset(&state.mask);
        pthread_sigmask(SIG_BLOCK, nullptr, &state.mask);
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            state.sessionBus = address;
        }
        return state;
    }

    bool operator==(const ProcessState& other) const {
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            if (sigismember(&mask, number) != sigismember(&other.mask, number)) {
                return false;
            }
        }
        return sessionBus == other.sessionBus;
    }
};

// Puts the process state back as it was made, however the test ends.
class RestoredProcessState {
public:
    RestoredProcessState() : saved_(ProcessState::now()) {}
    ~RestoredProcessState() {
        pthread_sigmask(SIG_SETMASK, &saved_.mask, nullptr);
        if (saved_.sessionBus) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.sessionBus->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    RestoredProcessState(const RestoredProcessState&) = delete;
    RestoredProcessState& operator=(const RestoredProcessState&) = delete;

private:
    ProcessState saved_;
};

}  // namespace platform::signals::signal_tests
