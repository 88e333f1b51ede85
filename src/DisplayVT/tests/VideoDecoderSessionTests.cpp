/*
 * Checks the path from parameter sets and frames to decoded pictures, with the real decoder and
 * with a double that returns a picture of a chosen size. The built-in picture is the common input:
 * it is decoded as it stands, then its sets are cut, dropped or labelled with another codec to
 * reach the separate failures. Most sessions ask for software so that the result does not depend
 * on the machine, while the hardware test takes the branch that fits the machine it runs on.
 */
#include <gtest/gtest.h>

#include "DisplayCore/ParameterSetInspector.h"
#include "DisplayVT/BuiltInTestPicture.h"
#include "DisplayVT/VideoDecoderSession.h"

namespace display_vt {
namespace {

using display_core::VideoCodecKind;
using platform::video::invalidDataStatus;

// The size and rate given here are the baseline that the matching test departs from one value at a
// time.
StreamFormat builtInFormat() {
    return *StreamFormat::make(VideoCodecKind::hevc, 256, 144, 60, DecodeSupport::builtInParameterSets());
}

// A decoder double that hands out a picture of a fixed size.
class FixedSizeDecoder final : public platform::video::VideoDecoder {
public:
    FixedSizeDecoder(int width, int height) : width_(width), height_(height) {}
    std::expected<DecodedPicture, DecodeError> decode(std::span<const std::uint8_t>) override {
        // The third value is four bytes for each pixel of a row, 1280 for a width of 320. The
        // pixels stay empty because the self-test compares nothing but the size.
        return DecodedPicture{width_, height_, width_ * 4, false, {}};
    }
    bool isHardware() const override { return false; }

private:
    int width_;
    int height_;
};

// Captures the size by value, since the factory outlives this call, and ignores description and
// policy, so that the size is the one thing a test varies.
platform::video::DecoderFactory fixedSize(int width, int height) {
    return [=](const platform::video::StreamDescription&, HardwarePolicy) {
        return std::expected<std::unique_ptr<platform::video::VideoDecoder>, DecodeError>(
            std::make_unique<FixedSizeDecoder>(width, height));
    };
}

TEST(DecodeSupport, SelfTestDecodesTheBuiltInPictureInSoftware) {
    const auto sets = DecodeSupport::builtInParameterSets();
    // The chroma format is not an argument of StreamFormat::make, so 4:2:0 has to come from the
    // parameter sets themselves.
    EXPECT_EQ(display_core::summary(builtInFormat()), "HEVC 4:2:0 256x144");
    EXPECT_TRUE(
        DecodeSupport::selfTest(sets, DecodeSupport::builtInFrame(), 256, 144, HardwarePolicy::softwareOnly));
    // With the default policy hardware or software may serve, and the picture must come out at the
    // same size.
    EXPECT_TRUE(DecodeSupport::selfTest(sets, DecodeSupport::builtInFrame(), 256, 144));
    // Passes only for the right size.
    EXPECT_FALSE(
        DecodeSupport::selfTest(sets, DecodeSupport::builtInFrame(), 256, 140, HardwarePolicy::softwareOnly));
    // The claimed size is right here and the decoder's picture is wrong, the reverse of the case
    // above.
    EXPECT_FALSE(DecodeSupport::selfTest(sets, DecodeSupport::builtInFrame(), 256, 144,
                                         HardwarePolicy::softwareOnly, fixedSize(320, 144)));
    // The same double passes at 256x144, which shows that the failure before came from the width
    // and not from the double.
    EXPECT_TRUE(DecodeSupport::selfTest(sets, DecodeSupport::builtInFrame(), 256, 144,
                                        HardwarePolicy::softwareOnly, fixedSize(256, 144)));
    // No decoded picture can match a width of zero, so this fails whether or not a format can be
    // made from it.
    EXPECT_FALSE(DecodeSupport::selfTest(sets, DecodeSupport::builtInFrame(), 0, 144));
}

TEST(DecodeSupport, HardwareClaimsNeedHardware) {
    if (!DecodeSupport::hardwareHEVC()) {
        EXPECT_FALSE(DecodeSupport::hevcVerified());
        const auto session = VideoDecoderSession::make(builtInFormat(), HardwarePolicy::requireHardware);
        ASSERT_FALSE(session);
        // The failure must come from opening the decoder, not from the format, which is the one
        // the software tests decode with.
        EXPECT_TRUE(std::holds_alternative<DecodeError::Session>(session.error().value()));
        EXPECT_TRUE(session.error().describe().starts_with("decoder session failed ("));
    } else {
        // More than a repeat of hardwareHEVC(): this holds only if the hardware has also decoded
        // the built-in picture to its full size.
        EXPECT_TRUE(DecodeSupport::hevcVerified());
        EXPECT_TRUE(
            (*VideoDecoderSession::make(builtInFormat(), HardwarePolicy::requireHardware))->isHardware());
    }
}

TEST(VideoDecoderSession, DecodesToBgraAndNamesItsFailures) {
    auto session = VideoDecoderSession::make(builtInFormat(), HardwarePolicy::softwareOnly);
    ASSERT_TRUE(session) << session.error().describe();
    const auto picture = (*session)->decode(DecodeSupport::builtInFrame());
    ASSERT_TRUE(picture) << picture.error().describe();
    EXPECT_EQ(picture->width, 256);
    EXPECT_EQ(picture->height, 144);
    // 256 * 144 * 4 = 147456 bytes, so the rows stand without padding between them.
    EXPECT_EQ(picture->bgra.size(), 256u * 144u * 4u);
    EXPECT_FALSE(picture->hardware);
    // The test pattern is not flat.
    EXPECT_NE(std::count(picture->bgra.begin(), picture->bgra.end(), picture->bgra[0]),
              static_cast<std::ptrdiff_t>(picture->bgra.size()));

    // A length that runs past the frame, and a zero length.
    EXPECT_EQ((*session)->decode(Bytes{0, 0, 0, 9, 0x26, 0x01}).error(),
              DecodeError::sampleBuffer(invalidDataStatus));
    // Four bytes are enough to read a length, and the zero it holds is then refused. The number is
    // the value of invalidDataStatus.
    EXPECT_EQ((*session)->decode(Bytes{0, 0, 0, 0}).error().describe(), "sample buffer failed (-1094995529)");
    // A slice the decoder cannot read.
    const auto broken = (*session)->decode(Bytes{0, 0, 0, 6, 0x26, 0x01, 0xff, 0xff, 0xff, 0xff});
    // The length of 6 agrees with the six bytes behind it, so the frame passes sampleBuffer and
    // the error is the decoder's own.
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().describe().starts_with("decode failed (")) << broken.error().describe();
    // A frame holding only a parameter set gives no picture.
    Bytes onlyPPS{0, 0, 0, static_cast<std::uint8_t>(BuiltInTestPicture::pictureParameterSet.size())};
    // The length above fits in one byte, which holds only while the set is shorter than 256 bytes.
    onlyPPS.insert(onlyPPS.end(), BuiltInTestPicture::pictureParameterSet.begin(),
                   BuiltInTestPicture::pictureParameterSet.end());
    // A new session, so that no earlier frame has any bearing on whether a picture comes out.
    auto fresh = VideoDecoderSession::make(builtInFormat(), HardwarePolicy::softwareOnly);
    EXPECT_EQ((*fresh)->decode(onlyPPS).error().describe(), "decoder returned no image");
}

TEST(VideoFormats, ParameterSetForms) {
    const auto description = VideoFormats::formatDescription(builtInFormat());
    ASSERT_TRUE(description);
    EXPECT_EQ(description->codec, platform::video::Codec::hevc);
    // The 12 is three start codes of four bytes, one before each set.
    EXPECT_EQ(description->annexBParameterSets.size(), 12u + BuiltInTestPicture::videoParameterSet.size() +
                                                           BuiltInTestPicture::sequenceParameterSet.size() +
                                                           BuiltInTestPicture::pictureParameterSet.size());

    // H.264 sets make the H.264 form; HEVC sets under the H.264 codec do not.
    const Bytes sps{0x67, 66, 0, 30, 0xf4};
    // The types are 0x67 & 0x1F = 7 and 0x68 & 0x1F = 8, the pair that H.264 requires.
    const Bytes pps{0x68, 0xce, 0x38, 0x80};
    const auto h264 =
        VideoFormats::formatDescription(*StreamFormat::make(VideoCodecKind::h264, 64, 64, 30, {sps, pps}));
    ASSERT_TRUE(h264);
    EXPECT_EQ(h264->codec, platform::video::Codec::h264);
    // Compared byte for byte: the sets keep their order and content, and the start codes are the
    // only addition.
    EXPECT_EQ(h264->annexBParameterSets,
              (Bytes{0, 0, 0, 1, 0x67, 66, 0, 30, 0xf4, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80}));
    const auto hevcAsH264 =
        StreamFormat::make(VideoCodecKind::h264, 256, 144, 60, DecodeSupport::builtInParameterSets());
    // HEVC types 32, 33 and 34 start with 0x40, 0x42 and 0x44, whose low five bits read as H.264
    // types 0, 2 and 4, so neither 7 nor 8 is found.
    EXPECT_EQ(VideoFormats::formatDescription(*hevcAsH264).error().describe(),
              "format description failed (-1094995529)");

    // A damaged or missing set.
    auto sets = DecodeSupport::builtInParameterSets();
    // Six bytes leave the two-byte header whole, so the set still counts as type 33 and it is the
    // inspector that must refuse it.
    sets[1].resize(6);
    EXPECT_FALSE(
        VideoFormats::formatDescription(*StreamFormat::make(VideoCodecKind::hevc, 256, 144, 60, sets)));
    // The same format must stop make before the factory is asked for a decoder.
    EXPECT_FALSE(VideoDecoderSession::make(*StreamFormat::make(VideoCodecKind::hevc, 256, 144, 60, sets),
                                           HardwarePolicy::softwareOnly));
    // Both remaining sets are intact; what fails is the search for type 34.
    const auto noPPS = DecodeSupport::builtInParameterSets();
    EXPECT_FALSE(VideoFormats::formatDescription(
        *StreamFormat::make(VideoCodecKind::hevc, 256, 144, 60, {noPPS[0], noPPS[1]})));
    // A set of one byte is all header for H.264 and fails the size check before its type is looked
    // at.
    EXPECT_FALSE(VideoFormats::formatDescription(
        *StreamFormat::make(VideoCodecKind::h264, 64, 64, 30, {Bytes{0x67}})));
}

// Holds each field of the format apart from the others, since a session that matched too freely
// would go on decoding with the wrong description. The double's size of 1x1 plays no part because
// nothing is decoded.
TEST(VideoDecoderSession, MatchesOnlyItsOwnFormat) {
    auto session = VideoDecoderSession::make(builtInFormat(), HardwarePolicy::softwareOnly, fixedSize(1, 1));
    ASSERT_TRUE(session);
    const auto sets = DecodeSupport::builtInParameterSets();
    EXPECT_TRUE((*session)->matches(builtInFormat()));
    // One value differs in each case: height 145, rate 30, the codec, then a missing third set.
    EXPECT_FALSE((*session)->matches(*StreamFormat::make(VideoCodecKind::hevc, 256, 145, 60, sets)));
    EXPECT_FALSE((*session)->matches(*StreamFormat::make(VideoCodecKind::hevc, 256, 144, 30, sets)));
    EXPECT_FALSE((*session)->matches(*StreamFormat::make(VideoCodecKind::h264, 256, 144, 60, sets)));
    EXPECT_FALSE(
        (*session)->matches(*StreamFormat::make(VideoCodecKind::hevc, 256, 144, 60, {sets[0], sets[1]})));
}

}  // namespace
}  // namespace display_vt
