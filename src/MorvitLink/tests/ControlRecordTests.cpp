/*
 * Pins down the byte format of control records and the rules for accepting them, from single
 * records up to a stream cut at arbitrary places. A shared list with samples of the record kinds
 * is encoded and decoded, and later joined into one stream for the deframer, so a new kind added
 * there is covered by both. Tables of malformed bytes and of invalid records fix which error is
 * reported and, where two fields are wrong, which is checked first. The small byte builders bypass
 * the encoder, because it would refuse to produce most of those inputs.
 */
#include "MorvitLink/ControlDeframer.h"
#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/tests/LinkTestBytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvit_link {
namespace {

using namespace testing_bytes;
using R = ControlRecord;

// Four bytes: type, reserved, then the length with its low byte first, so 257 becomes 01 01 and
// 256 becomes 00 01. Nothing is validated, which lets tests build headers with bad types or
// lengths.
Bytes header(std::uint8_t type, std::uint16_t length, std::uint8_t reserved = 0) {
    return {type, reserved, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
}

// Puts a matching length in front of the payload, so decoding gets past the length checks and
// reaches the fields. The payload must fit in 16 bits.
Bytes record(std::uint8_t type, const Bytes& payload) {
    return join({header(type, static_cast<std::uint16_t>(payload.size())), payload});
}

// A name as it stands on the wire: one length byte, then that many copies of the character.
Bytes nameBytes(std::uint8_t length, char c = 'n') {
    return join({{length}, Bytes(length, std::uint8_t(c))});
}

// One of every kind, with the edge values of their fields.
std::vector<ControlRecord> everyKind() {
    // The samples sit on the limits: 56 is the smallest datagram size in an accepted helloAck,
    // commands have 1 and 256 bytes, and a name may have 64. An accepted result with an all-zero
    // confirmation is valid and must survive the trip as well.
    Bytes confirmation = repeated(0xC5, 32);
    return {
        R::hello({{1, 7}, 1200}),
        R::helloAck({R::HelloResult::accepted, 3, {1, 7}, 56}),
        R::helloAck({R::HelloResult::controllerBusy, std::nullopt, {1, 7}, 0}),
        R::ping(0xDEADBEEF, 0x0102030405060708),
        R::pong(7, UINT64_MAX),
        R::goodbye(R::GoodbyeReason::shutdown),
        R::command({0x01}),
        R::command(repeated(0xAB, 256)),
        R::pairRequest({{2, 7}, PairingMethod::qr, repeated(0x11, 32)}),
        R::pairChallenge(7, repeated(0x22, 32)),
        R::pairProof(repeated(0x33, 32)),
        R::pairResult(PairResult::accepted(confirmation)),
        R::pairResult(PairResult::accepted(repeated(0, 32))),
        R::pairResult(PairResult::wrongCode(3)),
        R::pairResult(PairResult::lockedOut(255)),
        R::pairResult(PairResult::noOffer()),
        R::pairResult(PairResult::bookFull()),
        R::pairResult(PairResult::versionUnsupported()),
        R::pairResult(PairResult::storageFailed()),
        R::penTransition(repeated(0x44, 56)),
        R::allowRequest(AllowRequest::make({7, 7}, repeated(0x55, 32), "Anna's iPad")),
        R::allowRequest(AllowRequest::make({7, 9}, repeated(0x55, 32), std::string(64, 'x'))),
        R::allowChallenge(7, repeated(0x66, 32)),
        R::allowReveal(repeated(0x77, 32)),
        R::allowResult(AllowResult::accepted(confirmation)),
        R::allowResult(AllowResult::coolingDown(30)),
        R::allowResult(AllowResult::declined()),
        R::allowResult(AllowResult::busy()),
        R::allowResult(AllowResult::notListening()),
        R::allowResult(AllowResult::expired()),
        R::allowResult(AllowResult::bookFull()),
        R::allowResult(AllowResult::versionUnsupported()),
        R::allowResult(AllowResult::storageFailed()),
    };
}

TEST(ControlRecord, EveryKindRoundTripsWithItsFixedLength) {
    for (const auto& original : everyKind()) {
        const auto bytes = original.encode();
        ASSERT_TRUE(bytes) << original.describe() << ": " << bytes.error().describe();
        EXPECT_EQ((*bytes)[0], std::to_underlying(original.typeID()));
        // Command and allowRequest vary in size and have no fixed length, so this check skips
        // them.
        if (const auto fixed = R::fixedPayloadLength(original.typeID())) {
            EXPECT_EQ(bytes->size(), R::headerSize + *fixed) << original.describe();
        }
        const auto decoded = R::decode(*bytes);
        ASSERT_TRUE(decoded) << original.describe() << ": " << decoded.error().describe();
        // Compares whole records, so a field lost or swapped by either direction shows up.
        EXPECT_EQ(*decoded, original);
    }
}

// A round trip would still pass if encoder and decoder shared the same mistake; comparing with
// literal bytes catches that.
TEST(ControlRecord, GoldenBytes) {
    // Length 12 is a 4-byte id plus an 8-byte time. Both are little-endian, so the chosen values
    // come out as 01 to 0c in order.
    EXPECT_EQ(*R::ping(0x04030201, 0x0C0B0A0908070605).encode(), hex("03000c000102030405060708090a0b0c"));
    // After the header come result 0, chosen version 3, versions 1 and 7, and 1200 = 0x04B0 as b0
    // 04.
    EXPECT_EQ(*R::helloAck({R::HelloResult::accepted, 3, {1, 7}, 1200}).encode(),
              hex("0200060000030107b004"));
    EXPECT_EQ(*R::goodbye(R::GoodbyeReason::replaced).encode(), hex("0500010004"));
    // A result payload has 34 bytes (0x22) whatever the outcome: result, detail and a 32-byte
    // confirmation, which is filled with zeros unless the result is accepted.
    EXPECT_EQ(*R::pairResult(PairResult::lockedOut(9)).encode(),
              join({hex("090022000309"), repeated(0, 32)}));
    // The detail byte carries the wait: 0x1e is 30 seconds.
    EXPECT_EQ(*R::allowResult(AllowResult::coolingDown(30)).encode(),
              join({hex("0d002200041e"), repeated(0, 32)}));
}

// Adding or removing a record kind must change both counts here.
TEST(ControlRecord, TypeIDsCoverExactlyTheRecordKinds) {
    int named = 0;
    // Tries each possible byte, so a value that gained a name by accident changes the count.
    for (int raw = 0; raw < 256; ++raw) {
        named += base::fromRaw<R::TypeID>(static_cast<std::uint8_t>(raw)).has_value();
    }
    EXPECT_EQ(named, 15);
    // Values just outside the named ranges, including the gap at 14 and 15 between allowResult
    // (13) and command (16).
    for (const int raw : {0, 14, 15, 18, 255}) {
        EXPECT_FALSE(base::fromRaw<R::TypeID>(static_cast<std::uint8_t>(raw)));
    }
    int fixed = 0;
    for (const auto type : base::allCases<R::TypeID>) {
        fixed += R::fixedPayloadLength(type).has_value();
    }
    // Of the 15 kinds, command and allowRequest are the two without a fixed length.
    EXPECT_EQ(fixed, 13);
}

// The order is enough bytes for a header, known type, reserved byte zero, then length. The error
// depends on that order whenever several things are wrong.
TEST(ControlRecord, HeaderChecksInOrder) {
    struct Case {
        Bytes bytes;
        LinkWireError error;
    };
    // For variable kinds, too short reports the minimum as wrongLength and too long reports the
    // maximum as payloadTooLarge. An allowRequest has 2 version bytes, a 32-byte commitment, a
    // length byte and a name of 1 to 64 bytes, hence 36 to 99.
    const Case cases[] = {
        {hex("030000"), LinkWireError::truncated()},
        {header(14, 4, 1), LinkWireError::unknownType(14)},  // type before reserved
        {header(0, 0), LinkWireError::unknownType(0)},
        {header(18, 0), LinkWireError::unknownType(18)},
        {header(1, 5, 1), LinkWireError::reservedBitsSet()},  // reserved before length
        {header(1, 5), LinkWireError::wrongLength(4, 5)},
        {header(17, 55), LinkWireError::wrongLength(56, 55)},
        {header(16, 0), LinkWireError::wrongLength(1, 0)},
        {header(16, 257), LinkWireError::payloadTooLarge(257, 256)},
        {header(10, 35), LinkWireError::wrongLength(36, 35)},
        {header(10, 100), LinkWireError::payloadTooLarge(100, 99)},
    };
    // No payload follows these headers, yet decode() must report the header's own error and not
    // the missing bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(R::readHeader(c.bytes).error(), c.error) << c.error.describe();
        EXPECT_EQ(R::decode(c.bytes).error(), c.error) << c.error.describe();
    }
    // The upper limits themselves are accepted, and readHeader() does not need the payload to be
    // present.
    EXPECT_EQ(*R::readHeader(header(16, 256)), (R::Header{R::TypeID::command, 256}));
    EXPECT_EQ(*R::readHeader(header(10, 99)), (R::Header{R::TypeID::allowRequest, 99}));
}

TEST(ControlRecord, DecodeRefusesMalformedPayloads) {
    const Bytes zeros32 = repeated(0, 32);
    // Only the last byte is set, so a check for zeros that stops early would miss it.
    const Bytes nonzero32 = join({repeated(0, 31), {1}});
    // Pairs an input with the single error it must produce.
    struct Case {
        Bytes bytes;
        LinkWireError error;
    };
    // Entries with two bad fields settle the order: result 7 with a nonzero confirmation reports
    // the result, and result 0 with detail 1 reports the detail. In a helloAck, 0x37 = 55 is one
    // below the smallest datagram size, and a refusal must carry neither a version nor a size. The
    // name length 65 comes with just 63 characters, because 98 bytes still pass the header and the
    // length byte itself gets judged. The bytes c3 28 are not valid UTF-8.
    const Case cases[] = {
        // Length of the whole input against the header.
        {join({*R::goodbye(R::GoodbyeReason::timeout).encode(), {0}}), LinkWireError::wrongLength(5, 6)},
        {hex("05000100"), LinkWireError::wrongLength(5, 4)},
        // hello
        {record(1, hex("0007b004")), LinkWireError::invalidField("versions")},
        {record(1, hex("0801b004")), LinkWireError::invalidField("versions")},
        // helloAck: result, versions, then chosen version and datagram size
        {record(2, hex("050301073800")), LinkWireError::invalidField("result")},
        {record(2, hex("000300073800")), LinkWireError::invalidField("versions")},
        {record(2, hex("020301073800")), LinkWireError::invalidField("chosenVersion")},
        {record(2, hex("000801073800")), LinkWireError::invalidField("chosenVersion")},
        {record(2, hex("000301073700")), LinkWireError::invalidField("maxDatagramPayload")},
        {record(2, hex("000001070000")), LinkWireError::invalidField("chosenVersion")},
        {record(2, hex("02000107b004")), LinkWireError::invalidField("maxDatagramPayload")},
        // goodbye
        {record(5, {0}), LinkWireError::invalidField("goodbye")},
        {record(5, {6}), LinkWireError::invalidField("goodbye")},
        // pairRequest
        {record(6, join({hex("000701"), zeros32})), LinkWireError::invalidField("versions")},
        {record(6, join({hex("020703"), zeros32})), LinkWireError::invalidField("method")},
        {record(6, join({hex("070203"), zeros32})), LinkWireError::invalidField("versions")},
        // challenges
        {record(7, join({{0}, zeros32})), LinkWireError::invalidField("version")},
        {record(11, join({{0}, zeros32})), LinkWireError::invalidField("version")},
        // pairResult
        {record(9, join({hex("0200"), nonzero32})), LinkWireError::invalidField("pair confirmation")},
        {record(9, join({hex("0001"), nonzero32})), LinkWireError::invalidField("pair detail")},
        {record(9, join({hex("0700"), nonzero32})), LinkWireError::invalidField("pair result")},
        {record(9, join({hex("0001"), zeros32})), LinkWireError::invalidField("pair detail")},
        {record(9, join({hex("0201"), zeros32})), LinkWireError::invalidField("pair detail")},
        {record(9, join({hex("0600"), nonzero32})), LinkWireError::invalidField("pair confirmation")},
        {record(9, join({hex("0700"), zeros32})), LinkWireError::invalidField("pair result")},
        // allowRequest: versions, name length, name bytes; leftovers are the record's
        {record(10, join({hex("0007"), zeros32, nameBytes(2)})), LinkWireError::invalidField("versions")},
        {record(10, join({hex("0807"), zeros32, nameBytes(2)})), LinkWireError::invalidField("versions")},
        {record(10, join({hex("0707"), zeros32, {0}, {'a'}})), LinkWireError::invalidField("name")},
        {record(10, join({hex("0707"), zeros32, {65}, Bytes(63, 'a')})), LinkWireError::invalidField("name")},
        {record(10, join({hex("0707"), zeros32, {2}, text("a\n")})), LinkWireError::invalidField("label")},
        {record(10, join({hex("0707"), zeros32, {2}, hex("c328")})), LinkWireError::invalidField("label")},
        {record(10, join({hex("0707"), zeros32, {5}, text("ab")})), LinkWireError::truncated()},
        {record(10, join({hex("0707"), zeros32, nameBytes(1), {0}})), LinkWireError::trailingBytes(1)},
        // allowResult
        {record(13, join({hex("0001"), zeros32})), LinkWireError::invalidField("allow detail")},
        {record(13, join({hex("0900"), zeros32})), LinkWireError::invalidField("allow result")},
        {record(13, join({hex("0100"), nonzero32})), LinkWireError::invalidField("allow confirmation")},
        {record(13, join({hex("0101"), zeros32})), LinkWireError::invalidField("allow detail")},
        {record(13, join({hex("0901"), nonzero32})), LinkWireError::invalidField("allow result")},
    };
    for (const auto& c : cases) {
        const auto decoded = R::decode(c.bytes);
        // Stops the test before error() is read from a decode that succeeded.
        ASSERT_FALSE(decoded) << c.error.describe();
        EXPECT_EQ(decoded.error(), c.error) << c.error.describe();
    }
    // The accepted forms next to those refusals.
    EXPECT_EQ(*R::decode(record(9, join({hex("0000"), zeros32}))),
              R::pairResult(PairResult::accepted(zeros32)));
    // Cooling down is allowed a detail, unlike accepted, where a detail of 1 is refused above.
    EXPECT_EQ(*R::decode(record(13, join({hex("041e"), zeros32}))),
              R::allowResult(AllowResult::coolingDown(30)));
}

// The encoder checks the fields itself, so a bad record is stopped at the sender and not first
// noticed by the receiver.
TEST(ControlRecord, EncodeRefusesRecordsThatBreakAFieldRule) {
    struct Case {
        ControlRecord record;
        LinkWireError error;
    };
    // The allowRequest entries fill the struct directly, since AllowRequest::make() would clean
    // "a\tb" before the encoder saw it. Some errors differ from decoding: an empty command is
    // payloadTooLarge(0, 256) here but wrongLength(1, 0) when read, and a control character in a
    // name is reported as "name" instead of "label". Version comes before nonce, as the challenge
    // with version 0 and 31 bytes shows.
    const Case cases[] = {
        {R::hello({{0, 7}, 1200}), LinkWireError::invalidField("versions")},
        {R::hello({{5, 4}, 1200}), LinkWireError::invalidField("versions")},
        {R::helloAck({R::HelloResult::accepted, 3, {1, 7}, 55}),
         LinkWireError::invalidField("maxDatagramPayload")},
        {R::helloAck({R::HelloResult::accepted, 8, {1, 7}, 1200}),
         LinkWireError::invalidField("chosenVersion")},
        {R::helloAck({R::HelloResult::controllerBusy, 3, {1, 7}, 1200}),
         LinkWireError::invalidField("chosenVersion")},
        {R::helloAck({R::HelloResult::accepted, std::nullopt, {1, 7}, 0}),
         LinkWireError::invalidField("chosenVersion")},
        {R::helloAck({R::HelloResult::controllerBusy, std::nullopt, {1, 7}, 1200}),
         LinkWireError::invalidField("maxDatagramPayload")},
        {R::command({}), LinkWireError::payloadTooLarge(0, 256)},
        {R::command(repeated(1, 257)), LinkWireError::payloadTooLarge(257, 256)},
        {R::pairRequest({{0, 7}, PairingMethod::code, repeated(1, 32)}),
         LinkWireError::invalidField("versions")},
        {R::pairRequest({{2, 7}, PairingMethod::code, repeated(1, 31)}),
         LinkWireError::invalidField("nonce")},
        {R::pairChallenge(0, repeated(1, 31)), LinkWireError::invalidField("version")},
        {R::pairChallenge(7, repeated(1, 31)), LinkWireError::invalidField("nonce")},
        {R::allowChallenge(7, repeated(1, 33)), LinkWireError::invalidField("nonce")},
        {R::pairProof(repeated(1, 31)), LinkWireError::invalidField("proof")},
        {R::allowReveal(repeated(1, 31)), LinkWireError::invalidField("nonce")},
        {R::pairResult(PairResult::accepted(repeated(1, 31))), LinkWireError::invalidField("confirmation")},
        {R::allowResult(AllowResult::accepted(repeated(1, 33))), LinkWireError::invalidField("confirmation")},
        {R::penTransition(repeated(1, 55)), LinkWireError::wrongLength(56, 55)},
        {R::allowRequest({{0, 7}, repeated(1, 32), "pad"}), LinkWireError::invalidField("versions")},
        {R::allowRequest({{7, 7}, repeated(1, 31), "pad"}), LinkWireError::invalidField("commitment")},
        {R::allowRequest({{7, 7}, repeated(1, 32), ""}), LinkWireError::invalidField("name")},
        {R::allowRequest({{7, 7}, repeated(1, 32), std::string(65, 'a')}),
         LinkWireError::invalidField("name")},
        {R::allowRequest({{7, 7}, repeated(1, 32), "a\tb"}), LinkWireError::invalidField("name")},
    };
    for (const auto& c : cases) {
        const auto encoded = c.record.encode();
        ASSERT_FALSE(encoded) << c.record.describe();
        EXPECT_EQ(encoded.error(), c.error) << c.record.describe();
    }
}

TEST(ControlRecord, AllowRequestNameIsCleanedAndNeverEmpty) {
    // Control characters are removed, and when nothing is left the name falls back to "iPad". The
    // empty commitment passes because make() does not check it; encode() does.
    EXPECT_EQ(AllowRequest::make({7, 7}, {}, "\t\n").name, "iPad");
    // The tab is dropped, not replaced by a space.
    EXPECT_EQ(AllowRequest::make({7, 7}, {}, "My\tPad").name, "MyPad");
}

TEST(ControlRecord, DescriptionsNeverShowSecrets) {
    // 0xAB is 171 in decimal, so the three searches below cover a byte printed as a number or as
    // hex in either case.
    const Bytes secret = repeated(0xAB, 32);
    const ControlRecord records[] = {
        R::pairRequest({{2, 7}, PairingMethod::code, secret}),
        R::pairChallenge(2, secret),
        R::pairProof(secret),
        R::allowChallenge(7, secret),
        R::allowReveal(secret),
        R::pairResult(PairResult::accepted(secret)),
        R::allowResult(AllowResult::accepted(secret)),
    };
    for (const auto& r : records) {
        const auto text = r.describe();
        EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
        EXPECT_EQ(text.find("171"), std::string::npos) << text;
        EXPECT_EQ(text.find("AB"), std::string::npos) << text;
        EXPECT_EQ(text.find("ab"), std::string::npos) << text;
    }
    // A ping carries no secret, so its values are printed in full.
    EXPECT_EQ(R::ping(1, 2).describe(), "ping(id: 1, sentAt: 2)");
}

// The stream of every kind, and what the deframer makes of it fed in various cuts.
std::vector<ControlRecord> deframeInPieces(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    // One deframer serves all pieces, since the bytes it holds between pushes are what is being
    // tested. The cuts must be in ascending order, as each piece starts where the previous one
    // ended.
    ControlDeframer deframer;
    std::vector<ControlRecord> out;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        auto output = deframer.push(ByteView(stream).subspan(from, to - from));
        // The streamed text is evaluated only when the check fails, so failure is not dereferenced
        // while it is empty.
        EXPECT_FALSE(output.failure) << output.failure->describe();
        // However the stream is cut, the deframer may hold back at most one record's worth of
        // bytes.
        EXPECT_LE(deframer.bufferedBytes(), R::maxRecordBytes);
        out.insert(out.end(), output.records.begin(), output.records.end());
        from = to;
    };
    for (const auto cut : cuts) {
        feed(cut);
    }
    // Pushes what is left after the last cut, or an empty chunk if that cut was at the end.
    feed(stream.size());
    return out;
}

