/*
 * Checks the pairing pieces from the typed code and the QR invitation up to the derived key, the
 * offer, the ticket and the transcript. Fingerprints and secrets are runs of one repeated byte, so
 * a leaked secret is easy to spot in a description. Rejection tests compare the exact error, which
 * also fixes the order in which the checks run. Lifetimes are measured against instants passed in
 * by the test.
 */
#include "MorvitLink/PairingCode.h"
#include "MorvitLink/PairingInvitation.h"
#include "MorvitLink/PairingKey.h"
#include "MorvitLink/PairingOffer.h"
#include "MorvitLink/PairingTicket.h"
#include "MorvitLink/PairingTranscript.h"
#include "MorvitLink/tests/LinkTestBytes.h"

#include <gtest/gtest.h>

namespace morvit_link {
namespace pairing_tests {
namespace {

using namespace testing_bytes;
using namespace base::literals;

// Different seeds give different fingerprints, which the match and mismatch checks rely on.
PeerFingerprint fingerprint(std::uint8_t seed) {
    return *PeerFingerprint::make(repeated(seed, 32));
}

// Offsets count from one fixed instant, so a test can name the last valid nanosecond of a
// lifetime.
base::Instant at(base::Duration offset) {
    return base::Instant::fromNanoseconds(1'000'000'000'000) + offset;
}

// Each group is five characters of 5 bits, 25 bits in all, so the mask gives ZZZZZ and a value of
// 31 gives a final Z.
TEST(PairingCode, TextOfTheExtremes) {
    EXPECT_EQ(PairingCode::fromParts(0, 0).text(), "00000-00000");
    EXPECT_EQ(PairingCode::fromParts(PairingCode::mask, PairingCode::mask).text(), "ZZZZZ-ZZZZZ");
    // The first group carries the secret, the second the check.
    EXPECT_EQ(PairingCode::fromParts(1, 31).text(), "00001-0000Z");
    // The 25-bit secret is written as four bytes, highest first, which leaves a single bit in the
    // first byte.
    EXPECT_EQ(PairingCode::fromParts(0x1FFFFFF, 0).secretBytes(),
              (std::array<std::uint8_t, 4>{1, 0xFF, 0xFF, 0xFF}));
}

TEST(PairingCode, ParsesTypedFormsToTheSameCode) {
    const auto code = PairingCode::make(0x0ABCDEF, fingerprint(7));
    const auto text = code.text();
    std::string lower = text;
    for (auto& c : lower) {
        // The cast to unsigned char matters because std::tolower is undefined for negative char
        // values other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Index 5 is the dash, so joining the text around it leaves the ten bare characters.
    const std::string bare = text.substr(0, 5) + text.substr(6);
    const std::string forms[] = {
        text,
        lower,
        bare,
        text.substr(0, 5) + " " + text.substr(6),
        text.substr(0, 5) + "\u2212" + text.substr(6),
        text.substr(0, 5) + "\u2013" + text.substr(6),  // en dash
        " " + text.substr(0, 2) + "\t" + text.substr(2) + "\n",
    };
    for (const auto& form : forms) {
        const auto parsed = PairingCode::parse(form);
        ASSERT_TRUE(parsed) << form << ": " << parsed.error().describe();
        EXPECT_EQ(*parsed, code) << form;
    }
    EXPECT_TRUE(code.matches(fingerprint(7)));
    EXPECT_FALSE(code.matches(fingerprint(8)));
    // The same code with its last character changed: its check no longer matches.
    const auto altered = PairingCode::parse(text.substr(0, 10) + (text[10] == '0' ? "1" : "0"));
    // Parsing does not verify the check group, since it has no fingerprint to compare with. An
    // altered code therefore still parses, and only matches turns it down.
    ASSERT_TRUE(altered) << altered.error().describe();
    EXPECT_FALSE(altered->matches(fingerprint(7)));
}

TEST(PairingCode, CrockfordReadingsAndErrors) {
    EXPECT_EQ(*PairingCode::parse("O0oO0-iIlL1"), *PairingCode::parse("00000-11111"));
    struct Case {
        std::string text;
        LinkWireError error;
    };
    // Character and length errors are told apart by which is met first while reading. A stray byte
    // that is not complete UTF-8 counts as a bad character.
    const Case cases[] = {
        {"0000U-00000", LinkWireError::invalidField("code character")},
        {"00000-0000*", LinkWireError::invalidField("code character")},
        {"00000-0000\xC3", LinkWireError::invalidField("code character")},
        {"00000-0000", LinkWireError::invalidField("code length")},  // nine, at the end
        {"", LinkWireError::invalidField("code length")},
        {"00000-00000-0U", LinkWireError::invalidField("code length")},  // the eleventh, before the U
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PairingCode::parse(c.text).error(), c.error) << c.text;
    }
    EXPECT_EQ(PairingCode::make(5, fingerprint(1)).describe(), "PairingCode(<redacted>)");
}

// The fingerprint and secret bytes are chosen to hit the last two symbols of the alphabet. In
// standard Base64, three 0xFB bytes would begin with + and /, so this shows that the URL-safe
// symbols are used.
TEST(PairingInvitation, QrTextRoundTripsAndIsUrlSafe) {
    const std::string names[] = {"Studio", "x", std::string(64, 'n'), "Caf\u00e9 \U0001F600"};
    for (const auto& name : names) {
        const auto invitation = PairingInvitation::make(fingerprint(0xFB), repeated(0xFF, 32), name);
        ASSERT_TRUE(invitation);
        const auto text = invitation->qrText();
        EXPECT_TRUE(text.starts_with("MORVIT-PAIR:"));
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        // The longest payload is 1 + 32 + 32 + 1 + 64 = 130 bytes, which takes 174 characters
        // without padding. The 12-character prefix brings it to 186.
        EXPECT_LE(text.size(), 186u);
        const auto parsed = PairingInvitation::parse(text);
        ASSERT_TRUE(parsed) << parsed.error().describe();
        EXPECT_EQ(*parsed, *invitation);
    }
    EXPECT_EQ(PairingInvitation::make(fingerprint(1), repeated(1, 31), "a").error(),
              LinkWireError::wrongLength(32, 31));
    // make drops control characters from the name, while parse refuses a payload that contains
    // them.
    EXPECT_EQ(PairingInvitation::make(fingerprint(1), repeated(1, 32), "a\tb")->serviceName(), "ab");
}

// A QR text over hand-built payload bytes.
std::string qrOf(const Bytes& payload) {
    // The URL-safe Base64 alphabet, with - and _ as its last two symbols. Building the text here
    // lets a test encode payloads that make would never produce.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out = "MORVIT-PAIR:";
    std::uint32_t acc = 0;
    int bits = 0;
    for (const auto byte : payload) {
        acc = (acc << 8) | byte;
        bits += 8;
        // Fewer than 6 bits remain after each byte, so at most 12 are pending. Older bits shifted
        // up in acc are masked away, and unsigned overflow drops them harmlessly.
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(acc >> bits) & 63];
        }
    }
    // Leftover bits are filled with zeros on the right and no = is added. A single byte 1 leaves
    // the two bits 01, which become 16, so the text is AQ.
    if (bits > 0) {
        out += kAlphabet[(acc << (6 - bits)) & 63];
    }
    return out;
}

TEST(PairingInvitation, ParseChecksInOrder) {
    const auto good = PairingInvitation::make(fingerprint(1), repeated(2, 32), "Studio")->qrText();
    // The fixed part is the version, the fingerprint and the secret, 65 bytes in all. A length
    // byte and the name follow it.
    const Bytes head = join({{1}, repeated(1, 32), repeated(2, 32)});
    struct Case {
        std::string text;
        LinkWireError error;
    };
    // Rows follow the order of the checks: total length, prefix, encoding, version, then the
    // fields from front to back. The first row has 12 + 245 = 257 characters, one over the limit.
    // The label rows fail on a length above 64, a tab and invalid UTF-8.
    const Case cases[] = {
        {"MORVIT-PAIR:" + std::string(245, 'A'), LinkWireError::payloadTooLarge(257, 256)},
        {"morvit-pair:" + good.substr(12), LinkWireError::badMagic()},
        {"MORVIT-PAIR", LinkWireError::badMagic()},
        {good + "=", LinkWireError::invalidField("invitation encoding")},
        {good + "+", LinkWireError::invalidField("invitation encoding")},
        {"MORVIT-PAIR:AAAAA",
         LinkWireError::invalidField("invitation encoding")},  // 5 characters name no bytes
        {"MORVIT-PAIR:", LinkWireError::truncated()},
        {qrOf(join({{2}, repeated(1, 80)})), LinkWireError::unsupportedVersion(2)},
        {qrOf(join({{1}, repeated(1, 40)})), LinkWireError::truncated()},
        {qrOf(head), LinkWireError::truncated()},
        {qrOf(join({head, {5}, text("abc")})), LinkWireError::truncated()},
        {qrOf(join({head, {65}, Bytes(65, 'a')})), LinkWireError::invalidField("label")},
        {qrOf(join({head, {3}, text("a\tb")})), LinkWireError::invalidField("label")},
        {qrOf(join({head, {2}, hex("c328")})), LinkWireError::invalidField("label")},
        {qrOf(join({head, {1}, text("a"), {0}})), LinkWireError::trailingBytes(1)},
        {qrOf(join({head, {0}})), LinkWireError::invalidField("invitation name")},
        {qrOf(join({head, {0}, {0}})), LinkWireError::trailingBytes(1)},  // leftovers before the empty name
    };
    for (const auto& c : cases) {
        const auto parsed = PairingInvitation::parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text << " gave " << parsed.error().describe();
    }
    // The same hand-built head with a proper name parses, so the rows above fail for their own
    // fault and not because of the builder.
    EXPECT_EQ(PairingInvitation::parse(qrOf(join({head, {1}, text("a")})))->serviceName(), "a");
}

// The fingerprint is shortened to 16 hex digits, 8 of its 32 bytes, and the secret is left out
// entirely.
TEST(PairingInvitation, DescriptionHidesTheSecret) {
    const auto invitation = PairingInvitation::make(fingerprint(0x1A), repeated(0xEE, 32), "Studio");
    EXPECT_EQ(invitation->describe(), "PairingInvitation(Studio, 1A1A-1A1A-1A1A-1A1A, <redacted>)");
}

// A proof is not accepted as a confirmation over the same transcript, so sending the other side's
// proof back does not confirm anything. A shortened proof, another transcript or a key from
// another method and secret fails as well.
TEST(PairingKey, ProofAndConfirmationCheckTheirOwnKeyAndLength) {
    const auto code = PairingCode::make(12345, fingerprint(1));
    const auto key = PairingKey::derive(PairingMethod::code, code.secretBytes());
    const auto transcript = repeated(9, PairingTranscript::size);
    const auto proof = key.proof(transcript);
    EXPECT_TRUE(key.isValidProof(proof, transcript));
    EXPECT_FALSE(key.isValidConfirmation(proof, transcript));
    EXPECT_TRUE(key.isValidConfirmation(key.confirmation(transcript), transcript));
    EXPECT_FALSE(key.isValidProof(ByteView(proof).first(31), transcript));
    EXPECT_FALSE(key.isValidProof(proof, repeated(8, PairingTranscript::size)));
    const auto qrKey = PairingKey::derive(PairingMethod::qr, repeated(3, 32));
    EXPECT_FALSE(qrKey.isValidProof(proof, transcript));
    EXPECT_EQ(key.describe(), "PairingKey(<redacted>)");
}

// An offer lasts 120 s with the end excluded, and allows five failed attempts. Each failure locks
// it for twice as long as the one before, starting at 1 s.
TEST(PairingOffer, LifetimeAndLockOuts) {
    const auto t = at(0_s);
    auto offer = *PairingOffer::create(fingerprint(1), "Studio", 0xFFFFFFFF, repeated(4, 32), t);
    // Only the low 25 bits of the random number are kept, so all ones gives the mask.
    EXPECT_EQ(offer.code.secret(), PairingCode::mask);
    EXPECT_TRUE(offer.code.matches(fingerprint(1)));
    EXPECT_EQ(offer.availability(t + 119999_ms), PairingAvailability::open());
    EXPECT_EQ(offer.availability(t + 120_s), PairingAvailability::noOffer());
    EXPECT_TRUE(offer.isExpired(t + 120_s));
    EXPECT_FALSE(offer.isExpired(t + 120_s - 1_ns));

    EXPECT_EQ(offer.attemptsLeft(), 5);
    offer.recordFailure(t);
    EXPECT_EQ(offer.availability(t + 500_ms), PairingAvailability::lockedOut(500_ms));
    EXPECT_EQ(offer.availability(t + 1_s), PairingAvailability::open());
    // Locks for failures two to four. All three are recorded at the same instant, which shows that
    // a new failure during a lock replaces it with the longer one.
    const base::Duration locks[] = {2_s, 4_s, 8_s};
    for (int i = 0; i < 3; ++i) {
        offer.recordFailure(t + 10_s);
        EXPECT_EQ(offer.availability(t + 10_s), PairingAvailability::lockedOut(locks[i]));
    }
    EXPECT_EQ(offer.attemptsLeft(), 1);
    // The fifth failure ends the offer for good: at 50 s it is gone although its lifetime runs to
    // 120 s. A further failure does not take the count below zero.
    offer.recordFailure(t + 30_s);
    EXPECT_EQ(offer.attemptsLeft(), 0);
    EXPECT_EQ(offer.availability(t + 50_s), PairingAvailability::noOffer());
    offer.recordFailure(t + 60_s);
    EXPECT_EQ(offer.attemptsLeft(), 0);

    EXPECT_EQ(PairingOffer::create(fingerprint(1), "Studio", 1, repeated(4, 31), t).error(),
              LinkWireError::wrongLength(32, 31));
}

TEST(PairingOffer, OpeningFailsClosedWhenTheRandomSourceFails) {
    platform::crypto::ScriptedRandom random;
    // Opening reads two values in this order: four bytes for the code, highest first, then 32
    // bytes for the invitation secret.
    random.script(join({hex("00000005"), repeated(0x42, 32)}));
    const auto offer = PairingOffer::open(fingerprint(1), "Studio", random, at(0_s));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->code.secret(), 5u);
    EXPECT_EQ(offer->invitation.secret(), repeated(0x42, 32));

