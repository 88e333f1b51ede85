/*
 * Checks the decoder's error texts, its choice between hardware and software, and the colours of
 * the pictures it returns. For the colours, a BGRA picture is converted to the encoder's input
 * format, encoded in software, decoded again and compared with the original byte by byte. The
 * encoder has to be open before the picture is converted, because it names the format it takes.
 * Bounds on the differences allow for lossy coding but not for a wrong matrix or range.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Platform/Video/PixelConverter.h"
#include "Platform/Video/VideoDecoder.h"
#include "Platform/Video/VideoEncoderSession.h"
#include "Platform/Video/tests/FirstFrame.h"

namespace platform::video {
namespace {

// The status appears in the text as a plain decimal number, and noImage carries none. Equality
// takes in the kind of error as well as the status, so decode(1) and session(1) differ.
TEST(DecodeError, Texts) {
    EXPECT_EQ(DecodeError::formatDescription(-22).describe(), "format description failed (-22)");
    EXPECT_EQ(DecodeError::session(-19).describe(), "decoder session failed (-19)");
    EXPECT_EQ(DecodeError::sampleBuffer(5).describe(), "sample buffer failed (5)");
    EXPECT_EQ(DecodeError::decode(invalidDataStatus).describe(), "decode failed (-1094995529)");
    EXPECT_EQ(DecodeError::noImage().describe(), "decoder returned no image");
    EXPECT_EQ(DecodeError::decode(1), DecodeError::decode(1));
    EXPECT_NE(DecodeError::decode(1), DecodeError::session(1));
}

// The description holds no parameter sets, so opening a decoder must not depend on having them.
TEST(VideoDecoder, PolicyDecidesTheBackend) {
    const StreamDescription empty{Codec::h264, {}};
    // Software decoding always opens; its pictures are not hardware ones.
    auto software = makeDecoder(empty, HardwarePolicy::softwareOnly);
    ASSERT_TRUE(software) << software.error().describe();
    EXPECT_FALSE((*software)->isHardware());
    // Nothing decodable gives no picture, and an empty frame is no frame.
    EXPECT_EQ((*software)->decode(std::vector<std::uint8_t>{}).error(),
              DecodeError::sampleBuffer(invalidDataStatus));

    // What is expected depends on the machine: with a hardware decoder the strict policy must open
    // it, and without one it must fail with a session error, while preferHardware falls back to
    // software.
    auto hardware = makeDecoder(empty, HardwarePolicy::requireHardware);
    if (hardwareDecodeAvailable(Codec::h264)) {
        ASSERT_TRUE(hardware);
        EXPECT_TRUE((*hardware)->isHardware());
    } else {
        ASSERT_FALSE(hardware);
        EXPECT_TRUE(std::holds_alternative<DecodeError::Session>(hardware.error().value()));
        auto preferred = makeDecoder(empty, HardwarePolicy::preferHardware);
        ASSERT_TRUE(preferred);
        EXPECT_FALSE((*preferred)->isHardware());
    }
}

// Encodes one picture of a single colour and decodes it again. The colours are
// told apart only when the decoder reads the stream's matrix (BT.709) and range.
TEST(VideoDecoder, DecodesWithTheStreamsColourDescription) {
    struct Case {
        const char* what;
        Codec codec;
        bool chroma444;  // 10-bit 4:4:4 is coded in full range, 4:2:0 in limited range
        std::array<std::uint8_t, 3> bgr;
    };
    // A wrong matrix shows in the saturated colours: red is coded as about 63, 102, 240, and
    // reading that with the BT.601 matrix gives a red of about 233 instead of 255. Grey has no
    // chroma and shows the range instead: 40 is about 160 in 10-bit full range, which read as
    // limited range comes back as 28. Both errors are far above the bound of 4.
    const Case cases[] = {
        {"H.264 red", Codec::h264, false, {0, 0, 255}},
        {"H.264 green", Codec::h264, false, {0, 255, 0}},
        {"HEVC blue", Codec::hevc, false, {255, 0, 0}},
        {"HEVC 4:4:4 dark grey", Codec::hevc, true, {40, 40, 40}},
        {"HEVC 4:4:4 orange", Codec::hevc, true, {0, 140, 250}},
    };
    constexpr int side = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncoderConfig config;
        config.codec = c.codec;
        config.chroma444 = c.chroma444;
        config.width = side;
        config.height = side;
        config.averageBitRate = 4'000'000;
        config.lowLatency = true;
        auto encoder = openEncoderSession(config, HardwarePolicy::softwareOnly);
        // Only the 4:4:4 cases may be passed over; for the others a session that does not open
        // fails the test.
        if (!encoder && c.chroma444) {
            continue;  // a libx265 without 10-bit 4:4:4
        }
        ASSERT_TRUE(encoder) << statusText(encoder.error());
        auto picture = Picture::make(PixelFormat::bgra, side, side);
        ASSERT_TRUE(picture);
        for (std::size_t at = 0; at < picture->planes[0].size(); at += 4) {
            picture->planes[0][at] = c.bgr[0];
            picture->planes[0][at + 1] = c.bgr[1];
            picture->planes[0][at + 2] = c.bgr[2];
            picture->planes[0][at + 3] = 255;
        }
        PixelConverter converter;
        // The encoder says which format it takes, so the same lines serve 4:2:0 and 4:4:4.
        const auto input = converter.convert(*picture, (*encoder)->inputFormat());
        ASSERT_TRUE(input);
        const auto frame = firstFrame(**encoder, *input);
        ASSERT_FALSE(frame.empty());

        // The parameter sets are handed over when the decoder is opened, unlike in the next test,
        // where the description has none.
        auto decoder =
            makeDecoder({c.codec, (*encoder)->headerParameterSets()}, HardwarePolicy::softwareOnly);
        ASSERT_TRUE(decoder);
        auto decoded = (*decoder)->decode(frame);
        ASSERT_TRUE(decoded) << decoded.error().describe();
        // Byte offset of the pixel at (32, 32), well away from the edges. The row length is the
        // decoder's own and need not be 64 * 4.
        const std::size_t middle = static_cast<std::size_t>(side / 2 * decoded->bytesPerRow + side / 2 * 4);
        for (std::size_t channel = 0; channel < 3; ++channel) {
            EXPECT_LE(std::abs(int(decoded->bgra[middle + channel]) - int(c.bgr[channel])), 4)
                << "channel " << channel;
        }
    }
}

// Every picture of a stream converts with its colour description, not the
// first alone: a 4:4:4 source makes the converter of the decoded pictures set
// itself up anew after the first, which must not fall back to the library's
// own matrix and range. The same picture is encoded several times (a keyframe,
// then pictures that refer to it) and each decoded picture is compared with it.
TEST(VideoDecoder, EveryPictureKeepsTheColourDescription) {
    constexpr int width = 64;
    constexpr int height = 48;
    auto source = Picture::make(PixelFormat::bgra, width, height);
    ASSERT_TRUE(source);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = source->planes[0].data() + y * source->strides[0] + 4 * x;
            // Blue rises along the row to 63 * 4 = 252 and red down the picture to 47 * 5 = 235,
            // so neither wraps around in a byte. Green alternates between 20 and 220 in squares of
            // 8 x 8, whose edges fall on even positions, so no 2 x 2 chroma block straddles two
            // squares.
            pixel[0] = static_cast<std::uint8_t>(x * 4);
            pixel[1] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + 20);
            pixel[2] = static_cast<std::uint8_t>(y * 5);
            pixel[3] = 255;
        }
    }
    for (const bool chroma444 : {false, true}) {
        SCOPED_TRACE(chroma444 ? "HEVC 4:4:4" : "HEVC 4:2:0");
        EncoderConfig config;
        config.codec = Codec::hevc;
        config.chroma444 = chroma444;
        config.width = width;
        config.height = height;
        config.averageBitRate = 8'000'000;
        config.lowLatency = true;
        auto encoder = openEncoderSession(config, HardwarePolicy::softwareOnly);
        ASSERT_TRUE(encoder) << statusText(encoder.error());
        PixelConverter converter;
        const auto input = converter.convert(*source, (*encoder)->inputFormat());
        ASSERT_TRUE(input);
        std::vector<std::vector<std::uint8_t>> frames;
        for (int i = 0; i < 3; ++i) {
            // Only the first picture is asked for as a keyframe.
            auto packets = (*encoder)->encode(*input, i * 16'666'667, i == 0);
            ASSERT_TRUE(packets);
            for (auto& packet : *packets) {
                frames.push_back(std::move(packet.annexB));
            }
        }
        // The encoder may still hold pictures back, so it is flushed before the frames are
        // counted; what comes out now is appended behind the earlier ones to keep the order.
        auto rest = (*encoder)->flush();
        ASSERT_TRUE(rest);
        for (auto& packet : *rest) {
            frames.push_back(std::move(packet.annexB));
        }
        ASSERT_EQ(frames.size(), 3u);
        // Opened without parameter sets, so the decoder has to take them from the stream itself.
        auto decoder = makeDecoder({Codec::hevc, {}}, HardwarePolicy::softwareOnly);
        ASSERT_TRUE(decoder);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // One decoder takes all the frames in order. A new one for each would lose the
            // pictures that later frames refer to, and would also start with a fresh converter
            // each time, hiding the case this test is for.
            auto decoded = (*decoder)->decode(frames[i]);
            ASSERT_TRUE(decoded) << decoded.error().describe();
            int worst = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* want = source->planes[0].data() + y * source->strides[0] + 4 * x;
                    // Source and decoded picture each use their own row length, as the two may
                    // differ.
                    const std::uint8_t* got = decoded->bgra.data() + y * decoded->bytesPerRow + 4 * x;
                    for (int channel = 0; channel < 3; ++channel) {
                        worst = std::max(worst, std::abs(int(got[channel]) - int(want[channel])));
                    }
                }
            }
            // The bound applies to the worst channel of any pixel, not to an average, so a fault
            // in one small area counts. It is wider than the 4 allowed for flat colours because
            // edges and ramps lose more in coding.
            EXPECT_LE(worst, 12) << "picture " << i;
        }
    }
}

}  // namespace
}  // namespace platform::video
