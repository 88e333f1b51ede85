/*
 * Checks that chroma format, bit depth and profile are read correctly from H.264 and HEVC
 * parameter sets, and that damaged or out-of-range sets give nothing instead of wrong values. Sets
 * made by real encoders cover the usual profiles; BitWriter builds further ones bit by bit for
 * layouts and limits those do not reach. The lower-level steps, removing escape bytes and reading
 * bits, are tested directly. The last test covers the choice of a video format from what the
 * decoder offers and the encoder supports, with the order of fallbacks.
 */
#include <gtest/gtest.h>

#include "DisplayCore/ParameterSetInspector.h"
#include "DisplayCore/tests/ParameterSetFixtures.h"

namespace display_core {
namespace {

namespace fixtures = testing::ParameterSetFixtures;
using ParameterSetInspector::Info;

// Copies the arrays, whose sizes may differ, into one Bytes each. The argument order is kept, and
// tests rely on it to find a set by its index.
template <std::size_t... N>
std::vector<Bytes> sets(const std::array<std::uint8_t, N>&... arrays) {
    return {Bytes(arrays.begin(), arrays.end())...};
}

TEST(ParameterSetInspector, ReadsEncoderParameterSets) {
    struct Case {
        const char* name;
        VideoCodecKind codec;
        std::vector<Bytes> sets;
        Info info;
    };
    // The last number of an expected Info is the profile as coded in the set, and its meaning
    // depends on the codec: 100 is High in H.264, while 1 is Main in HEVC.
    const std::vector<Case> cases{
        {"x264 high",
         VideoCodecKind::h264,
         sets(fixtures::x264_420_8_0, fixtures::x264_420_8_1),
         {ChromaFormat::yuv420, 8, 100}},
        {"x264 high10",
         VideoCodecKind::h264,
         sets(fixtures::x264_420_10_0, fixtures::x264_420_10_1),
         {ChromaFormat::yuv420, 10, 110}},
        {"x264 high444",
         VideoCodecKind::h264,
         sets(fixtures::x264_444_8_0, fixtures::x264_444_8_1),
         {ChromaFormat::yuv444, 8, 244}},
        {"x264 high444 10-bit",
         VideoCodecKind::h264,
         sets(fixtures::x264_444_10_0, fixtures::x264_444_10_1),
         {ChromaFormat::yuv444, 10, 244}},
        {"x264 baseline",
         VideoCodecKind::h264,
         sets(fixtures::x264_baseline_0, fixtures::x264_baseline_1),
         {ChromaFormat::yuv420, 8, 66}},
        {"x265 main",
         VideoCodecKind::hevc,
         sets(fixtures::x265_420_8_0, fixtures::x265_420_8_1, fixtures::x265_420_8_2),
         {ChromaFormat::yuv420, 8, 1}},
        {"x265 main10",
         VideoCodecKind::hevc,
         sets(fixtures::x265_420_10_0, fixtures::x265_420_10_1, fixtures::x265_420_10_2),
         {ChromaFormat::yuv420, 10, 2}},
        {"x265 rext 4:4:4",
         VideoCodecKind::hevc,
         sets(fixtures::x265_444_8_0, fixtures::x265_444_8_1, fixtures::x265_444_8_2),
         {ChromaFormat::yuv444, 8, 4}},
        {"x265 rext 4:4:4 10-bit",
         VideoCodecKind::hevc,
         sets(fixtures::x265_444_10_0, fixtures::x265_444_10_1, fixtures::x265_444_10_2),
         {ChromaFormat::yuv444, 10, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParameterSetInspector::inspect(c.codec, c.sets), c.info) << c.name;
        // Every cut of the sequence parameter set reads as nothing or as the same values, never as others.
        for (std::size_t cut = 0; cut < c.sets[c.codec == VideoCodecKind::hevc ? 1 : 0].size(); ++cut) {
            auto shortened = c.sets;
            // HEVC sets are listed as video, sequence, picture, so the sequence set has index 1;
            // H.264 has no video set and starts with it at index 0.
            shortened[c.codec == VideoCodecKind::hevc ? 1 : 0].resize(cut);
            const auto info = ParameterSetInspector::inspect(c.codec, shortened);
            // Both outcomes are allowed because a cut behind the last field that is read does no
            // harm, while an earlier one must be noticed as running out of bits.
            EXPECT_TRUE(!info || *info == c.info) << c.name << " cut " << cut;
        }
    }
    // Only the video and picture parameter sets: nothing, and the summary leaves chroma and depth out.
    const auto noSPS = sets(fixtures::x265_420_8_0, fixtures::x265_420_8_2);
    EXPECT_FALSE(ParameterSetInspector::inspect(VideoCodecKind::hevc, noSPS));
    EXPECT_EQ(summary(*StreamFormat::make(VideoCodecKind::hevc, 1920, 1080, 60, noSPS)), "HEVC 1920x1080");
}

TEST(ParameterSetInspector, SummaryTexts) {
    const auto main10 = sets(fixtures::x265_420_10_0, fixtures::x265_420_10_1, fixtures::x265_420_10_2);
    EXPECT_EQ(summary(*StreamFormat::make(VideoCodecKind::hevc, 2560, 1440, 60, main10)),
              "HEVC 4:2:0 10-bit 2560x1440");
    // The picture parameter set is left out here, as the sequence set alone supplies the details.
    // A depth of 8 bits is not mentioned in the text, unlike the 10 bits above.
    const auto main = sets(fixtures::x265_420_8_0, fixtures::x265_420_8_1);
    EXPECT_EQ(summary(*StreamFormat::make(VideoCodecKind::hevc, 1920, 1080, 60, main)),
              "HEVC 4:2:0 1920x1080");
    const auto high = sets(fixtures::x264_444_8_0);
    EXPECT_EQ(summary(*StreamFormat::make(VideoCodecKind::h264, 640, 480, 30, high)), "H.264 4:4:4 640x480");
}

// Writes bits most significant first; skipped fields are written as ones so no
// emulation-prevention pattern can appear.
class BitWriter {
public:
    void bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bit(((value >> i) & 1u) != 0);
        }
    }
    void ones(int count) {
        for (int i = 0; i < count; ++i) {
            bit(true);
        }
    }
    // Writes value + 1 in binary, preceded by one zero fewer than it has digits, so a reader
    // learns the length by counting zeros. For 3, coded is 4 (binary 100), length is 2 and the
    // output is 00100. For 0 it is a single 1.
    void expGolomb(std::uint64_t value) {
        const std::uint64_t coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1) {
            ++length;
        }
        bits(0, length);
        bits(coded, length + 1);
    }
    // Ends the set with a 1 bit and zeros up to the next byte boundary. If the last byte is
    // already full, this adds a whole byte 0x80. Call it once, at the end, since it changes the
    // stored bytes.
    Bytes finish() {
        bit(true);
        while (used_ != 0) {
            bit(false);
        }
        return bytes_;
    }

private:
    // Sets the next bit from the top: with three bits used, 0x80 >> 3 is 0x10. A new byte is
    // appended when the first of its bits arrives, not when the previous byte fills up.
    void bit(bool on) {
        if (used_ == 0) {
            bytes_.push_back(0);
        }
        if (on) {
            bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80 >> used_));
        }
        used_ = (used_ + 1) % 8;
    }
    Bytes bytes_;
    // Bits used in the last byte, 0 to 7; 0 means that there is no byte yet or that the last one
    // is full.
    int used_ = 0;
};

