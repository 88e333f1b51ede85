/*
 * Converts rows of pixels between formats in integer arithmetic. The three public functions walk a
 * band of target rows, find each row's address with row, and pass the pointers to small loops that
 * handle one row, or one pair of rows for 4:2:0 chroma. They keep no state, so bands that share no
 * target row can run at once. They check neither sizes nor pointers: the caller must have done
 * that.
 */
#include "Platform/Video/RgbToYuv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Platform/Video/RgbToYuvAvx2.h"

// Where the compiler can, each row function comes in an AVX2 version too, picked
// when the program loads on a processor that has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif

namespace platform::video::rgb_to_yuv {

namespace {

using namespace fixed_point;

// The same for 10-bit full range: both to 1023/255.
constexpr std::int32_t yR10 = 27948, yG10 = 94018, yB10 = 9491;
// Each chroma line's three factors sum to zero, so any grey lands exactly on the midpoint 512. The
// luma factors sum to 131457, so white gives 255 * 131457 / 32768 = 1022.996, nearest to 1023.
constexpr std::int32_t cbR10 = -15061, cbG10 = -50667, cbB10 = 65728;
constexpr std::int32_t crR10 = 65728, crG10 = -59702, crB10 = -6026;

inline std::uint8_t* row(const PictureView& picture, int plane, int y) {
    // Strides count bytes, so the address is worked out on byte pointers even for 16-bit samples;
    // callers cast afterwards.
    return picture.planes[static_cast<std::size_t>(plane)] +
           static_cast<std::ptrdiff_t>(y) * picture.strides[static_cast<std::size_t>(plane)];
}

inline std::uint16_t clamp10(std::int32_t value) {
    return static_cast<std::uint16_t>(std::clamp(value, 0, 1023));
}

// Separate loops for luma and chroma, each simple enough for the compiler to vectorise.
VECTOR_CLONES void lumaRow(const std::uint8_t* __restrict pixels, std::uint8_t* __restrict luma, int width) {
    for (int x = 0; x < width; ++x) {
        // Bytes lie in the order blue, green, red; the fourth is never read, which is why BGRX and
        // BGRA share this code.
        const std::int32_t blue = pixels[4 * x];
        const std::int32_t green = pixels[4 * x + 1];
        const std::int32_t red = pixels[4 * x + 2];
        luma[x] = static_cast<std::uint8_t>((yR8 * red + yG8 * green + yB8 * blue + lumaBase8) >> 15);
    }
}

// Each chroma sample from the sum of a 2 x 2 block, whose two extra bits go out with the scale.
VECTOR_CLONES void chromaRow(const std::uint8_t* __restrict upper, const std::uint8_t* __restrict lower,
                             std::uint8_t* __restrict cb, std::uint8_t* __restrict cr, int pairs) {
    // One step covers two pixels of 4 bytes in each row, hence 8 * x and 8 * x + 4. The shift is
    // 17 rather than 15 because a sum of four is divided by 4 as well.
    for (int x = 0; x < pairs; ++x) {
        const std::int32_t blue = upper[8 * x] + upper[8 * x + 4] + lower[8 * x] + lower[8 * x + 4];
        const std::int32_t green = upper[8 * x + 1] + upper[8 * x + 5] + lower[8 * x + 1] + lower[8 * x + 5];
        const std::int32_t red = upper[8 * x + 2] + upper[8 * x + 6] + lower[8 * x + 2] + lower[8 * x + 6];
        cb[x] = static_cast<std::uint8_t>((cbR8 * red + cbG8 * green + cbB8 * blue + chromaBase8) >> 17);
        cr[x] = static_cast<std::uint8_t>((crR8 * red + crG8 * green + crB8 * blue + chromaBase8) >> 17);
    }
}

VECTOR_CLONES void row444(const std::uint8_t* __restrict pixels, std::uint16_t* __restrict luma,
                          std::uint16_t* __restrict cb, std::uint16_t* __restrict cr, int width) {
    for (int x = 0; x < width; ++x) {
        const std::int32_t blue = pixels[4 * x];
        const std::int32_t green = pixels[4 * x + 1];
        const std::int32_t red = pixels[4 * x + 2];
        luma[x] = static_cast<std::uint16_t>((yR10 * red + yG10 * green + yB10 * blue + half) >> 15);
        // Adding 512 << 15 before the shift centres chroma and keeps the sum positive. Before
        // rounding, pure blue comes to 512 + 255 * 65728 / 32768 = 1023.49 and pure yellow to
        // 0.51.
        cb[x] = clamp10((cbR10 * red + cbG10 * green + cbB10 * blue + (512 << 15) + half) >> 15);
        cr[x] = clamp10((crR10 * red + crG10 * green + crB10 * blue + (512 << 15) + half) >> 15);
    }
}

// Full-range 10-bit into limited-range 8-bit: luma 0...1023 to 16...235, chroma
// 0...1023 to 16...240 around the midpoint, each chroma sample from the sum of a
// 2 x 2 block. Rounded to nearest by integer division (every numerator is positive).
VECTOR_CLONES void narrowLumaRow(const std::uint16_t* __restrict wide, std::uint8_t* __restrict luma,
                                 int width) {
    for (int x = 0; x < width; ++x) {
        // A 16-bit sample can hold more than 10 bits, so it is capped first; otherwise the result
        // could pass 255 and wrap in the cast. 0 gives 16, 512 gives 126 and 1023 gives 235.
        const std::int32_t sample = std::min<std::int32_t>(wide[x], 1023);
        luma[x] = static_cast<std::uint8_t>((sample * 219 + 16 * 1023 + 511) / 1023);
    }
}

VECTOR_CLONES void narrowChromaRow(const std::uint16_t* __restrict upper,
                                   const std::uint16_t* __restrict lower, std::uint8_t* __restrict chroma,
                                   int pairs) {
    for (int x = 0; x < pairs; ++x) {
        const std::int32_t sum =
            std::min<std::int32_t>(upper[2 * x], 1023) + std::min<std::int32_t>(upper[2 * x + 1], 1023) +
            std::min<std::int32_t>(lower[2 * x], 1023) + std::min<std::int32_t>(lower[2 * x + 1], 1023);
        // 128 + (sum / 4 - 512) * 224 / 1023
        chroma[x] = static_cast<std::uint8_t>(((sum - 2048) * 56 + 128 * 1023 + 511) / 1023);
    }
}

const std::uint16_t* wideRow(const PictureView& picture, int plane, int y) {
    return reinterpret_cast<const std::uint16_t*>(row(picture, plane, y));
}

}  // namespace

bool handles(PixelFormat source, PixelFormat target) {
    const bool rgb = source == PixelFormat::bgrx || source == PixelFormat::bgra;
    return (rgb && (target == PixelFormat::yuv420 || target == PixelFormat::yuv444p10)) ||
           (source == PixelFormat::yuv444p10 && target == PixelFormat::yuv420);
}

void toYuv420(const PictureView& source, const PictureView& target, int top, int bottom) {
    const int width = target.width;
    // Two rows at a time share chroma row y / 2. With even band limits no two bands write the same
    // chroma row.
    for (int y = top; y + 1 < bottom; y += 2) {
        const std::uint8_t* upper = row(source, 0, y);
        const std::uint8_t* lower = row(source, 0, y + 1);
        std::uint8_t* lumaUpper = row(target, 0, y);
        std::uint8_t* lumaLower = row(target, 0, y + 1);
        std::uint8_t* cb = row(target, 1, y / 2);
        std::uint8_t* cr = row(target, 2, y / 2);
        // The vector code reports how many pixels from the left it has done, and the loops below
        // finish the row from there. At width 1366 with 1344 done, 22 luma samples are left in
        // each row and 11 chroma samples from index 672; with 0 done they take the whole row.
        const int done = avx2::rowPair(upper, lower, lumaUpper, lumaLower, cb, cr, width);
        lumaRow(upper + 4 * done, lumaUpper + done, width - done);
        lumaRow(lower + 4 * done, lumaLower + done, width - done);
        chromaRow(upper + 4 * done, lower + 4 * done, cb + done / 2, cr + done / 2, (width - done) / 2);
    }
}

void toYuv444p10(const PictureView& source, const PictureView& target, int top, int bottom) {
    for (int y = top; y < bottom; ++y) {
        row444(row(source, 0, y), reinterpret_cast<std::uint16_t*>(row(target, 0, y)),
               reinterpret_cast<std::uint16_t*>(row(target, 1, y)), reinterpret_cast<std::uint16_t*>(row(target, 2, y)),
               target.width);
    }
}

void yuv444p10ToYuv420(const PictureView& source, const PictureView& target, int top, int bottom) {
    const int width = target.width;
    for (int y = top; y + 1 < bottom; y += 2) {
        narrowLumaRow(wideRow(source, 0, y), row(target, 0, y), width);
        narrowLumaRow(wideRow(source, 0, y + 1), row(target, 0, y + 1), width);
        // Cb and Cr have the same midpoint and range, so one function serves both. The source
        // planes are full size, so two of their rows make one target row.
        for (int plane = 1; plane < 3; ++plane) {
            narrowChromaRow(wideRow(source, plane, y), wideRow(source, plane, y + 1),
                            row(target, plane, y / 2), width / 2);
        }
    }
}

}  // namespace platform::video::rgb_to_yuv
