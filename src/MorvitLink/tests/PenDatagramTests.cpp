/*
 * Checks the pen datagram's wire format in both versions by comparing the decoder and encoder with
 * bytes built by hand. A datagram carries the current pen state and, in version 2, up to three
 * earlier ones. Decoding into owned values and reading through a view must give the same result.
 * The rejection tests expect exact errors, so they also fix which check comes first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "MorvitLink/PenDatagram.h"

namespace morvit_link {
namespace {

// Fills the 36 bytes with a nonzero value before setting the kind, so that a state copied from the
// wrong place shows up in a comparison.
PenDatagram::PenState state(std::uint8_t kind, std::uint8_t fill = 0x5A) {
    PenDatagram::PenState s{};
    s.fill(fill);
    s[PenDatagram::kindOffset] = kind;
    return s;
}

// Writes the lowest byte first: 0x0102 with a width of 2 becomes 02 01.
void put(Bytes& bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Builds wire bytes by hand: header, then for version 2 the count and the
// (age, state) entries.
Bytes wire(std::uint8_t version, std::uint64_t sequence, std::uint64_t sentAt,
           const std::vector<std::uint32_t>& ages = {}, std::optional<std::uint8_t> count = std::nullopt) {
    // The fourth byte is the type, and 1 is the one the decoder accepts.
    Bytes bytes = {'Q', 'D', version, 1};
    put(bytes, sequence, 8);
    put(bytes, sentAt, 8);
    const auto s = state(1);
    bytes.insert(bytes.end(), s.begin(), s.end());
    if (version == 2) {
        // An explicit count can disagree with the entries that follow, which the rejection tests
        // need.
        bytes.push_back(count.value_or(static_cast<std::uint8_t>(ages.size())));
        for (const std::uint32_t age : ages) {
            put(bytes, age, 4);
            // Earlier states get another fill than the current one, so mixing them up fails the
            // test.
            const auto earlier = state(0, 0x11);
            bytes.insert(bytes.end(), earlier.begin(), earlier.end());
        }
    }
    return bytes;
}

// Version 1 has no history at all, while version 2 can have an empty one. The two must stay
// distinct, because encoding has to give back the same bytes.
TEST(PenDatagram, DecodesVersionOneAndTwo) {
    const auto plain = PenDatagram::decode(wire(1, 1, 1000));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->sequence(), 1u);
    EXPECT_EQ(plain->sentAt(), 1000u);
    EXPECT_EQ(plain->penState(), state(1));
    EXPECT_FALSE(plain->history());
    EXPECT_EQ(plain->encode(), wire(1, 1, 1000));

    const Bytes empty = wire(2, 5, 1000);
    ASSERT_EQ(empty.size(), 57u);
    const auto withEmpty = PenDatagram::decode(empty);
    ASSERT_TRUE(withEmpty);
    ASSERT_TRUE(withEmpty->history());
    EXPECT_TRUE(withEmpty->history()->empty());
    EXPECT_EQ(withEmpty->encode(), empty);

    // The size is 56 + 1 + 3 * 40 = 177 bytes. Entries carry only an age; the decoder works out
    // the rest. Entry 0 gets sequence 10 - 1 = 9 and time 100,000,000 - 8,000,000 = 92,000,000,
    // and entry 2 gets sequence 7.
    const Bytes three = wire(2, 10, 100'000'000, {8'000'000, 16'000'000, 50'000'000});
    ASSERT_EQ(three.size(), 177u);
    const auto full = PenDatagram::decode(three);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->history()->size(), 3u);
    EXPECT_EQ((*full->history())[0], (PenDatagram::Earlier{9, 92'000'000, state(0, 0x11)}));
    EXPECT_EQ((*full->history())[2].sequence, 7u);
    EXPECT_EQ((*full->history())[2].sentAt, 50'000'000u);
    EXPECT_EQ(full->encode(), three);
}

// The view points into the caller's buffer and copies no state, so the buffer has to outlive it.
TEST(PenDatagram, ViewReadsInPlace) {
    const Bytes three = wire(2, 10, 100'000'000, {8'000'000, 16'000'000, 50'000'000});
    const auto view = PenDatagram::decodeView(three);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->sequence(), 10u);
    EXPECT_EQ(view->sentAt(), 100'000'000u);
    EXPECT_EQ(view->penState().data(), three.data() + PenDatagram::headerSize);
    ASSERT_TRUE(view->hasHistory());
    ASSERT_EQ(view->historyCount(), 3u);
    const auto decoded = PenDatagram::decode(three);
    for (std::size_t k = 0; k < 3; ++k) {
        const PenDatagram::Earlier& entry = (*decoded->history())[k];
        EXPECT_EQ(view->earlierSequence(k), entry.sequence);
        EXPECT_EQ(view->earlierSentAt(k), entry.sentAt);
        // The first earlier state starts at 56 + 1 for the count + 4 for its age = 61, and each
        // entry takes 40 bytes.
        EXPECT_EQ(view->earlierPenState(k).data(), three.data() + 61 + 40 * k);
        EXPECT_TRUE(std::equal(entry.penState.begin(), entry.penState.end(), view->earlierPenState(k).begin(),
                               view->earlierPenState(k).end()));
    }
    const auto plain = PenDatagram::decodeView(wire(1, 1, 1000));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasHistory());
    EXPECT_EQ(plain->historyCount(), 0u);
}

TEST(PenDatagram, DecodingRejects) {
    Bytes otherMagic = wire(1, 1, 0);
    otherMagic[1] = 'X';
    otherMagic[2] = 9;  // the magic is looked at before the version
    Bytes otherKind = wire(1, 1, 0);
    otherKind[3] = 2;
    Bytes trailing = wire(2, 5, 1000, {1});
    trailing.push_back(0);
    struct Case {
        Bytes bytes;
        LinkWireError error;
    };
    // Overall length is checked before the magic, so the all-zero rows of 55 and 178 bytes report
    // their length; 177 is the longest form. In version 2 a sequence of 0 shows up as a history
    // count error, because the count must be smaller than the sequence. Ages may not go down,
    // exceed 50 ms or reach back before time zero.
    const std::vector<Case> cases = {
        {Bytes(55, 0), LinkWireError::wrongLength(56, 55)},
        {Bytes(178, 0), LinkWireError::wrongLength(56, 178)},
        {otherMagic, LinkWireError::badMagic()},
        {wire(0, 1, 0), LinkWireError::unsupportedVersion(0)},
        {wire(3, 1, 0), LinkWireError::unsupportedVersion(3)},
        {otherKind, LinkWireError::unknownType(2)},
        {wire(1, 0, 0), LinkWireError::invalidField("sequence")},
        {trailing, LinkWireError::wrongLength(97, 98)},
        {[] {
             Bytes b = wire(1, 1, 0);
             b.push_back(0);
             return b;
         }(),
         LinkWireError::wrongLength(56, 57)},
        {[] {
             Bytes b = wire(2, 5, 0);
             // Without its count byte this is 56 bytes long, a valid length for version 1 but too
             // short for version 2.
             b.pop_back();
             return b;
         }(),
         LinkWireError::truncated()},
        {wire(2, 5, 1000, {}, 4), LinkWireError::invalidField("history count")},
        {[] {
             Bytes b = wire(2, 5, 100'000'000, {1, 2});
             b.push_back(0);
             return b;
         }(),
         LinkWireError::wrongLength(137, 138)},
        {wire(2, 2, 100'000'000, {1, 2}), LinkWireError::invalidField("history count")},
        {wire(2, 0, 100'000'000), LinkWireError::invalidField("history count")},
        {wire(2, 5, 100'000'000, {50'000'001}), LinkWireError::invalidField("history age")},
        {wire(2, 5, 100'000'000, {2'000'000, 1'000'000}), LinkWireError::invalidField("history age")},
        {wire(2, 5, 1000, {1001}), LinkWireError::invalidField("history age")},
    };
    // Aged exactly 50 ms is accepted; 1 ns more is not.
    EXPECT_TRUE(PenDatagram::decode(wire(2, 5, 100'000'000, {50'000'000})));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto decoded = PenDatagram::decode(cases[i].bytes);
        ASSERT_FALSE(decoded) << i;
        EXPECT_EQ(decoded.error(), cases[i].error) << i << ": " << decoded.error().describe();
    }
}

TEST(PenDatagram, EveryTruncationIsRejected) {
    // Some prefixes have the length of a datagram with fewer entries, 57 or 97 bytes for example.
    // The count byte still says 3, so they must fail too.
    const Bytes full = wire(2, 10, 100'000'000, {8'000'000, 16'000'000, 24'000'000});
    for (std::size_t size = 0; size < full.size(); ++size) {
        EXPECT_FALSE(PenDatagram::decode(ByteView(full.data(), size))) << size;
    }
}

// make takes earlier entries with full sequences and times, so it has to check what the wire
// format implies. Entries must run down without gaps from the sequence before the datagram's own:
// after 9 comes 8, and 7 is refused.
TEST(PenDatagram, MakeChecksInOrder) {
    const auto s = state(1);
    const auto e = [&](std::uint64_t sequence, std::uint64_t sentAt) {
        return PenDatagram::Earlier{sequence, sentAt, state(0)};
    };
    using History = std::vector<PenDatagram::Earlier>;
    EXPECT_EQ(PenDatagram::make(0, 0, s, std::nullopt).error(), LinkWireError::invalidField("sequence"));
    EXPECT_EQ(PenDatagram::make(1, 0, Bytes(35, 0), std::nullopt).error(),
              LinkWireError::wrongLength(36, 35));
    EXPECT_EQ(PenDatagram::make(9, 100, s, History{e(8, 99), e(7, 98), e(6, 97), e(5, 96)}).error(),
              LinkWireError::invalidField("history count"));
    // With sequence 2 only one earlier datagram can exist, as sequences start at 1.
    EXPECT_EQ(PenDatagram::make(2, 100, s, History{e(1, 99), e(0, 98)}).error(),
              LinkWireError::invalidField("history count"));
    EXPECT_EQ(PenDatagram::make(9, 100, s, History{e(7, 99)}).error(),
              LinkWireError::invalidField("history sequence"));
    EXPECT_EQ(PenDatagram::make(9, 100, s, History{e(8, 101)}).error(),
              LinkWireError::invalidField("history age"));
    EXPECT_TRUE(PenDatagram::make(9, 100, s, History{}));
    EXPECT_EQ(PenDatagram::Earlier::make(0, 0, s).error(), LinkWireError::invalidField("sequence"));
    EXPECT_EQ(PenDatagram::Earlier::make(1, 0, Bytes(37, 0)).error(), LinkWireError::wrongLength(36, 37));
    EXPECT_EQ(PenDatagram::encodedSize(std::nullopt), 56u);
    EXPECT_EQ(PenDatagram::encodedSize(3), 177u);
}

TEST(PenDatagram, ReleasingStates) {
    // Only kinds 2 and 3 release; their neighbours on both sides are tried as well.
    for (const int raw : {0, 1, 2, 3, 4}) {
        const auto kind = static_cast<std::uint8_t>(raw);
        const auto s = state(kind);
        EXPECT_EQ(PenDatagram::isReleasingState(s), kind == 2 || kind == 3) << int(kind);
    }
    // Every byte is 2, a releasing kind, so only the wrong length can make these false.
    EXPECT_FALSE(PenDatagram::isReleasingState(Bytes(35, 2)));
    EXPECT_FALSE(PenDatagram::isReleasingState(Bytes(37, 2)));
}

}  // namespace
}  // namespace morvit_link
