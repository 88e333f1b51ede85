#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/SourceList.h"
#include "VadoruvEze/ShareTarget.h"

namespace platform::capture {
class X11Screen;
struct Monitor;
}

namespace dirida_zurudidor {

using display_core::DisplaySourceEntry;
using display_core::SourceFrame;
using display_core::WindowInfo;
using vadoruv_eze::ShareTarget;

// This computer's displays and windows as Display mode offers them, where a
// chosen source is now, and bringing a shared window to the front. Every call
// reads the server afresh; failures are empty lists, gone, 1.0 or false.
class DisplaySources {
public:
    struct Found {
        SourceFrame frame;
        ShareTarget target;
        bool operator==(const Found&) const = default;
    };
    struct Hidden {
        bool operator==(const Hidden&) const = default;
    };
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    using Lookup = std::variant<Found, Hidden, Gone>;

    static constexpr std::size_t maxActiveDisplays = 16;

    virtual ~DisplaySources() = default;

    // Display ids (RandR monitor name atoms), the main one first.
    virtual std::vector<std::uint32_t> activeDisplays() = 0;
    virtual std::map<std::uint32_t, std::string> screenNames() = 0;
    virtual std::optional<WindowInfo> windowInfo(std::uint32_t id) = 0;
    // Front to back.
    virtual std::vector<WindowInfo> onScreenWindows() = 0;
    // The displays (never our own virtual display), the shareable windows, and
    // the Extend entry when extendAvailable.
    virtual std::vector<DisplaySourceEntry> entries(bool withTitles, bool extendAvailable) = 0;
    virtual Lookup lookup(const display_core::DisplaySource& source, std::optional<std::uint32_t> virtualDisplay) = 0;
    // Pixels per point of the display a source lies on.
    virtual double backingScale(const ShareTarget::Kind& kind, const SourceFrame& frame) = 0;
    // Whether the window's application was activated or the window raised.
    virtual bool raiseWindow(std::uint32_t id) = 0;
    virtual std::int32_t ownPID() const = 0;
};

// The X11 sources: RandR 1.5 monitors, EWMH windows, and raising through a
// _NET_ACTIVE_WINDOW request to the window manager (a restack where none runs).
// One X connection, used from one thread.
class X11DisplaySources final : public DisplaySources {
public:
    // ownMonitorName: the monitor name of our virtual display, never offered as a display.
    X11DisplaySources(std::optional<std::string> display, std::string ownMonitorName);
    ~X11DisplaySources() override;

    std::vector<std::uint32_t> activeDisplays() override;
    std::map<std::uint32_t, std::string> screenNames() override;
    std::optional<WindowInfo> windowInfo(std::uint32_t id) override;
    std::vector<WindowInfo> onScreenWindows() override;
    std::vector<DisplaySourceEntry> entries(bool withTitles, bool extendAvailable) override;
    Lookup lookup(const display_core::DisplaySource& source, std::optional<std::uint32_t> virtualDisplay) override;
    // X11 has one pixel a point.
    double backingScale(const ShareTarget::Kind&, const SourceFrame&) override { return 1.0; }
    bool raiseWindow(std::uint32_t id) override;
    std::int32_t ownPID() const override;

private:
    platform::capture::X11Screen* screen();
    // The monitors without our own virtual display, the main one first.
    std::vector<platform::capture::Monitor> realMonitors(const std::vector<platform::capture::Monitor>& monitors) const;

    std::optional<std::string> display_;
    std::string ownMonitorName_;
    std::unique_ptr<platform::capture::X11Screen> screen_;
};

}  // namespace dirida_zurudidor
