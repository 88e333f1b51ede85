/*
 * Checks how encoders are made under a deadline, how the hardware's encoding support is probed and
 * cached, and how an encoder's byte stream is cut into units. The factory tests pass in a creation
 * function whose delay or error they control, so a timeout can be provoked at will; one test uses
 * the default creation instead. The capability tests do the same with probe functions and count
 * how often these run. In both groups a late answer must not reach the caller that gave up, yet a
 * later call still waits its turn and is answered. The unit tests work on short literal byte
 * arrays.
 */
#include <gtest/gtest.h>

#include <thread>

#include "VadoruvEze/EncoderCapabilities.h"
#include "VadoruvEze/EncoderFactory.h"
#include "VadoruvEze/NalUnits.h"
#include "VadoruvEze/SyntheticSource.h"
#include "VadoruvEze/tests/EncoderTestSupport.h"

namespace vadoruv_eze {
namespace {

using namespace std::chrono_literals;
using testing::ResultLog;

EncoderSettings smallSettings() {
    return EncoderSettings::standard(VideoCodecKind::h264, 64, 32, 60);
}

// A creation that takes `delay`, then makes an encoder over the fake session and
// submits one picture at once, so a result would reach the sink if let through.
EncoderFactory::Creation slowCreation(std::chrono::milliseconds delay) {
    // The sleep holds up the creation itself, so a delay longer than the caller's deadline makes
    // the outcome a timeout while the creation still runs to its end. The sink moves into the
    // encoder, which makes the log a witness of anything let through.
    return [delay](const EncoderSettings& settings, VideoEncoder::Sink sink)
               -> std::expected<std::shared_ptr<VideoEncoder>, FfmpegEncodeError> {
        std::this_thread::sleep_for(delay);
        auto encoder = VideoEncoder::make(settings, false, std::move(sink), HardwarePolicy::softwareOnly,
                                          testing::fakeOpener());
        if (encoder) {
            (*encoder)->encode(SyntheticSource::draw(settings.size, 1), 1, true);
        }
        return encoder;
    };
}

TEST(EncoderFactory, ALateEncoderNeverReachesTheCaller) {
    ResultLog log;
    // 20 ms of patience against a creation of 300 ms: the caller gives up long before the encoder
    // exists.
    const auto outcome = EncoderFactory::makeNow(smallSettings(), log.sink(), base::Duration::milliseconds(20),
                                                 slowCreation(300ms));
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().timedOut());
    EXPECT_EQ(outcome.error().describe(), "timedOut");
    // Another creation queues behind the slow one and still gets its answer; by then
    // the late encoder has been made, has encoded, and has been released.
    const auto next = EncoderFactory::makeNow(smallSettings(), nullptr, base::Duration::seconds(10),
                                              slowCreation(0ms));
    ASSERT_TRUE(next);
    // The second creation had no sink, so an entry here could only come from the late encoder,
    // which did submit a picture.
    EXPECT_TRUE(log.snapshot().empty());
}

TEST(EncoderFactory, AnEncoderInTimeIsHandedOverWithItsSink) {
    ResultLog log;
    // A deadline beyond the largest signed 64-bit span is used as that span.
    const auto outcome = EncoderFactory::makeNow(smallSettings(), log.sink(), base::Duration::max(),
                                                 slowCreation(0ms));
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->encoder);
    // The result need not be there when makeNow returns, so the log is waited on for the one
    // picture slowCreation submitted.
    const auto results = log.waitFor(1);
    ASSERT_EQ(results.size(), 1u);
    const EncodedFrame* frame = results[0].encodedFrame();
    ASSERT_NE(frame, nullptr);
    // The fake's Annex B came out in the wire's shape: delimiter gone, sets apart.
    EXPECT_TRUE(frame->isKeyframe);
    // Four bytes of big-endian length, here 2, replace the start code before the unit 0x65 0x88.
    // The parameter sets carry neither length nor start code.
    EXPECT_EQ(frame->data, (Bytes{0, 0, 0, 2, 0x65, 0x88}));
    EXPECT_EQ(frame->parameterSets, (std::vector<Bytes>{{0x67, 0x42}, {0x68, 0xCE}}));
}

