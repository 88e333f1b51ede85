/*
 * Sorts each payload decoded from the Mac's bytes into a running record, and builds framed bytes
 * that the owner must write out itself.
 */
#include "testing/FakeUsbmuxd/SimulatedIPad.h"

#include <algorithm>

namespace fake_usbmuxd {

SimulatedIPad::SimulatedIPad(std::int64_t deviceID, std::uint16_t port, IPadBehavior behavior)
    : behavior_(behavior) {
    record_.deviceID = deviceID;
    record_.port = port;
}

std::vector<std::uint8_t> SimulatedIPad::greeting() const {
    if (!behavior_.sendsHello) {
        return {};
    }
    // The dereference relies on an encoded hello always fitting in one frame.
    return *frame(link_framing::LinkHello{behavior_.helloRole, behavior_.helloVersion}.encode());
}

void SimulatedIPad::receive(std::span<const std::uint8_t> bytes) {
    for (const auto& payload : decoder_.feed(bytes)) {
        // A later hello overwrites the earlier one.
        if (link_framing::LinkHello::isHello(payload)) {
            record_.macHello = link_framing::LinkHello::decode(payload);
        } else if (std::ranges::equal(payload, link_framing::LinkKeepalive::payload)) {
            record_.keepalivesReceived += 1;
        } else {
            record_.payloads.push_back(payload);
        }
    }
    // Checked after the loop, so payloads returned by the same feed are still recorded; once set,
    // the flag stays set.
    if (decoder_.failure()) {
        record_.framingError = true;
    }
}

std::optional<std::vector<std::uint8_t>> SimulatedIPad::frame(std::span<const std::uint8_t> payload) {
    return link_framing::LinkFrame::encode(payload);
}

std::vector<std::uint8_t> SimulatedIPad::keepaliveFrame() {
    return *frame(link_framing::LinkKeepalive::payload);
}

}  // namespace fake_usbmuxd
