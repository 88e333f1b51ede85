#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace platform::displays {

// One active display in X screen pixels.
struct X11Display {
    // The RandR monitor's name atom, or the CRTC id where monitors are not offered.
    std::uint32_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    bool operator==(const X11Display&) const = default;
};

// Where a display list came from.
enum class DisplaySource : std::uint8_t { monitors, crtcs, screen };

struct DisplayList {
    std::vector<X11Display> displays;
    DisplaySource source = DisplaySource::screen;
    bool operator==(const DisplayList&) const = default;
};

// Drops displays of zero size and puts the main one first: the primary, else the first
// listed. Every other display keeps its order; exactly one is marked primary afterwards.
std::vector<X11Display> orderMainFirst(std::span<const X11Display> displays);

// The active displays of the X server (nullptr takes $DISPLAY), main first: RandR
// monitors where offered (1.5), else CRTCs that drive an output, else the whole screen.
// Fails with a reason when no server can be reached.
std::expected<DisplayList, std::string> activeDisplays(const char* displayName = nullptr);

// The names of a list's displays by id, as the X server calls them: a RandR monitor's
// name, or the first output a CRTC drives. A display whose name cannot be read, and
// the whole screen, are left out; no server gives no names.
std::map<std::uint32_t, std::string> displayNames(const DisplayList& list, const char* displayName = nullptr);

}  // namespace platform::displays
