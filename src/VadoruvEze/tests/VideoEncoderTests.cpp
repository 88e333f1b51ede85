/*
 * Tests the video encoder from format choice to bytes. One group passes its own opener to
 * VideoEncoder::make, to see which configurations are tried and what a session receives; another
 * encodes pictures in software, checks the shape of the frames and decodes them again to compare
 * with the source. Pictures go in through encode(), which returns a status, while frames and
 * failures arrive through the sink of a ResultLog. That log is declared before the encoder, so it
 * is still there when the encoder's destruction delivers what is pending. The two hardware tests
 * skip themselves depending on the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "DisplayCore/ParameterSetInspector.h"
#include "DisplayCore/PictureQuality.h"
#include "DisplayVT/VideoDecoderSession.h"
#include "Platform/Video/PixelConverter.h"
#include "VadoruvEze/EncoderCapabilities.h"
#include "VadoruvEze/NalUnits.h"
#include "VadoruvEze/SyntheticSource.h"
#include "VadoruvEze/VideoEncoder.h"
#include "VadoruvEze/tests/EncoderTestSupport.h"

namespace vadoruv_eze {
namespace {

using display_core::ParameterSetInspector::inspect;
using platform::video::EncoderConfig;
using platform::video::HardwarePolicy;
using testing::ResultLog;

constexpr std::int64_t width = 320;
constexpr std::int64_t height = 180;
// Small frames of the test pattern survive encoding at this quality or better.
constexpr double minimumLumaPSNR = 30.0;

EncoderSettings settingsFor(VideoFormatChoice format, std::int64_t w = width, std::int64_t h = height) {
    // standard() takes only the codec, so the chroma of a 4:4:4 choice comes in through setFormat.
    // The 60 turns up again below as the keyframe interval.
    auto settings = EncoderSettings::standard(format.codec(), w, h, 60);
    settings.setFormat(format);
    return settings;
}

// The frame's units, read through their 4-byte lengths; fails the test on a bad length.
std::vector<Bytes> unitsOf(const Bytes& data) {
    std::vector<Bytes> units;
    std::size_t at = 0;
    while (at < data.size()) {
        // An expectation alone would let the loop go on, so it is paired with a break that keeps
        // the reads below inside the buffer.
        EXPECT_LE(at + 4, data.size());
        if (at + 4 > data.size()) {
            break;
        }
        // Most significant byte first: 00 00 01 04 is 260. Widening the bytes before shifting
        // keeps the shift by 24 out of int, where a byte of 80 or more in hexadecimal would not
        // fit.
        const std::size_t length = (std::size_t{data[at]} << 24) | (std::size_t{data[at + 1]} << 16) |
                                   (std::size_t{data[at + 2]} << 8) | data[at + 3];
        EXPECT_GT(length, 0u);
        EXPECT_LE(at + 4 + length, data.size());
        // A zero length stops the walk too, so no empty unit reaches the type checks.
        if (length == 0 || at + 4 + length > data.size()) {
            break;
        }
        units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           data.begin() + static_cast<std::ptrdiff_t>(at + 4 + length));
        at += 4 + length;
    }
    return units;
}

// Every unit a coded slice or SEI: no parameter sets, no delimiters, no start codes.
void expectWireShape(VideoCodecKind codec, const EncodedFrame& frame) {
    const auto units = unitsOf(frame.data);
    ASSERT_FALSE(units.empty());
    // An SEI may stand in front of the slice, so one IDR unit anywhere in the frame is enough.
    // Flag, IDR unit and parameter sets have to agree: the sets travel beside the data, and only
    // with a keyframe.
    bool idr = false;
    for (const auto& unit : units) {
        const int type = NalUnits::type(codec, unit);
        EXPECT_FALSE(NalUnits::isParameterSet(codec, type)) << type;
        EXPECT_FALSE(NalUnits::isDelimiter(codec, type)) << type;
        idr = idr || NalUnits::isIdr(codec, type);
    }
    EXPECT_EQ(idr, frame.isKeyframe);
    EXPECT_EQ(frame.parameterSets.has_value(), frame.isKeyframe);
    if (frame.parameterSets) {
        for (const auto& set : *frame.parameterSets) {
            EXPECT_TRUE(NalUnits::isParameterSet(codec, NalUnits::type(codec, set)));
        }
    }
}

// Result i belongs to source i, since one picture is encoded at a time. Both lists stay empty if
// no encoder opens.
struct RoundTrip {
    std::vector<EncodeResult> results;
    std::vector<PictureRef> sources;
    EncoderDescription info;
};

// Encodes `count` frames of the test pattern, forcing keyframes at the given indexes.
RoundTrip encodePattern(const EncoderSettings& settings, bool fallbacks, int count, std::vector<int> forced) {
    ResultLog log;
    RoundTrip trip;
    {
        // The encoder lives in this inner scope, so it is released and has delivered everything
        // before the results are copied.
        auto encoder = VideoEncoder::make(settings, fallbacks, log.sink(), HardwarePolicy::softwareOnly);
        EXPECT_TRUE(encoder) << encoder.error().describe();
        if (!encoder) {
            return trip;
        }
        trip.info = (*encoder)->info();
        for (int i = 0; i < count; ++i) {
            auto picture = SyntheticSource::draw(settings.size, i * 7 + 1);
            trip.sources.push_back(picture);
            const bool force = std::find(forced.begin(), forced.end(), i) != forced.end();
            EXPECT_EQ((*encoder)->encode(picture, static_cast<std::uint64_t>(i + 1) * 16'666'667, force), 0);
            // One picture in, its frame out, before the next goes in.
            EXPECT_EQ(log.waitFor(static_cast<std::size_t>(i + 1)).size(), static_cast<std::size_t>(i + 1));
        }
    }
    trip.results = log.snapshot();
    return trip;
}

TEST(VideoEncoder, AttemptListsFollowTheRequest) {
    const auto h264 = VideoFormatChoice::h264();
    const auto hevc = VideoFormatChoice::hevc();
    const auto hevc444 = VideoFormatChoice::hevc444();
    struct Case {
        VideoFormatChoice requested;
        bool fallbacks;
        std::vector<std::pair<VideoFormatChoice, bool>> expected;
    };
    // With fallbacks each 4:2:0 format is tried with low-latency rate control and then without,
    // while 4:4:4 gets one low-latency attempt before the list moves to plain HEVC. Without
    // fallbacks the list is the requested format alone, with low latency off.
    const std::vector<Case> cases = {
        {hevc444, true, {{hevc444, true}, {hevc, true}, {hevc, false}, {h264, true}, {h264, false}}},
        {hevc, true, {{hevc, true}, {hevc, false}, {h264, true}, {h264, false}}},
        {h264, true, {{h264, true}, {h264, false}}},
        {hevc444, false, {{hevc444, false}}},
        {h264, false, {{h264, false}}},
    };
    for (const auto& c : cases) {
        // Every attempt fails, so make walks the whole list and reports the last status.
        std::vector<EncoderConfig> tried;
        // Lowered before each return, so every attempt has its own status: the first gives -101
        // and the fifth -105. Comparing the final value with the error proves that the last
        // failure is the one reported.
        int status = -100;
        const auto opener = [&](const EncoderConfig& config, HardwarePolicy)
            -> std::expected<std::unique_ptr<platform::video::VideoEncoderSession>, int> {
            tried.push_back(config);
            return std::unexpected(--status);
        };
        const auto made = VideoEncoder::make(settingsFor(c.requested), c.fallbacks, nullptr,
                                             HardwarePolicy::preferHardware, opener);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), FfmpegEncodeError{status});
        EXPECT_EQ(made.error().describe(), "create(" + std::to_string(status) + ")");
        ASSERT_EQ(tried.size(), c.expected.size()) << c.requested.description();
        for (std::size_t i = 0; i < tried.size(); ++i) {
            const auto& [format, lowLatency] = c.expected[i];
            EXPECT_EQ(tried[i].codec == platform::video::Codec::hevc, format.codec() == VideoCodecKind::hevc);
            EXPECT_EQ(tried[i].chroma444, format.chroma() == ChromaFormat::yuv444);
            EXPECT_EQ(tried[i].lowLatency, lowLatency);
            EXPECT_EQ(tried[i].width, width);
            EXPECT_EQ(tried[i].keyFrameInterval, 60);
            EXPECT_FALSE(tried[i].allowFrameReordering);
        }
    }
}

// A machine whose VAAPI driver lists HEVC Main and HEVC 4:4:4 10, where the
// encoder here uploads only 4:2:0 to the hardware.
TEST(VideoEncoder, AMachineListingHevc444StreamsHardwareHevc420) {
    platform::video::VaapiEncodeSupport driver;
    driver.status = platform::video::VaapiEncodeSupport::Status::answered;
    driver.node = "/dev/dri/renderD128";
    driver.h264 = true;
    driver.hevc = true;
    driver.hevc444 = true;
    const auto support = EncoderCapabilities::supportFrom(driver);
    ASSERT_TRUE(support);
    // HEVC yes, 4:4:4 no, although the driver lists it: the support reported is what the encoder
    // can feed to the hardware. An offer of 4:4:4 is therefore negotiated down to HEVC 4:2:0.
    EXPECT_EQ(*support, EncoderSupport(true, false));
    const display_core::DecodeOffer offer{VideoCodecKind::hevc, display_core::VideoDecodeCapabilities::hevc444};
    EXPECT_EQ(VideoFormatChoice::negotiate(offer, *support), VideoFormatChoice::hevc());
    // A driver with H.264 alone answers no HEVC, and HEVC requests get H.264.
    auto h264Only = driver;
    h264Only.hevc = false;
    h264Only.hevc444 = false;
    EXPECT_EQ(EncoderCapabilities::supportFrom(h264Only), EncoderSupport(false, false));
    EXPECT_TRUE(platform::video::vaapiOpens(h264Only, platform::video::Codec::h264, false));

    // Asked for 4:4:4 all the same, the attempt opens on hardware or not at all:
    // this opener stands for the machine, with its software 4:4:4 path open.
    std::vector<std::pair<EncoderConfig, HardwarePolicy>> tried;
    const auto machine = [&](const EncoderConfig& config, HardwarePolicy policy)
        -> std::expected<std::unique_ptr<platform::video::VideoEncoderSession>, int> {
        tried.emplace_back(config, policy);
        // Hardware serves a request only if the policy lets it and the driver takes the codec and
        // chroma; otherwise this machine opens software, except under requireHardware, where it
        // answers -38.
        const bool hardware = policy != HardwarePolicy::softwareOnly &&
                              platform::video::vaapiOpens(driver, config.codec, config.chroma444);
        if (!hardware && policy == HardwarePolicy::requireHardware) {
            return std::unexpected(-38);
        }
        return std::make_unique<testing::FakeSession>();
    };
    const auto made = VideoEncoder::make(settingsFor(VideoFormatChoice::hevc444()), true, nullptr,
                                         HardwarePolicy::preferHardware, machine);
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->info().codec, VideoCodecKind::hevc);
    EXPECT_EQ((*made)->info().chroma, ChromaFormat::yuv420);
    EXPECT_TRUE((*made)->info().lowLatencyRateControl);
    // The caller asked for preferHardware, yet the 4:4:4 attempt goes out as requireHardware.
    // Passed on unchanged, it would have opened the software path of this machine and no second
    // attempt would follow. The 4:2:0 attempt keeps the caller's policy.
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_TRUE(tried[0].first.chroma444);
    EXPECT_EQ(tried[0].second, HardwarePolicy::requireHardware);
    EXPECT_FALSE(tried[1].first.chroma444);
    EXPECT_EQ(tried[1].second, HardwarePolicy::preferHardware);

    // Software alone, asked for outright, still opens 4:4:4 (the benchmark measures it).
    tried.clear();
    const auto software = VideoEncoder::make(settingsFor(VideoFormatChoice::hevc444()), true, nullptr,
                                             HardwarePolicy::softwareOnly, machine);
    ASSERT_TRUE(software);
    // With softwareOnly the policy is not raised, so the first attempt opens and the chroma stays
    // 4:4:4.
    EXPECT_EQ((*software)->info().chroma, ChromaFormat::yuv444);
}

class SoftwareRoundTrip : public ::testing::TestWithParam<VideoFormatChoice> {};

// Encoded by libx264 or libx265, read back by the project's parameter-set reader and decoder.
TEST_P(SoftwareRoundTrip, DecodesToThePicture) {
    const VideoFormatChoice format = GetParam();
    // Frame 4 is forced so that a keyframe also comes up in mid-stream; at an interval of 60, none
    // of the six frames but the first would be one otherwise.
    const auto trip = encodePattern(settingsFor(format), false, 6, {0, 4});
    ASSERT_EQ(trip.results.size(), 6u);
    // The field is optional, so this asks for a reported false; no report at all would fail too.
    EXPECT_EQ(trip.info.hardwareReported, false);
    EXPECT_EQ(trip.info.backend, format.codec() == VideoCodecKind::h264 ? "libx264" : "libx265");
    EXPECT_NE(trip.info.describe().find(", software (" + trip.info.backend + ")"), std::string::npos);
    EXPECT_EQ(trip.info.reorderingReported, false);
    EXPECT_EQ(trip.info.keyFrameIntervalReported, 60);

    std::shared_ptr<display_vt::VideoDecoderSession> decoder;
    std::uint64_t lastCapture = 0;
    for (std::size_t i = 0; i < trip.results.size(); ++i) {
        const EncodedFrame* frame = trip.results[i].encodedFrame();
        ASSERT_NE(frame, nullptr) << i;
        expectWireShape(format.codec(), *frame);
        // The first frame and the forced one are IDR frames with their sets; the others are not.
        EXPECT_EQ(frame->isKeyframe, i == 0 || i == 4) << i;
        EXPECT_GT(frame->captureTime, lastCapture);
        lastCapture = frame->captureTime;
        EXPECT_LE(frame->encodeStart, frame->encodeEnd);
        // Each keyframe brings its sets and gets a new decoder built from them alone; the frames
        // after it go to that same decoder. Frames 0 and 4 build one, while 1 to 3 and 5 depend on
        // the one before.
        if (frame->parameterSets) {
            const auto info = inspect(format.codec(), *frame->parameterSets);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->chroma, ChromaFormat::yuv420);
            EXPECT_EQ(info->bitDepthLuma, 8);
            auto streamFormat = display_core::StreamFormat::make(format.codec(), width, height, 60,
                                                                 *frame->parameterSets);
            ASSERT_TRUE(streamFormat);
            auto made = display_vt::VideoDecoderSession::make(*streamFormat, HardwarePolicy::softwareOnly);
            ASSERT_TRUE(made) << made.error().describe();
            decoder = *made;
        }
        ASSERT_TRUE(decoder);
        // Without reordering each frame decodes to its own picture at once, so the index also
        // finds the source to compare with.
        const auto picture = decoder->decode(frame->data);
        ASSERT_TRUE(picture) << picture.error().describe();
        ASSERT_EQ(picture->width, width);
        const auto& source = *trip.sources[i];
        // Both pictures are BGRA, but their rows may differ in length, so each is read with its
        // own stride before the luma planes are compared.
        const auto decodedPlanes =
            display_core::PictureQuality::planes(picture->bgra, width, height, picture->bytesPerRow);
        const auto sourcePlanes =
            display_core::PictureQuality::planes(source.planes[0], width, height, source.strides[0]);
        ASSERT_TRUE(decodedPlanes && sourcePlanes);
        const auto psnr = display_core::PictureQuality::psnr(decodedPlanes->luma, sourcePlanes->luma);
        ASSERT_TRUE(psnr);
        EXPECT_GT(*psnr, minimumLumaPSNR) << "frame " << i;
    }
}

// Test names may hold only letters, digits and underscores, hence H264 without the dot. 4:4:4 is
// left to a test of its own, as this one expects 4:2:0 at 8 bits.
INSTANTIATE_TEST_SUITE_P(Codecs, SoftwareRoundTrip,
                         ::testing::Values(VideoFormatChoice::h264(), VideoFormatChoice::hevc()),
                         [](const auto& param) { return param.param.codec() == VideoCodecKind::h264 ? "H264" : "HEVC"; });

TEST(VideoEncoder, Hevc444IsTenBitFullChroma) {
    const auto trip = encodePattern(settingsFor(VideoFormatChoice::hevc444()), false, 1, {0});
    if (trip.results.empty()) {
        GTEST_SKIP() << "this libx265 has no 10-bit 4:4:4 encoder";
    }
    const EncodedFrame* frame = trip.results[0].encodedFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->parameterSets);
    const auto info = inspect(VideoCodecKind::hevc, *frame->parameterSets);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->chroma, ChromaFormat::yuv444);
    EXPECT_EQ(info->bitDepthLuma, 10);
    EXPECT_EQ(trip.info.chroma, ChromaFormat::yuv444);
}

// A picture of noise, which needs every bit the rate allows.
PictureRef noise(std::uint32_t seed) {
    auto picture = platform::video::Picture::make(platform::video::PixelFormat::bgra, width, height);
    // The same seed gives the same picture on each run. The engine turns a seed of 0 into 1, so
    // pictures 0 and 1 of the rate test are alike; both lie before the ranges it measures.
    std::minstd_rand random(seed);
    for (auto& byte : picture->planes[0]) {
        byte = static_cast<std::uint8_t>(random());
    }
    return std::make_shared<const platform::video::Picture>(std::move(*picture));
}

class LoweredRate : public ::testing::TestWithParam<VideoFormatChoice> {};

// libx264 takes a new rate between pictures; libx265 opens again with it at the
// next keyframe, so the bytes follow the rate on both, with no extra keyframe.
TEST_P(LoweredRate, BytesPerSecondFollowIt) {
    ResultLog log;
    auto settings = settingsFor(GetParam());
    settings.averageBitRate = 8'000'000;
    // Three sixteenths of the rate, in bytes: 8,000,000 gives 1,500,000, which is 1.5 seconds'
    // worth.
    settings.capBytesPerWindow = settings.averageBitRate * 3 / 16;
    // With 60 pictures this places keyframes at 0 and 30. The second comes ten pictures after the
    // rate drops, which is where libx265 takes it up.
    settings.maxKeyFrameInterval = 30;
    auto encoder = VideoEncoder::make(settings, false, log.sink(), HardwarePolicy::softwareOnly);
    ASSERT_TRUE(encoder);
    constexpr int lowered = 20;  // the rate drops before this picture
    constexpr int total = 60;
    for (int i = 0; i < total; ++i) {
        if (i == lowered) {
            EXPECT_TRUE((*encoder)->setBitRate(400'000));
            EXPECT_EQ((*encoder)->currentBitRate(), 400'000);
        }
        ASSERT_EQ((*encoder)->encode(noise(static_cast<std::uint32_t>(i)), static_cast<std::uint64_t>(i + 1) * 16'666'667,
                                     i == 0),
                  0);
        // One at a time, as the streamer hands frames over: the queue never fills.
        log.waitFor(static_cast<std::size_t>(i + 1));
    }
    const auto results = log.waitFor(total);
    ASSERT_EQ(results.size(), static_cast<std::size_t>(total));
    std::vector<int> keyframes;
    const auto bytes = [&](int from, int to) {
        std::size_t sum = 0;
        for (int i = from; i < to; ++i) {
            const auto* frame = results[static_cast<std::size_t>(i)].encodedFrame();
            sum += frame != nullptr ? frame->data.size() : 0;
        }
        return sum;
    };
    for (int i = 0; i < total; ++i) {
        const auto* frame = results[static_cast<std::size_t>(i)].encodedFrame();
        ASSERT_NE(frame, nullptr) << i;
        if (frame->isKeyframe) {
            keyframes.push_back(i);
        }
    }
    EXPECT_EQ(keyframes, (std::vector<int>{0, 30}));
    // Ten pictures at each rate, past the keyframes: at a twentieth of the rate, far fewer bytes.
    EXPECT_LT(bytes(45, 55) * 4, bytes(5, 15)) << GetParam().description();

    // Zero and negative rates apply 1 bit/s.
    EXPECT_TRUE((*encoder)->setBitRate(-5));
    EXPECT_EQ((*encoder)->currentBitRate(), 1);
}

INSTANTIATE_TEST_SUITE_P(SoftwareEncoders, LoweredRate,
                         ::testing::Values(VideoFormatChoice::h264(), VideoFormatChoice::hevc()),
                         [](const auto& param) { return param.param.codec() == VideoCodecKind::h264 ? "libx264" : "libx265"; });

TEST(VideoEncoder, RefusesPicturesOfAnotherSize) {
    ResultLog log;
    auto encoder = VideoEncoder::make(settingsFor(VideoFormatChoice::h264()), false, log.sink(),
                                      HardwarePolicy::softwareOnly);
    ASSERT_TRUE(encoder);
    // Both refusals come back from the call itself and put nothing in the log, which is why
    // exactly one result is expected at the end.
    EXPECT_EQ((*encoder)->encode(SyntheticSource::draw({width + 2, height}, 1), 1, true), VideoEncoder::wrongSizeStatus);
    EXPECT_EQ((*encoder)->encode(nullptr, 1, true), VideoEncoder::wrongSizeStatus);
    // A converted picture of the right size goes through.
    platform::video::PixelConverter converter;
    auto converted = converter.convert(*SyntheticSource::draw({width, height}, 1), platform::video::PixelFormat::yuv420);
    ASSERT_TRUE(converted);
    EXPECT_EQ((*encoder)->encode(std::make_shared<const platform::video::Picture>(std::move(*converted)), 2, true), 0);
    const auto results = log.waitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NE(results[0].encodedFrame(), nullptr);
}

TEST(VideoEncoder, ReleaseCompletesEveryPendingPicture) {
    ResultLog log;
    constexpr int count = 6;
    {
        auto encoder = VideoEncoder::make(settingsFor(VideoFormatChoice::hevc()), false, log.sink(),
                                          HardwarePolicy::softwareOnly);
        ASSERT_TRUE(encoder);
        for (int i = 0; i < count; ++i) {
            // Nothing waits for results here, so pictures can still be queued when the scope ends.
            ASSERT_EQ((*encoder)->encode(SyntheticSource::draw({width, height}, i), static_cast<std::uint64_t>(i + 1), i == 0), 0);
        }
    }
    // A snapshot and not a wait: all six must be there by the time the destructor has returned.
    const auto results = log.snapshot();
    ASSERT_EQ(results.size(), static_cast<std::size_t>(count));
    for (const auto& result : results) {
        EXPECT_NE(result.encodedFrame(), nullptr);
    }
}

TEST(VideoEncoder, VaapiRunsWhereARenderNodeEncodes) {
    const auto& vaapi = platform::video::vaapiEncodeSupport();
    if (vaapi.status != platform::video::VaapiEncodeSupport::Status::answered || !vaapi.h264) {
        // An empty reason is replaced by a text of its own, for a driver that answered but lists
        // no H.264.
        GTEST_SKIP() << "no VAAPI H.264 encoder: "
                     << (vaapi.reason.empty() ? "the driver does not list H.264 encoding" : vaapi.reason);
    }
    auto encoder = VideoEncoder::make(settingsFor(VideoFormatChoice::h264()), false, nullptr,
                                      HardwarePolicy::requireHardware);
    ASSERT_TRUE(encoder) << encoder.error().describe();
    EXPECT_EQ((*encoder)->info().hardwareReported, true);
    EXPECT_NE((*encoder)->info().describe().find("hardware (h264_vaapi)"), std::string::npos);
}

TEST(VideoEncoder, HardwareRequiredFailsWithoutARenderNode) {
    if (platform::video::vaapiEncodeSupport().status == platform::video::VaapiEncodeSupport::Status::answered) {
        GTEST_SKIP() << "this machine has a VAAPI driver";
    }
    // Fallbacks are allowed, but requireHardware holds for all of them, so software does not step
    // in.
    const auto made = VideoEncoder::make(settingsFor(VideoFormatChoice::h264()), true, nullptr,
                                         HardwarePolicy::requireHardware);
    EXPECT_FALSE(made);
}

TEST(EncoderDescription, Texts) {
    EncoderDescription info;
    info.codec = VideoCodecKind::hevc;
    info.chroma = ChromaFormat::yuv444;
    info.size = {2732, 2048};
    // Whole megabits, cut and not rounded: 20,999,999 reads as 20.
    info.averageBitRate = 20'999'999;
    info.lowLatencyRateControl = true;
    info.hardwareReported = true;
    info.backend = "hevc_vaapi";
    EXPECT_EQ(info.describe(), "HEVC 4:4:4 2732x2048 20 Mbit/s, low-latency rate control, hardware (hevc_vaapi)");
    info.codec = VideoCodecKind::h264;
    info.lowLatencyRateControl = false;
    info.hardwareReported = false;
    info.backend = "libx264";
    // Refused settings are listed in order, joined by commas, and the part after the semicolon
    // goes away when the list is empty.
    info.refused = {"ProfileLevel (-1414549496)", "RealTime (-1414549496)"};
    EXPECT_EQ(info.describe(),
              "H.264 4:2:0 2732x2048 20 Mbit/s, real-time (no low-latency rate control), software (libx264); "
              "refused: ProfileLevel (-1414549496), RealTime (-1414549496)");
    info.refused.clear();
    // No report differs from a reported false: the text then says that hardware was required and
    // leaves out the backend, although one is still set.
    info.hardwareReported.reset();
    EXPECT_EQ(info.describe(), "H.264 4:2:0 2732x2048 20 Mbit/s, real-time (no low-latency rate control), hardware required at creation");
}

}  // namespace
}  // namespace vadoruv_eze

namespace vadoruv_eze {
namespace {

// A fake session that records what reaches it and can fail its pictures.
class RecordingSession final : public platform::video::VideoEncoderSession {
public:
    // Shared between the test and the session, so it can still be read after the encoder has
    // destroyed the session. It has no lock: the tests touch it when all submitted pictures have
    // come back or when the encoder is gone.
    struct Log {
        std::vector<std::int64_t> presentationTimes;
        std::vector<std::pair<std::int64_t, std::int64_t>> rates;
        std::vector<int> frameRates;
        int failWith = 0;
    };
    explicit RecordingSession(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    std::expected<std::vector<platform::video::EncodedPacket>, int> encode(const platform::video::Picture&,
                                                                           std::int64_t presentationTime,
                                                                           bool) override {
        // Noted before the failure check, so a picture that fails still leaves its time behind.
        log_->presentationTimes.push_back(presentationTime);
        if (log_->failWith != 0) {
            return std::unexpected(log_->failWith);
        }
        platform::video::EncodedPacket packet;
        // One unit behind a start code, as sessions deliver it; the frames handed to the sink
        // carry 4-byte lengths instead.
        packet.annexB = {0, 0, 1, 0x41, 0x9A};
        packet.presentationTime = presentationTime;
        return std::vector<platform::video::EncodedPacket>{packet};
    }
    std::expected<std::vector<platform::video::EncodedPacket>, int> flush() override {
        return std::vector<platform::video::EncodedPacket>{};
    }
    int setBitRate(std::int64_t rate, std::int64_t cap, double) override {
        log_->rates.emplace_back(rate, cap);
        return 0;
    }
    int setFrameRate(int framesPerSecond) override {
        log_->frameRates.push_back(framesPerSecond);
        return 0;
    }
    const std::vector<std::uint8_t>& headerParameterSets() const override { return header_; }
    platform::video::PixelFormat inputFormat() const override { return platform::video::PixelFormat::bgra; }
    const platform::video::EncoderSessionInfo& info() const override { return info_; }

private:
    std::shared_ptr<Log> log_;
    std::vector<std::uint8_t> header_;
    platform::video::EncoderSessionInfo info_{"recording", false, {}, false, 60};
};

platform::video::EncoderSessionOpener recordingOpener(std::shared_ptr<RecordingSession::Log> log,
                                                      std::vector<EncoderConfig>* configs = nullptr) {
    // The log pointer is copied into the opener, and each session opened shares it. configs is a
    // plain pointer, so that vector must outlive the opener; null means the configurations are not
    // kept.
    return [log, configs](const EncoderConfig& config, HardwarePolicy)
               -> std::expected<std::unique_ptr<platform::video::VideoEncoderSession>, int> {
        if (configs != nullptr) {
            configs->push_back(config);
        }
        return std::make_unique<RecordingSession>(log);
    };
}

TEST(VideoEncoderCore, TimesRiseAndFailuresArrive) {
    auto log = std::make_shared<RecordingSession::Log>();
    ResultLog results;
    {
        auto encoder = VideoEncoder::make(settingsFor(VideoFormatChoice::h264(), 64, 36), false, results.sink(),
                                          HardwarePolicy::softwareOnly, recordingOpener(log));
        ASSERT_TRUE(encoder);
        const auto picture = SyntheticSource::draw({64, 36}, 1);
        // A repeated capture time moves on by one nanosecond.
        ASSERT_EQ((*encoder)->encode(picture, 1000, true), 0);
        ASSERT_EQ((*encoder)->encode(picture, 1000, false), 0);
        ASSERT_EQ(results.waitFor(2).size(), 2u);
        // Set only after both earlier results are in, so the failure strikes the third picture
        // alone.
        log->failWith = -5;
        // encode() still returns 0: the picture was accepted, and its failure arrives through the
        // sink.
        ASSERT_EQ((*encoder)->encode(picture, 2000, false), 0);
        ASSERT_EQ(results.waitFor(3).size(), 3u);
        // The rate and a cap of 3/16 of it in bytes.
        EXPECT_TRUE((*encoder)->setBitRate(1'600'000));
    }
    // The second 1000 reached the session as 1001, while its frame keeps 1000 as the capture time
    // beside the shifted presentation time.
    EXPECT_EQ(log->presentationTimes, (std::vector<std::int64_t>{1000, 1001, 2000}));
    const auto all = results.snapshot();
    ASSERT_EQ(all.size(), 3u);
    ASSERT_NE(all[1].encodedFrame(), nullptr);
    EXPECT_EQ(all[1].encodedFrame()->captureTime, 1000u);
    EXPECT_EQ(all[1].encodedFrame()->presentationTime, 1001);
    EXPECT_EQ(all[2], EncodeResult::failed(-5));
    // 1,600,000 x 3 / 16 = 300,000; the single entry shows that opening the session sets no rate
    // through this call.
    EXPECT_EQ(log->rates, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1'600'000, 300'000}}));
}

TEST(VideoEncoderCore, SizesBeyondTheLibraryAreHandedOverAsZero) {
    auto log = std::make_shared<RecordingSession::Log>();
    std::vector<EncoderConfig> configs;
    auto settings = settingsFor(VideoFormatChoice::h264());
    // 2 to the power 33 does not fit 32 bits and -4 is no size; both arrive as 0. The recording
    // session ignores the size, so it opens all the same and the configuration can be looked at.
    settings.size = {std::int64_t{1} << 33, -4};
    ASSERT_TRUE(VideoEncoder::make(settings, false, nullptr, HardwarePolicy::softwareOnly, recordingOpener(log, &configs)));
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].width, 0);
    EXPECT_EQ(configs[0].height, 0);
}

}  // namespace
}  // namespace vadoruv_eze
