#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Base/EnumCases.h"
#include "MorvitUSB/UsbmuxProtocol.h"

namespace morvit_usb {

// Decides whether a device that usbmuxd reports is an iPad on a cable.
struct UsbDeviceFilter {
    enum class Verdict : std::uint8_t {
        accept,
        notUSB,
        notAniPad,
    };

    // USB product ids accepted as an iPad (0x12AB).
    static constexpr std::array<std::int64_t, 1> iPadProductIDs{4779};

    // Accept any device on a USB connection whatever its product id.
    bool allowAnyProduct = false;

    Verdict verdict(const UsbDevice& device) const;

    bool operator==(const UsbDeviceFilter&) const = default;
};

// The case name, e.g. "notAniPad".
std::string_view describe(UsbDeviceFilter::Verdict verdict);

}  // namespace morvit_usb

template <>
struct base::EnumCases<morvit_usb::UsbDeviceFilter::Verdict> {
    using Verdict = morvit_usb::UsbDeviceFilter::Verdict;
    static constexpr std::array all{Verdict::accept, Verdict::notUSB, Verdict::notAniPad};
};