// Builds an HEVC sequence parameter set up to the luma bit depth, with general profile 2.
// subLayerFlags needs maxSubLayersMinus1 entries, each telling whether that sub-layer has profile
// and level data; with another number of entries the later fields would not be where a reader
// expects them.
Bytes hevcSPS(int maxSubLayersMinus1, std::vector<std::pair<bool, bool>> subLayerFlags, int chroma,
              int depthMinus8) {
    BitWriter w;
    w.bits(0x4201, 16);
    w.ones(4);
    w.bits(static_cast<std::uint64_t>(maxSubLayersMinus1), 3);
    w.ones(4);
    w.bits(2, 5);
    // The rest of the general profile data and the general level: 80 + 8 bits that a reader has to
    // skip.
    w.ones(88);
    for (const auto& [profile, level] : subLayerFlags) {
        w.bits(profile ? 1 : 0, 1);
        w.bits(level ? 1 : 0, 1);
    }
    if (maxSubLayersMinus1 > 0) {
        // When there are sub-layers, the flag pairs are padded to eight pairs. With two
        // sub-layers, 4 bits of flags and 12 of padding make 16.
        w.ones(2 * (8 - maxSubLayersMinus1));
    }
    for (const auto& [profile, level] : subLayerFlags) {
        w.ones((profile ? 88 : 0) + (level ? 8 : 0));
    }
    w.expGolomb(0);
    w.expGolomb(static_cast<std::uint64_t>(chroma));
    // Chroma format 3 (4:4:4) is followed by one extra flag, which the other formats do not have.
    if (chroma == 3) {
        w.ones(1);
    }
    w.expGolomb(1920);
    w.expGolomb(1080);
    // Announces a conformance window, so four offsets follow. They have different values and code
    // lengths, and a reader that skipped the wrong number would take one of them for the depth.
    w.bits(1, 1);
    for (int i = 0; i < 4; ++i) {
        w.expGolomb(static_cast<std::uint64_t>(i));
    }
    w.expGolomb(static_cast<std::uint64_t>(depthMinus8));
    return w.finish();
}

