#pragma once

#include <cstdint>

// The fixed-point sums of 8-bit 4:2:0 that the portable rows (RgbToYuv.cpp) and
// the AVX2 rows both make, and the AVX2 rows, kept in a file of their own.
namespace platform::video::rgb_to_yuv {

namespace fixed_point {

// BT.709 (Kr 0.2126, Kb 0.0722) scaled by 2^15: luma to 219/255 and chroma to
// 224/255 of the 8-bit range. The chroma rows sum to zero so that grey lands
// exactly on the midpoint.
inline constexpr std::int32_t yR8 = 5983, yG8 = 20127, yB8 = 2032;
inline constexpr std::int32_t cbR8 = -3298, cbG8 = -11094, cbB8 = 14392;
inline constexpr std::int32_t crR8 = 14392, crG8 = -13072, crB8 = -1320;

inline constexpr std::int32_t half = 1 << 14;
// What each weighted sum starts from: the range's offset and half a step, so
// that the shift rounds. Chroma sums a 2 x 2 block, two bits more than a pixel.
inline constexpr std::int32_t lumaBase8 = (16 << 15) + half;
inline constexpr std::int32_t chromaBase8 = (128 << 17) + (1 << 16);

}  // namespace fixed_point

namespace avx2 {

// Whether this processor has AVX2 (and this build the rows for it).
bool available();

// Two BGRX rows into their two luma rows and one row each of Cb and Cr, the same
// bytes as the portable rows, sixteen pixels at a time as far as `width` allows.
// Returns how many pixels it did (a multiple of sixteen; 0 where not available).
int rowPair(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* lumaUpper,
            std::uint8_t* lumaLower, std::uint8_t* cb, std::uint8_t* cr, int width);

}  // namespace avx2

}  // namespace platform::video::rgb_to_yuv
