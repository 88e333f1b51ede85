#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "Platform/VirtualDisplay/VirtualMonitors.h"

namespace platform::virtual_display {

// Virtual monitors on an X server through RandR 1.5, on one connection of its
// own. Used from one thread.
class RandrVirtualMonitors final : public VirtualMonitors {
public:
    // nullptr takes $DISPLAY; fails with a reason when no server answers.
    static std::expected<std::unique_ptr<RandrVirtualMonitors>, std::string> open(const char* display = nullptr);
    ~RandrVirtualMonitors() override;
    RandrVirtualMonitors(const RandrVirtualMonitors&) = delete;
    RandrVirtualMonitors& operator=(const RandrVirtualMonitors&) = delete;

    Capabilities capabilities() override;
    std::vector<MonitorInfo> monitors() override;
    std::expected<std::uint32_t, MonitorError> setMonitor(const std::string& name, MonitorRect area,
                                                          std::uint32_t widthMM,
                                                          std::uint32_t heightMM) override;
    bool deleteMonitor(std::uint32_t id) override;

    // The screen's current size in pixels; none when it cannot be read.
    std::optional<MonitorRect> screenArea();

private:
    struct Handles;
    explicit RandrVirtualMonitors(std::unique_ptr<Handles> handles);
    std::vector<MonitorInfo> list(bool activeOnly);
    // Shrinks the screen to what the monitors and outputs need, never below its
    // size before this object grew it.
    void giveBackScreen();
    bool resizeScreen(std::uint32_t width, std::uint32_t height);
    // What the CRTCs that drive outputs cover: the least the screen may shrink to.
    std::optional<MonitorRect> crtcBounds();

    std::unique_ptr<Handles> handles_;
    // The screen's size before this object first grew it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> baseSize_;
};

}  // namespace platform::virtual_display
