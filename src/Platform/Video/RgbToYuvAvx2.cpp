#include "Platform/Video/RgbToYuvAvx2.h"

// Apart from the portable rows: the vector intrinsics' header switches the
// compiler's options for its own functions and back, and back here means the
// options the precompiled header was made with, which would lower the
// optimisation of the loops that the compiler vectorises itself.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define HAS_AVX2_ROWS 1
#endif

namespace platform::video::rgb_to_yuv::avx2 {

#ifdef HAS_AVX2_ROWS

namespace {

using namespace fixed_point;

#define AVX2_TARGET __attribute__((target("avx2")))

// Weights for four widened BGRX pixels: B and G, then R and the unused byte.
AVX2_TARGET inline __m256i weights(std::int32_t blue, std::int32_t green, std::int32_t red) {
    const auto b = static_cast<std::int16_t>(blue);
    const auto g = static_cast<std::int16_t>(green);
    const auto r = static_cast<std::int16_t>(red);
    return _mm256_setr_epi16(b, g, r, 0, b, g, r, 0, b, g, r, 0, b, g, r, 0);
}

// The weighted sums of eight widened pixels in order: they come as pixels
// (0, 1 | 4, 5) and (2, 3 | 6, 7), and adding neighbouring pairs of the products
// puts pixels 0-3 in the first lane and 4-7 in the second.
AVX2_TARGET inline __m256i weigh(__m256i first, __m256i second, __m256i w) {
    return _mm256_hadd_epi32(_mm256_madd_epi16(first, w), _mm256_madd_epi16(second, w));
}

// Two rows into 4:2:0 sixteen pixels at a time, by the same fixed-point sums as
// the portable rows and so to the same bytes. The compiler's own vectors of those
// loops spend most of their work taking the channels apart; here each pixel's
// bytes are widened to 16 bits and weighted two channels at a time. Returns how
// many pixels it did, a multiple of sixteen; the rest is left to the portable rows.
AVX2_TARGET int rowPairWith(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* lumaUpper,
                            std::uint8_t* lumaLower, std::uint8_t* cb, std::uint8_t* cr, int width) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lumaWeights = weights(yB8, yG8, yR8);
    const __m256i cbWeights = weights(cbB8, cbG8, cbR8);
    const __m256i crWeights = weights(crB8, crG8, crR8);
    const __m256i lumaBase = _mm256_set1_epi32(lumaBase8);
    const __m256i chromaBase = _mm256_set1_epi32(chromaBase8);
    // Groups of four bytes: each lane's first group, then each lane's second, and so on.
    const __m256i interleaved = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Chroma sums come as blocks (0, 1, 4, 5 | 2, 3, 6, 7).
    const __m256i paired = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // [row][first or second eight pixels][pixels (0, 1 | 4, 5) or (2, 3 | 6, 7)], widened.
        __m256i wide[2][2][2];
        for (int r = 0; r < 2; ++r) {
            const auto* pixels = reinterpret_cast<const __m256i*>((r == 0 ? upper : lower) + 4 * x);
            for (int eight = 0; eight < 2; ++eight) {
                const __m256i loaded = _mm256_loadu_si256(pixels + eight);
                wide[r][eight][0] = _mm256_unpacklo_epi8(loaded, zero);
                wide[r][eight][1] = _mm256_unpackhi_epi8(loaded, zero);
            }
        }
        __m256i luma[2];
        for (int r = 0; r < 2; ++r) {
            const __m256i first = _mm256_srli_epi32(
                _mm256_add_epi32(weigh(wide[r][0][0], wide[r][0][1], lumaWeights), lumaBase), 15);
            const __m256i second = _mm256_srli_epi32(
                _mm256_add_epi32(weigh(wide[r][1][0], wide[r][1][1], lumaWeights), lumaBase), 15);
            luma[r] = _mm256_packs_epi32(first, second);
        }
        const __m256i lumaBytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(luma[0], luma[1]), interleaved);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaUpper + x), _mm256_castsi256_si128(lumaBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaLower + x), _mm256_extracti128_si256(lumaBytes, 1));
        // Each 2 x 2 block: the two rows added, then each pixel and its right neighbour.
        __m256i blocks[2];
        for (int eight = 0; eight < 2; ++eight) {
            __m256i pairs[2];
            for (int h = 0; h < 2; ++h) {
                const __m256i rows = _mm256_add_epi16(wide[0][eight][h], wide[1][eight][h]);
                pairs[h] = _mm256_add_epi16(rows, _mm256_srli_si256(rows, 8));
            }
            blocks[eight] = _mm256_unpacklo_epi64(pairs[0], pairs[1]);
        }
        __m256i chroma[2];
        for (int plane = 0; plane < 2; ++plane) {
            const __m256i sums = weigh(blocks[0], blocks[1], plane == 0 ? cbWeights : crWeights);
            chroma[plane] = _mm256_permutevar8x32_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(sums, chromaBase), 17), paired);
        }
        const __m256i chromaBytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packs_epi32(chroma[0], chroma[1]), zero), interleaved);
        const __m128i both = _mm256_castsi256_si128(chromaBytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(both, 8));
    }
    return x;
}

}  // namespace

bool available() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

int rowPair(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* lumaUpper,
            std::uint8_t* lumaLower, std::uint8_t* cb, std::uint8_t* cr, int width) {
    return available() ? rowPairWith(upper, lower, lumaUpper, lumaLower, cb, cr, width) : 0;
}

#else

bool available() {
    return false;
}

int rowPair(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*,
            std::uint8_t*, int) {
    return 0;
}

#endif

}  // namespace platform::video::rgb_to_yuv::avx2
