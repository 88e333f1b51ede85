#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LinkFraming/LinkMessage.h"

namespace link_framing {

// The iPad's description of itself ("I").
//   0 tag | 4 version 1 | 5 reserved 0 | 6 knownCatalogRevision u32 | 10 L | 11 label | 11+L P | 12+L preset
struct PeerInfo {
    static constexpr std::uint32_t tag = LinkMessage::tag('I');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t maxLabelBytes = 48;
    static constexpr std::size_t maxPresetBytes = 24;
    static constexpr std::size_t minPayloadBytes = 12;
    static constexpr std::size_t maxPayloadBytes = 84;

    std::optional<std::string> label;
    std::optional<std::string> preset;
    // 0 while the iPad holds no catalog; a real revision is never 0.
    std::uint32_t knownCatalogRevision = 0;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    // A label or preset that is present but broken makes the whole message malformed.
    static std::optional<PeerInfo> decode(std::span<const std::uint8_t> payload);
    // Texts are cut to their limits; one that is then not a valid text is sent as absent.
    std::vector<std::uint8_t> encode() const;

    bool operator==(const PeerInfo&) const = default;
};

}  // namespace link_framing