    platform::crypto::ScriptedRandom failing;
    failing.setFailing(true);
    EXPECT_FALSE(PairingOffer::open(fingerprint(1), "Studio", failing, at(0_s)));
    platform::crypto::ScriptedRandom failsSecond;
    // The first read succeeds and the second fails. No offer may come out with only half of its
    // secrets.
    failsSecond.failAfter(1);
    EXPECT_FALSE(PairingOffer::open(fingerprint(1), "Studio", failsSecond, at(0_s)));

    const auto text = offer->describe();
    // The invitation secret is 0x42 repeated, so a hex dump of it would contain this run.
    EXPECT_EQ(text.find("424242"), std::string::npos);
    EXPECT_NE(text.find("PairingCode(<redacted>)"), std::string::npos);
}

TEST(PairingTicket, MatchingAndUsability) {
    const auto invitation = *PairingInvitation::make(fingerprint(1), repeated(2, 32), "Studio");
    // For a QR ticket the name comes from the invitation and the name passed in is not used. A
    // code ticket has only the passed name, from which control characters are removed.
    const auto qr = PairingTicket::make(PairingTicket::Source::qr(invitation), "ignored", at(0_s));
    EXPECT_EQ(qr.macName, "Studio");
    EXPECT_TRUE(qr.source.isQR());
    EXPECT_TRUE(qr.source.matches(fingerprint(1)));
    EXPECT_FALSE(qr.source.matches(fingerprint(2)));

    auto code = PairingTicket::make(PairingTicket::Source::code(PairingCode::make(77, fingerprint(2))),
                                    "Desk\tMac", at(0_s));
    EXPECT_EQ(code.macName, "DeskMac");
    EXPECT_TRUE(code.source.matches(fingerprint(2)));
    EXPECT_FALSE(code.source.matches(fingerprint(1)));
    EXPECT_TRUE(code.isUsable(at(120_s - 1_ns)));
    EXPECT_FALSE(code.isUsable(at(120_s)));
    // Three mismatches make the ticket unusable even at the moment it was made.
    code.mismatches = 3;
    EXPECT_FALSE(code.isUsable(at(0_s)));
}

