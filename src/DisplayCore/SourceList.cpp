/*
 * Turns raw window rows into offered sources, and later judges the one window or pointer that a
 * running share depends on. windowEntries() and windowState() share the same owner, visibility and
 * size tests, so a window is offered by the rules that later call it Shown. WindowWatch compares
 * successive polls against a stored frame and is finished after its first ending event.
 * PointerChange decides whether a pointer move matters and folds that into the verdict on a
 * captured frame.
 */
#include "DisplayCore/SourceList.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace display_core {

// The finite tests are not covered by the size tests: an infinite width would pass width >= 1.
bool SourceFrame::isUsable() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) &&
           width >= 1 && height >= 1;
}

// The match is exact and case-sensitive, so the caller passes a name already run through
// cleanName().
bool SourceList::isExcludedOwner(const std::string& cleanOwner) {
    static const std::array<std::string_view, 6> excluded{
        "Window Server", "Dock", "Control Center", "Notification Center", "SystemUIServer", "WindowManager"};
    return std::find(excluded.begin(), excluded.end(), cleanOwner) != excluded.end();
}

bool SourceList::isShareableFrame(const SourceFrame& frame) {
    return std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
           std::isfinite(frame.height) && frame.width >= minWindowWidth && frame.height >= minWindowHeight;
}

namespace {

// Rule 1 and 2 of a window that may be offered: a normal window of another
// application whose owner has a name that is not one of the desktop's own.
std::optional<std::string> offerableOwner(const WindowInfo& window, std::int32_t ownPID) {
    if (window.id == 0 || window.layer != 0 || window.ownerPID == ownPID || !window.ownerName) {
        return std::nullopt;
    }
    std::string owner = DisplaySourceEntry::cleanName(*window.ownerName);
    if (owner.empty() || SourceList::isExcludedOwner(owner)) {
        return std::nullopt;
    }
    return owner;
}

// Strictly above the limit: an alpha of exactly 0.01 counts as hidden.
bool isVisible(const WindowInfo& window) {
    return window.onScreen && window.alpha > SourceList::visibleAlpha;
}

}  // namespace

