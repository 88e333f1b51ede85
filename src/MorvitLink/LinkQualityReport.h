#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "MorvitLink/LinkPreferences.h"
#include "MorvitLink/LinkQuality.h"

namespace morvit_link {

// The quality reading this machine sends to its Wi-Fi iPad, with the state of
// its pen playout: "GVRM", 24 bytes (version 1) or 26 with the playout part
// (version 2), little-endian. A report is only written when the iPad reads
// back exactly the same report.
struct LinkQualityReport {
    struct Playout {
        PenSmoothing smoothing = PenSmoothing::automatic;
        std::optional<int> addedMs;
        bool operator==(const Playout&) const = default;
    };

    static constexpr std::array<std::uint8_t, 4> magic = {'G', 'V', 'R', 'M'};
    static constexpr std::uint8_t baseVersion = 1;
    static constexpr std::size_t baseLength = 24;
    static constexpr std::uint8_t playoutVersion = 2;
    static constexpr std::size_t playoutLength = 26;

    LinkQualityReading reading;
    std::optional<Playout> playout;

    std::optional<std::vector<std::uint8_t>> encode() const;
    static std::optional<LinkQualityReport> decode(std::span<const std::uint8_t> bytes);
    static bool looksLike(std::span<const std::uint8_t> bytes);
    bool operator==(const LinkQualityReport&) const = default;
};

}  // namespace morvit_link