// The Mac's fingerprint goes first on both sides, so each side has to pass its local and peer
// values in the order that fits its role. Otherwise the two transcripts would differ.
TEST(PairingTranscript, BothSidesBuildTheSameBytesAndEveryInputCounts) {
    const auto mac = fingerprint(1);
    const auto pad = fingerprint(2);
    const PairingChannel macSide{mac, pad, repeated(9, 32)};
    const PairingChannel padSide{pad, mac, repeated(9, 32)};
    const auto fromMac = PairingTranscript::make(7, PairingMethod::qr, macSide.local, macSide.peer,
                                                 repeated(3, 32), repeated(4, 32), macSide.binding);
    const auto fromPad = PairingTranscript::make(7, PairingMethod::qr, padSide.peer, padSide.local,
                                                 repeated(3, 32), repeated(4, 32), padSide.binding);
    ASSERT_TRUE(fromMac && fromPad);
    EXPECT_EQ(fromMac->bytes.size(), 174u);
    EXPECT_EQ(*fromMac, *fromPad);
    // Each variant changes one input of the original. The last swaps the two fingerprints, which
    // shows that the roles count as well.
    const auto variants = {
        PairingTranscript::make(6, PairingMethod::qr, mac, pad, repeated(3, 32), repeated(4, 32),
                                repeated(9, 32)),
        PairingTranscript::make(7, PairingMethod::code, mac, pad, repeated(3, 32), repeated(4, 32),
                                repeated(9, 32)),
        PairingTranscript::make(7, PairingMethod::qr, mac, pad, repeated(5, 32), repeated(4, 32),
                                repeated(9, 32)),
        PairingTranscript::make(7, PairingMethod::qr, mac, pad, repeated(3, 32), repeated(5, 32),
                                repeated(9, 32)),
        PairingTranscript::make(7, PairingMethod::qr, mac, pad, repeated(3, 32), repeated(4, 32),
                                repeated(5, 32)),
        PairingTranscript::make(7, PairingMethod::qr, pad, mac, repeated(3, 32), repeated(4, 32),
                                repeated(9, 32)),
    };
    for (const auto& variant : variants) {
        EXPECT_NE(variant->bytes, fromMac->bytes);
    }
    // Both the second nonce and the binding have a wrong length here. The error names the nonce,
    // so that is checked first.
    EXPECT_EQ(PairingTranscript::make(7, PairingMethod::qr, mac, pad, repeated(3, 32), repeated(4, 16),
                                      repeated(9, 31))
                  .error(),
              LinkWireError::invalidField("nonce"));
    EXPECT_EQ(PairingTranscript::make(7, PairingMethod::qr, mac, pad, repeated(3, 32), repeated(4, 32),
                                      repeated(9, 31))
                  .error(),
              LinkWireError::invalidField("binding"));
    EXPECT_TRUE(macSide.isBound());
    EXPECT_FALSE((PairingChannel{mac, pad, repeated(9, 31)}.isBound()));
    // The fingerprints repeat 01 and 02, so 0909 could only come from the binding.
    EXPECT_EQ(macSide.describe().find("0909"), std::string::npos);
    EXPECT_NE(macSide.describe().find("<redacted>"), std::string::npos);
}

}  // namespace
}  // namespace pairing_tests
}  // namespace morvit_link
