#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Base/EnumCases.h"

namespace link_framing {

// The first payload on a cable link: tag "HVRM", version (LE16), role, reserved 0.
struct LinkHello {
    enum class Role : std::uint8_t {
        iPad = 1,
        mac = 2,
    };

    static constexpr std::size_t byteCount = 8;
    static constexpr std::uint16_t currentVersion = 2;
    // The four tag bytes read as a little-endian integer.
    static constexpr std::uint32_t tag =
        std::uint32_t{'H'} | std::uint32_t{'V'} << 8 | std::uint32_t{'R'} << 16 | std::uint32_t{'M'} << 24;

    Role role;
    std::uint16_t version;

    std::vector<std::uint8_t> encode() const;
    // The peer attempted a hello; says nothing about its validity.
    static bool isHello(std::span<const std::uint8_t> payload);
    // Any version is accepted here; the session judges it.
    static std::optional<LinkHello> decode(std::span<const std::uint8_t> payload);

    bool operator==(const LinkHello&) const = default;
};

// The 4-byte keepalive payload "KVRM".
struct LinkKeepalive {
    static constexpr std::uint32_t tag =
        std::uint32_t{'K'} | std::uint32_t{'V'} << 8 | std::uint32_t{'R'} << 16 | std::uint32_t{'M'} << 24;
    static constexpr std::array<std::uint8_t, 4> payload{'K', 'V', 'R', 'M'};
};

// The iPad's TCP port for the cable link.
struct LinkPort {
    static constexpr std::uint16_t number = 47281;
};

}  // namespace link_framing

template <>
struct base::EnumCases<link_framing::LinkHello::Role> {
    static constexpr std::array all{link_framing::LinkHello::Role::iPad, link_framing::LinkHello::Role::mac};
};
