#pragma once

#include "MorvitLink/LinkWireReader.h"
#include "MorvitLink/PeerFingerprint.h"

#include <array>
#include <string>
#include <string_view>

namespace morvit_link {

// A fingerprint with its label: "QI", version 1, 32 fingerprint bytes, a
// one-byte label length and the label; at most 100 bytes.
class IdentityAnnouncement {
public:
    static constexpr std::array<std::uint8_t, 2> magic = {0x51, 0x49};
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t maxSize = 100;

    // Cleans the label to 64 bytes.
    IdentityAnnouncement(PeerFingerprint fingerprint, std::string_view label);

    const PeerFingerprint& fingerprint() const { return fingerprint_; }
    const std::string& label() const { return label_; }

    Bytes encode() const;
    static bool isAnnouncement(ByteView bytes);
    static LinkResult<IdentityAnnouncement> decode(ByteView bytes);

    bool operator==(const IdentityAnnouncement&) const = default;

private:
    PeerFingerprint fingerprint_;
    std::string label_;
};

}  // namespace morvit_link
