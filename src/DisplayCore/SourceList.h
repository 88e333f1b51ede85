#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "DisplayCore/DisplaySource.h"

namespace display_core {

// A rectangle in points, top-left origin in the global display space.
struct SourceFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // All four finite, width and height at least 1.
    bool isUsable() const;

    bool operator==(const SourceFrame&) const = default;
};

// One row of the window server's list, front to back.
struct WindowInfo {
    std::uint32_t id = 0;
    std::int32_t ownerPID = 0;
    std::optional<std::string> ownerName;
    std::optional<std::string> title;
    std::int64_t layer = 0;
    bool onScreen = false;
    double alpha = 0;
    SourceFrame frame;

    bool operator==(const WindowInfo&) const = default;
};

// Which windows may be offered, under what name, what state a shared window is
// in, and how the final source list is put together.
struct SourceList {
    static constexpr std::size_t maxWindows = 16;
    static constexpr std::size_t maxDisplays = 8;
    static constexpr double minWindowWidth = 200;
    static constexpr double minWindowHeight = 150;
    static constexpr double visibleAlpha = 0.01;

    struct Shown {
        SourceFrame frame;
        bool operator==(const Shown&) const = default;
    };
    struct Hidden {
        bool operator==(const Hidden&) const = default;
    };
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    using WindowState = std::variant<Shown, Hidden, Gone>;

    static std::vector<DisplaySourceEntry> windowEntries(std::span<const WindowInfo> windows,
                                                         std::int32_t ownPID, bool includeTitles);
    static WindowState windowState(const WindowInfo& window, std::int32_t ownPID);
    static std::vector<DisplaySourceEntry> merge(std::span<const DisplaySourceEntry> displays,
                                                 std::span<const DisplaySourceEntry> windows,
                                                 bool extendAvailable);

    // The owners never offered: the desktop's own surfaces.
    static bool isExcludedOwner(const std::string& cleanOwner);
    // Visible (on screen, alpha above 0.01) and large enough to share.
    static bool isShareableFrame(const SourceFrame& frame);
};

// Follows the one shared window: reports moves at once, a new size only once
// it is seen on two polls in a row, and ends at the first hide, loss or resize.
class WindowWatch {
public:
    struct Moved {
        SourceFrame frame;
        bool operator==(const Moved&) const = default;
    };
    struct Resized {
        bool operator==(const Resized&) const = default;
    };
    struct Hidden {
        bool operator==(const Hidden&) const = default;
    };
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    using Event = std::variant<Moved, Resized, Hidden, Gone>;

    static constexpr double tolerance = 1;

    explicit WindowWatch(SourceFrame frame) : frame_(frame) {}

    std::optional<Event> observe(const std::optional<WindowInfo>& window);

    const SourceFrame& frame() const { return frame_; }
    bool ended() const { return ended_; }
    const std::optional<SourceFrame>& pendingSize() const { return pendingSize_; }

private:
    SourceFrame frame_;
    bool ended_ = false;
    std::optional<SourceFrame> pendingSize_;
};

// A point in the same global space as SourceFrame (a pointer position, a touch).
struct SourcePoint {
    double x = 0;
    double y = 0;
    bool operator==(const SourcePoint&) const = default;
};

enum class CaptureChange : std::uint8_t { changed, unchanged, none };

// Whether a captured frame is new: its pixels changed, or the pointer moved on
// or near the captured area.
struct PointerChange {
    static constexpr double margin = 32;

    static bool isNearArea(std::optional<SourcePoint> oldPointer, std::optional<SourcePoint> newPointer,
                           std::optional<SourceFrame> area);

    // The screen-capture frame status (0 complete, 1 idle, others blank,
    // suspended, started, stopped), the count of changed regions, and whether
    // the pointer changed.
    static CaptureChange classify(std::optional<std::int64_t> status,
                                  std::optional<std::int64_t> changedRegions, bool pointerChanged);

    // The image to hand on and whether it changed, for any image type.
    template <class Image>
    static std::optional<std::pair<Image, bool>> resolve(CaptureChange change, std::optional<Image> newImage,
                                                         std::optional<Image> lastImage) {
        switch (change) {
            case CaptureChange::changed:
                if (newImage) {
                    return std::pair{std::move(*newImage), true};
                }
                return std::nullopt;
            case CaptureChange::unchanged:
                if (newImage) {
                    return std::pair{std::move(*newImage), false};
                }
                if (lastImage) {
                    return std::pair{std::move(*lastImage), false};
                }
                return std::nullopt;
            case CaptureChange::none:
                return std::nullopt;
        }
        return std::nullopt;
    }
};

}  // namespace display_core
