#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Base/ClosedRange.h"
#include "Base/Time.h"
#include "Platform/Executor/Executor.h"
#include "Platform/PointerMonitor/ClickMonitor.h"

namespace platform::pointer_monitor {

// The X server's clock (milliseconds, wrapping after 2^32) against the executor's: the
// server's time was `stamp` at some instant between `before` and `after`.
struct ServerClock {
    std::uint32_t stamp = 0;
    base::Instant before;
    base::Instant after;

    // When the server's time was `time` (within 2^31 ms of the stamp, either way), on the
    // executor's clock; a millisecond wider at each end for the server's rounding.
    base::ClosedRange<base::Instant> at(std::uint32_t time) const;
};

// Raw button presses of the X Input extension (2.2 or later) selected on the
// root window: delivered whichever client the press goes to, grabs included.
// Raw events carry no position, so each reported press reads the pointer. Each
// start reads the server's clock once, so a press tells when it was made.
class X11ClickMonitor final : public ClickMonitor {
public:
    // displayName nullptr takes $DISPLAY; the connection opens at start.
    explicit X11ClickMonitor(executor::Executor& executor, std::optional<std::string> displayName = std::nullopt);
    ~X11ClickMonitor() override;
    X11ClickMonitor(const X11ClickMonitor&) = delete;
    X11ClickMonitor& operator=(const X11ClickMonitor&) = delete;

    bool start(std::function<void(ButtonPress)> onPress) override;
    void stop() override;
    void catchUp() override { readEvents(); }

private:
    struct Connection;
    void readEvents();
    // The server's time now, against the executor's clock: a property change on a window of
    // our own, whose notice the server stamps.
    std::optional<ServerClock> readServerClock(Connection& connection);

    executor::Executor& executor_;
    std::optional<std::string> displayName_;
    std::unique_ptr<Connection> connection_;
    std::function<void(ButtonPress)> onPress_;
    executor::TaskHandle watch_;
};

}  // namespace platform::pointer_monitor
