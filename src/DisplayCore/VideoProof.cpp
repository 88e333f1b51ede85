/*
 * Copies byte runs of the exact length into proofs and compares proofs without stopping at the
 * first difference.
 */
#include "DisplayCore/VideoProof.h"

#include <algorithm>

namespace display_core {

std::optional<VideoProof> VideoProof::make(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != byteCount) {
        return std::nullopt;
    }
    VideoProof proof;
    std::copy(bytes.begin(), bytes.end(), proof.bytes.begin());
    return proof;
}

bool sameProof(const VideoProof& a, const VideoProof& b) {
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < VideoProof::byteCount; ++i) {
        // XOR leaves the differing bits and OR keeps them: 0x10 against 0x11 sets 1, which later
        // equal bytes cannot clear.
        difference = static_cast<std::uint8_t>(difference | (a.bytes[i] ^ b.bytes[i]));
    }
    return difference == 0;
}

}  // namespace display_core
