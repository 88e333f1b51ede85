#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"

namespace fake_usbmuxd {

// How the iPad app end of a cable link behaves.
struct IPadBehavior {
    // Send a hello as soon as the tunnel opens.
    bool sendsHello = true;
    link_framing::LinkHello::Role helloRole = link_framing::LinkHello::Role::iPad;
    std::uint16_t helloVersion = link_framing::LinkHello::currentVersion;
};

// What the iPad end has seen of one link.
struct LinkRecord {
    std::int64_t deviceID = 0;
    std::uint16_t port = 0;
    // Still connected.
    bool connected = true;
    std::optional<link_framing::LinkHello> macHello;
    std::size_t keepalivesReceived = 0;
    // Link messages other than hellos and exact keepalives.
    std::vector<std::vector<std::uint8_t>> payloads;
    bool framingError = false;
};

// The iPad app end of one cable link, without I/O: the owner passes in the
// bytes the Mac sent and writes out what it returns.
class SimulatedIPad {
public:
    SimulatedIPad(std::int64_t deviceID, std::uint16_t port, IPadBehavior behavior);

    // Bytes to send as soon as the tunnel opens.
    std::vector<std::uint8_t> greeting() const;
    void receive(std::span<const std::uint8_t> bytes);

    // Absent for a payload that no frame can carry (empty or over 288 bytes).
    static std::optional<std::vector<std::uint8_t>> frame(std::span<const std::uint8_t> payload);
    static std::vector<std::uint8_t> keepaliveFrame();

    const LinkRecord& record() const { return record_; }
    void markDisconnected() { record_.connected = false; }

private:
    IPadBehavior behavior_;
    link_framing::LinkFrameDecoder decoder_;
    LinkRecord record_;
};

}  // namespace fake_usbmuxd