TEST(EncoderFactory, ACreationErrorArrivesWithoutWaitingForTheDeadline) {
    const EncoderFactory::Creation failing = [](const EncoderSettings&, VideoEncoder::Sink)
        -> std::expected<std::shared_ptr<VideoEncoder>, FfmpegEncodeError> { return std::unexpected(FfmpegEncodeError{-38}); };
    const auto started = std::chrono::steady_clock::now();
    // The deadline of 600 s is far above the 60 s bound checked below, so a factory that sat out
    // its deadline would fail the test.
    const auto outcome = EncoderFactory::makeNow(smallSettings(), nullptr, base::Duration::seconds(600), failing);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), EncoderMakeError(FfmpegEncodeError{-38}));
    EXPECT_EQ(outcome.error().describe(), "create(-38)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// With no time allowed, either side may win the race. Both outcomes are accepted, but a success
// must carry an encoder and a failure must be the timeout; five rounds give the race several
// chances.
TEST(EncoderFactory, ZeroDeadlineGivesOneOutcomeEitherWay) {
    for (int round = 0; round < 5; ++round) {
        const auto outcome = EncoderFactory::makeNow(smallSettings(), nullptr, base::Duration::zero(),
                                                     slowCreation(0ms));
        if (outcome) {
            EXPECT_TRUE(outcome->encoder);
        } else {
            EXPECT_TRUE(outcome.error().timedOut());
        }
    }
}

// No creation is passed, so the factory's own one runs, with a deadline roomy enough for a real
// encoder to open.
TEST(EncoderFactory, DefaultCreationMakesTheRealEncoder) {
    const auto outcome = EncoderFactory::makeNow(smallSettings(), nullptr, base::Duration::seconds(30));
    ASSERT_TRUE(outcome) << outcome.error().describe();
    EXPECT_EQ(outcome->encoder->info().codec, VideoCodecKind::h264);
    // With every fallback: the first attempt is the low-latency one.
    EXPECT_TRUE(outcome->encoder->info().lowLatencyRateControl);
}

TEST(EncoderCapabilities, ALateProbeAnswersLaterCalls) {
    EncoderCapabilities capabilities;
    // A plain counter suffices for the final check: the second call returns only after the slow
    // probe has finished, and the last one is answered from the cache.
    int probes = 0;
    const auto slow = [&] {
        ++probes;
        std::this_thread::sleep_for(200ms);
        return std::optional<EncoderSupport>(EncoderSupport(true, true));
    };
    EXPECT_EQ(capabilities.supportNow(base::Duration::milliseconds(10), slow), EncoderSupport(false, false));
    // The next call waits its own turn behind the slow probe and finds its answer cached.
    EXPECT_EQ(capabilities.supportNow(base::Duration::seconds(10), slow), EncoderSupport(true, true));
    EXPECT_EQ(capabilities.cached(), EncoderSupport(true, true));
    // From the cache, without asking the probe again.
    EXPECT_EQ(capabilities.supportNow(base::Duration::zero(), slow), EncoderSupport(true, true));
    EXPECT_EQ(probes, 1);
}

TEST(EncoderCapabilities, AnUndecidedProbeIsAskedAgain) {
    EncoderCapabilities capabilities;
    int probes = 0;
    // An empty optional means the probe could not tell. The caller still gets a no, but nothing is
    // cached, so the next call runs its own probe and the count reaches 2.
    const auto undecided = [&] {
        ++probes;
        return std::optional<EncoderSupport>();
    };
    EXPECT_EQ(capabilities.supportNow(base::Duration::seconds(10), undecided), EncoderSupport(false, false));
    EXPECT_FALSE(capabilities.cached());
    const auto hevcOnly = [&] {
        ++probes;
        return std::optional<EncoderSupport>(EncoderSupport(true, false));
    };
    EXPECT_EQ(capabilities.supportNow(base::Duration::seconds(10), hevcOnly), EncoderSupport(true, false));
    EXPECT_EQ(probes, 2);
}

TEST(EncoderCapabilities, HardwareProbeWithoutARenderNodeIsADecidedNo) {
    // The expected no holds only on a machine without a render node, so elsewhere the whole test
    // is skipped, the pixel format checks included.
    if (!platform::video::probeVaapiEncoding().node.empty()) {
        GTEST_SKIP() << "this machine has a render node";
    }
    EXPECT_EQ(EncoderCapabilities::probeHardware(), EncoderSupport(false, false));
    // 4:4:4 maps to a 10-bit format, while monochrome shares the one of 4:2:0.
    EXPECT_EQ(EncoderCapabilities::pixelFormat(ChromaFormat::yuv444), platform::video::PixelFormat::yuv444p10);
    EXPECT_EQ(EncoderCapabilities::pixelFormat(ChromaFormat::yuv420), platform::video::PixelFormat::yuv420);
    EXPECT_EQ(EncoderCapabilities::pixelFormat(ChromaFormat::monochrome), platform::video::PixelFormat::yuv420);
}

TEST(NalUnits, SplitsOnBothStartCodes) {
    // The 0xAA before the first start code belongs to no unit. Of the four zeros after 0x68, the
    // extra one is dropped rather than added to that unit, while the single zero inside 0x65 0x00
    // 0x03 0x01 stays. The start code at the end opens nothing, which leaves three units.
    const Bytes annexB = {0xAA, 0, 0, 0, 1, 0x67, 0x01, 0, 0, 1, 0x68, 0, 0, 0, 0, 1, 0x65, 0x00, 0x03, 0x01, 0, 0, 1};
    const auto units = NalUnits::split(annexB);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x67, 0x01}));
    EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x68}));
    EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x65, 0x00, 0x03, 0x01}));
    EXPECT_TRUE(NalUnits::split(Bytes{0, 0, 1}).empty());
    // Back-to-back start codes hold no unit between them.
    EXPECT_EQ(NalUnits::split(Bytes{0, 0, 1, 0, 0, 1, 0x65}).size(), 1u);
    EXPECT_TRUE(NalUnits::split(Bytes{1, 2, 3}).empty());

    // The first header bytes give types 35, 32 and 19: the delimiter vanishes, the parameter set
    // is moved aside, and the IDR picture stays in the data behind its length of 3.
    const auto hevc = NalUnits::fromAnnexB(VideoCodecKind::hevc,
                                           Bytes{0, 0, 1, 0x46, 0x01, 0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01, 0xAF});
    EXPECT_TRUE(hevc.hasIdr);
    EXPECT_EQ(hevc.parameterSets, (std::vector<Bytes>{{0x40, 0x01}}));
    EXPECT_EQ(hevc.data, (Bytes{0, 0, 0, 3, 0x26, 0x01, 0xAF}));
    EXPECT_EQ(NalUnits::toAnnexB(hevc.parameterSets), (Bytes{0, 0, 0, 1, 0x40, 0x01}));
}

