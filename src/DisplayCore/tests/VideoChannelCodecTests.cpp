/*
 * Pins the wire format of the video channel byte by byte, together with the rules that reject bad
 * input. A table of golden frames, one for each message kind, drives two tests: one encodes and
 * decodes the frames, the other cuts them inside their listed fields and expects the error to name
 * the field. Further tests give damaged headers, payloads and whole frames to the decoder, and bad
 * values to the constructors, and compare the exact errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/tests/VideoTestBytes.h"

namespace display_core {
namespace {

using testing::hex;
using testing::proofOf;
namespace codec = VideoChannelCodec;
using tablet_protocol::LatencySummary;

// The frame, its message and the field names of its payload byte by byte.
struct Golden {
    std::string name;
    VideoMessage message;
    Bytes frame;
    // The entries must stand in payload order without gaps, because a test adds up the widths to
    // find where each field starts. Slice data is not listed, since a cut there is not a truncated
    // field.
    std::vector<std::pair<std::size_t, std::string>> fields;  // width, name
};

// The two parameter sets have unequal lengths, 2 bytes and 1 byte, which shows that each carries
// its own length prefix.
StreamFormat goldenFormat() {
    return *StreamFormat::make(VideoCodecKind::hevc, 1920, 1080, 60, {Bytes{0x40, 0x01}, Bytes{0x42}});
}

// The numbers all differ, so two swapped fields would change the bytes. Only the transport stage
// is measured; the other five must still be written, as zeros.
ReceiverReport goldenReport() {
    ReceiverReport report;
    report.windowNanos = 1'000'000'000;
    report.framesPresented = 60;
    report.framesIncomplete = 1;
    report.framesDiscardedAwaitingKeyframe = 2;
    report.framesSkippedByPresenter = 3;
    report.decodeErrors = 4;
    report.keyframesReceived = 5;
    report.keyframeRequests = 6;
    report.framesUnmeasured = 7;
    report.offsetUncertainty = 8;
    report.stages.emplace(FrameStage::transport, *LatencySummary::make(9, 10, 11, 12));
    return report;
}

std::vector<Golden> goldens() {
    std::vector<std::pair<std::size_t, std::string>> reportFields{
        {8, "windowNanos"},      {4, "framesPresented"},  {4, "framesIncomplete"},  {4, "framesDiscarded"},
        {4, "framesSkipped"},    {4, "decodeErrors"},     {4, "keyframesReceived"}, {4, "keyframeRequests"},
        {4, "framesUnmeasured"}, {8, "offsetUncertainty"}};
    // Six stages of 28 bytes follow 48 bytes of counters: 48 + 6 * 28 = 216, the 0xd8 in the
    // golden header. A stage carries no tag, so its position alone tells which one it is.
    for (int i = 0; i < 6; ++i) {
        reportFields.insert(reportFields.end(), {{4, "count"}, {8, "p50"}, {8, "p95"}, {8, "max"}});
    }
    // A header is the magic 5156, version 02, the kind and a 4-byte payload length. Numbers are
    // little-endian, so the width 1920, or 0x0780, appears as 8007. The sealed entry lists 24
    // bytes as one field, because any shorter tail is refused as a whole.
    return {
        {"hello",
         VideoHello(VideoPeer::iPad, 2, 3, proofOf(0), VideoDecodeCapabilities::hevc444),
         hex("5156 02 01 14000000  01 02 03 01  000102030405060708090a0b0c0d0e0f"),
         {{1, "role"}, {1, "minVersion"}, {1, "maxVersion"}, {1, "capabilities"}, {16, "proof"}}},
        {"streamFormat",
         goldenFormat(),
         hex("5156 02 02 0f000000  02 3c 8007 3804 02 00  0200 4001  0100 42"),
         {{1, "codec"},
          {1, "fps"},
          {2, "width"},
          {2, "height"},
          {1, "parameterSetCount"},
          {1, "reserved"},
          {2, "parameterSetLength"},
          {2, "parameterSet"},
          {2, "parameterSetLength"},
          {1, "parameterSet"}}},
        {"videoSlice",
         testing::slice(0x01020304, true, 1, 2, 5, {0xaa, 0xbb}, 0x10),
         hex("5156 02 03 32000000  04030201 01 00 0100 0200 0000 05000000"
             "1000000000000000 1100000000000000 1200000000000000 1300000000000000 aabb"),
         {{4, "frameID"},
          {1, "flags"},
          {1, "reserved"},
          {2, "sliceIndex"},
          {2, "sliceCount"},
          {2, "reserved"},
          {4, "frameBytes"},
          {8, "captureTime"},
          {8, "encodeStart"},
          {8, "encodeEnd"},
          {8, "sendTime"}}},
        {"ping",
         ClockPing{0x01020304, 0x1122334455667788},
         hex("5156 02 04 0c000000  04030201 8877665544332211"),
         {{4, "id"}, {8, "sentAt"}}},
        {"pong",
         ClockPong{7, 1, 2, 3},
         hex("5156 02 05 1c000000  07000000 0100000000000000 0200000000000000 0300000000000000"),
         {{4, "id"}, {8, "pingSentAt"}, {8, "pingReceivedAt"}, {8, "pongSentAt"}}},
        {"keyframeRequest",
         KeyframeRequest{KeyframeRequest::Reason::frameLost, 0x0a0b0c0d},
         hex("5156 02 06 05000000  02 0d0c0b0a"),
         {{1, "reason"}, {4, "lastGoodFrameID"}}},
        {"receiverReport", goldenReport(),
         hex("5156 02 07 d8000000  00ca9a3b00000000 3c000000 01000000 02000000 03000000 04000000 05000000"
             "06000000 07000000 0800000000000000"
             "00000000 0000000000000000 0000000000000000 0000000000000000"
             "00000000 0000000000000000 0000000000000000 0000000000000000"
             "09000000 0a00000000000000 0b00000000000000 0c00000000000000"
             "00000000 0000000000000000 0000000000000000 0000000000000000"
             "00000000 0000000000000000 0000000000000000 0000000000000000"
             "00000000 0000000000000000 0000000000000000 0000000000000000"),
         reportFields},
        {"sealed",
         SealedMessage{5, Bytes(8, 0xcc), Bytes(16, 0xdd)},
         hex("5156 02 08 20000000  0500000000000000 cccccccccccccccc dddddddddddddddddddddddddddddddd"),
         {{8, "counter"}, {24, "sealed"}}},
    };
}

TEST(VideoChannelCodec, GoldenBytesOfEveryKindEncodeAndDecode) {
    for (const Golden& golden : goldens()) {
        SCOPED_TRACE(golden.name);
        EXPECT_EQ(codec::encode(golden.message), golden.frame);
        const auto header = codec::header(golden.frame);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->kind, golden.message.kind());
        EXPECT_EQ(header->length, golden.frame.size() - 8);
        EXPECT_EQ(codec::payload(header->kind, golden.frame, 8), golden.message);
    }
}

TEST(VideoChannelCodec, EveryTruncationNamesTheMissingField) {
    for (const Golden& golden : goldens()) {
        SCOPED_TRACE(golden.name);
        std::size_t fieldStart = 0;
        for (const auto& [width, name] : golden.fields) {
            // A cut at a field's first byte or inside it must name that field. In pong, a cut at 3
            // still reports id, and a cut at 4 reports pingSentAt.
            for (std::size_t cut = fieldStart; cut < fieldStart + width; ++cut) {
                // The copied header still declares the full length, but payload does not go by it:
                // kind and offset are passed in, and the bytes that are really there decide the
                // error.
                const Bytes shortFrame(golden.frame.begin(),
                                       golden.frame.begin() + static_cast<long>(8 + cut));
                EXPECT_EQ(codec::payload(golden.message.kind(), shortFrame, 8),
                          std::unexpected(VideoChannelError::truncated(name)))
                    << "cut at " << cut;
            }
            fieldStart += width;
        }
    }
    for (std::size_t cut = 0; cut < 8; ++cut) {
        // A run of 0x51 would also fail the magic check at its second byte, so this shows that the
        // size is checked first.
        EXPECT_EQ(codec::header(Bytes(cut, 0x51)), std::unexpected(VideoChannelError::truncated("header")));
    }
}

TEST(VideoChannelCodec, HeaderChecksInOrder) {
    const Bytes ping = codec::encode(ClockPing{1, 2});
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes copy = ping;
        copy[at] = value;
        return codec::header(copy);
    };
    EXPECT_EQ(with(0, 'X'), std::unexpected(VideoChannelError::badMagic()));
    EXPECT_EQ(with(2, 3), std::unexpected(VideoChannelError::unsupportedVersion(3)));
    EXPECT_EQ(with(3, 0), std::unexpected(VideoChannelError::unknownKind(0)));
    EXPECT_EQ(with(3, 9), std::unexpected(VideoChannelError::unknownKind(9)));
    // The length is judged from the header alone, with no payload present. 0x15 is 21, one more
    // than a hello can hold. 0x8031 is 32817, one more than the 48 fixed bytes and 32768 data
    // bytes of a slice.
    EXPECT_EQ(codec::header(hex("5156 02 01 15000000")),
              std::unexpected(VideoChannelError::payloadTooLarge(VideoMessageKind::hello, 21, 20)));
    EXPECT_EQ(codec::header(hex("5156 02 03 31800000")), std::unexpected(VideoChannelError::payloadTooLarge(
                                                             VideoMessageKind::videoSlice, 32817, 32816)));
    // The limit is 8 bytes of counter, 16 closing bytes and 32824 of ciphertext, which is exactly
    // a whole frame of the largest slice, 8 + 32816. A change to the slice limit therefore affects
    // this one too.
    EXPECT_EQ(codec::maxPayloadBytes(VideoMessageKind::sealed), 32848u);
    EXPECT_EQ(codec::maxFrameBytes, codec::maxPayloadBytes(VideoMessageKind::sealed) + 8);
}

VideoResult<VideoMessage> decodePayload(VideoMessageKind kind, std::string_view payloadHex) {
    const Bytes bytes = hex(payloadHex);
    return codec::payload(kind, bytes, 0);
}

TEST(VideoChannelCodec, PayloadRulesGiveTheirTexts) {
    struct Case {
        VideoMessageKind kind;
        std::string payload;
        VideoChannelError error;
    };
    const std::string proof(32, '0');
    const std::string sliceTail = "0000000000000000 0000000000000000 0000000000000000 0000000000000000";
    // Many payloads end right after the bad byte, which shows that a field is checked as soon as
    // it is read: 03 as a hello role is refused as a role, not as truncated. Sizes are checked
    // before the bytes they announce, so 0104, which is 1025, fails although no parameter set
    // follows. The last case has 8 counter bytes and 23 more, one short of the 24 that sealed
    // needs.
    const std::vector<Case> cases{
        {VideoMessageKind::hello, "03", VideoChannelError::invalid("hello role")},
        {VideoMessageKind::hello, "00", VideoChannelError::invalid("hello role")},
        {VideoMessageKind::hello, "02 02 02 01" + proof, VideoChannelError::invalid("hello")},
        {VideoMessageKind::hello, "02 03 02 00" + proof, VideoChannelError::invalid("hello")},
        {VideoMessageKind::streamFormat, "03", VideoChannelError::invalid("codec")},
        {VideoMessageKind::streamFormat, "01 1e 0100 0100 01 01", VideoChannelError::invalid("reserved")},
        {VideoMessageKind::streamFormat, "01 1e 0100 0100 05 00",
         VideoChannelError::invalid("parameter set count 5")},
        {VideoMessageKind::streamFormat, "01 1e 0100 0100 00 00",
         VideoChannelError::invalid("parameter set count 0")},
        {VideoMessageKind::streamFormat, "01 1e 0100 0100 01 00 0000",
         VideoChannelError::invalid("parameter set size")},
        {VideoMessageKind::streamFormat, "01 1e 0100 0100 01 00 0104",
         VideoChannelError::invalid("parameter set size")},
        {VideoMessageKind::streamFormat, "01 1e 0000 0100 01 00 0100 67",
         VideoChannelError::invalid("stream format")},
        {VideoMessageKind::streamFormat, "01 1e 0100 0000 01 00 0100 67",
         VideoChannelError::invalid("stream format")},
        {VideoMessageKind::videoSlice, "00000000 02 00", VideoChannelError::invalid("slice flags")},
        {VideoMessageKind::videoSlice, "00000000 01 01", VideoChannelError::invalid("slice flags")},
        {VideoMessageKind::videoSlice, "00000000 01 00 0000 0100 0100",
         VideoChannelError::invalid("reserved")},
        {VideoMessageKind::videoSlice, "00000000 01 00 0400 0400 0000 01000000" + sliceTail + "aa",
         VideoChannelError::invalid("slice index 4/4")},
        {VideoMessageKind::videoSlice, "00000000 01 00 0000 0100 0000 01000000" + sliceTail,
         VideoChannelError::invalid("slice data 0 bytes")},
        {VideoMessageKind::videoSlice, "00000000 01 00 0000 0100 0000 01000000" + sliceTail + "aabb",
         VideoChannelError::invalid("frame size 1")},
        {VideoMessageKind::keyframeRequest, "04", VideoChannelError::invalid("reason")},
        {VideoMessageKind::keyframeRequest, "00", VideoChannelError::invalid("reason")},
        {VideoMessageKind::ping, "01000000 0200000000000000 ff", VideoChannelError::trailingBytes(1)},
        {VideoMessageKind::sealed, "0000000000000000" + std::string(46, '0'),
         VideoChannelError::truncated("sealed")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodePayload(c.kind, c.payload), std::unexpected(c.error)) << c.payload;
    }

    // A stage with count 0 but a non-zero percentile, then a report of empty stages.
    Bytes report = codec::encode(ReceiverReport{});
    // Stages that are all zero decode as absent ones, so an empty report survives the round trip.
    EXPECT_EQ(codec::payload(VideoMessageKind::receiverReport, report, 8), VideoMessage(ReceiverReport{}));
    // The header takes 8 bytes, the counters 48 and the stage's own count 4, so byte 60 is the
    // lowest byte of the first stage's p50.
    report[8 + 48 + 4] = 5;
    EXPECT_EQ(codec::payload(VideoMessageKind::receiverReport, report, 8),
              std::unexpected(VideoChannelError::invalid("summary")));

    const auto sealed = decodePayload(VideoMessageKind::sealed, std::string(64, '1'));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->as<SealedMessage>()->ciphertext.size(), 8u);
}

TEST(VideoChannelCodec, ConstructorsValidateInOrder) {
    // Width 0 comes together with an empty list of sets, and the dimension is what gets reported.
    // The decoder words the same fault as stream format, so the two texts differ on purpose of the
    // tests' expectations.
    EXPECT_EQ(StreamFormat::make(VideoCodecKind::h264, 0, 1, 30, {}),
              std::unexpected(VideoChannelError::invalid("zero dimension")));
    EXPECT_EQ(StreamFormat::make(VideoCodecKind::h264, 1, 1, 30, std::vector<Bytes>(5, Bytes{1})),
              std::unexpected(VideoChannelError::invalid("parameter set count 5")));
    EXPECT_EQ(StreamFormat::make(VideoCodecKind::h264, 1, 1, 30, {Bytes(1025, 1)}),
              std::unexpected(VideoChannelError::invalid("parameter set size")));
    auto fields = [](std::uint16_t index, std::uint16_t count, std::uint32_t frameBytes,
                     std::size_t dataBytes) {
        return VideoSlice::Fields{
            .sliceIndex = index, .sliceCount = count, .frameBytes = frameBytes, .data = Bytes(dataBytes, 1)};
    };
    EXPECT_EQ(VideoSlice::make(fields(0, 0, 1, 1)),
              std::unexpected(VideoChannelError::invalid("slice index 0/0")));
    EXPECT_EQ(VideoSlice::make(fields(0, 129, 1, 1)),
              std::unexpected(VideoChannelError::invalid("slice index 0/129")));
    EXPECT_EQ(VideoSlice::make(fields(0, 1, 40000, 32769)),
              std::unexpected(VideoChannelError::invalid("slice data 32769 bytes")));
    // A frame cannot be smaller than the slice data it contains, so 100 frame bytes with 200 data
    // bytes fail.
    EXPECT_EQ(VideoSlice::make(fields(0, 1, 100, 200)),
              std::unexpected(VideoChannelError::invalid("frame size 100")));
    EXPECT_EQ(VideoSlice::make(fields(0, 1, 4194305, 1)),
              std::unexpected(VideoChannelError::invalid("frame size 4194305")));
    // Each value sits on its limit: 128 slices of 32768 bytes make 4194304 bytes, the largest
    // frame.
    EXPECT_TRUE(VideoSlice::make(fields(127, 128, 4194304, 32768)));
}

TEST(VideoChannelCodec, HelloVersionsAndCapabilities) {
    // The constructor quietly drops capabilities when maxVersion is 2, whereas the decoder refuses
    // such a hello as invalid.
    const VideoHello oldMac(VideoPeer::mac, 2, 2, proofOf(1), VideoDecodeCapabilities::hevc444);
    EXPECT_TRUE(oldMac.capabilities().isEmpty());
    const VideoHello mac = VideoHello::macHello(proofOf(1));
    EXPECT_EQ(mac.minVersion(), 2);
    EXPECT_EQ(mac.maxVersion(), 3);
    EXPECT_TRUE(mac.capabilities().isEmpty());
    // The flag asks for 4:4:4, but the reply carries it only if the Mac's hello reaches version 3.
    // The same flag answered to the old Mac gives maxVersion 2 and no 4:4:4.
    const VideoHello reply = VideoHello::iPadHello(mac, proofOf(2), true);
    EXPECT_EQ(reply.maxVersion(), 3);
    EXPECT_TRUE(reply.decodes444());
    const VideoHello oldReply = VideoHello::iPadHello(oldMac, proofOf(2), true);
    EXPECT_EQ(oldReply.maxVersion(), 2);
    EXPECT_FALSE(oldReply.decodes444());
    EXPECT_TRUE(VideoHello(VideoPeer::mac, 1, 2, {}, {}).supportsCurrentVersion());
    EXPECT_FALSE(VideoHello(VideoPeer::mac, 3, 4, {}, {}).supportsCurrentVersion());

    // maxVersion 3 with capability byte 1 decodes with decodes444.
    const auto decoded = decodePayload(VideoMessageKind::hello, "01 02 03 01" + std::string(32, '0'));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->as<VideoHello>()->decodes444());
}

TEST(VideoChannelCodec, WholeFrameRules) {
    // Hello and sealed decode well through payload, yet decodeFrame refuses both by their kind.
    EXPECT_EQ(codec::decodeFrame(codec::encode(VideoHello::macHello({})), VideoPeer::iPad),
              std::unexpected(VideoChannelError::invalid("nested hello")));
    EXPECT_EQ(codec::decodeFrame(codec::encode(SealedMessage{0, Bytes(8), Bytes(16)}), VideoPeer::iPad),
              std::unexpected(VideoChannelError::invalid("nested sealed")));
    // Despite its name, kind is the receiving peer here: an iPad may not receive a ping, nor a Mac
    // a pong.
    for (const auto& [kind, message] : {std::pair{VideoPeer::iPad, VideoMessage(ClockPing{})},
                                        std::pair{VideoPeer::mac, VideoMessage(ClockPong{})}}) {
        EXPECT_EQ(codec::decodeFrame(codec::encode(message), kind),
                  std::unexpected(VideoChannelError::wrongSender(message.kind())));
    }
    // The header declares 4 payload bytes but 12 are there, so 8 are left over. The next case
    // declares 12 and has 1, which gives 1 - 12 = -11: the count is signed, and decodeFrame
    // reports a missing tail this way and not as truncated.
    Bytes ping = hex("5156 02 04 04000000");
    ping.resize(20);
    EXPECT_EQ(codec::decodeFrame(ping, VideoPeer::mac), std::unexpected(VideoChannelError::trailingBytes(8)));
    const Bytes shortPing = hex("5156 02 04 0c000000 00");
    EXPECT_EQ(codec::decodeFrame(shortPing, VideoPeer::mac),
              std::unexpected(VideoChannelError::trailingBytes(-11)));
    EXPECT_EQ(codec::decodeFrame(codec::encode(ClockPing{3, 4}), VideoPeer::mac),
              VideoMessage(ClockPing{3, 4}));
}

TEST(VideoChannelCodec, ErrorTextsUseTheCaseForm) {
    // A text is the case name with its values: strings are quoted, kinds appear by name, and
    // labels are added where there are several values.
    EXPECT_EQ(VideoChannelError::badMagic().describe(), "badMagic");
    EXPECT_EQ(VideoChannelError::unknownKind(9).describe(), "unknownKind(9)");
    EXPECT_EQ(VideoChannelError::payloadTooLarge(VideoMessageKind::videoSlice, 32817, 32816).describe(),
              "payloadTooLarge(kind: videoSlice, declared: 32817, limit: 32816)");
    EXPECT_EQ(VideoChannelError::truncated("id").describe(), "truncated(\"id\")");
    EXPECT_EQ(VideoChannelError::wrongSender(VideoMessageKind::pong).describe(), "wrongSender(pong)");
    EXPECT_EQ(VideoChannelError::trailingBytes(-3).describe(), "trailingBytes(-3)");
}

TEST(VideoChannelCodec, StageVocabulary) {
    EXPECT_EQ(label(FrameStage::captureToEncoded), "capture→encoded");
    EXPECT_EQ(label(FrameStage::captureToGlass), "capture→glass");
    EXPECT_TRUE(crossesClocks(FrameStage::transport));
    EXPECT_FALSE(crossesClocks(FrameStage::decode));
    ReceiverReport report;
    // A window of 0 nanoseconds gives a rate of 0 instead of a division by zero.
    EXPECT_EQ(report.presentedFramesPerSecond(), 0);
    report.framesPresented = 30;
    // 30 frames in half a second make 60 per second.
    report.windowNanos = 500'000'000;
    EXPECT_DOUBLE_EQ(report.presentedFramesPerSecond(), 60);
}

}  // namespace
}  // namespace display_core
