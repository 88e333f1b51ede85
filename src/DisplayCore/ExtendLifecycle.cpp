/*
 * Turns a panel's pixel size into the spec of a virtual display, finds the display mode that fits
 * this spec, and decides when a shared window counts as uncovered. The free functions keep no
 * state: spec fixes the size in points, and pixelSize, modeMatches and modeIndex all derive from
 * it. The two classes at the end do carry state between calls: PendingRaise remembers a single
 * session, and DisplayStrokeGate must see the samples in order because its verdict lasts until
 * contact ends.
 */
#include "DisplayCore/ExtendLifecycle.h"

#include <algorithm>
#include <cmath>

namespace display_core {

namespace extend_lifecycle {

std::optional<VirtualDisplaySpec> spec(const DisplayRequest& request) {
    if (request.op() != DisplayRequest::Op::start || request.source() != DisplaySource::virtualDisplay()) {
        return std::nullopt;
    }
    return spec(request.maxSize().width, request.maxSize().height, request.hiDPI());
}

std::optional<VirtualDisplaySpec> spec(std::int64_t panelWidth, std::int64_t panelHeight, bool hiDPI) {
    const std::int64_t longer = std::max(panelWidth, panelHeight);
    const std::int64_t shorter = std::min(panelWidth, panelHeight);
    // Both limits are inclusive and apply to the panel's pixels before halving, so zero and
    // negative sides are refused here too.
    if (shorter < smallestPanelSide || longer > largestPanelSide) {
        return std::nullopt;
    }
    // Clearing the lowest bit rounds an odd half down: a 1488 x 2266 panel gives halves of 1133
    // and 744, and so a spec of 1132 x 744 points.
    const auto even = [](std::int64_t side) { return side - (side & 1); };
    return VirtualDisplaySpec{{even(longer / 2), even(shorter / 2)}, hiDPI};
}

std::int64_t scale(bool hiDPI) {
    return hiDPI ? 2 : 1;
}

PixelSize pixelSize(const VirtualDisplaySpec& spec) {
    return {spec.points.width * scale(spec.hiDPI), spec.points.height * scale(spec.hiDPI)};
}

// Points and pixels must both agree, since one point size can exist at either scale: 1180 x 820
// points with hiDPI matches only a mode of 2360 x 1640 pixels.
bool modeMatches(const DisplayModeInfo& mode, const VirtualDisplaySpec& spec) {
    const PixelSize pixels = pixelSize(spec);
    return mode.width == spec.points.width && mode.height == spec.points.height &&
           mode.pixelWidth == pixels.width && mode.pixelHeight == pixels.height;
}

std::optional<std::size_t> modeIndex(std::span<const DisplayModeInfo> modes, const VirtualDisplaySpec& spec) {
    for (std::size_t index = 0; index < modes.size(); ++index) {
        if (modeMatches(modes[index], spec)) {
            return index;
        }
    }
    return std::nullopt;
}

std::pair<double, double> physicalSize(PixelSize points) {
    const auto millimetres = [](std::int64_t side) {
        // Two pixels per point, divided by the density, gives inches, and 25.4 turns them into
        // millimetres: 1366 points are 2732 pixels, or about 262.9 mm.
        return 2.0 * static_cast<double>(side) / panelPixelsPerInch * 25.4;
    };
    return {millimetres(points.width), millimetres(points.height)};
}

}  // namespace extend_lifecycle

namespace window_stacking {

namespace {

bool isVisible(const WindowInfo& window) {
    return window.alpha > SourceList::visibleAlpha && window.frame.isUsable();
}

// Negative when the two spans are apart, by the width of the gap; spans 0 to 100 and 99 to 149
// overlap by 1, which is below the tolerance.
double overlap(double startA, double lengthA, double startB, double lengthB) {
    return std::min(startA + lengthA, startB + lengthB) - std::max(startA, startB);
}

}  // namespace

bool isFront(std::uint32_t windowID, std::optional<SourcePoint> pointer, std::span<const WindowInfo> windows,
             std::int32_t ownPID) {
    const auto target = std::find_if(windows.begin(), windows.end(),
                                     [&](const WindowInfo& window) { return window.id == windowID; });
    // This comes before the pointer check, so a missing, off-screen or invisible target is never
    // front, whatever the pointer says.
    if (target == windows.end() || !target->onScreen || !isVisible(*target)) {
        return false;
    }
    // A NaN coordinate would fail every comparison below and an infinite one lies in no finite
    // frame, so the answer is given without a search.
    if (pointer && (!std::isfinite(pointer->x) || !std::isfinite(pointer->y))) {
        return true;
    }
    // The list runs from front to back, so stopping at the target leaves out the windows behind
    // it, which cannot cover it.
    for (auto front = windows.begin(); front != target; ++front) {
        // Windows on other layers, invisible ones, and those of this process or of the target's
        // own application don't count as cover.
        if (front->layer != 0 || !isVisible(*front) || front->ownerPID == ownPID ||
            front->ownerPID == target->ownerPID) {
            continue;
        }
        const SourceFrame& f = front->frame;
        if (!pointer) {
            const SourceFrame& t = target->frame;
            if (overlap(f.x, f.width, t.x, t.width) >= tolerance &&
                overlap(f.y, f.height, t.y, t.height) >= tolerance) {
                // The left and top edges belong to the frame, the right and bottom ones don't: a
                // frame at x 100 of width 50 covers x 100 but not x 150.
                return false;
            }
        } else if (f.x <= pointer->x && pointer->x < f.x + f.width && f.y <= pointer->y &&
                   pointer->y < f.y + f.height) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> windowIndex(std::span<const SourceFrame> frames, const SourceFrame& frame) {
    std::optional<std::size_t> best;
    double bestDifference = 0;
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const SourceFrame& candidate = frames[index];
        if (!candidate.isUsable()) {
            continue;
        }
        // The largest of the four deviations decides, so a single field that is off by more than
        // the tolerance rules the candidate out.
        const double difference =
            std::max({std::abs(candidate.x - frame.x), std::abs(candidate.y - frame.y),
                      std::abs(candidate.width - frame.width), std::abs(candidate.height - frame.height)});
        // The strict comparison keeps the earlier index when two candidates are equally near.
        if (difference <= tolerance && (!best || difference < bestDifference)) {
            best = index;
            bestDifference = difference;
        }
    }
    return best;
}

}  // namespace window_stacking

bool PendingRaise::request(std::uint32_t session) {
    if (session_ == session) {
        return false;
    }
    // A different session replaces the pending one; there is no queue.
    session_ = session;
    return true;
}

void PendingRaise::clear(std::uint32_t session) {
    // Only the pending session can clear itself, so a late clear for session 3 leaves a pending
    // session 5 in place.
    if (session_ == session) {
        session_.reset();
    }
}

DisplayStrokeGate::Verdict DisplayStrokeGate::gate(bool touching, bool wasTouching,
                                                   const std::function<bool()>& isShownAtTouch) {
    // Once held, a stroke stays held until a sample without contact, even if the window is
    // uncovered midway.
    if (holding_) {
        if (touching) {
            return Hold{false};
        }
        holding_ = false;
        return Pass{};
    }
    // The order of the conditions keeps the callback from running for samples that don't begin a
    // stroke.
    if (touching && !wasTouching && !isShownAtTouch()) {
        holding_ = true;
        return Hold{true};
    }
    return Pass{};
}

}  // namespace display_core