TEST(NalUnits, TypeClasses) {
    struct Row {
        VideoCodecKind codec;
        int type;
        bool parameterSet;
        bool delimiter;
        bool idr;
    };
    // The HEVC rows probe the edges of each range: 18 and 21 lie just outside the IDR types 19 and
    // 20, and 31 and 35 just outside the parameter sets 32 to 34.
    const std::vector<Row> rows = {
        {VideoCodecKind::h264, 5, false, false, true},   {VideoCodecKind::h264, 1, false, false, false},
        {VideoCodecKind::h264, 6, false, false, false},  {VideoCodecKind::h264, 7, true, false, false},
        {VideoCodecKind::h264, 8, true, false, false},   {VideoCodecKind::h264, 9, false, true, false},
        {VideoCodecKind::hevc, 1, false, false, false},  {VideoCodecKind::hevc, 19, false, false, true},
        {VideoCodecKind::hevc, 20, false, false, true},  {VideoCodecKind::hevc, 21, false, false, false},
        {VideoCodecKind::hevc, 31, false, false, false}, {VideoCodecKind::hevc, 32, true, false, false},
        {VideoCodecKind::hevc, 34, true, false, false},  {VideoCodecKind::hevc, 35, false, true, false},
        {VideoCodecKind::hevc, 18, false, false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(NalUnits::isParameterSet(row.codec, row.type), row.parameterSet) << row.type;
        EXPECT_EQ(NalUnits::isDelimiter(row.codec, row.type), row.delimiter) << row.type;
        EXPECT_EQ(NalUnits::isIdr(row.codec, row.type), row.idr) << row.type;
    }
    // HEVC keeps the type in the six bits above the lowest, so 0x40 shifted right by one is 32.
    // H.264 uses the low five bits, so 0x67 gives 7.
    EXPECT_EQ(NalUnits::type(VideoCodecKind::hevc, Bytes{0x40, 0x01}), 32);
    EXPECT_EQ(NalUnits::type(VideoCodecKind::h264, Bytes{0x67}), 7);
    // An empty unit has no header byte to read; a negative result cannot be mistaken for a real
    // type.
    EXPECT_LT(NalUnits::type(VideoCodecKind::h264, Bytes{}), 0);
}

}  // namespace
}  // namespace vadoruv_eze
