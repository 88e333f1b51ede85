/*
 * Builds byte strings, proofs and frame slices for tests, so that a case can state just the values
 * it is about.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "DisplayCore/VideoMessages.h"

namespace display_core::testing {

// Hex digits with any blanks between them: "51 56 02".
inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int nibble = -1;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        }
        if (nibble < 0) {
            continue;
        }
        // The first digit of a pair waits in high, where -1 means none is waiting: "51" gives 5,
        // then 5 << 4 | 1 = 0x51. A last digit without a partner adds no byte.
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return out;
}

inline VideoProof proofOf(std::uint8_t first) {
    VideoProof proof;
    for (std::size_t i = 0; i < proof.bytes.size(); ++i) {
        // The cast wraps at 256, so a start of 254 gives 254, 255, 0, 1 and so on.
        proof.bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return proof;
}

inline VideoSlice slice(std::uint32_t frameID, bool keyframe, std::uint16_t index, std::uint16_t count,
                        std::uint32_t frameBytes, Bytes data, std::uint64_t base = 1000) {
    // The four times rise by one from base, 1000 to 1003 by default. The dereference needs
    // arguments that make accepts.
    return *VideoSlice::make({.frameID = frameID,
                              .isKeyframe = keyframe,
                              .sliceIndex = index,
                              .sliceCount = count,
                              .frameBytes = frameBytes,
                              .captureTime = base,
                              .encodeStart = base + 1,
                              .encodeEnd = base + 2,
                              .sendTime = base + 3,
                              .data = std::move(data)});
}

}  // namespace display_core::testing
