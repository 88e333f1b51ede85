/*
 * Connects the virtual display manager to the X server's monitors and to the saved preferences.
 * Every lookup lists the monitors afresh and matches them by id or by full name, so no monitor
 * state is cached here. A monitor is changed by setting it again under its own name, which counts
 * only when the server answers with the same id. The physical size given to a monitor follows from
 * its points, and the mode reader later works the scale back from that size, so both sides must
 * keep to one panel density.
 */
#include "MVVirtualDisplay/RandrVirtualDisplay.h"

#include <algorithm>
#include <cmath>

namespace mv_virtual_display {

namespace {

using platform::virtual_display::MonitorInfo;
using platform::virtual_display::MonitorRect;

std::optional<MonitorInfo> findMonitor(VirtualMonitors& monitors, std::uint32_t display) {
    for (const MonitorInfo& monitor : monitors.monitors()) {
        if (monitor.id == display) {
            return monitor;
        }
    }
    return std::nullopt;
}

// Whole millimetres, at least 1 a side: a width of 0 would make current() report no mode. At 264
// ppi, 1366 points are 2732 pixels, 262.8 mm, so 263.
std::pair<std::uint32_t, std::uint32_t> roundedMillimetres(std::int64_t widthPoints, std::int64_t heightPoints) {
    const auto [w, h] = display_core::extend_lifecycle::physicalSize({widthPoints, heightPoints});
    return {static_cast<std::uint32_t>(std::lround(std::max(w, 1.0))),
            static_cast<std::uint32_t>(std::lround(std::max(h, 1.0)))};
}

// Points along one side from millimetres: half the pixels of a 264-ppi panel.
double pointsFromMillimetres(std::uint32_t millimetres) {
    return millimetres / 25.4 * display_core::extend_lifecycle::panelPixelsPerInch / 2;
}

}  // namespace

void PreferencesVirtualDisplayLedger::write(std::string_view key, bool value) {
    const auto saved = preferences_->setBoolean(key, value);
    if (saved || !log_) {
        return;
    }
    // The set is shared by both keys, so a cause already logged for one key stays silent for the
    // other.
    if (std::string cause = saved.error().describe(); logged_.insert(cause).second) {
        log_("display: Extend screen ledger not saved (" + std::string(key) + "): " + cause);
    }
}

std::unique_ptr<VirtualDisplayHandle> RandrVirtualDisplayMaker::make(std::uint32_t widthPoints,
                                                                     std::uint32_t heightPoints, bool hiDPI,
                                                                     const VirtualDisplayIdentity& identity) {
    // The display keeps a plain reference to the monitors, so they must outlive the handle made
    // here.
    auto display = MVVirtualDisplay::make(
        *monitors_, identity.name, identity.vendorID, identity.productID, identity.serial, widthPoints,
        heightPoints, hiDPI, refreshRate, display_core::extend_lifecycle::physicalSize({widthPoints, heightPoints}));
    if (!display) {
        return nullptr;
    }
    return std::make_unique<RandrVirtualDisplayHandle>(std::move(display));
}

std::optional<DisplayModeInfo> RandrVirtualDisplayModes::current(std::uint32_t display) {
    const auto monitor = findMonitor(*monitors_, display);
    // Without a width in millimetres there is nothing to divide by, and so no way to tell the
    // scale.
    if (!monitor || monitor->area.width == 0 || monitor->area.height == 0 || monitor->widthMM == 0) {
        return std::nullopt;
    }
    const double ratio = monitor->area.width / pointsFromMillimetres(monitor->widthMM);
    // Rounding to whole millimetres makes the ratio inexact, hence a threshold halfway between 1
    // and 2. 263 mm give about 1366.8 points: 2732 pixels are then a ratio near 2, 1366 pixels a
    // ratio near 1.
    const std::uint32_t scale = ratio >= 1.5 ? 2 : 1;
    return DisplayModeInfo{monitor->area.width / scale, monitor->area.height / scale, monitor->area.width,
                           monitor->area.height};
}

bool RandrVirtualDisplayModes::apply(std::uint32_t display, std::int64_t widthPoints, std::int64_t heightPoints,
                                     bool hiDPI) {
    const auto monitor = findMonitor(*monitors_, display);
    // These bounds also make the casts below exact: the largest side is 8192 * 2 = 16384 pixels.
    if (!monitor || widthPoints < 1 || heightPoints < 1 || widthPoints > 8192 || heightPoints > 8192) {
        return false;
    }
    const std::int64_t scale = hiDPI ? 2 : 1;
    // Taken from the points, not the pixels, so the size is the same with and without hiDPI;
    // current() depends on that.
    const auto [mmWidth, mmHeight] = roundedMillimetres(widthPoints, heightPoints);
    const MonitorRect area{monitor->area.x, monitor->area.y, static_cast<std::uint32_t>(widthPoints * scale),
                           static_cast<std::uint32_t>(heightPoints * scale)};
    const auto set = monitors_->setMonitor(monitor->name, area, mmWidth, mmHeight);
    return set && *set == display;
}

namespace VirtualDisplayArrangement {

bool placeRightOfMain(VirtualMonitors& monitors, std::uint32_t display) {
    auto listed = monitors.monitors();
    const auto own = std::find_if(listed.begin(), listed.end(), [display](const auto& m) { return m.id == display; });
    if (own == listed.end()) {
        return false;
    }
    const MonitorInfo mine = *own;
    // Taken out of the list first, so that the display cannot be picked as the main one and placed
    // beside itself. The copy above is needed because erasing invalidates the iterator.
    listed.erase(own);
    const MonitorInfo* main = platform::virtual_display::mainMonitor(listed);
    if (main == nullptr || main->area.right() > INT32_MAX) {
        return false;
    }
    MonitorRect area = mine.area;
    // A main display at x 0 that is 1920 wide puts this one at x 1920.
    area.x = static_cast<std::int32_t>(main->area.right());
    area.y = main->area.y;
    // Already in place, so the server is not asked to change anything.
    if (area == mine.area) {
        return true;
    }
    const auto set = monitors.setMonitor(mine.name, area, mine.widthMM, mine.heightMM);
    return set && *set == display;
}

std::vector<std::uint32_t> ourDisplays(VirtualMonitors& monitors, const VirtualDisplayIdentity& identity) {
    const std::string name =
        MVVirtualDisplay::monitorName(identity.name, identity.vendorID, identity.productID, identity.serial);
    std::vector<std::uint32_t> ids;
    for (const MonitorInfo& monitor : monitors.monitors()) {
        if (monitor.name == name) {
            ids.push_back(monitor.id);
        }
    }
    return ids;
}

std::int64_t onlineCount(VirtualMonitors& monitors, const VirtualDisplayIdentity& identity) {
    return static_cast<std::int64_t>(ourDisplays(monitors, identity).size());
}

std::int64_t removeLeftovers(VirtualMonitors& monitors, const VirtualDisplayIdentity& identity) {
    std::int64_t removed = 0;
    // The ids are gathered before the first removal, so the list is not walked while it changes. A
    // refused removal is not counted.
    for (const std::uint32_t id : ourDisplays(monitors, identity)) {
        removed += monitors.deleteMonitor(id) ? 1 : 0;
    }
    return removed;
}

}  // namespace VirtualDisplayArrangement

}  // namespace mv_virtual_display