std::vector<DisplaySourceEntry> SourceList::windowEntries(std::span<const WindowInfo> windows,
                                                          std::int32_t ownPID, bool includeTitles) {
    std::vector<DisplaySourceEntry> entries;
    for (const auto& window : windows) {
        // Counts accepted entries, not rows looked at. As the rows run front to back, the
        // frontmost windows win the 16 places.
        if (entries.size() >= maxWindows) {
            break;
        }
        const auto owner = offerableOwner(window, ownPID);
        if (!owner || !isVisible(window) || !isShareableFrame(window.frame)) {
            continue;
        }
        std::string name = *owner;
        if (includeTitles && window.title) {
            const std::string title = DisplaySourceEntry::cleanName(*window.title);
            // A title equal to the owner adds nothing: owner "Notes" with title "Notes" stays
            // "Notes", while title "Plan" gives "Notes — Plan".
            if (!title.empty() && title != *owner) {
                name += " \u2014 " + title;
            }
        }
        // The frame is at least 200 x 150 here, so the rounded sides are too.
        const double width = std::min(std::round(window.frame.width), 65535.0);
        const double height = std::min(std::round(window.frame.height), 65535.0);
        // The sides were rounded and capped while still doubles, so the casts stay in range: 200.5
        // becomes 201 and 70000 becomes 65535. If make() yields no entry, the window is left out
        // and takes no place.
        if (auto entry = DisplaySourceEntry::make(DisplaySource::window(window.id), name,
                                                  static_cast<std::int64_t>(width),
                                                  static_cast<std::int64_t>(height), false)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// The owner test comes first, so a window that may not be offered is Gone even if it is also off
// screen. Hidden is left for an offerable window that is invisible or too small.
SourceList::WindowState SourceList::windowState(const WindowInfo& window, std::int32_t ownPID) {
    if (!offerableOwner(window, ownPID)) {
        return Gone{};
    }
    if (!isVisible(window) || !isShareableFrame(window.frame)) {
        return Hidden{};
    }
    return Shown{window.frame};
}

std::vector<DisplaySourceEntry> SourceList::merge(std::span<const DisplaySourceEntry> displays,
                                                  std::span<const DisplaySourceEntry> windows,
                                                  bool extendAvailable) {
    std::vector<DisplaySourceEntry> result;
    // Two passes put main displays first and keep the input order otherwise. With nine displays
    // and the main one last, it takes the first place and the first seven others fill the rest.
    // The extend entry and the windows do not count towards this limit.
    for (const bool main : {true, false}) {
        for (const auto& display : displays) {
            if (display.isMain() == main && result.size() < maxDisplays) {
                result.push_back(display);
            }
        }
    }
    if (extendAvailable) {
        result.push_back(DisplaySourceEntry::extend());
    }
    result.insert(result.end(), windows.begin(), windows.end());
    return result;
}

// Returns nothing when there is no news. The size floor here is 1 point, not the 200 x 150 needed
// to be offered, so a window shrunk below that is treated as a resize rather than Hidden.
std::optional<WindowWatch::Event> WindowWatch::observe(const std::optional<WindowInfo>& window) {
    if (ended_) {
        return std::nullopt;
    }
    if (!window) {
        ended_ = true;
        return Gone{};
    }
    const SourceFrame& next = window->frame;
    if (!isVisible(*window) || !std::isfinite(next.x) || !std::isfinite(next.y) ||
        !std::isfinite(next.width) || !std::isfinite(next.height) || next.width < 1 || next.height < 1) {
        ended_ = true;
        return Hidden{};
    }
    // Compares against the stored frame, not the previous poll, so slow growth adds up: from 800,
    // a width of 801 is the same size but 801.5 is not. A reported move stores the whole new frame
    // and so renews this base.
    const auto sameSize = [](const SourceFrame& a, const SourceFrame& b) {
        return std::abs(a.width - b.width) <= tolerance && std::abs(a.height - b.height) <= tolerance;
    };
    if (sameSize(next, frame_)) {
        pendingSize_.reset();
        if (next.x != frame_.x || next.y != frame_.y) {
            frame_ = next;
            return Moved{next};
        }
        return std::nullopt;
    }
    // From a width of 800, polls of 900, 1000, 1000 give nothing, nothing, Resized: 1000 first
    // replaces 900 as the pending size, then confirms it. A poll back at 800 would have cleared
    // the pending size. Moves are not reported while a new size is pending.
    if (pendingSize_ && sameSize(next, *pendingSize_)) {
        ended_ = true;
        return Resized{};
    }
    pendingSize_ = next;
    return std::nullopt;
}

// Without an area, any change of pointer counts. The old position is tested too, because a pointer
// leaving the area also alters the picture. With x 100 and width 400, the margin accepts 68 to
// 532, both ends included.
bool PointerChange::isNearArea(std::optional<SourcePoint> oldPointer, std::optional<SourcePoint> newPointer,
                               std::optional<SourceFrame> area) {
    if (oldPointer == newPointer) {
        return false;
    }
    if (!area) {
        return true;
    }
    const double left = area->x - margin;
    const double top = area->y - margin;
    const double right = area->x + area->width + margin;
    const double bottom = area->y + area->height + margin;
    const auto inside = [&](const std::optional<SourcePoint>& point) {
        return point && std::isfinite(point->x) && std::isfinite(point->y) && point->x >= left &&
               point->x <= right && point->y >= top && point->y <= bottom;
    };
    return inside(oldPointer) || inside(newPointer);
}

// A complete frame with no region count is treated as having no changed regions, so only the
// pointer can make it changed. An idle frame is unchanged even if the pointer moved. Other
// statuses give none, for which resolve() hands on no image.
CaptureChange PointerChange::classify(std::optional<std::int64_t> status,
                                      std::optional<std::int64_t> changedRegions, bool pointerChanged) {
    if (!status) {
        return CaptureChange::none;
    }
    if (*status == 1) {
        return CaptureChange::unchanged;
    }
    if (*status == 0) {
        return (changedRegions && *changedRegions != 0) || pointerChanged ? CaptureChange::changed
                                                                          : CaptureChange::unchanged;
    }
    return CaptureChange::none;
}

}  // namespace display_core
