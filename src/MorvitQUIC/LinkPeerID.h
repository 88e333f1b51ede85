#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "MorvitLink/PeerFingerprint.h"

namespace morvit_quic {

// One iPad connection on the QUIC link server. Ids come from a counter that
// only grows, so an id is never reused while the server lives.
struct LinkPeerID {
    std::uint64_t raw = 0;

    // "peer-3"
    std::string description() const { return "peer-" + std::to_string(raw); }

    bool operator==(const LinkPeerID&) const = default;
    auto operator<=>(const LinkPeerID&) const = default;
};

// What an iPad's certificate presented: the fingerprint of its P-256 key and
// its subject summary cleaned to at most 64 UTF-8 bytes.
struct PeerCertificate {
    morvit_link::PeerFingerprint fingerprint;
    std::string label;

    // Absent when the certificate cannot be read or its key is not P-256.
    static std::optional<PeerCertificate> from(morvit_link::ByteView certificateDer);
    bool operator==(const PeerCertificate&) const = default;
};

}  // namespace morvit_quic

template <>
struct std::hash<morvit_quic::LinkPeerID> {
    std::size_t operator()(const morvit_quic::LinkPeerID& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.raw);
    }
};
