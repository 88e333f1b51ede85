#include <gtest/gtest.h>

#include "DisplayVT/VideoDecoderSession.h"

namespace display_vt {
namespace decoder_fallback_tests {
namespace {

using display_core::VideoCodecKind;

// A decoder double: hardware that opened but fails every frame (a profile it
// cannot decode), or software that decodes every frame.
class ScriptedDecoder final : public platform::video::VideoDecoder {
public:
    ScriptedDecoder(bool hardware, const bool& decodes, int& frames)
        : hardware_(hardware), decodes_(decodes), frames_(frames) {}
    std::expected<DecodedPicture, DecodeError> decode(std::span<const std::uint8_t>) override {
        ++frames_;
        if (!decodes_) {
            return std::unexpected(DecodeError::decode(-1163346256));
        }
        return DecodedPicture{256, 144, 1024, hardware_, {}};
    }
    bool isHardware() const override { return hardware_; }

private:
    bool hardware_;
    const bool& decodes_;
    int& frames_;
};

struct Factory {
    // Whether the hardware decoder decodes frames, and what each decoder was asked.
    bool hardwareDecodes = false;
    bool softwareDecodes = true;
    int hardwareFrames = 0;
    int softwareFrames = 0;
    std::vector<HardwarePolicy> asked;

    platform::video::DecoderFactory make() {
        return [this](const platform::video::StreamDescription&, HardwarePolicy policy)
                   -> std::expected<std::unique_ptr<platform::video::VideoDecoder>, DecodeError> {
            asked.push_back(policy);
            if (policy == HardwarePolicy::softwareOnly) {
                return std::make_unique<ScriptedDecoder>(false, softwareDecodes, softwareFrames);
            }
            return std::make_unique<ScriptedDecoder>(true, hardwareDecodes, hardwareFrames);
        };
    }
};

StreamFormat format() {
    return *StreamFormat::make(VideoCodecKind::hevc, 256, 144, 60, DecodeSupport::builtInParameterSets());
}

// One NAL unit behind its 4-byte length.
const std::vector<std::uint8_t> frame{0, 0, 0, 3, 0x26, 0x01, 0xAF};

TEST(DecoderFallback, AHardwareDecoderThatCannotDecodeTheStreamGivesWayToSoftware) {
    Factory factory;
    auto session = VideoDecoderSession::make(format(), HardwarePolicy::preferHardware, factory.make());
    ASSERT_TRUE(session);
    ASSERT_TRUE((*session)->isHardware());
    const auto first = (*session)->decode(frame);
    ASSERT_TRUE(first) << first.error().describe();
    EXPECT_FALSE(first->hardware);
    EXPECT_FALSE((*session)->isHardware());
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE((*session)->decode(frame));
    }
    // The hardware decoder was tried once; every frame since went to software.
    EXPECT_EQ(factory.hardwareFrames, 1);
    EXPECT_EQ(factory.softwareFrames, 6);
    EXPECT_EQ(factory.asked,
              (std::vector<HardwarePolicy>{HardwarePolicy::preferHardware, HardwarePolicy::softwareOnly}));
}

TEST(DecoderFallback, HardwareStaysWhenItDecodesOrWhenHardwareIsRequired) {
    {
        // Hardware that decoded a picture keeps the stream: a later error is the stream's, not the profile's.
        Factory factory;
        factory.hardwareDecodes = true;
        auto session = VideoDecoderSession::make(format(), HardwarePolicy::preferHardware, factory.make());
        ASSERT_TRUE(session);
        EXPECT_TRUE((*session)->decode(frame));
        factory.hardwareDecodes = false;
        EXPECT_FALSE((*session)->decode(frame));
        EXPECT_TRUE((*session)->isHardware());
        EXPECT_EQ(factory.asked.size(), 1U);
    }
    {
        Factory factory;
        auto session = VideoDecoderSession::make(format(), HardwarePolicy::requireHardware, factory.make());
        ASSERT_TRUE(session);
        EXPECT_FALSE((*session)->decode(frame));
        EXPECT_TRUE((*session)->isHardware());
        EXPECT_EQ(factory.softwareFrames, 0);
    }
}

}  // namespace
}  // namespace decoder_fallback_tests
}  // namespace display_vt
