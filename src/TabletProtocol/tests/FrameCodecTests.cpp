/*
 * Tests how WireCodec turns frames into bytes and back, and in which order it refuses bad ones. A
 * frame has 40 fixed bytes followed by the payload; valid frames come from the shared fixtures,
 * and the error rows change or cut bytes at known offsets. Decoding checks the total size, the
 * header fields in turn, the announced payload length, the record and then the session rule.
 * Frame::make applies the sequence and session rules to frames built in memory, and the last test
 * covers the choice of lane.
 */
#include "TabletProtocol/WireCodec.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FrameFixtures.h"

namespace tablet_protocol {
namespace {

using namespace fixtures;
using Bytes = std::vector<std::uint8_t>;

// Works on its own copy, so one frame can serve many rows, and calls can be nested to change two
// bytes. at() throws on an offset past the end instead of writing outside the buffer.
Bytes withByte(Bytes bytes, std::size_t offset, std::uint8_t value) {
    bytes.at(offset) = value;
    return bytes;
}

// A 44-byte frame. The rows below rely on its offsets: 2 is the wire version, 3 the type, 4 the
// message version, 5 the flags, 6 and 7 the payload length, 8 to 23 the session, 24 to 31 the
// sequence, and the payload starts at 40.
Bytes pingBytes() {
    return encoded(frameOf(Message::ping(Ping{7}), 1));
}

TEST(FrameCodecTest, PingFrameMatchesTheGoldenBytes) {
    const Frame frame = Frame::make(kSession, 1, {0}, Message::ping(Ping{7})).value();
    // Numbers are stored low byte first, so the payload length 4 is written as 4, 0. The session
    // bytes keep the order in which the UUID is printed.
    const Bytes expected = {
        'M',  'V',  1,    0x03, 1,    0,    4,    0,  // header fields
        0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A,
        0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F,  // session
        1,    0,    0,    0,    0,    0,    0,    0,     // sequence
        0,    0,    0,    0,    0,    0,    0,    0,     // sentAt
        7,    0,    0,    0,                             // Ping.id
    };
    EXPECT_EQ(WireCodec::encodeFrame(frame), expected);
    EXPECT_EQ(WireCodec::decodeFrame(expected), frame);
}

TEST(FrameCodecTest, EveryMessageTypeRoundTrips) {
    // A set, because the fixtures hold some types twice, such as the hello answer and the pen
    // samples. Comparing its size with the number of message types makes the test fail when a new
    // type has no fixture.
    std::set<MessageType> covered;
    for (const Frame& frame : assortedFrames()) {
        covered.insert(frame.message().type());
        SCOPED_TRACE(frame.message().describe());
        const auto bytes = WireCodec::encodeFrame(frame);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().describe();
        const auto header = WireCodec::decodeHeader(*bytes);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->type, frame.message().type());
        EXPECT_EQ(header->messageVersion, 1);
        // The length worked out from the header has to match the encoded size: for a ping, 40 + 4
        // = 44.
        EXPECT_EQ(header->frameLength(), bytes->size());
        EXPECT_LE(header->payloadLength, maxPayloadBytes(header->type));
        EXPECT_EQ(WireCodec::decodeFrame(*bytes), frame);
    }
    EXPECT_EQ(covered.size(), allCases<MessageType>.size());
}

TEST(FrameCodecTest, LargestRecordsFillTheirFrames) {
    // The 1200 bytes are the whole frame, so the chunk record with its data has 1200 - 40 = 1160
    // bytes.
    EXPECT_EQ(encoded(frameOf(videoChunkMessage(VideoChunk::maxDataBytes))).size(), 1200u);
    EXPECT_EQ(encoded(frameOf(fullPenSamples())).size(), 40u + 737u);
}

TEST(FrameCodecTest, FramesObeyTheSequenceThenSessionRule) {
    struct Case {
        const char* what;
        std::optional<Uuid> session;
        std::uint64_t sequence;
        Message message;
        std::optional<WireError> error;
    };
    // A hello must not carry a session, a ping must, and a hello answer carries one exactly when
    // it is accepted. The ping with sequence 0 and no session breaks both rules and has to report
    // the sequence.
    const std::vector<Case> cases = {
        {"hello without session", std::nullopt, 1, helloMessage(), std::nullopt},
        {"hello with session", kSession, 1, helloMessage(), WireError::sessionRule(MessageType::hello)},
        {"ping without session", std::nullopt, 1, Message::ping(Ping{1}),
         WireError::sessionRule(MessageType::ping)},
        {"accepted ack with session", kSession, 1, helloAckMessage(HelloResult::accepted), std::nullopt},
        {"accepted ack without session", std::nullopt, 1, helloAckMessage(HelloResult::accepted),
         WireError::sessionRule(MessageType::helloAck)},
        {"refused ack without session", std::nullopt, 1, helloAckMessage(HelloResult::versionUnsupported),
         std::nullopt},
        {"refused ack with session", kSession, 1, helloAckMessage(HelloResult::controllerBusy),
         WireError::sessionRule(MessageType::helloAck)},
        {"sequence 0 wins over the session rule", std::nullopt, 0, Message::ping(Ping{1}),
         WireError::zeroSequence()},
        {"sequence 0 with session", kSession, 0, Message::ping(Ping{1}), WireError::zeroSequence()},
    };
    for (const Case& item : cases) {
        const auto frame = Frame::make(item.session, item.sequence, {3}, item.message);
        if (item.error) {
            EXPECT_EQ(frame, std::unexpected(*item.error)) << item.what;
        } else {
            ASSERT_TRUE(frame.has_value()) << item.what;
            EXPECT_EQ(frame->sessionID(), item.session);
            EXPECT_EQ(frame->message(), item.message);
        }
    }
}

TEST(FrameCodecTest, HeaderChecksStopAtTheFirstBrokenRule) {
    struct Case {
        const char* what;
        Bytes bytes;
        WireError error;
    };
    const Bytes ping = pingBytes();
    // The magic is judged once both bytes are there: M alone is truncated, M with W is wrong.
    // Seven bytes hold half of the length field, so that field is reported as truncated. Setting
    // the high length byte to 1 announces 4 + 256 = 260 bytes, over the ping limit of 4.
    const std::vector<Case> cases = {
        {"nothing", {}, WireError::truncated("magic")},
        {"one magic byte", {'M'}, WireError::truncated("magic")},
        {"two wrong bytes", {'M', 'W'}, WireError::badMagic()},
        {"swapped magic", withByte(withByte(ping, 0, 'V'), 1, 'M'), WireError::badMagic()},
        {"magic only", {'M', 'V'}, WireError::truncated("wireVersion")},
        {"wire version 2", withByte(ping, 2, 2), WireError::unsupportedWireVersion(2)},
        {"wire version 0", withByte(ping, 2, 0), WireError::unsupportedWireVersion(0)},
        {"type 0x06", withByte(ping, 3, 0x06), WireError::unknownMessageType(0x06)},
        {"type 0x62", withByte(ping, 3, 0x62), WireError::unknownMessageType(0x62)},
        {"message version 2", withByte(ping, 4, 2),
         WireError::unsupportedMessageVersion(MessageType::ping, 2)},
        {"flags 0x80", withByte(ping, 5, 0x80), WireError::reservedFlagsSet(0x80)},
        {"seven bytes", Bytes(ping.begin(), ping.begin() + 7), WireError::truncated("payloadLength")},
        {"ping announcing 5 bytes", withByte(ping, 6, 5),
         WireError::payloadTooLarge(MessageType::ping, 5, 4)},
        {"length high byte", withByte(ping, 7, 1), WireError::payloadTooLarge(MessageType::ping, 260, 4)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(WireCodec::decodeHeader(item.bytes), std::unexpected(item.error));
        // decodeFrame has to give the same error, so the header checks must come before the
        // comparison with the bytes present. Otherwise the ping announcing 5 bytes would be
        // reported as a length mismatch.
        EXPECT_EQ(WireCodec::decodeFrame(item.bytes), std::unexpected(item.error));
    }
    // The header needs only its first 8 bytes.
    EXPECT_EQ(WireCodec::decodeHeader(Bytes(ping.begin(), ping.begin() + 8)),
              (FrameHeader{MessageType::ping, 1, 4}));
}

TEST(FrameCodecTest, EveryTruncationIsRejected) {
    for (const Frame& frame : assortedFrames()) {
        SCOPED_TRACE(frame.message().describe());
        const Bytes bytes = encoded(frame);
        // Signed, because a cut within the 40 fixed bytes gives a negative payload length: 10
        // bytes of input are reported as 10 - 40 = -30.
        const auto declared = static_cast<std::int64_t>(bytes.size() - 40);
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            const auto decoded = WireCodec::decodeFrame(std::span(bytes).first(length));
            ASSERT_FALSE(decoded.has_value()) << length;
            // From 8 bytes on the header is complete and the announced length can be compared;
            // shorter input ends inside a header field.
            if (length >= 8) {
                EXPECT_EQ(decoded.error(),
                          WireError::payloadLengthMismatch(declared, static_cast<std::int64_t>(length) - 40))
                    << length;
            } else {
                EXPECT_TRUE(decoded.error().is<WireError::Truncated>()) << length;
            }
        }
    }
}

TEST(FrameCodecTest, FrameChecksFollowTheHeader) {
    struct Case {
        const char* what;
        Bytes bytes;
        WireError error;
    };
    // One byte over the limit of 4735, which is 40 plus the largest ExpressKeyLayout payload of
    // 4695. The bytes after the magic are zero, so the same buffer cut to 4735 bytes passes the
    // size check and then fails on wire version 0.
    Bytes tooLarge(4736, 0);
    tooLarge[0] = 'M';
    tooLarge[1] = 'V';

    Bytes extraByte = pingBytes();
    extraByte.push_back(0);

    // The length field says 2 and 2 payload bytes follow.
    Bytes shortPing = pingBytes();
    // Keeps the 40 fixed bytes and half of the 4-byte id. The announced length will match what is
    // there, so the shortage has to be noticed while the record is read.
    shortPing.resize(42);
    shortPing[6] = 2;

    // A hello record followed by two bytes it does not read.
    Bytes trailing = encoded(frameOf(helloMessage()));
    trailing.insert(trailing.end(), {0xAA, 0xBB});
    // Rewrites the low length byte alone, which holds as long as the hello payload with its two
    // extra bytes stays below 256.
    trailing[6] = static_cast<std::uint8_t>(trailing.size() - 40);

    Bytes zeroSessionGoodbye = encoded(frameOf(Message::goodbye(Goodbye{GoodbyeReason::userDisconnect})));
    // Bytes 8 to 23 are the session. All zero they read as absent, which a goodbye does not allow.
    std::fill(zeroSessionGoodbye.begin() + 8, zeroSessionGoodbye.begin() + 24, 0);

    // The size check comes before the magic, as the 0xFF row shows. Byte 40 is the goodbye reason;
    // with the session zeroed as well, the record error has to win. Byte 24 is the low byte of
    // sequence 1, so clearing it gives sequence 0. A single nonzero byte at 8 is enough to give
    // the hello a session.
    const std::vector<Case> cases = {
        {"4736 bytes", tooLarge, WireError::frameTooLarge(4736, 4735)},
        {"4736 bytes of anything", Bytes(4736, 0xFF), WireError::frameTooLarge(4736, 4735)},
        {"4735 bytes go on to the header", Bytes(tooLarge.begin(), tooLarge.end() - 1),
         WireError::unsupportedWireVersion(0)},
        {"one byte too many", extraByte, WireError::payloadLengthMismatch(4, 5)},
        {"length 2 inside the record", shortPing, WireError::truncated("id")},
        {"trailing bytes", trailing, WireError::trailingBytes(MessageType::hello, 2)},
        {"zero session after a valid payload", zeroSessionGoodbye,
         WireError::sessionRule(MessageType::goodbye)},
        {"record error before the session rule", withByte(zeroSessionGoodbye, 40, 0),
         WireError::unknownEnumValue("reason", 0)},
        {"sequence 0", withByte(pingBytes(), 24, 0), WireError::zeroSequence()},
        {"hello carrying a session", withByte(encoded(frameOf(helloMessage())), 8, 1),
         WireError::sessionRule(MessageType::hello)},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(WireCodec::decodeFrame(item.bytes), std::unexpected(item.error)) << item.what;
    }
}

TEST(FrameCodecTest, AnAllZeroSessionEncodesButReadsAsAbsent) {
    // Frame::make asks whether a session is present, and a default Uuid in the optional counts as
    // present. On the wire zero bytes mean no session, so this frame can be encoded but is refused
    // when read back.
    const Frame frame = Frame::make(Uuid(), 3, {1}, Message::ping(Ping{2})).value();
    const auto bytes = WireCodec::encodeFrame(frame);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(WireCodec::decodeFrame(*bytes), std::unexpected(WireError::sessionRule(MessageType::ping)));
}

TEST(FrameCodecTest, PenSamplesWithATransitionTakeTheReliableLane) {
    struct Case {
        std::vector<PencilPhase> phases;
        Lane lane;
    };
    using enum PencilPhase;
    // A single began, ended or cancelled phase moves the whole batch to the transition lane,
    // wherever it stands among the samples. Hover and contact moves alone stay on the stream lane.
    const std::vector<Case> cases = {
        {{contactMoved}, Lane::inputStream},
        {{hover, hover}, Lane::inputStream},
        {{hover, contactBegan}, Lane::inputTransition},
        {{hover, contactMoved, contactEnded}, Lane::inputTransition},
        {{cancelled}, Lane::inputTransition},
    };
    for (const Case& item : cases) {
        const Message message = penSamples(item.phases);
        EXPECT_EQ(message.lane(), item.lane) << item.phases.size();
        EXPECT_EQ(frameOf(message).lane(), item.lane);
    }
    for (const Message& message : assortedMessages()) {
        // Pen samples are left out because their lane depends on their phases; for the other types
        // the lane has to follow from the type alone.
        if (message.type() != MessageType::penSamples) {
            EXPECT_EQ(message.lane(), lane(message.type())) << message.describe();
        }
    }
}

}  // namespace
}  // namespace tablet_protocol
