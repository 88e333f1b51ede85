#include <gtest/gtest.h>

#include "Platform/Video/VideoDecoder.h"

namespace platform::video {
namespace {

TEST(DecodeError, Texts) {
    EXPECT_EQ(DecodeError::formatDescription(-22).describe(), "format description failed (-22)");
    EXPECT_EQ(DecodeError::session(-19).describe(), "decoder session failed (-19)");
    EXPECT_EQ(DecodeError::sampleBuffer(5).describe(), "sample buffer failed (5)");
    EXPECT_EQ(DecodeError::decode(invalidDataStatus).describe(), "decode failed (-1094995529)");
    EXPECT_EQ(DecodeError::noImage().describe(), "decoder returned no image");
    EXPECT_EQ(DecodeError::decode(1), DecodeError::decode(1));
    EXPECT_NE(DecodeError::decode(1), DecodeError::session(1));
}

TEST(VideoDecoder, PolicyDecidesTheBackend) {
    const StreamDescription empty{Codec::h264, {}};
    // Software decoding always opens; its pictures are not hardware ones.
    auto software = makeDecoder(empty, HardwarePolicy::softwareOnly);
    ASSERT_TRUE(software) << software.error().describe();
    EXPECT_FALSE((*software)->isHardware());
    // Nothing decodable gives no picture, and an empty frame is no frame.
    EXPECT_EQ((*software)->decode(std::vector<std::uint8_t>{}).error(),
              DecodeError::sampleBuffer(invalidDataStatus));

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

}  // namespace
}  // namespace platform::video
