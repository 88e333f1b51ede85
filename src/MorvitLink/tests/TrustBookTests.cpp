/*
 * Checks the book of trusted devices: its byte form, its limit of eight records and its answers
 * about pinning a device by wire. Records are told apart by a 32-byte fingerprint, the SHA-256
 * digest of a public key. Decoding accepts versions 1 and 2 while encoding writes version 2, so a
 * loaded book can be saved in another form than it had. A record may be unconfirmed: it takes up a
 * place and is saved, but the lookup by fingerprint passes over it.
 */
#include "MorvitLink/TrustBook.h"
#include "MorvitLink/tests/LinkTestBytes.h"
#include "Platform/Crypto/Crypto.h"

#include <gtest/gtest.h>

namespace morvit_link {
namespace trust_book_tests {
namespace {

using namespace testing_bytes;

PeerFingerprint fingerprint(std::uint8_t seed) {
    return *PeerFingerprint::make(repeated(seed, 32));
}

TrustRecord confirmed(std::uint8_t seed, std::string_view label = "pad") {
    return TrustRecord(fingerprint(seed), TrustOrigin::code, label, false);
}

// The labels are "pad 1", "pad 2" and so on, which the name checks further down rely on. A refused
// record is reported here but does not stop the test.
TrustBook bookOf(std::initializer_list<std::uint8_t> seeds) {
    TrustBook book;
    for (const auto seed : seeds) {
        EXPECT_TRUE(book.upsert(confirmed(seed, "pad " + std::to_string(seed))));
    }
    return book;
}

// Version 2 layout: origin, flags, 32 fingerprint bytes, label length, label. That is 35 bytes
// plus the label. The length is a single byte, so labels passed in must stay below 256 bytes.
Bytes recordBytes(std::uint8_t origin, std::uint8_t flags, std::uint8_t seed, const Bytes& label) {
    return join({{origin, flags}, repeated(seed, 32), {static_cast<std::uint8_t>(label.size())}, label});
}

TEST(PeerFingerprint, TextsAndLength) {
    auto bytes = hex("1a2b3c4d5e6f7081");
    bytes.resize(32, 0xab);
    const auto fp = *PeerFingerprint::make(bytes);
    EXPECT_EQ(fp.shortText(), "1A2B-3C4D-5E6F-7081");
    EXPECT_EQ(fp.describe(), "1A2B-3C4D-5E6F-7081");
    EXPECT_EQ(fp.hex(), "1A2B3C4D5E6F7081ABABABABABABABABABABABABABABABABABABABABABABABAB");
    EXPECT_EQ(PeerFingerprint::make(repeated(0, 31)).error(), LinkWireError::wrongLength(32, 31));
    EXPECT_EQ(PeerFingerprint::make(repeated(0, 33)).error(), LinkWireError::wrongLength(32, 33));
}

TEST(PeerFingerprint, IsTheDigestOfTheUncompressedKey) {
    const auto key = platform::crypto::P256PrivateKey::fromRaw(repeated(0x11, 32));
    ASSERT_TRUE(key);
    const auto fp = PeerFingerprint::of(key->publicKey());
    const auto digest = platform::crypto::sha256(key->publicKey().x963());
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), fp.bytes().begin()));
}

