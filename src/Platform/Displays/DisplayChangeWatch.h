#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Executor/Executor.h"

namespace platform::displays {

// Follows the X server's display arrangement through RandR: a screen resized,
// a mode changed, an output moved, turned on or off, or made primary. Each
// batch of notices read in one go is reported once, on the executor it was
// started on. Create, use and destroy it there.
class DisplayChangeWatch {
public:
    using Handler = std::function<void()>;

    // nullptr takes $DISPLAY. Fails with a reason without a server or RandR 1.2.
    static std::expected<std::unique_ptr<DisplayChangeWatch>, std::string> start(executor::Executor& executor,
                                                                                  const char* displayName,
                                                                                  Handler changed);
    ~DisplayChangeWatch();
    DisplayChangeWatch(const DisplayChangeWatch&) = delete;
    DisplayChangeWatch& operator=(const DisplayChangeWatch&) = delete;

    // False once the connection to the server broke; nothing is reported then.
    bool isWatching() const { return watch_.isActive(); }

private:
    struct Connection;
    DisplayChangeWatch(std::unique_ptr<Connection> connection, Handler changed);
    void drain();

    std::unique_ptr<Connection> connection_;
    Handler changed_;
    // Last, so the watch ends before the connection closes.
    executor::TaskHandle watch_;
};

}  // namespace platform::displays
