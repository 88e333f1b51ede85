/*
 * Queues bytes for sending, first discarding those that drain has already written.
 */
#include "MorvitUSB/UsbOutbox.h"

namespace morvit_usb {

bool UsbOutbox::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return true;
    }
    // Unsent bytes never exceed maxPending, so this cannot wrap below zero.
    if (bytes.size() > maxPending - pendingCount()) {
        return false;
    }
    if (head_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
}

}  // namespace morvit_usb
