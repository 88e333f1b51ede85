/*
 * Keeps a simulated screen and its list of monitors in plain members, with no X server involved.
 * Setting a monitor may widen the screen rectangle, and deleting one recomputes that rectangle
 * from what is left. Ids come from a name table that outlives the monitors, so a name keeps its id
 * after its monitor is deleted.
 */
#include "Platform/VirtualDisplay/MemoryVirtualMonitors.h"

#include <algorithm>

namespace platform::virtual_display {

MemoryVirtualMonitors::MemoryVirtualMonitors(std::uint32_t width, std::uint32_t height, Capabilities capabilities)
    : capabilities_(capabilities),
      screen_{0, 0, width, height},
      base_(screen_),
      main_{1, "screen", MonitorRect{0, 0, width, height}, width / 4, height / 4, true, 1} {
    // Reserves id 1 for the built-in monitor's name, matching the id in main_.
    atoms_["screen"] = 1;
}

std::uint32_t MemoryVirtualMonitors::atom(const std::string& name) {
    // The size is read before the insertion, so with "screen" already present the first new name
    // gets 101 and the next 102. A known name keeps its stored id.
    const auto [it, added] = atoms_.try_emplace(name, static_cast<std::uint32_t>(100 + atoms_.size()));
    return it->second;
}

std::vector<MonitorInfo> MemoryVirtualMonitors::monitors() {
    std::vector<MonitorInfo> all{main_};
    all.insert(all.end(), added_.begin(), added_.end());
    return all;
}

std::expected<std::uint32_t, MonitorError> MemoryVirtualMonitors::setMonitor(const std::string& name,
                                                                            MonitorRect area,
                                                                            std::uint32_t widthMM,
                                                                            std::uint32_t heightMM) {
    if (!capabilities_.monitors) {
        return std::unexpected(MonitorError::unsupported);
    }
    if (refusing_) {
        return std::unexpected(MonitorError::failed);
    }
    // The screen never shrinks here: at 1920 wide, an area at x 1920 with width 1280 gives 3200,
    // while one ending at 800 leaves 1920.
    const auto width = static_cast<std::uint32_t>(std::max<std::int64_t>(screen_.width, area.right()));
    const auto height = static_cast<std::uint32_t>(std::max<std::int64_t>(screen_.height, area.bottom()));
    if (name.empty() || area.x < 0 || area.y < 0 || width > capabilities_.maxWidth ||
        height > capabilities_.maxHeight) {
        return std::unexpected(MonitorError::tooLarge);
    }
    // Nothing is stored until every check has passed, so a refused call leaves the screen, the
    // list and the count unchanged.
    screen_.width = width;
    screen_.height = height;
    ++sets_;
    const std::uint32_t id = atom(name);
    MonitorInfo info{id, name, area, widthMM, heightMM, false, 0};
    const auto existing = std::find_if(added_.begin(), added_.end(), [id](const auto& m) { return m.id == id; });
    if (existing != added_.end()) {
        *existing = info;
    } else {
        added_.push_back(info);
    }
    return id;
}

bool MemoryVirtualMonitors::deleteMonitor(std::uint32_t id) {
    if (refusing_) {
        return false;
    }
    if (std::erase_if(added_, [id](const auto& m) { return m.id == id; }) == 0) {
        return false;
    }
    // The starting size and the main monitor are the floor. With a base of 1920 and a remaining
    // monitor ending at 2560, a 3200 wide screen drops to 2560.
    std::int64_t right = std::max<std::int64_t>(base_.width, main_.area.right());
    std::int64_t bottom = std::max<std::int64_t>(base_.height, main_.area.bottom());
    for (const MonitorInfo& monitor : added_) {
        right = std::max(right, monitor.area.right());
        bottom = std::max(bottom, monitor.area.bottom());
    }
    screen_.width = static_cast<std::uint32_t>(std::min<std::int64_t>(screen_.width, right));
    screen_.height = static_cast<std::uint32_t>(std::min<std::int64_t>(screen_.height, bottom));
    return true;
}

std::uint32_t MemoryVirtualMonitors::addForeign(const std::string& name, MonitorRect area) {
    const std::uint32_t id = atom(name);
    // Skips the refusal and capability checks and leaves sets_ alone, so that count covers only
    // successful setMonitor calls.
    added_.push_back(MonitorInfo{id, name, area, 100, 100, false, 0});
    screen_.width = static_cast<std::uint32_t>(std::max<std::int64_t>(screen_.width, area.right()));
    screen_.height = static_cast<std::uint32_t>(std::max<std::int64_t>(screen_.height, area.bottom()));
    return id;
}

}  // namespace platform::virtual_display