TEST(TrustBook, DecodeChecksInOrder) {
    struct Case {
        Bytes bytes;
        LinkWireError error;
    };
    // The expected error shows which check comes first. {2, 9} has no records at all but fails on
    // the count, so the count is judged before any record is read. Origin 3 is refused in version
    // 1 though version 2 accepts it, and a repeated fingerprint is refused even when origin and
    // label differ.
    const Case cases[] = {
        {{}, LinkWireError::truncated()},
        {{3}, LinkWireError::unsupportedVersion(3)},
        {{0}, LinkWireError::unsupportedVersion(0)},
        {{2}, LinkWireError::truncated()},
        {{2, 9}, LinkWireError::invalidField("count")},
        {{2, 0, 0}, LinkWireError::trailingBytes(1)},
        {{2, 1}, LinkWireError::truncated()},
        {join({{2, 1}, recordBytes(6, 0, 1, text("a"))}), LinkWireError::invalidField("origin")},
        {join({{2, 1}, recordBytes(0, 0, 1, text("a"))}), LinkWireError::invalidField("origin")},
        {join({{1, 1}, Bytes{3}, repeated(1, 32), {1, 'a'}}), LinkWireError::invalidField("origin")},
        {join({{2, 1}, recordBytes(3, 2, 1, text("a"))}), LinkWireError::invalidField("flags")},
        {join({{2, 1}, Bytes{3, 0}, repeated(1, 31)}), LinkWireError::truncated()},
        {join({{2, 1}, Bytes{3, 0}, repeated(1, 32)}), LinkWireError::truncated()},
        {join({{2, 1}, Bytes{3, 0}, repeated(1, 32), {3, 'a'}}), LinkWireError::truncated()},
        // The label's bytes are read before its length is judged.
        {join({{2, 1}, Bytes{3, 0}, repeated(1, 32), {65}, Bytes(10, 'a')}), LinkWireError::truncated()},
        {join({{2, 1}, recordBytes(3, 0, 1, Bytes(65, 'a'))}), LinkWireError::invalidField("label")},
        {join({{2, 1}, recordBytes(3, 0, 1, text("a\tb"))}), LinkWireError::invalidField("label")},
        {join({{2, 1}, recordBytes(3, 0, 1, hex("61ff"))}), LinkWireError::invalidField("label")},
        {join({{2, 1}, recordBytes(3, 0, 1, hex("eda080"))}),
         LinkWireError::invalidField("label")},  // surrogate
        {join({{2, 2}, recordBytes(3, 0, 1, text("a")), recordBytes(4, 0, 1, text("b"))}),
         LinkWireError::invalidField("duplicate fingerprint")},
        {join({{2, 1}, recordBytes(3, 0, 1, text("a")), {7}}), LinkWireError::trailingBytes(1)},
    };
    for (const auto& c : cases) {
        const auto decoded = TrustBook::decode(c.bytes);
        ASSERT_FALSE(decoded) << c.error.describe();
        EXPECT_EQ(decoded.error(), c.error) << c.error.describe();
    }
    EXPECT_TRUE(TrustBook::decode(Bytes{2, 0})->isEmpty());
    EXPECT_TRUE(TrustBook::decode(Bytes{1, 0})->isEmpty());
    EXPECT_EQ(TrustBook().encode(), (Bytes{2, 0}));
    // An empty label is allowed.
    EXPECT_EQ(TrustBook::decode(join({{2, 1}, recordBytes(5, 0, 1, {})}))->records().at(0).label(), "");
}

TEST(TrustBook, EncodeThenDecodeIsTheIdentity) {
    TrustBook book;
    book.upsert(TrustRecord(fingerprint(1), TrustOrigin::wired, "Desk iPad", true));
    book.upsert(TrustRecord(fingerprint(2), TrustOrigin::firstUse, "", false));
    book.upsert(TrustRecord(fingerprint(3), TrustOrigin::allow, "Ünïcödé \U0001F600", false));
    for (std::uint8_t seed = 4; seed <= 8; ++seed) {
        book.upsert(
            TrustRecord(fingerprint(seed), TrustOrigin::qr, std::string(64, char('a' + seed)), false));
    }
    const auto bytes = book.encode();
    // The 2 bytes are version and count, and 35 is the fixed part of a record. The third label's
    // size is asked for because its letters take more than one byte each in UTF-8.
    EXPECT_EQ(bytes.size(), 2u + 8u * 35u + 9u + 0u + book.records()[2].label().size() + 5u * 64u);
    const auto decoded = TrustBook::decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error().describe();
    EXPECT_EQ(*decoded, book);
    EXPECT_EQ(decoded->encode(), bytes);

    // The largest book is 794 bytes.
    TrustBook largest;
    for (std::uint8_t seed = 1; seed <= 8; ++seed) {
        largest.upsert(TrustRecord(fingerprint(seed), TrustOrigin::code, std::string(64, 'x'), false));
    }
    // 2 + 8 * (35 + 64) = 794.
    EXPECT_EQ(largest.encode().size(), 794u);
}

TEST(TrustBook, VersionOneRecordsAndConfirmation) {
    // Version 1 records have no flags byte. The wired one is read as unconfirmed, the one from
    // first use as confirmed.
    const auto v1 = TrustBook::decode(
        join({{1, 2}, Bytes{1}, repeated(1, 32), {1, 'w'}, Bytes{2}, repeated(2, 32), {1, 'f'}}));
    ASSERT_TRUE(v1) << v1.error().describe();
    const auto& records = v1->records();
    EXPECT_EQ(records[0], TrustRecord(fingerprint(1), TrustOrigin::wired, "w", true));
    EXPECT_EQ(records[1], TrustRecord(fingerprint(2), TrustOrigin::firstUse, "f", false));
    // The unconfirmed record is present in records(), but the lookup does not return it, so it
    // does not count as trusted yet.
    EXPECT_EQ(v1->record(fingerprint(1)), nullptr);
    EXPECT_NE(v1->record(fingerprint(2)), nullptr);
    EXPECT_EQ(v1->wiredPinOutcome(fingerprint(1), "w", true), WiredPin::pinned());
    // Saved again it is version 2 and keeps the flag and origins.
    EXPECT_EQ(v1->encode()[0], 2);
    EXPECT_EQ(*TrustBook::decode(v1->encode()), *v1);

    // In a full book the unconfirmed fingerprint still has room: its record would be replaced.
    auto full = *v1;
    // Two records from version 1 and six more make eight, the most a book can hold.
    for (std::uint8_t seed = 3; seed <= 8; ++seed) {
        ASSERT_TRUE(full.upsert(confirmed(seed)));
    }
    EXPECT_TRUE(full.hasRoom(fingerprint(1)));
    EXPECT_FALSE(full.hasRoom(fingerprint(9)));
    EXPECT_EQ(full.wiredPinOutcome(fingerprint(1), "w", false), WiredPin::pinned());
}

