#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// Whether this session may read the X screen. X lets every client of the server
// read it, so the answer is whether the server has answered; it is asked every
// few hundred milliseconds, so one connection is kept for it rather than one
// opened per question.
namespace platform::capture {

class X11Access {
public:
    // None takes $DISPLAY. Nothing connects before the first question.
    explicit X11Access(std::optional<std::string> display = std::nullopt);
    ~X11Access();
    X11Access(const X11Access&) = delete;
    X11Access& operator=(const X11Access&) = delete;

    // True while the kept connection is up. Once the server has answered, a
    // connection lost later (the server gone, or no slot left for a new client)
    // does not withdraw the answer: the capture reports a lost server itself.
    // Without a connection the next question tries again. Safe from any thread.
    bool granted();
    // How many connections were opened so far (failed attempts included).
    std::uint64_t connectionAttempts() const;

private:
    struct Connection;
    mutable std::mutex mutex_;
    std::optional<std::string> display_;
    std::unique_ptr<Connection> connection_;
    bool answered_ = false;
    std::uint64_t attempts_ = 0;
};

}  // namespace platform::capture
