#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Platform/Video/FfmpegLibraries.h"
#include "Platform/Video/PixelConverter.h"
#include "Platform/Video/VideoDecoder.h"
#include "Platform/Video/VideoEncoderSession.h"
#include "Platform/Video/tests/FirstFrame.h"

// libswscale's converters write whole groups of pixels past a row's end (a
// 1000-pixel BGRA row gets 32 bytes more). Pictures the program lays out for
// them must take those writes, the last row's included: here the library writes
// into copies of our layouts followed by guard bytes, which must stay as they were.
namespace platform::video {
namespace {

constexpr std::uint8_t guardByte = 0xA5;
constexpr std::size_t guardBytes = 256;

struct Layout {
    std::array<std::size_t, 3> sizes{};
    std::array<int, 3> strides{};
    int planes = 0;
};

// Converts a grey picture of `width` x `height` from `from` to `to` into planes of
// `layout`; true when nothing was written past a plane's end.
bool staysInside(AVPixelFormat from, AVPixelFormat to, int width, int height, const Layout& layout) {
    SwsContext* context = ffmpeg::api().sws_getCachedContext(nullptr, width, height, from, width, height, to,
                                                             SWS_POINT, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        ADD_FAILURE() << "no conversion";
        return false;
    }
    // A source as the library's own allocator lays it out, so that only the target is in question.
    std::array<std::vector<std::uint8_t>, 3> source;
    const std::uint8_t* sourcePlanes[4] = {};
    int sourceStrides[4] = {};
    for (std::size_t plane = 0; plane < 3; ++plane) {
        sourceStrides[plane] = (width * 4 + 127) / 128 * 128;
        source[plane].assign(
            static_cast<std::size_t>(sourceStrides[plane]) * static_cast<std::size_t>(height) + 256, 0x80);
        sourcePlanes[plane] = source[plane].data();
    }
    std::array<std::vector<std::uint8_t>, 3> target;
    std::uint8_t* targetPlanes[4] = {};
    int targetStrides[4] = {};
    for (std::size_t plane = 0; plane < static_cast<std::size_t>(layout.planes); ++plane) {
        target[plane].assign(layout.sizes[plane] + guardBytes, guardByte);
        targetPlanes[plane] = target[plane].data();
        targetStrides[plane] = layout.strides[plane];
    }
    const int rows =
        ffmpeg::api().sws_scale(context, sourcePlanes, sourceStrides, 0, height, targetPlanes, targetStrides);
    ffmpeg::api().sws_freeContext(context);
    EXPECT_EQ(rows, height);
    bool inside = true;
    for (std::size_t plane = 0; plane < static_cast<std::size_t>(layout.planes); ++plane) {
        const auto end = target[plane].begin() + static_cast<std::ptrdiff_t>(layout.sizes[plane]);
        const auto changed = [](std::uint8_t byte) { return byte != guardByte; };
        const auto last = std::find_if(target[plane].rbegin(), std::make_reverse_iterator(end), changed);
        if (last != std::make_reverse_iterator(end)) {
            ADD_FAILURE() << "plane " << plane << " written " << (last.base() - end) << " bytes past its end";
            inside = false;
        }
    }
    return inside;
}

Layout layoutOf(const Picture& picture) {
    Layout layout;
    layout.planes = picture.planeCount();
    for (std::size_t plane = 0; plane < 3; ++plane) {
        layout.sizes[plane] = picture.planes[plane].size();
        layout.strides[plane] = picture.strides[plane];
    }
    return layout;
}

TEST(PaddedRows, MadePicturesTakeTheConvertersWrites) {
    for (const int width : {2, 6, 14, 24, 638, 1000, 2732}) {
        SCOPED_TRACE(width);
        constexpr int height = 6;
        EXPECT_TRUE(staysInside(AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P, width, height,
                                layoutOf(*Picture::make(PixelFormat::yuv420, width, height))));
        EXPECT_TRUE(staysInside(AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV444P10LE, width, height,
                                layoutOf(*Picture::make(PixelFormat::yuv444p10, width, height))));
        EXPECT_TRUE(staysInside(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, width, height,
                                layoutOf(*Picture::make(PixelFormat::bgra, width, height))));
    }
}

// The decoder's BGRA pictures, at widths a shared window or an iPad's screen gives.
TEST(PaddedRows, DecodedPicturesTakeTheConvertersWrites) {
    for (const int width : {638, 1000, 2732}) {
        SCOPED_TRACE(width);
        constexpr int height = 16;
        EncoderConfig config;
        config.codec = Codec::h264;
        config.width = width;
        config.height = height;
        config.averageBitRate = 2'000'000;
        config.lowLatency = true;
        auto encoder = openEncoderSession(config, HardwarePolicy::softwareOnly);
        ASSERT_TRUE(encoder);
        auto input = Picture::make((*encoder)->inputFormat(), width, height);
        ASSERT_TRUE(input);
        const auto frame = firstFrame(**encoder, *input);
        ASSERT_FALSE(frame.empty());
        auto decoder =
            makeDecoder({Codec::h264, (*encoder)->headerParameterSets()}, HardwarePolicy::softwareOnly);
        ASSERT_TRUE(decoder);
        const auto decoded = (*decoder)->decode(frame);
        ASSERT_TRUE(decoded) << decoded.error().describe();
        ASSERT_EQ(decoded->width, width);
        Layout layout;
        layout.planes = 1;
        layout.sizes[0] = decoded->bgra.size();
        layout.strides[0] = decoded->bytesPerRow;
        EXPECT_TRUE(staysInside(AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, width, height, layout));
    }
}

}  // namespace
}  // namespace platform::video
