/*
 * Checks the allow exchange in two layers: the cryptographic steps both devices perform, and the
 * desk that holds the one open question on the computer. The exchange tests build a start, a
 * commitment, a transcript per side, a short code and an acceptance, then alter one input at a
 * time to see the check fail. The desk tests drive a claim through code, decision, expiry or
 * withdrawal with explicit instants, so deadlines can be probed one nanosecond before and exactly
 * on time. Desk state such as cooldown, claim history and remembered refusals outlives a question,
 * so the order of calls within a test matters.
 */
#include "MorvitLink/AllowDesk.h"
#include "MorvitLink/AllowExchange.h"
#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/tests/LinkTestBytes.h"

#include <gtest/gtest.h>

namespace morvit_link {
namespace {

using namespace testing_bytes;
using namespace base::literals;

// Dereferences the result unchecked, which relies on 32 bytes being an accepted length.
PeerFingerprint fingerprint(std::uint8_t seed) {
    return *PeerFingerprint::make(repeated(seed, 32));
}
// Offsets count from a fixed mark of 5000 s, so a cooldown set in a test cannot be confused with a
// default Instant.
base::Instant at(base::Duration offset) {
    return base::Instant::fromNanoseconds(5'000'000'000'000) + offset;
}

const PeerFingerprint kMac = fingerprint(0xAA);
// The same seed as the default in the fixture's claim(), so decide(kPad, ...) answers a claim made
// without a seed.
const PeerFingerprint kPad = fingerprint(0xBB);

// The high 16 bits form the first group, and leading zeros stay: 0xABCD gives "0000-ABCD", not a
// shorter text.
TEST(AllowCode, TextIsUppercaseHexInTwoGroups) {
    EXPECT_EQ(AllowCode{0x1A2B3C4D}.text(), "1A2B-3C4D");
    EXPECT_EQ(AllowCode{0x0000ABCD}.text(), "0000-ABCD");
    EXPECT_EQ(AllowCode{0xFFFFFFFF}.describe(), "FFFF-FFFF");
}

TEST(AllowExchange, BothSidesReachTheSameCodeAndTheAcceptanceChecks) {
    platform::crypto::ScriptedRandom random;
    // Fixes the secret that AllowStart draws. 0x31 is the character '1', which is why the
    // description is searched for "1111" at the end.
    random.script(repeated(0x31, 32));
    const PairingChannel padChannel{kPad, kMac, repeated(0x99, 32)};
    const auto start = AllowStart::make(random, "Anna's iPad", padChannel);
    ASSERT_TRUE(start);
    const auto request = start->request({1, 7});
    ASSERT_TRUE(request);
    // Versions below 7 are cut from the offer: 1 to 7 becomes 7 to 7, 1 to 6 leaves nothing and
    // fails, and 8 to 9 passes unchanged.
    EXPECT_EQ(request->versions, (base::ClosedRange<std::uint8_t>{7, 7}));
    EXPECT_FALSE(start->request({1, 6}));
    EXPECT_EQ(start->request({8, 9})->versions, (base::ClosedRange<std::uint8_t>{8, 9}));

    // The computer opens the commitment with the revealed secret.
    const Bytes macNonce = repeated(0x42, 32);
    // The commitment covers the secret and both fingerprints in a fixed order, requester first. A
    // wrong secret, swapped fingerprints or a value one byte short must each give false.
    EXPECT_TRUE(AllowCommitment::verify(request->commitment, kPad, kMac, padChannel.binding, start->nonce));
    EXPECT_FALSE(AllowCommitment::verify(request->commitment, kPad, kMac, padChannel.binding, macNonce));
    EXPECT_FALSE(AllowCommitment::verify(request->commitment, kMac, kPad, padChannel.binding, start->nonce));
    EXPECT_FALSE(AllowCommitment::verify(ByteView(request->commitment).first(31), kPad, kMac,
                                         padChannel.binding, start->nonce));
    EXPECT_FALSE(AllowCommitment::verify(request->commitment, kPad, kMac, padChannel.binding,
                                         ByteView(start->nonce).first(31)));

    const auto onMac =
        AllowTranscript::make(7, kMac, kPad, start->nonce, macNonce, padChannel.binding, request->name);
    // The channel is seen from the iPad, so its peer is the computer. Passing peer before local
    // keeps the computer's fingerprint first on both sides; the other order would give different
    // bytes and codes.
    const auto onPad = AllowTranscript::make(7, padChannel.peer, padChannel.local, start->nonce, macNonce,
                                             padChannel.binding, start->name);
    ASSERT_TRUE(onMac && onPad);
    // The name is the one part of variable length: "Anna's iPad" has 11 bytes, so the transcript
    // has 186.
    EXPECT_EQ(onMac->bytes.size(), 175u + request->name.size());
    EXPECT_EQ(*onMac, *onPad);
    EXPECT_EQ(AllowCode::of(onMac->bytes), AllowCode::of(onPad->bytes));
    // Changing the case of one letter is enough to change the transcript, so a name altered on the
    // way shows up as two different codes.
    const auto renamed =
        AllowTranscript::make(7, kMac, kPad, start->nonce, macNonce, padChannel.binding, "Anna's iPaD");
    EXPECT_NE(renamed->bytes, onMac->bytes);
    EXPECT_NE(AllowCode::of(renamed->bytes), AllowCode::of(onMac->bytes));

    // The acceptance depends on both the transcript and the binding. Replacing either one, or
    // dropping the last byte of the acceptance, must make the check fail.
    const auto mac = AllowCommitment::macAcceptance(onMac->bytes, onMac->binding);
    EXPECT_TRUE(AllowCommitment::verifyAcceptance(mac, onPad->bytes, onPad->binding));
    EXPECT_FALSE(AllowCommitment::verifyAcceptance(mac, renamed->bytes, onPad->binding));
    EXPECT_FALSE(AllowCommitment::verifyAcceptance(mac, onPad->bytes, repeated(0x98, 32)));
    EXPECT_FALSE(AllowCommitment::verifyAcceptance(ByteView(mac).first(31), onPad->bytes, onPad->binding));

    EXPECT_EQ(start->describe().find("1111"), std::string::npos);
    EXPECT_NE(start->describe().find("<redacted>"), std::string::npos);
}

TEST(AllowExchange, StartFailsClosedAndTranscriptChecksInOrder) {
    platform::crypto::ScriptedRandom failing;
    failing.setFailing(true);
    // When the random source fails there is no secret to commit to, so no start is handed back.
    EXPECT_FALSE(AllowStart::make(failing, "pad", PairingChannel{kPad, kMac, repeated(1, 32)}));

    // Lengths are checked as nonces, binding, name. The first call breaks all three and must name
    // the nonce; the later ones repair one field at a time to expose the next check.
    const auto ok = repeated(1, 32);
    EXPECT_EQ(AllowTranscript::make(7, kMac, kPad, repeated(1, 31), ok, repeated(1, 31), std::string(65, 'a'))
                  .error(),
              LinkWireError::invalidField("nonce"));
    EXPECT_EQ(AllowTranscript::make(7, kMac, kPad, ok, repeated(1, 33), ok, "a").error(),
              LinkWireError::invalidField("nonce"));
    EXPECT_EQ(AllowTranscript::make(7, kMac, kPad, ok, ok, repeated(1, 31), std::string(65, 'a')).error(),
              LinkWireError::invalidField("binding"));
    EXPECT_EQ(AllowTranscript::make(7, kMac, kPad, ok, ok, ok, std::string(65, 'a')).error(),
              LinkWireError::invalidField("name"));
}

// Waits are reported in whole seconds, rounded up so that a remaining nanosecond still counts as
// one, and capped at 255.
TEST(WaitSeconds, RoundsUpAndCaps) {
    EXPECT_EQ(waitSeconds(0_ns), 0);
    EXPECT_EQ(waitSeconds(1_ns), 1);
    EXPECT_EQ(waitSeconds(1_s), 1);
    EXPECT_EQ(waitSeconds(1_s + 1_ns), 2);
    EXPECT_EQ(waitSeconds(255_s), 255);
    EXPECT_EQ(waitSeconds(400_s), 255);
    // The longest duration must reach the cap too, so rounding up may not overflow.
    EXPECT_EQ(waitSeconds(base::Duration::max()), 255);
}

// Each test gets a fresh desk, so claims and refusals do not leak between tests.
class AllowDeskTest : public ::testing::Test {
protected:
    AllowDesk desk;
    // An empty result means the claim was accepted; a value is the refusal to send back. The
    // defaults describe kPad asking while the desk is open.
    std::optional<AllowResult> claim(std::uint64_t token, base::Instant now, std::uint8_t seed = 0xBB,
                                     bool open = true) {
        return desk.claim(token, fingerprint(seed), "Pad", open, now);
    }
};

TEST_F(AllowDeskTest, RefusalRulesInOrder) {
    desk.rememberDecline(fingerprint(3));
    // Not open wins over a decline.
    EXPECT_EQ(claim(1, at(0_s), 3, false), AllowResult::notListening());
    EXPECT_EQ(claim(1, at(0_s), 3), AllowResult::declined());
    // A decline wins over a cooldown.
    desk.startCooldown(at(0_s));
    EXPECT_EQ(claim(1, at(1_s), 3), AllowResult::declined());
    // A cooldown ending in 0.2 s reports one second; it ends exactly at its instant.
    EXPECT_EQ(claim(1, at(10_s - 200_ms)), AllowResult::coolingDown(1));
    EXPECT_EQ(claim(1, at(10_s - 1_ns)), AllowResult::coolingDown(1));
    // The cooldown runs 10 s from its start, so 9 s remain after one second.
    EXPECT_EQ(claim(1, at(1_s)), AllowResult::coolingDown(9));
    EXPECT_EQ(claim(1, at(10_s)), std::nullopt);
    // Another connection while the question is open: busy, even during a cooldown.
    EXPECT_EQ(claim(2, at(11_s), 0xCC), AllowResult::busy());
    // The same connection may claim again: its question is replaced and one more claim is used.
    EXPECT_EQ(claim(1, at(12_s), 0xBB), std::nullopt);
    // Just the accepted claims at 10 s and 12 s are in the history; the refused ones before and
    // between them used nothing up.
    EXPECT_EQ(desk.claims().size(), 2u);
    EXPECT_EQ(desk.pending()->claimedAt, at(12_s));
}

// Reusing token 1 replaces the open question instead of answering busy, which leaves the claim
// limit as the one thing that can refuse.
TEST_F(AllowDeskTest, FiveClaimsPerWindowWithSecondsRoundedUp) {
    const auto T = at(0_s);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(claim(1, T + base::Duration::seconds(static_cast<std::uint64_t>(i))), std::nullopt);
    }
    // The oldest claim leaves 600 s after it was made, so half a second remains and is reported as
    // 1.
    EXPECT_EQ(claim(1, T + 599500_ms), AllowResult::coolingDown(1));
    EXPECT_EQ(claim(1, T + 600_s - 1_ns), AllowResult::coolingDown(1));
    EXPECT_EQ(claim(1, T + 200_s), AllowResult::coolingDown(255));  // 400 s until the oldest leaves
    EXPECT_EQ(claim(1, T + 600_s), std::nullopt);
    // At exactly 600 s the claim made at T drops out and the new one takes its place, leaving T +
    // 1 s as the oldest.
    EXPECT_EQ(desk.claims().size(), 5u);
    EXPECT_EQ(desk.claims().front(), T + 1_s);
}

// A question has 5 s to receive its code, then 60 s from that moment for the user to answer. A
// deadline belongs to the expired side.
TEST_F(AllowDeskTest, QuestionLifetimesStepExactlyAcrossTheirDeadlines) {
    const auto t = at(0_s);
    ASSERT_EQ(claim(7, t), std::nullopt);
    EXPECT_EQ(desk.pending()->expiresAt, t + 5_s);
    EXPECT_FALSE(desk.visiblePrompt(t));  // no code yet
    EXPECT_EQ(desk.expire(t + 5_s - 1_ns), std::nullopt);
    EXPECT_EQ(desk.expire(t + 5_s), 7u);
    // Expiry starts a 10 s cooldown at the moment it is noticed: 5 s + 10 s.
    EXPECT_EQ(desk.cooldownUntil(), t + 15_s);
    EXPECT_FALSE(desk.pending());

    const auto u = t + 15_s;
    ASSERT_EQ(claim(8, u), std::nullopt);
    EXPECT_FALSE(desk.attachCode(9, AllowCode{1}, u + 1_s));
    EXPECT_TRUE(desk.attachCode(8, AllowCode{1}, u + 1_s));
    // A second code is refused and changes neither the code nor the deadline, which stays at u +
    // 61 s.
    EXPECT_FALSE(desk.attachCode(8, AllowCode{2}, u + 2_s));
    EXPECT_EQ(desk.pending()->expiresAt, u + 61_s);
    EXPECT_EQ(desk.pending()->code, AllowCode{1});
    EXPECT_TRUE(desk.visiblePrompt(u + 61_s - 1_ns));
    EXPECT_FALSE(desk.visiblePrompt(u + 61_s));
    // A decision at the deadline is refused even though expire() has not yet removed the question.
    EXPECT_EQ(desk.decide(kPad, true, u + 61_s), std::nullopt);
    EXPECT_EQ(desk.expire(u + 61_s - 1_ns), std::nullopt);
    EXPECT_EQ(desk.expire(u + 61_s), 8u);
    // The longest life of a question: 5 s waiting for a code plus 60 s for the answer.
    EXPECT_EQ(AllowDesk::decisionDeadline, 65_s);
}

TEST_F(AllowDeskTest, DecideOnlyForTheShownQuestion) {
    const auto t = at(0_s);
    ASSERT_EQ(claim(1, t), std::nullopt);
    EXPECT_EQ(desk.decide(kPad, true, t + 1_s), std::nullopt);  // no code yet
    desk.attachCode(1, AllowCode{5}, t + 1_s);
    // An answer for another fingerprint is ignored and leaves the question open.
    EXPECT_EQ(desk.decide(fingerprint(0xCC), true, t + 2_s), std::nullopt);
    EXPECT_TRUE(desk.pending());
    const auto decided = desk.decide(kPad, false, t + 2_s);
    ASSERT_TRUE(decided);
    // The token tells the caller which connection the answer belongs to.
    EXPECT_EQ(decided->token, 1u);
    EXPECT_FALSE(desk.pending());
    EXPECT_TRUE(desk.hasDeclined(kPad));
    EXPECT_EQ(desk.cooldownUntil(), t + 12_s);

    // An allowed answer starts no cooldown.
    ASSERT_EQ(claim(2, t + 12_s, 0xCC), std::nullopt);
    desk.attachCode(2, AllowCode{6}, t + 12_s);
    EXPECT_TRUE(desk.decide(fingerprint(0xCC), true, t + 13_s));
    // Still the value left by the earlier refusal.
    EXPECT_EQ(desk.cooldownUntil(), t + 12_s);
}

TEST_F(AllowDeskTest, WithdrawAndListening) {
    const auto t = at(0_s);
    ASSERT_EQ(claim(1, t), std::nullopt);
    desk.attachCode(1, AllowCode{5}, t);
    // A token that does not own the question cannot withdraw it.
    desk.withdraw(2, t + 1_s);
    EXPECT_TRUE(desk.pending());
    desk.withdraw(1, t + 1_s);
    EXPECT_FALSE(desk.pending());
    EXPECT_EQ(desk.cooldownUntil(), base::Instant());  // it had its code: no cooldown

    ASSERT_EQ(claim(3, t + 2_s), std::nullopt);
    // Leaving before a code was attached costs a 10 s cooldown, here until 3 s + 10 s.
    desk.withdraw(3, t + 3_s);
    EXPECT_EQ(desk.cooldownUntil(), t + 13_s);

    EXPECT_EQ(desk.setListening(true), std::nullopt);
    ASSERT_EQ(claim(4, t + 13_s), std::nullopt);
    // Closing the desk ends the open question and returns its token, without starting a new
    // cooldown.
    EXPECT_EQ(desk.setListening(false), 4u);
    EXPECT_FALSE(desk.pending());
    EXPECT_EQ(desk.cooldownUntil(), t + 13_s);
    EXPECT_FALSE(desk.listening());
}

TEST_F(AllowDeskTest, RemembersSixteenRefusals) {
    for (std::uint8_t seed = 1; seed <= 17; ++seed) {
        desk.rememberDecline(fingerprint(seed));
    }
    // Room for 16: the seventeenth refusal pushes out the oldest.
    EXPECT_FALSE(desk.hasDeclined(fingerprint(1)));
    EXPECT_TRUE(desk.hasDeclined(fingerprint(2)));
    EXPECT_EQ(desk.declined().size(), 16u);
    // Refusing one again moves it to the newest place.
    desk.rememberDecline(fingerprint(2));
    desk.rememberDecline(fingerprint(18));
    EXPECT_TRUE(desk.hasDeclined(fingerprint(2)));
    // With 2 moved to the newest place, 3 was the oldest when 18 arrived.
    EXPECT_FALSE(desk.hasDeclined(fingerprint(3)));
    // A forgotten refusal no longer blocks: this fingerprint may ask again.
    EXPECT_EQ(claim(1, at(0_s), 1), std::nullopt);
}

}  // namespace
}  // namespace morvit_link