TEST(ControlDeframer, SameRecordsWholeSplitAtEveryByteAndByteByByte) {
    const auto records = everyKind();
    Bytes stream;
    for (const auto& r : records) {
        const auto bytes = *r.encode();
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(deframeInPieces(stream, {}), records);
    // Both ends are included, so the first and last rounds also push an empty chunk. ASSERT stops
    // at the first bad cut instead of repeating the failure for the rest.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        ASSERT_EQ(deframeInPieces(stream, {cut}), records) << "cut at " << cut;
    }
    std::vector<std::size_t> everyByte;
    // Starts at 1 and stops before the end; the final feed in the helper delivers the last byte.
    for (std::size_t i = 1; i < stream.size(); ++i) {
        everyByte.push_back(i);
    }
    EXPECT_EQ(deframeInPieces(stream, everyByte), records);
}

TEST(ControlDeframer, KeepsAHalfRecordAndAcceptsEmptyChunks) {
    const auto ping = *R::ping(1, 2).encode();
    // A ping takes 16 bytes, so the extra 8 are its header and the first 4 bytes of payload:
    // enough to know the length, not enough to decode.
    const auto stream = join({ping, ping, Bytes(ping.begin(), ping.begin() + 8)});
    ControlDeframer deframer;
    // An empty chunk is no error and yields no records.
    EXPECT_EQ(deframer.push({}), ControlDeframer::Output{});
    const auto first = deframer.push(stream);
    EXPECT_EQ(first.records.size(), 2u);
    EXPECT_FALSE(first.failure);
    EXPECT_EQ(deframer.bufferedBytes(), 8u);
    // The second half completes the held ping, after which the buffer is empty again.
    const auto second = deframer.push(ByteView(ping).subspan(8));
    EXPECT_EQ(second.records, std::vector<ControlRecord>{R::ping(1, 2)});
    EXPECT_EQ(deframer.bufferedBytes(), 0u);
}

