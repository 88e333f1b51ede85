/*
 * Writes and reads the fixed eight-byte greeting, with tag and version in little-endian order.
 * isHello looks at the tag alone, while decode also demands the exact size, a known role and a
 * zero last byte, so a payload can pass the first and fail the second.
 */
#include "LinkFraming/LinkHello.h"

namespace link_framing {

namespace {

// Reads four bytes without a check; both callers test the size first.
std::uint32_t readTag(std::span<const std::uint8_t> payload) {
    return std::uint32_t{payload[0]} | std::uint32_t{payload[1]} << 8 | std::uint32_t{payload[2]} << 16 |
           std::uint32_t{payload[3]} << 24;
}

}  // namespace

std::vector<std::uint8_t> LinkHello::encode() const {
    return {
        static_cast<std::uint8_t>(tag & 0xFFu),
        static_cast<std::uint8_t>(tag >> 8 & 0xFFu),
        static_cast<std::uint8_t>(tag >> 16 & 0xFFu),
        static_cast<std::uint8_t>(tag >> 24 & 0xFFu),
        static_cast<std::uint8_t>(version & 0xFFu),
        static_cast<std::uint8_t>(version >> 8),
        static_cast<std::uint8_t>(role),
        0,
    };
}

bool LinkHello::isHello(std::span<const std::uint8_t> payload) {
    return payload.size() >= 4 && readTag(payload) == tag;
}

std::optional<LinkHello> LinkHello::decode(std::span<const std::uint8_t> payload) {
    // The size test must stay first, as it protects the indexing in the tests after it.
    if (payload.size() != byteCount || readTag(payload) != tag || payload[7] != 0) {
        return std::nullopt;
    }
    const auto role = base::fromRaw<LinkHello::Role>(payload[6]);
    if (!role) {
        return std::nullopt;
    }
    const auto version = static_cast<std::uint16_t>(payload[4] | payload[5] << 8);
    return LinkHello{*role, version};
}

}  // namespace link_framing
