#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "DisplayCore/DisplayHostCore.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/SourceList.h"

namespace display_core {

// The virtual display that extends the desktop: its size in points
// (landscape, even sides) and whether it has two pixels per point.
struct VirtualDisplaySpec {
    PixelSize points;
    bool hiDPI = false;
    bool operator==(const VirtualDisplaySpec&) const = default;
};

struct DisplayModeInfo {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    bool operator==(const DisplayModeInfo&) const = default;
};

namespace extend_lifecycle {

inline constexpr std::int64_t smallestPanelSide = 1280;
inline constexpr std::int64_t largestPanelSide = 4097;
inline constexpr std::int64_t refreshRate = 60;
inline constexpr double panelPixelsPerInch = 264;

// For a start request of the virtual display: half the iPad's panel, landscape.
std::optional<VirtualDisplaySpec> spec(const DisplayRequest& request);
std::optional<VirtualDisplaySpec> spec(std::int64_t panelWidth, std::int64_t panelHeight, bool hiDPI);
std::int64_t scale(bool hiDPI);
PixelSize pixelSize(const VirtualDisplaySpec& spec);
bool modeMatches(const DisplayModeInfo& mode, const VirtualDisplaySpec& spec);
std::optional<std::size_t> modeIndex(std::span<const DisplayModeInfo> modes, const VirtualDisplaySpec& spec);
// Millimetres of an iPad panel with twice as many pixels as points.
std::pair<double, double> physicalSize(PixelSize points);

// True when the effects stop a virtual-display session and start none.
template <class Endpoint>
bool releasesDisplay(std::span<const typename DisplayHostCore<Endpoint>::Effect> effects) {
    using Core = DisplayHostCore<Endpoint>;
    bool stops = false;
    for (const auto& effect : effects) {
        if (const auto* start = std::get_if<typename Core::Start>(&effect);
            start && start->session.source == DisplaySource::virtualDisplay()) {
            return false;
        }
        if (const auto* stop = std::get_if<typename Core::Stop>(&effect);
            stop && stop->session.source == DisplaySource::virtualDisplay()) {
            stops = true;
        }
    }
    return stops;
}

}  // namespace extend_lifecycle

namespace window_stacking {

inline constexpr double tolerance = 2;

// Whether nothing of another application covers the window: anywhere (by at
// least 2 points both ways) without a pointer, or at the pointer.
bool isFront(std::uint32_t windowID, std::optional<SourcePoint> pointer,
             std::span<const WindowInfo> windowsFrontToBack, std::int32_t ownPID);
// The usable frame nearest to frame, within 2 points in every field.
std::optional<std::size_t> windowIndex(std::span<const SourceFrame> frames, const SourceFrame& frame);

}  // namespace window_stacking

// The one session whose shared window is to be brought to the front.
class PendingRaise {
public:
    // False when the session is already pending.
    bool request(std::uint32_t session);
    void clear(std::uint32_t session);

    std::optional<std::uint32_t> session() const { return session_; }
    bool operator==(const PendingRaise&) const = default;

private:
    std::optional<std::uint32_t> session_;
};

// Holds back, as a whole, a pen stroke that begins where the shared window is
// covered on the Mac, so it never lands in another window.
class DisplayStrokeGate {
public:
    struct Hold {
        bool firstOfStroke = false;
        bool operator==(const Hold&) const = default;
    };
    struct Pass {
        bool operator==(const Pass&) const = default;
    };
    using Verdict = std::variant<Hold, Pass>;

    // isShownAtTouch runs only at the first contact sample of a stroke.
    Verdict gate(bool touching, bool wasTouching, const std::function<bool()>& isShownAtTouch);
    void reset() { holding_ = false; }

    bool holding() const { return holding_; }

private:
    bool holding_ = false;
};

}  // namespace display_core
