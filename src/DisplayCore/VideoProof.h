#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace display_core {

// Sixteen bytes that bind a video connection to one Display mode session.
struct VideoProof {
    static constexpr std::size_t byteCount = 16;

    std::array<std::uint8_t, byteCount> bytes{};

    // Nothing unless exactly 16 bytes.
    static std::optional<VideoProof> make(std::span<const std::uint8_t> bytes);
    static constexpr VideoProof zero() { return VideoProof{}; }

    bool operator==(const VideoProof&) const = default;
};

// The proof each side of a session puts into its video hello.
struct VideoProofs {
    VideoProof mac;
    VideoProof iPad;

    static constexpr VideoProofs zero() { return VideoProofs{}; }

    bool operator==(const VideoProofs&) const = default;
};

// Compares two proofs over their whole length before deciding, so the time
// taken does not tell where they differ.
bool sameProof(const VideoProof& a, const VideoProof& b);

}  // namespace display_core
