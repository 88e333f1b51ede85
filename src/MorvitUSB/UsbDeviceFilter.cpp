/*
 * Judges a reported device by its connection first and its product second, so allowAnyProduct
 * widens the products accepted but does not let in a device that is not on USB.
 */
#include "MorvitUSB/UsbDeviceFilter.h"

#include <algorithm>

namespace morvit_usb {

UsbDeviceFilter::Verdict UsbDeviceFilter::verdict(const UsbDevice& device) const {
    // A missing connection type counts as not USB, and the comparison is case-sensitive.
    if (!device.connectionType || *device.connectionType != "USB") {
        return Verdict::notUSB;
    }
    if (allowAnyProduct) {
        return Verdict::accept;
    }
    if (device.productID && std::ranges::find(iPadProductIDs, *device.productID) != iPadProductIDs.end()) {
        return Verdict::accept;
    }
    return Verdict::notAniPad;
}

std::string_view describe(UsbDeviceFilter::Verdict verdict) {
    switch (verdict) {
        case UsbDeviceFilter::Verdict::accept:
            return "accept";
        case UsbDeviceFilter::Verdict::notUSB:
            return "notUSB";
        case UsbDeviceFilter::Verdict::notAniPad:
            return "notAniPad";
    }
    return "unknown";
}

}  // namespace morvit_usb
