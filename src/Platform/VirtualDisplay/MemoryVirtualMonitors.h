#pragma once

#include <map>
#include <string>

#include "Platform/VirtualDisplay/VirtualMonitors.h"

namespace platform::virtual_display {

// Virtual monitors held in memory, for tests: one screen with its real
// monitors, growing and shrinking as the X server would.
class MemoryVirtualMonitors final : public VirtualMonitors {
public:
    // A screen of the given size with one primary monitor covering it.
    MemoryVirtualMonitors(std::uint32_t width, std::uint32_t height, Capabilities capabilities);

    Capabilities capabilities() override { return capabilities_; }
    std::vector<MonitorInfo> monitors() override;
    std::expected<std::uint32_t, MonitorError> setMonitor(const std::string& name, MonitorRect area,
                                                          std::uint32_t widthMM,
                                                          std::uint32_t heightMM) override;
    bool deleteMonitor(std::uint32_t id) override;

    // Every later set and delete is refused.
    void refuse(bool refusing) { refusing_ = refusing; }
    // A monitor that another program (or an earlier run) set.
    std::uint32_t addForeign(const std::string& name, MonitorRect area);
    MonitorRect screen() const { return screen_; }
    int sets() const { return sets_; }

private:
    std::uint32_t atom(const std::string& name);

    Capabilities capabilities_;
    MonitorRect screen_;
    MonitorRect base_;
    MonitorInfo main_;
    std::vector<MonitorInfo> added_;
    std::map<std::string, std::uint32_t> atoms_;
    bool refusing_ = false;
    int sets_ = 0;
};

}  // namespace platform::virtual_display