TEST(ParameterSetInspector, SubLayersConformanceWindowAndRanges) {
    const auto read = [](Bytes sps) {
        return ParameterSetInspector::inspect(VideoCodecKind::hevc, {{std::move(sps)}});
    };
    EXPECT_EQ(read(hevcSPS(0, {}, 1, 2)), (Info{ChromaFormat::yuv420, 10, 2}));
    // Two sub-layers, the first with both flags: 96 more bits to skip.
    const Bytes withFlags = hevcSPS(2, {{true, true}, {false, false}}, 3, 0);
    const Bytes withoutFlags = hevcSPS(2, {{false, false}, {false, false}}, 3, 0);
    // 88 profile bits and 8 level bits are exactly 12 bytes, so the padding at the end is the same
    // in both sets.
    EXPECT_EQ(withFlags.size(), withoutFlags.size() + 12);
    EXPECT_EQ(read(withFlags), (Info{ChromaFormat::yuv444, 8, 2}));
    EXPECT_EQ(read(withoutFlags), (Info{ChromaFormat::yuv444, 8, 2}));
    // Chroma formats go from 0 to 3, and the coded depth is the real one minus 8: 9 would mean 17
    // bits and is refused, while 8 means 16 and is the highest accepted.
    EXPECT_FALSE(read(hevcSPS(0, {}, 4, 0)));
    EXPECT_FALSE(read(hevcSPS(0, {}, 1, 9)));
    EXPECT_EQ(read(hevcSPS(0, {}, 1, 8)), (Info{ChromaFormat::yuv420, 16, 2}));
    // A set of two bytes is not taken for an SPS.
    EXPECT_FALSE(read(Bytes{0x42, 0x01}));

    // H.264 High 4:4:4 with chroma 3 and depth 10, then a depth out of range.
    auto h264 = [](int depthMinus8) {
        BitWriter w;
        w.bits(0x67, 8);
        w.bits(244, 8);
        w.ones(16);
        w.expGolomb(0);
        w.expGolomb(3);
        w.ones(1);
        w.expGolomb(static_cast<std::uint64_t>(depthMinus8));
        return w.finish();
    };
    EXPECT_EQ(ParameterSetInspector::inspect(VideoCodecKind::h264, {{h264(2)}}),
              (Info{ChromaFormat::yuv444, 10, 244}));
    // H.264 has a lower limit than HEVC: 7 would mean 15 bits, and the standard stops at 14.
    EXPECT_FALSE(ParameterSetInspector::inspect(VideoCodecKind::h264, {{h264(7)}}));
    EXPECT_FALSE(ParameterSetInspector::inspect(VideoCodecKind::h264, {{Bytes{0x67, 66, 0, 0}}}));
    // Baseline sets carry no chroma or depth fields, so 4:2:0 and 8 bits are implied. The set
    // identifier must still be readable: the first bit of 0x80 codes it as 0, and without that
    // byte the result above is nothing.
    EXPECT_EQ(ParameterSetInspector::inspect(VideoCodecKind::h264, {{Bytes{0x67, 66, 0, 0, 0x80}}}),
              (Info{ChromaFormat::yuv420, 8, 66}));
}

