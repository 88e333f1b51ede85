#pragma once

#include <mutex>
#include <optional>

namespace platform::session {

// What the login session reported. An absent field means the session did not
// say (for example logind could not be reached).
struct LoginSessionState {
    std::optional<bool> screenLocked;
    // The session is the active one on its seat, not switched away.
    std::optional<bool> onConsole;

    bool operator==(const LoginSessionState&) const = default;
};

// Reads the current login session. Implementations hold no state that a
// caller could observe and may be called from any thread.
class LoginSessionReader {
public:
    virtual ~LoginSessionReader() = default;
    virtual LoginSessionState current() = 0;
};

// A reader whose answer the owner sets, for tests and for running without a
// login manager.
class InMemoryLoginSession final : public LoginSessionReader {
public:
    explicit InMemoryLoginSession(LoginSessionState state = {}) : state_(state) {}

    LoginSessionState current() override {
        std::lock_guard lock(mutex_);
        return state_;
    }

    void set(LoginSessionState state) {
        std::lock_guard lock(mutex_);
        state_ = state;
    }

private:
    std::mutex mutex_;
    LoginSessionState state_;
};

}  // namespace platform::session
