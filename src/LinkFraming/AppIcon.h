#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LinkFraming/LinkMessage.h"

namespace link_framing {

// One application's icon as the Mac sends it: a small PNG with its identifier.
// Encoded body: 0 version 1 | 1 L (1 ... 128) | 2 bundleID | 2+L P u16 (1 ... 12,288) | 4+L png
struct AppIcon {
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t maxPNGBytes = 12288;
    static constexpr std::uint32_t maxSide = 256;
    static constexpr std::size_t minBodyBytes = 4;
    static constexpr std::size_t maxBodyBytes = 12420;
    static constexpr std::size_t chunkDataBytes = 240;

    std::string bundleID;
    std::vector<std::uint8_t> png;

    // None for an invalid identifier, an empty or oversized PNG, or one whose
    // header does not parse to sides of 1 ... 256.
    static std::optional<std::vector<std::uint8_t>> encode(const std::string& bundleID,
                                                           std::span<const std::uint8_t> png);
    // The "N" payloads in index order; empty when the icon breaks a limit.
    static std::vector<std::vector<std::uint8_t>> chunkFrames(const std::string& bundleID,
                                                              std::span<const std::uint8_t> png);
    static std::optional<AppIcon> decode(std::span<const std::uint8_t> body);

    bool operator==(const AppIcon&) const = default;
};

// One chunk of an encoded icon body ("N"), in the shared chunk layout.
struct AppIconChunk {
    static constexpr std::uint32_t tag = LinkMessage::tag('N');
    static constexpr std::size_t headerBytes = LinkChunk::headerBytes;
    static constexpr std::size_t maxDataBytes = AppIcon::chunkDataBytes;
    static constexpr std::size_t maxPayloadBytes = headerBytes + maxDataBytes;
    static constexpr std::uint32_t minTotalLength = AppIcon::minBodyBytes;
    static constexpr std::uint32_t maxTotalLength = AppIcon::maxBodyBytes;
    static constexpr std::uint16_t maxCount = 52;

    std::uint32_t revision = 0;
    std::uint32_t totalLength = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    std::vector<std::uint8_t> data;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<AppIconChunk> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const AppIconChunk&) const = default;
};

}  // namespace link_framing