TEST(TrustBook, MakeChecksCountBeforeDuplicates) {
    std::vector<TrustRecord> nine(9, confirmed(1));
    // All nine records are the same, so both rules are broken; the count is the one reported.
    EXPECT_EQ(TrustBook::make(nine).error(), LinkWireError::invalidField("trust book full"));
    EXPECT_EQ(TrustBook::make({confirmed(1), confirmed(1)}).error(),
              LinkWireError::invalidField("duplicate fingerprint"));
    EXPECT_EQ(TrustBook::make({confirmed(1), confirmed(2)})->records().size(), 2u);
}

TEST(TrustBook, UpsertReplacesAndMovesToTheEndAndRefusesWhenFull) {
    auto book = bookOf({1, 2, 3});
    // The order becomes 2, 3, 1: the replaced record does not keep its old place.
    EXPECT_TRUE(book.upsert(confirmed(1, "renamed")));
    ASSERT_EQ(book.records().size(), 3u);
    EXPECT_EQ(book.records()[0].fingerprint(), fingerprint(2));
    EXPECT_EQ(book.records()[2], confirmed(1, "renamed"));

    auto full = bookOf({1, 2, 3, 4, 5, 6, 7, 8});
    const auto before = full;
    EXPECT_FALSE(full.upsert(confirmed(9)));
    EXPECT_EQ(full, before);
    // Replacing works in a full book because the number of records does not grow.
    EXPECT_TRUE(full.upsert(confirmed(8, "again")));
    EXPECT_TRUE(full.remove(fingerprint(3)));
    EXPECT_FALSE(full.remove(fingerprint(3)));
    EXPECT_EQ(full.records().size(), 7u);
}

TEST(TrustBook, WiredPinOutcomes) {
    TrustBook book;
    book.upsert(TrustRecord(fingerprint(1), TrustOrigin::code, "Studio", false));
    book.upsert(TrustRecord(fingerprint(2), TrustOrigin::wired, "Pending", true));
    EXPECT_EQ(book.wiredPinOutcome(fingerprint(1), "Studio", true), WiredPin::alreadyTrusted());
    EXPECT_EQ(book.wiredPinOutcome(fingerprint(3), "Studio", true), WiredPin::nameTaken(fingerprint(1)));
    // The label is cleaned before it is compared.
    EXPECT_EQ(book.wiredPinOutcome(fingerprint(3), "Stu\tdio", true), WiredPin::nameTaken(fingerprint(1)));
    // With false as the last argument the label is not compared, so a name already in use does not
    // stand in the way.
    EXPECT_EQ(book.wiredPinOutcome(fingerprint(3), "Studio", false), WiredPin::pinned());
    // The label matches only this device's own unconfirmed record, which is no clash, and being
    // unconfirmed it is not reported as already trusted.
    EXPECT_EQ(book.wiredPinOutcome(fingerprint(2), "Pending", true), WiredPin::pinned());
    auto full = bookOf({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(full.wiredPinOutcome(fingerprint(9), "new", true), WiredPin::bookFull());
    // The name "pad 1" is taken as well, but names are not compared here, so the missing room
    // decides.
    EXPECT_EQ(full.wiredPinOutcome(fingerprint(9), "pad 1", false), WiredPin::bookFull());
}

TEST(TrustRecord, CleansItsLabel) {
    // The tab is removed before the label is cut to 64 bytes: 2 + 62 = 64. Cutting first would
    // leave only 61 of the c's and 63 bytes in all.
    EXPECT_EQ(TrustRecord(fingerprint(1), TrustOrigin::qr, "a\tb" + std::string(70, 'c'), false).label(),
              "ab" + std::string(62, 'c'));
}

}  // namespace
}  // namespace trust_book_tests
}  // namespace morvit_link
