#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Platform/VirtualDisplay/VirtualMonitors.h"

namespace mv_virtual_display {

// One virtual display over the X server's RandR monitors: checks that the
// server can carry one before any use, makes it right of the main display,
// applies new settings to it and removes it. A RandR monitor outlives its
// client, so the display is removed when this object goes, as well as by
// invalidate(). Every failure is an absent object or a false answer.
class MVVirtualDisplay {
public:
    using Monitors = platform::virtual_display::VirtualMonitors;

    // RandR 1.5 monitors, and a screen the server lets grow at all.
    static bool isSupported(Monitors& monitors);

    // None for a side of 0 (the server is not asked), an unsupported server, or
    // a monitor the server refuses.
    static std::unique_ptr<MVVirtualDisplay> make(Monitors& monitors, const std::string& name,
                                                  std::uint32_t vendorID, std::uint32_t productID,
                                                  std::uint32_t serial, std::uint32_t widthPoints,
                                                  std::uint32_t heightPoints, bool hiDPI, double refreshRate,
                                                  std::pair<double, double> sizeInMillimeters);

    // The monitor's name on the server: the display's name and its three numbers,
    // "Vesk XT Display 5650:0E01:1". What tells our displays from all others.
    static std::string monitorName(const std::string& name, std::uint32_t vendorID, std::uint32_t productID,
                                   std::uint32_t serial);

    ~MVVirtualDisplay();
    MVVirtualDisplay(const MVVirtualDisplay&) = delete;
    MVVirtualDisplay& operator=(const MVVirtualDisplay&) = delete;

    // The monitor's name atom; 0 once removed.
    std::uint32_t displayID() const { return displayID_; }
    // The most pixels the display may have: twice its points each way.
    std::pair<std::uint32_t, std::uint32_t> maxPixels() const { return {2 * widthPoints_, 2 * heightPoints_}; }
    double refreshRate() const { return refreshRate_; }
    // Applies new settings to the live display; false once removed or when refused.
    bool setHiDPI(bool hiDPI);
    void invalidate();

private:
    MVVirtualDisplay(Monitors& monitors, std::string monitorName, std::uint32_t widthPoints,
                     std::uint32_t heightPoints, double refreshRate, std::pair<std::uint32_t, std::uint32_t> mm);
    bool apply(bool hiDPI, std::int32_t x, std::int32_t y);

    Monitors& monitors_;
    std::string monitorName_;
    std::uint32_t displayID_ = 0;
    std::uint32_t widthPoints_;
    std::uint32_t heightPoints_;
    double refreshRate_;
    std::pair<std::uint32_t, std::uint32_t> millimetres_;
};

}  // namespace mv_virtual_display