TEST(ParameterSetInspector, UnescapeAndBitReading) {
    // The second argument is the length of the header to leave out. A 3 after two zeros is an
    // escape byte and is dropped, also at the very end of the data.
    EXPECT_EQ(ParameterSetInspector::unescape(Bytes{0x42, 0x01, 0, 0, 3, 1, 0, 0, 3, 0, 0, 3}, 2),
              (Bytes{0, 0, 1, 0, 0, 0, 0}));
    // The zero count restarts after a dropped 0x03: the next 0x03 is data.
    EXPECT_EQ(ParameterSetInspector::unescape(Bytes{0x67, 0, 0, 3, 3}, 1), (Bytes{0, 0, 3}));
    Bytes longSet(300, 0xff);
    // The output is capped at 256 bytes, however long the set is.
    EXPECT_EQ(ParameterSetInspector::unescape(longSet, 1).size(), 256u);

    const Bytes bytes{0b1010'0000, 0x00, 0x00, 0x00, 0x00, 0x01};
    ParameterSetInspector::BitReader reader(bytes);
    EXPECT_EQ(reader.readExpGolomb(), 0u);
    EXPECT_EQ(reader.readExpGolomb(), 1u);  // "010"
    // A single read is limited to 32 bits; this one fails although 44 bits remain.
    EXPECT_FALSE(reader.readBits(33));
    EXPECT_FALSE(reader.readExpGolomb());  // 36 zeros: more than 32
    ParameterSetInspector::BitReader past(bytes);
    EXPECT_FALSE(past.readBits(49));
    // The failed read for 49 of the 48 bits did not move the position, so the first byte is still
    // next.
    EXPECT_EQ(past.readBits(8), 0b1010'0000u);
}

TEST(VideoFormatChoice, NegotiationAndFallbacks) {
    const DecodeOffer hevcWith444{VideoCodecKind::hevc, VideoDecodeCapabilities::hevc444};
    EXPECT_EQ(VideoFormatChoice::negotiate(hevcWith444, EncoderSupport(true, true)),
              VideoFormatChoice::hevc444());
    EXPECT_EQ(VideoFormatChoice::negotiate(hevcWith444, EncoderSupport(true, false)),
              VideoFormatChoice::hevc());
    // Support for 4:4:4 means nothing without support for HEVC itself, so the choice falls back to
    // H.264.
    EXPECT_EQ(VideoFormatChoice::negotiate(hevcWith444, EncoderSupport(false, true)),
              VideoFormatChoice::h264());
    EXPECT_EQ(VideoFormatChoice::negotiate({VideoCodecKind::hevc, {}}, EncoderSupport(true, true)),
              VideoFormatChoice::hevc());
    EXPECT_EQ(VideoFormatChoice::negotiate({VideoCodecKind::h264, VideoDecodeCapabilities::hevc444},
                                           EncoderSupport(true, true)),
              VideoFormatChoice::h264());
    EXPECT_FALSE(EncoderSupport(false, true).hevc444());

    // Attempts in order of preference. The fallbacks of a choice are the part of this list from
    // its own first entry to the end, so a failed attempt never leads to a more demanding format.
    const std::vector<EncoderAttempt> all{{VideoFormatChoice::hevc444(), true},
                                          {VideoFormatChoice::hevc(), true},
                                          {VideoFormatChoice::hevc(), false},
                                          {VideoFormatChoice::h264(), true},
                                          {VideoFormatChoice::h264(), false}};
    EXPECT_EQ(VideoFormatChoice::fallbacks(VideoFormatChoice::hevc444()), all);
    EXPECT_EQ(VideoFormatChoice::fallbacks(VideoFormatChoice::hevc()),
              std::vector(all.begin() + 1, all.end()));
    EXPECT_EQ(VideoFormatChoice::fallbacks(VideoFormatChoice::h264()),
              std::vector(all.begin() + 3, all.end()));

    // 4:4:4 is offered with HEVC alone; the constructor turns the request into 4:2:0 for H.264.
    EXPECT_EQ(VideoFormatChoice(VideoCodecKind::h264, ChromaFormat::yuv444), VideoFormatChoice::h264());
    EXPECT_EQ(VideoFormatChoice::h264().description(), "H.264 4:2:0");
    EXPECT_EQ(VideoFormatChoice::hevc().description(), "HEVC 4:2:0");
    EXPECT_EQ(VideoFormatChoice::hevc444().description(), "HEVC 4:4:4");
}

}  // namespace
}  // namespace display_core
