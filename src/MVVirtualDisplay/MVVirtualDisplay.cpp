/*
 * Creates one named virtual monitor beside the main one, changes its pixel size when HiDPI is
 * switched, and deletes it on destruction. The size is kept in points, and apply turns it into
 * pixels for both make and setHiDPI. displayID_ ties the methods together: apply stores it,
 * setHiDPI uses it to find the monitor again, and invalidate resets it to 0, which means there is
 * none.
 */
#include "MVVirtualDisplay/MVVirtualDisplay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace mv_virtual_display {

namespace {

std::uint32_t millimetres(double value) {
    // NaN needs the isfinite test, because NaN < 1 is false. Anything below 1, such as 0 or 0.3,
    // becomes 1; 344.5 rounds to 345.
    if (!std::isfinite(value) || value < 1) {
        return 1;
    }
    return static_cast<std::uint32_t>(std::min(std::lround(value), 100'000L));
}

// width is a minimum: at width 4, 0xABC gives "0ABC", while 0x12345 keeps its five digits.
std::string hex(std::uint32_t value, int width) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%0*X", width, value);
    return text.data();
}

}  // namespace

bool MVVirtualDisplay::isSupported(Monitors& monitors) {
    const auto capabilities = monitors.capabilities();
    return capabilities.monitors && capabilities.maxWidth > 0 && capabilities.maxHeight > 0;
}

// The ids are in hex and the serial in decimal: "Desk", 0x1A2B, 3 and 7 give "Desk 1A2B:0003:7".
// make recognises its own monitor by this string, so a change in the format breaks that match.
std::string MVVirtualDisplay::monitorName(const std::string& name, std::uint32_t vendorID,
                                          std::uint32_t productID, std::uint32_t serial) {
    return name + " " + hex(vendorID, 4) + ":" + hex(productID, 4) + ":" + std::to_string(serial);
}

std::unique_ptr<MVVirtualDisplay> MVVirtualDisplay::make(Monitors& monitors, const std::string& name,
                                                         std::uint32_t vendorID, std::uint32_t productID,
                                                         std::uint32_t serial, std::uint32_t widthPoints,
                                                         std::uint32_t heightPoints, bool hiDPI,
                                                         double refreshRate,
                                                         std::pair<double, double> sizeInMillimeters) {
    // The bound is in points; doubled for HiDPI, a side reaches at most 16384 pixels.
    if (widthPoints == 0 || heightPoints == 0 || widthPoints > 8192 || heightPoints > 8192 ||
        !isSupported(monitors)) {
        return nullptr;
    }
    const auto listed = monitors.monitors();
    const auto* main = platform::virtual_display::mainMonitor(listed);
    const std::string ownName = monitorName(name, vendorID, productID, serial);
    // The new monitor is placed relative to the main one. If the main one already bears this name,
    // it would be placed relative to itself, so make gives up.
    if (main == nullptr || main->name == ownName) {
        return nullptr;
    }
    std::unique_ptr<MVVirtualDisplay> display(new MVVirtualDisplay(
        monitors, ownName, widthPoints, heightPoints, refreshRate,
        {millimetres(sizeInMillimeters.first), millimetres(sizeInMillimeters.second)}));
    // Puts the left edge at the main monitor's right edge and aligns the tops. The edge is
    // compared in 64 bits and capped, because it may not fit the 32-bit coordinate.
    if (!display->apply(hiDPI, static_cast<std::int32_t>(std::min<std::int64_t>(main->area.right(), INT32_MAX)),
                        main->area.y)) {
        return nullptr;
    }
    return display;
}

MVVirtualDisplay::MVVirtualDisplay(Monitors& monitors, std::string monitorName, std::uint32_t widthPoints,
                                   std::uint32_t heightPoints, double refreshRate,
                                   std::pair<std::uint32_t, std::uint32_t> mm)
    : monitors_(monitors),
      monitorName_(std::move(monitorName)),
      widthPoints_(widthPoints),
      heightPoints_(heightPoints),
      refreshRate_(refreshRate),
      millimetres_(mm) {}

MVVirtualDisplay::~MVVirtualDisplay() { invalidate(); }

// With HiDPI, 1280 x 800 points become 2560 x 1600 pixels, while the size in millimetres stays the
// same.
bool MVVirtualDisplay::apply(bool hiDPI, std::int32_t x, std::int32_t y) {
    const std::uint32_t scale = hiDPI ? 2 : 1;
    const platform::virtual_display::MonitorRect area{x, y, widthPoints_ * scale, heightPoints_ * scale};
    const auto set = monitors_.setMonitor(monitorName_, area, millimetres_.first, millimetres_.second);
    // An id of 0 counts as failure because 0 stands for "no monitor" here. The previous displayID_
    // is left as it was.
    if (!set || *set == 0) {
        return false;
    }
    displayID_ = *set;
    return true;
}

bool MVVirtualDisplay::setHiDPI(bool hiDPI) {
    if (displayID_ == 0) {
        return false;
    }
    // Reads the position afresh, so a monitor that was moved since its creation keeps its place
    // when its size changes.
    const auto listed = monitors_.monitors();
    const auto own = std::find_if(listed.begin(), listed.end(),
                                  [this](const auto& m) { return m.id == displayID_; });
    if (own == listed.end()) {
        return false;
    }
    return apply(hiDPI, own->area.x, own->area.y);
}

void MVVirtualDisplay::invalidate() {
    if (displayID_ != 0) {
        monitors_.deleteMonitor(displayID_);
        // Makes a second call do nothing, including the one from the destructor, and makes
        // setHiDPI return false from now on.
        displayID_ = 0;
    }
}

}  // namespace mv_virtual_display
