#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Executor/Executor.h"
#include "Platform/PointerMonitor/ClickMonitor.h"

namespace platform::pointer_monitor {

// Raw button presses of the X Input extension (2.2 or later) selected on the
// root window: delivered whichever client the press goes to, grabs included.
// Raw events carry no position, so each reported press reads the pointer.
class X11ClickMonitor final : public ClickMonitor {
public:
    // displayName nullptr takes $DISPLAY; the connection opens at start.
    explicit X11ClickMonitor(executor::Executor& executor, std::optional<std::string> displayName = std::nullopt);
    ~X11ClickMonitor() override;
    X11ClickMonitor(const X11ClickMonitor&) = delete;
    X11ClickMonitor& operator=(const X11ClickMonitor&) = delete;

    bool start(std::function<void(ButtonPress)> onPress) override;
    void stop() override;

private:
    struct Connection;
    void readEvents();

    executor::Executor& executor_;
    std::optional<std::string> displayName_;
    std::unique_ptr<Connection> connection_;
    std::function<void(ButtonPress)> onPress_;
    executor::TaskHandle watch_;
};

}  // namespace platform::pointer_monitor