TEST(ControlDeframer, BadHeaderFailsBeforeItsPayloadAndForGood) {
    ControlDeframer deframer;
    // Just the header is pushed: an unknown type must fail at once, without waiting for the 4
    // payload bytes it announces.
    const auto output = deframer.push(header(14, 4));
    EXPECT_TRUE(output.records.empty());
    EXPECT_EQ(output.failure, LinkWireError::unknownType(14));
    // A failure is final. A valid record pushed afterwards is not decoded, the first error is
    // reported again and nothing is buffered.
    const auto later = deframer.push(*R::ping(1, 2).encode());
    EXPECT_TRUE(later.records.empty());
    EXPECT_EQ(later.failure, LinkWireError::unknownType(14));
    EXPECT_EQ(deframer.bufferedBytes(), 0u);

    ControlDeframer lengthFirst;
    // A wrong length is likewise judged from the header, before any payload arrives.
    EXPECT_EQ(lengthFirst.push(header(1, 5)).failure, LinkWireError::wrongLength(4, 5));
    ControlDeframer split;
    // Type 16 and a zero reserved byte are fine so far, and the length is still unknown, so there
    // is nothing to report until the other two bytes arrive.
    EXPECT_FALSE(split.push(hex("1000")).failure);
    EXPECT_EQ(split.push(hex("0000")).failure, LinkWireError::wrongLength(1, 0));
}

// The pong ahead of the bad goodbye is delivered together with the error, while the ping behind it
// is dropped, because no record boundary is relied on after a failure.
TEST(ControlDeframer, RecordsBeforeAFailureInTheSamePushAreDelivered) {
    ControlDeframer deframer;
    const auto output =
        deframer.push(join({*R::pong(5, 6).encode(), record(5, {9}), *R::ping(1, 1).encode()}));
    EXPECT_EQ(output.records, std::vector<ControlRecord>{R::pong(5, 6)});
    EXPECT_EQ(output.failure, LinkWireError::invalidField("goodbye"));
    // The failure also holds for later pushes.
    EXPECT_EQ(deframer.push(*R::ping(1, 1).encode()).records.size(), 0u);
}

}  // namespace
}  // namespace morvit_link
