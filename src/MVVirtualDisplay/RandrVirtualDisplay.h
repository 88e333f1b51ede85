#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MVVirtualDisplay/MVVirtualDisplay.h"
#include "MVVirtualDisplay/VirtualDisplayManager.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/VirtualDisplay/VirtualMonitors.h"

// What the virtual display manager stands on here: displays made as RandR
// monitors, the ledger in the preferences file, modes read and set on the
// monitor, and the placement right of the main display.
namespace mv_virtual_display {

using platform::virtual_display::VirtualMonitors;

class RandrVirtualDisplayHandle final : public VirtualDisplayHandle {
public:
    explicit RandrVirtualDisplayHandle(std::unique_ptr<MVVirtualDisplay> display) : display_(std::move(display)) {}
    std::uint32_t displayID() const override { return display_->displayID(); }
    bool setHiDPI(bool hiDPI) override { return display_->setHiDPI(hiDPI); }
    void invalidate() override { display_->invalidate(); }

private:
    std::unique_ptr<MVVirtualDisplay> display_;
};

class RandrVirtualDisplayMaker final : public VirtualDisplayMaker {
public:
    static constexpr double refreshRate = 60;

    explicit RandrVirtualDisplayMaker(std::shared_ptr<VirtualMonitors> monitors) : monitors_(std::move(monitors)) {}
    bool isSupported() override { return MVVirtualDisplay::isSupported(*monitors_); }
    // The physical size of a 264-pixels-per-inch panel with twice the points.
    std::unique_ptr<VirtualDisplayHandle> make(std::uint32_t widthPoints, std::uint32_t heightPoints, bool hiDPI,
                                               const VirtualDisplayIdentity& identity) override;

private:
    std::shared_ptr<VirtualMonitors> monitors_;
};

// "display.extend.live.v1" and "display.extend.arranged.v1", read and written
// straight through; a missing key reads false. A write that fails is logged,
// once per cause, as the display controller's other saves are.
class PreferencesVirtualDisplayLedger final : public VirtualDisplayLedger {
public:
    static constexpr std::string_view liveKey = "display.extend.live.v1";
    static constexpr std::string_view arrangedKey = "display.extend.arranged.v1";
    using Log = std::function<void(const std::string& line)>;

    explicit PreferencesVirtualDisplayLedger(std::shared_ptr<platform::preferences::Preferences> preferences,
                                             Log log = {})
        : preferences_(std::move(preferences)), log_(std::move(log)) {}
    bool live() override { return preferences_->boolean(liveKey).value_or(false); }
    void setLive(bool live) override { write(liveKey, live); }
    bool arranged() override { return preferences_->boolean(arrangedKey).value_or(false); }
    void setArranged(bool arranged) override { write(arrangedKey, arranged); }

private:
    void write(std::string_view key, bool value);

    std::shared_ptr<platform::preferences::Preferences> preferences_;
    Log log_;
    std::set<std::string, std::less<>> logged_;
};

// A monitor's mode: its pixels are its area; its points come from its physical
// size (the 264-ppi panel of twice the points), which tells 1 from 2 pixels a point.
class RandrVirtualDisplayModes final : public VirtualDisplayModes {
public:
    explicit RandrVirtualDisplayModes(std::shared_ptr<VirtualMonitors> monitors) : monitors_(std::move(monitors)) {}
    std::optional<DisplayModeInfo> current(std::uint32_t display) override;
    // Sets the monitor to the points (twice them in pixels with hiDPI) where it stands.
    bool apply(std::uint32_t display, std::int64_t widthPoints, std::int64_t heightPoints, bool hiDPI) override;

private:
    std::shared_ptr<VirtualMonitors> monitors_;
};

namespace VirtualDisplayArrangement {

// Moves the display to the right edge of the main display, level with its top.
bool placeRightOfMain(VirtualMonitors& monitors, std::uint32_t display);
// The monitors that carry the identity's name and numbers, in the server's order.
std::vector<std::uint32_t> ourDisplays(VirtualMonitors& monitors, const VirtualDisplayIdentity& identity);
std::int64_t onlineCount(VirtualMonitors& monitors, const VirtualDisplayIdentity& identity);
// Removes the displays an earlier run left online (a RandR monitor outlives its
// program); answers how many were removed.
std::int64_t removeLeftovers(VirtualMonitors& monitors, const VirtualDisplayIdentity& identity);

}  // namespace VirtualDisplayArrangement

}  // namespace mv_virtual_display
