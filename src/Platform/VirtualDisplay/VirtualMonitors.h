#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// Monitors that exist only as an area of the X screen: what "extend the
// desktop" is on X11. A RandR 1.5 monitor without outputs, placed beside the
// real ones, with the screen grown (within the server's limits) to hold it.
namespace platform::virtual_display {

struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::int64_t right() const { return std::int64_t{x} + width; }
    std::int64_t bottom() const { return std::int64_t{y} + height; }
    bool operator==(const MonitorRect&) const = default;
};

struct MonitorInfo {
    // The monitor's name atom: the display id everything else uses.
    std::uint32_t id = 0;
    std::string name;
    MonitorRect area;
    std::uint32_t widthMM = 0;
    std::uint32_t heightMM = 0;
    bool primary = false;
    // How many outputs drive it (0 for a monitor that is only an area).
    std::uint32_t outputs = 0;
    bool operator==(const MonitorInfo&) const = default;
};

// What the server can carry, probed rather than assumed.
struct Capabilities {
    // RandR 1.5 or later: monitors can be set and deleted.
    bool monitors = false;
    // The screen size the server allows at most.
    std::uint32_t maxWidth = 0;
    std::uint32_t maxHeight = 0;
    bool operator==(const Capabilities&) const = default;
};

enum class MonitorError : std::uint8_t {
    unsupported,  // no RandR 1.5
    tooLarge,     // the screen cannot grow to hold the area
    failed,       // the server refused, or the connection is gone
};
// "unsupported", "tooLarge", "failed".
const char* describe(MonitorError error);

class VirtualMonitors {
public:
    virtual ~VirtualMonitors() = default;

    virtual Capabilities capabilities() = 0;
    // The active monitors as the server lists them; empty when it cannot be read.
    virtual std::vector<MonitorInfo> monitors() = 0;
    // Adds a monitor without outputs, or replaces the one of that name, growing
    // the screen first when the area lies beyond it. Answers its id.
    virtual std::expected<std::uint32_t, MonitorError> setMonitor(const std::string& name, MonitorRect area,
                                                                  std::uint32_t widthMM,
                                                                  std::uint32_t heightMM) = 0;
    // Deletes the monitor and gives back the screen it took (the screen shrinks to
    // what the remaining monitors and outputs need, never below its size before
    // this object grew it). False when there is no such monitor or the server refused.
    virtual bool deleteMonitor(std::uint32_t id) = 0;
};

// The main monitor, by the rule every display list follows (displays::findMain: our
// Extend monitor is main only when nothing else is listed); none for an empty list.
const MonitorInfo* mainMonitor(const std::vector<MonitorInfo>& monitors);

}  // namespace platform::virtual_display
