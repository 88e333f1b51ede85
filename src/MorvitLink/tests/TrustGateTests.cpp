/*
 * Checks how a TrustGate decides which peers may connect, with a gate playing either the Mac or
 * the iPad and the time passed in by hand. Pairing runs from offer to ticket, proof, verdict and
 * confirmation, and each step feeds the next. The allow tests follow a second path: a claim opens
 * a question, a code is attached, and a yes or no settles it. Offers, tickets, intents and records
 * live inside the gate, so many expectations depend on what earlier lines of the same test left
 * there. The last test covers the byte format of identity announcements.
 */
#include "MorvitLink/IdentityAnnouncement.h"
#include "MorvitLink/TrustGate.h"
#include "MorvitLink/tests/LinkTestBytes.h"

#include <gtest/gtest.h>

namespace morvit_link {
namespace trust_gate_tests {
namespace {

using namespace testing_bytes;
using namespace base::literals;

// The result of make is dereferenced unchecked, so the input has to stay at the 32 bytes a
// fingerprint takes. Equal seeds give equal fingerprints, which lets a test name the same peer
// twice by its seed.
PeerFingerprint fingerprint(std::uint8_t seed) {
    return *PeerFingerprint::make(repeated(seed, 32));
}
// Offsets count from a fixed point 9000 s after the zero of Instant. No test sleeps or reads a
// clock, so boundaries can be tested to the nanosecond.
base::Instant at(base::Duration offset) {
    return base::Instant::fromNanoseconds(9'000'000'000'000) + offset;
}

const PeerFingerprint kMac = fingerprint(0xAA);
const PeerFingerprint kPad = fingerprint(0xBB);
const Bytes kBinding = repeated(0x5C, 32);

// Only the time varies between offers made here. The code number and the 32 secret bytes are
// fixed, so a proof computed from one of these offers also fits another.
PairingOffer offerAt(base::Instant now) {
    return *PairingOffer::create(kMac, "Studio", 0x1234567, repeated(0x42, 32), now);
}

// Seeds 1 to 8 fill the book to its limit. That leaves fingerprint(9) and kPad as peers with no
// record, which the tests use to provoke bookFull.
TrustBook fullBook() {
    TrustBook book;
    for (std::uint8_t seed = 1; seed <= 8; ++seed) {
        book.upsert(TrustRecord(fingerprint(seed), TrustOrigin::code, "pad " + std::to_string(seed), false));
    }
    return book;
}

// Both ends must prove over identical bytes, so the nonces, the binding and the Mac's fingerprint
// are constants here. The method is part of the input too, which is why each test builds its
// transcript for the method it uses.
Bytes transcriptFor(PairingMethod method, const PeerFingerprint& pad = kPad) {
    return PairingTranscript::make(7, method, kMac, pad, repeated(1, 32), repeated(2, 32), kBinding)->bytes;
}

// Pairing end to end: the iPad's ticket comes from the text it was shown.
TEST(TrustGate, PairsByCodeAndByQrBetweenBothSides) {
    // Both gates are built anew inside the loop, so the QR round does not inherit the trust gained
    // in the code round.
    for (const auto method : {PairingMethod::code, PairingMethod::qr}) {
        TrustGate mac;
        mac.setOffer(offerAt(at(0_s)));
        TrustGate pad;
        if (method == PairingMethod::code) {
            const auto code = PairingCode::parse(mac.offer()->code.text());
            pad.setTicket(PairingTicket::make(PairingTicket::Source::code(*code), "Studio Mac", at(0_s)));
        } else {
            const auto invitation = PairingInvitation::parse(mac.offer()->invitation.qrText());
            pad.setTicket(PairingTicket::make(PairingTicket::Source::qr(*invitation), "", at(0_s)));
        }
        // Neither side has a record yet. The iPad answers pairing because its ticket names kMac,
        // and the Mac does so because its live offer admits a newcomer even without a label.
        EXPECT_EQ(pad.decide(kMac, "Studio", at(1_s)), TrustDecision::pairing(kMac));
        EXPECT_EQ(mac.decide(kPad, std::nullopt, at(1_s)), TrustDecision::pairing(kPad));

        const auto transcript = transcriptFor(method);
        // The iPad can compute this only while it holds the ticket. The assertion guards the
        // dereference in the verifyPairing call below.
        const auto proof = pad.pairingProof(transcript, kMac, at(2_s));
        ASSERT_TRUE(proof);
        // The label carries a tab on purpose: the record expected below has the same text without
        // it, so labels are cleaned before they are stored.
        const auto verdict = mac.verifyPairing(kPad, "Anna\t's iPad", method, transcript, *proof, at(2_s));
        const auto* accepted = verdict.as<PairingVerdict::Accepted>();
        ASSERT_NE(accepted, nullptr) << verdict.describe();
        EXPECT_EQ(accepted->record,
                  TrustRecord(kPad, method == PairingMethod::qr ? TrustOrigin::qr : TrustOrigin::code,
                              "Anna's iPad", false));
        // Acceptance uses up the offer, so one shown code pairs one iPad. The next check passes
        // through the new record alone, as nothing else on the Mac would admit kPad now.
        EXPECT_FALSE(mac.offer());
        EXPECT_TRUE(mac.decide(kPad, std::nullopt, at(3_s)).isTrusted());

        // A tampered confirmation is refused and stores nothing.
        auto bad = accepted->confirmation;
        // One flipped bit must be enough to fail. The ticket has to survive the failure, because
        // the correct confirmation is tried next with the same gate.
        bad[0] ^= 1;
        EXPECT_EQ(pad.completePairing(kMac, transcript, bad, at(3_s)), PairingCompletion::badConfirmation());
        EXPECT_TRUE(pad.book().isEmpty());
        const auto completion = pad.completePairing(kMac, transcript, accepted->confirmation, at(3_s));
        ASSERT_TRUE(completion.is<PairingCompletion::Paired>()) << completion.describe();
        // A code ticket keeps the label it was made with. The QR ticket was given an empty one,
        // and the record then carries the name the offer was created with.
        EXPECT_EQ(completion.as<PairingCompletion::Paired>()->record.label(),
                  method == PairingMethod::qr ? "Studio" : "Studio Mac");
        EXPECT_FALSE(pad.ticket());
        EXPECT_TRUE(pad.decide(kMac, "Studio", at(4_s)).isTrusted());
        // Repeating a confirmation that was good a second ago fails, because completing the
        // pairing removed the ticket. The existing record does not turn the repeat into a success.
        EXPECT_EQ(pad.completePairing(kMac, transcript, accepted->confirmation, at(4_s)),
                  PairingCompletion::noTicket());
    }
}

// Five wrong proofs use up an offer, with a lock after a failure during which attempts are turned
// away uncounted. The proof of 32 zero bytes has the right length, so it fails on its value.
TEST(TrustGate, LockOutInVirtualTime) {
    const auto t0 = at(0_s);
    TrustGate mac;
    mac.setOffer(offerAt(t0));
    const auto transcript = transcriptFor(PairingMethod::code);
    const Bytes wrong = repeated(0, 32);
    struct Step {
        base::Duration when;
        PairResult result;
    };
    // The argument of wrongCode is the number of attempts left, and that of lockedOut is the wait
    // in whole seconds, rounded up. At 500 ms the first lock of 1 s has 0.5 s to run, which is
    // reported as 1. The attempt at 1.5 s then gives wrongCode(3), not 2, because the locked one
    // was not counted. The later gaps are long enough for the lock in force to have run out.
    const Step steps[] = {
        {0_s, PairResult::wrongCode(4)},     {500_ms, PairResult::lockedOut(1)},
        {1500_ms, PairResult::wrongCode(3)}, {4_s, PairResult::wrongCode(2)},
        {9_s, PairResult::wrongCode(1)},     {20_s, PairResult::wrongCode(0)},
    };
    for (const auto& step : steps) {
        const auto verdict =
            mac.verifyPairing(kPad, "pad", PairingMethod::code, transcript, wrong, t0 + step.when);
        EXPECT_EQ(verdict, PairingVerdict::refused(step.result))
            << step.when.count() << ": " << verdict.describe();
    }
    // The fifth failure left no attempts and removed the offer at once, so a further try hears
    // noOffer rather than lockedOut.
    EXPECT_FALSE(mac.offer());
    EXPECT_EQ(mac.verifyPairing(kPad, "pad", PairingMethod::code, transcript, wrong, t0 + 21_s),
              PairingVerdict::refused(PairResult::noOffer()));
}

TEST(TrustGate, LockBoundariesAndAvailability) {
    const auto t0 = at(0_s);
    TrustGate mac;
    EXPECT_EQ(mac.pairingAvailability(t0), PairingAvailability::noOffer());
    mac.setOffer(offerAt(t0));
    const auto transcript = transcriptFor(PairingMethod::qr);
    // A proof of 31 bytes counts as a wrong attempt.
    EXPECT_EQ(mac.verifyPairing(kPad, "pad", PairingMethod::qr, transcript, repeated(0, 31), t0),
              PairingVerdict::refused(PairResult::wrongCode(4)));
    // Availability reports the exact time left, here 1 ns, while verifyPairing below rounds the
    // same wait up to 1 s. A wait is therefore never shown as zero while the lock still holds.
    EXPECT_EQ(mac.pairingAvailability(t0 + 1_s - 1_ns), PairingAvailability::lockedOut(1_ns));
    EXPECT_EQ(mac.pairingAvailability(t0 + 1_s), PairingAvailability::open());
    EXPECT_EQ(mac.verifyPairing(kPad, "pad", PairingMethod::qr, transcript, repeated(0, 32), t0 + 1_s - 1_ns),
              PairingVerdict::refused(PairResult::lockedOut(1)));
    // The attempt during the lock left the count at 1, so hammering a locked gate does not use up
    // the offer.
    EXPECT_EQ(mac.offer()->failures, 1);
    // At exactly lockedUntil the attempt is weighed again (and counted).
    EXPECT_EQ(mac.verifyPairing(kPad, "pad", PairingMethod::qr, transcript, repeated(0, 32), t0 + 1_s),
              PairingVerdict::refused(PairResult::wrongCode(3)));
    EXPECT_EQ(mac.offer()->failures, 2);
    // The offer expires at 120 s: expiresAt itself is expired and removes it.
    EXPECT_TRUE(mac.liveOffer(t0 + 120_s - 1_ns));
    // A second gate is needed because liveOffer changes state. Asking mac would already remove its
    // offer, and the two checks on mac that follow would no longer show how those calls treat an
    // expired one.
    TrustGate asked;
    asked.setOffer(offerAt(t0));
    EXPECT_FALSE(asked.liveOffer(t0 + 120_s));
    EXPECT_FALSE(asked.offer()) << "asking for the live offer removes an expired one";
    EXPECT_EQ(mac.pairingAvailability(t0 + 120_s), PairingAvailability::noOffer());
    EXPECT_EQ(mac.verifyPairing(kPad, "pad", PairingMethod::qr, transcript, repeated(0, 32), t0 + 120_s),
              PairingVerdict::refused(PairResult::noOffer()));
    EXPECT_FALSE(mac.offer());
}

TEST(TrustGate, RightProofAfterFourFailuresAndForAnIPadAlreadyTrusted) {
    const auto t0 = at(0_s);
    const auto transcript = transcriptFor(PairingMethod::code);
    TrustGate mac;
    auto offer = offerAt(t0);
    // The proof is computed straight from the offer's code, without an iPad gate. It stays valid
    // for the whole test, since the transcript and the secret do not change when the offer is set
    // again.
    const auto proof = PairingKey::derive(PairingMethod::code, offer.code.secretBytes()).proof(transcript);
    // Setting the count by hand skips four failed attempts and the locks they would bring. Four is
    // the last value at which an offer still counts, so the right proof must pass.
    offer.failures = 4;
    mac.setOffer(offer);
    EXPECT_TRUE(mac.verifyPairing(kPad, "pad", PairingMethod::code, transcript, proof, t0)
                    .is<PairingVerdict::Accepted>());
    // With five failures the offer is dead even for a right proof. The call uses fingerprint(3)
    // because kPad was recorded by the acceptance above and would not be a newcomer.
    offer.failures = 5;
    mac.setOffer(offer);
    EXPECT_EQ(mac.verifyPairing(fingerprint(3), "pad", PairingMethod::code, transcript, proof, t0),
              PairingVerdict::refused(PairResult::noOffer()));
    EXPECT_FALSE(mac.offer());

    // Already trusted: the record on file comes back unchanged and the offer still goes.
    offer.failures = 0;
    mac.setOffer(offer);
    const auto verdict = mac.verifyPairing(kPad, "other name", PairingMethod::code, transcript, proof, t0);
    ASSERT_TRUE(verdict.is<PairingVerdict::Accepted>());
    EXPECT_EQ(verdict.as<PairingVerdict::Accepted>()->record.label(), "pad");
    EXPECT_FALSE(mac.offer());

    // A full book refuses without counting the attempt or spending the offer.
    TrustGate full(fullBook());
    full.setOffer(offer);
    // The book's state is reported only to a peer whose proof holds. The next call meets the same
    // full book but gets wrongCode(4), as its proof was made with the key of the other method.
    EXPECT_EQ(full.verifyPairing(kPad, "pad", PairingMethod::code, transcript, proof, t0),
              PairingVerdict::refused(PairResult::bookFull()));
    EXPECT_EQ(full.offer()->failures, 0);
    // The other method's key is a wrong proof.
    EXPECT_EQ(full.verifyPairing(kPad, "pad", PairingMethod::qr, transcript, proof, t0),
              PairingVerdict::refused(PairResult::wrongCode(4)));
}

// Walks through the answers of decide: first from the records alone, then with an allow intent,
// with listening and with an offer. Each source is switched off before the next is tried, so an
// answer can be traced to one cause.
TEST(TrustGate, DecideRules) {
    const auto t0 = at(0_s);
    TrustBook book;
    book.upsert(TrustRecord(fingerprint(1), TrustOrigin::code, "Known", false));
    // The last argument marks the record as still needing confirmation, which keeps its peer from
    // counting as trusted.
    book.upsert(TrustRecord(fingerprint(2), TrustOrigin::wired, "Unconfirmed", true));
    TrustGate gate(book);
    EXPECT_EQ(gate.decide(fingerprint(1), std::nullopt, t0), TrustDecision::trusted(book.records()[0]));
    // A stranger using a recorded label is reported as a changed identity, and the answer carries
    // the fingerprint on file, not the one that just connected.
    EXPECT_EQ(gate.decide(fingerprint(3), "Known", t0),
              TrustDecision::rejected(TrustRejection::identityChanged(fingerprint(1))));
    // An unconfirmed record is not trusted, and its own label reports its own fingerprint.
    EXPECT_EQ(gate.decide(fingerprint(2), std::nullopt, t0),
              TrustDecision::rejected(TrustRejection::unknownPeer()));
    EXPECT_EQ(gate.decide(fingerprint(2), "Unconfirmed", t0),
              TrustDecision::rejected(TrustRejection::identityChanged(fingerprint(2))));

    // An allow intent lets an unknown peer in only when a label is given; mayPair honours it anyway.
    gate.setAllowIntent(t0 + 180_s);
    EXPECT_EQ(gate.decide(fingerprint(4), std::nullopt, t0),
              TrustDecision::rejected(TrustRejection::unknownPeer()));
    EXPECT_EQ(gate.decide(fingerprint(4), "Somebody", t0), TrustDecision::pairing(fingerprint(4)));
    // The intent ends at its expiry instant, not after it. At 180 s exactly the same peer and
    // label are unknown again, and mayPair below keeps to the same boundary.
    EXPECT_EQ(gate.decide(fingerprint(4), "Somebody", t0 + 180_s),
              TrustDecision::rejected(TrustRejection::unknownPeer()));
    EXPECT_TRUE(gate.mayPair(fingerprint(4), t0));
    EXPECT_FALSE(gate.mayPair(fingerprint(4), t0 + 180_s));
    // Without this the intent would still be live at t0 and would hide whether listening or the
    // offer admits the peer.
    gate.clearAllowIntent();

    EXPECT_FALSE(gate.isOpenToNewcomers(t0));
    gate.setAllowListening(true);
    // Listening admits a peer that gives no label, unlike the allow intent above.
    EXPECT_EQ(gate.decide(fingerprint(4), std::nullopt, t0), TrustDecision::pairing(fingerprint(4)));
    EXPECT_TRUE(gate.mayPair(fingerprint(4), t0));
    gate.setAllowListening(false);
    gate.setOffer(offerAt(t0));
    EXPECT_EQ(gate.decide(fingerprint(4), std::nullopt, t0), TrustDecision::pairing(fingerprint(4)));
    EXPECT_TRUE(gate.isOpenToNewcomers(t0));
    EXPECT_FALSE(gate.isOpenToNewcomers(t0 + 120_s));
    EXPECT_EQ(gate.decide(fingerprint(4), std::nullopt, t0 + 120_s),
              TrustDecision::rejected(TrustRejection::unknownPeer()));
    // Going back to t0 works because isOpenToNewcomers and decide only read the offer's expiry.
    // Had either call at 120 s removed the offer, as liveOffer does, this peer would now be
    // rejected.
    EXPECT_TRUE(gate.decide(fingerprint(4), std::nullopt, t0).admitsConnection());
    EXPECT_FALSE(gate.decide(fingerprint(4), std::nullopt, t0 + 120_s).admitsConnection());
}

// Follows a ticket through wrong peers and through time. The ticket takes precedence over the
// record while it exists, and losing it brings the ordinary trust rules back.
TEST(TrustGate, TicketMismatchesOnTheIPad) {
    const auto t0 = at(0_s);
    const auto macA = fingerprint(0xA1);
    const auto macB = fingerprint(0xB2);
    TrustBook book;
    book.upsert(TrustRecord(macA, TrustOrigin::code, "A", false));
    TrustGate pad(book);
    pad.setTicket(PairingTicket::make(PairingTicket::Source::code(PairingCode::make(99, macA)), "A", t0));
    // A trusted computer that the ticket also names gives pairing.
    EXPECT_EQ(pad.decide(macA, "A", t0), TrustDecision::pairing(macA));
    EXPECT_TRUE(pad.mayPair(macA, t0));
    // Each meeting with a computer the ticket does not name counts as a mismatch. The third still
    // answers codeMismatch but takes the ticket with it, so has_value is true for i = 1 and 2 and
    // false for 3.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(pad.decide(macB, "B", t0), TrustDecision::rejected(TrustRejection::codeMismatch()));
        EXPECT_EQ(pad.ticket().has_value(), i < 3);
    }
    // With the ticket gone, macB is merely unknown, and macA falls back from pairing to the trust
    // its record gives.
    EXPECT_EQ(pad.decide(macB, "B", t0), TrustDecision::rejected(TrustRejection::unknownPeer()));
    EXPECT_TRUE(pad.decide(macA, "A", t0).isTrusted());
    EXPECT_FALSE(pad.pairingProof(transcriptFor(PairingMethod::code), macA, t0));

    // A ticket counts until its expiresAt, 120 s after it was made, and not at it.
    TrustGate fresh;
    fresh.setTicket(PairingTicket::make(PairingTicket::Source::code(PairingCode::make(99, macB)), "B", t0));
    EXPECT_TRUE(fresh.pairingProof(transcriptFor(PairingMethod::code), macB, t0 + 120_s - 1_ns));
    EXPECT_FALSE(fresh.pairingProof(transcriptFor(PairingMethod::code), macB, t0 + 120_s));
    EXPECT_EQ(fresh.decide(macA, "A", t0 + 120_s), TrustDecision::rejected(TrustRejection::unknownPeer()))
        << "an expired ticket counts no mismatch";
}

// Gives each allow test a Mac gate of its own, since gtest builds a new fixture object per test.
// The gate starts with no records, no offer and listening off, so a test must open it before a
// claim can succeed.
class AllowGateTest : public ::testing::Test {
protected:
    const base::Instant t0 = at(0_s);
    TrustGate mac;
    // Brings a question to the point where it can be answered: the claim must come first, then the
    // code under the same token. A claim that returns nullopt was not refused. A failed ASSERT
    // here leaves only this helper, so the calling test runs on.
    void openQuestion(const PeerFingerprint& pad, std::uint64_t token, base::Instant now) {
        ASSERT_EQ(mac.claimAllow(token, pad, "Anna's iPad", now), std::nullopt);
        ASSERT_TRUE(mac.attachAllowCode(token, AllowCode{0xABCD}, now));
    }
};

TEST_F(AllowGateTest, AllowedAndRefusedAnswers) {
    mac.setAllowListening(true);
    openQuestion(kPad, 7, t0);
    EXPECT_EQ(mac.pendingAllow(t0)->label, "Anna's iPad");
    // An answer for another iPad finds no question and must not disturb the open one, which is
    // answered with success right after.
    EXPECT_EQ(mac.decideAllow(fingerprint(9), true, t0), AllowDecision::noQuestion());
    const auto decision = mac.decideAllow(kPad, true, t0 + 1_s);
    EXPECT_EQ(decision,
              AllowDecision::allowed(7, TrustRecord(kPad, TrustOrigin::allow, "Anna's iPad", false)));
    EXPECT_TRUE(mac.book().record(kPad));
    // A yes starts no cool-down, so the next question can open a second later.
    EXPECT_EQ(mac.allow().cooldownUntil(), base::Instant());

    openQuestion(fingerprint(3), 8, t0 + 2_s);
    EXPECT_EQ(mac.decideAllow(fingerprint(3), false, t0 + 3_s),
              AllowDecision::refused(8, AllowResult::declined()));
    // The refusal came at 3 s and the cool-down lasts 10 s, hence 13 s.
    EXPECT_EQ(mac.allow().cooldownUntil(), t0 + 13_s);
    // At 20 s the cool-down is over, yet this iPad is still turned away: a declined fingerprint is
    // remembered separately. The claim for kPad at the same instant goes through.
    EXPECT_EQ(mac.claimAllow(9, fingerprint(3), "x", t0 + 20_s), AllowResult::declined());

    // Allowing an iPad already trusted gives its record and leaves the book alone.
    openQuestion(kPad, 10, t0 + 20_s);
    const auto again = mac.decideAllow(kPad, true, t0 + 21_s);
    EXPECT_EQ(again, AllowDecision::allowed(10, *mac.book().record(kPad)));
}

TEST_F(AllowGateTest, FullBookRules) {
    mac.replaceRecords(fullBook());
    mac.setAllowListening(true);
    // A newcomer is refused before a question opens, as a yes could not be stored. No claim is
    // kept, so token 1 can be used again below.
    EXPECT_EQ(mac.claimAllow(1, kPad, "new", t0), AllowResult::bookFull());
    EXPECT_TRUE(mac.allow().claims().empty());
    // An iPad already in the full book goes on to the desk.
    EXPECT_EQ(mac.claimAllow(1, fingerprint(1), "pad 1", t0), std::nullopt);

    // A question opened while there was room, answered into a full book.
    TrustGate gate;
    gate.setAllowListening(true);
    ASSERT_EQ(gate.claimAllow(1, kPad, "new", t0), std::nullopt);
    gate.attachAllowCode(1, AllowCode{1}, t0);
    gate.replaceRecords(fullBook());
    // The answer was yes, but the book filled up in the meantime, so it becomes a refusal. It is
    // not treated as a decline: no cool-down starts and kPad is not remembered as declined.
    EXPECT_EQ(gate.decideAllow(kPad, true, t0 + 1_s), AllowDecision::refused(1, AllowResult::bookFull()));
    EXPECT_EQ(gate.allow().cooldownUntil(), base::Instant());
    EXPECT_FALSE(gate.allow().hasDeclined(kPad));
}

TEST_F(AllowGateTest, ClaimNeedsListeningOrALiveOffer) {
    EXPECT_EQ(mac.claimAllow(1, kPad, "x", t0), AllowResult::notListening());
    auto offer = offerAt(t0);
    // A spent offer must not open the gate. Listening stays off throughout, so the later success
    // comes from the live offer alone.
    offer.failures = 5;
    mac.setOffer(offer);
    EXPECT_EQ(mac.claimAllow(1, kPad, "x", t0), AllowResult::notListening());
    mac.setOffer(offerAt(t0));
    EXPECT_EQ(mac.claimAllow(1, kPad, "x", t0), std::nullopt);
    // Forgetting everything leaves the question open.
    mac.forgetAll();
    EXPECT_TRUE(mac.allow().pending());
    EXPECT_FALSE(mac.offer());
}

TEST_F(AllowGateTest, IPadCompletesWithTheAcceptanceMac) {
    const auto transcript =
        AllowTranscript::make(7, kMac, kPad, repeated(1, 32), repeated(2, 32), kBinding, "pad");
    // The acceptance is computed over both the transcript and the binding, so a change in either
    // one makes it fail.
    const auto mac32 = AllowCommitment::macAcceptance(transcript->bytes, kBinding);
    const Bytes acceptance(mac32.begin(), mac32.end());
    TrustGate pad;
    // Even a correct acceptance is refused while the iPad has no allow intent, so a Mac cannot
    // pair with it unasked.
    EXPECT_EQ(pad.completeAllow(kMac, "Studio", transcript->bytes, kBinding, acceptance, t0),
              PairingCompletion::noTicket());
    pad.setAllowIntent(AllowIntent::make(t0).expiresAt);
    EXPECT_EQ(
        pad.completeAllow(kMac, "Studio", transcript->bytes, kBinding, ByteView(acceptance).first(31), t0),
        PairingCompletion::badConfirmation());
    EXPECT_EQ(pad.completeAllow(kMac, "Studio", transcript->bytes, repeated(1, 32), acceptance, t0),
              PairingCompletion::badConfirmation());
    EXPECT_EQ(pad.completeAllow(kMac, "Studio", transcript->bytes, kBinding, acceptance, t0 + 180_s),
              PairingCompletion::noTicket());
    // The failed calls above, including the one at 180 s, left the intent in place. That is why
    // the same gate succeeds here when the clock is set back to t0.
    const auto done = pad.completeAllow(kMac, "Studio", transcript->bytes, kBinding, acceptance, t0);
    EXPECT_EQ(done, PairingCompletion::paired(TrustRecord(kMac, TrustOrigin::allow, "Studio", false)));
    EXPECT_FALSE(pad.allowIntent());

    TrustGate fullPad(fullBook());
    // One second is enough, as the call is made at t0. The intent has to be live for the full book
    // to be the reason of the refusal, and it outlasts that refusal.
    fullPad.setAllowIntent(t0 + 1_s);
    EXPECT_EQ(fullPad.completeAllow(kMac, "Studio", transcript->bytes, kBinding, acceptance, t0),
              PairingCompletion::bookFull());
    EXPECT_TRUE(fullPad.allowIntent());
}

TEST(TrustGate, PinWiredAndForget) {
    TrustBook book;
    book.upsert(TrustRecord(fingerprint(1), TrustOrigin::code, "Studio", false));
    book.upsert(TrustRecord(fingerprint(2), TrustOrigin::wired, "Pending", true));
    TrustGate gate(book);
    EXPECT_EQ(gate.pinWired(fingerprint(1), "Studio", false), WiredPin::alreadyTrusted());
    EXPECT_EQ(gate.book().records().size(), 2u);
    // With true as the last argument a label already on file is refused, and the answer names its
    // holder. The same peer and label are pinned further down with false.
    EXPECT_EQ(gate.pinWired(fingerprint(3), "Studio", true), WiredPin::nameTaken(fingerprint(1)));
    // Pinning an unconfirmed peer again with false confirms its record in place, so the count
    // stays at two.
    EXPECT_EQ(gate.pinWired(fingerprint(2), "Pending", false), WiredPin::pinned());
    EXPECT_FALSE(gate.book().record(fingerprint(2))->needsConfirmation());
    EXPECT_EQ(gate.book().records().size(), 2u);
    EXPECT_EQ(gate.pinWired(fingerprint(3), "Studio", false), WiredPin::pinned());
    EXPECT_EQ(gate.book().record(fingerprint(3))->origin(), TrustOrigin::wired);

    TrustGate full(fullBook());
    EXPECT_EQ(full.pinWired(fingerprint(9), "x", false), WiredPin::bookFull());
    // The return value tells whether a record was removed, so the second call gives false. The
    // freed place is what lets fingerprint(9) in below.
    EXPECT_TRUE(full.forget(fingerprint(1)));
    EXPECT_FALSE(full.forget(fingerprint(1)));
    EXPECT_EQ(full.pinWired(fingerprint(9), "x", false), WiredPin::pinned());
    // An offer, a ticket and an intent are all set before forgetAll, so the checks after it would
    // catch one that outlived the records.
    full.setOffer(offerAt(at(0_s)));
    full.setTicket(
        PairingTicket::make(PairingTicket::Source::code(PairingCode::make(99, kMac)), "A", at(0_s)));
    full.setAllowIntent(at(60_s));
    full.forgetAll();
    EXPECT_TRUE(full.book().isEmpty());
    EXPECT_FALSE(full.offer());
    EXPECT_FALSE(full.ticket());
    EXPECT_FALSE(full.allowIntent());
}

TEST(IdentityAnnouncement, RoundTripAndDecodeChecksInOrder) {
    const IdentityAnnouncement announcement(kPad, "Anna\t's iPad");
    EXPECT_EQ(announcement.label(), "Anna's iPad");
    const auto bytes = announcement.encode();
    // The fixed part is 2 bytes of magic, 1 of version, 32 of fingerprint and 1 of label length,
    // 36 in all. The cleaned label has 11 bytes, which makes 47. With the longest label of 64
    // bytes it comes to 100, the limit used below.
    EXPECT_EQ(bytes.size(), 36u + announcement.label().size());
    EXPECT_TRUE(IdentityAnnouncement::isAnnouncement(bytes));
    EXPECT_FALSE(IdentityAnnouncement::isAnnouncement(text("Q")));
    EXPECT_EQ(*IdentityAnnouncement::decode(bytes), announcement);
    const IdentityAnnouncement longest(kPad, std::string(64, 'x'));
    EXPECT_EQ(longest.encode().size(), 100u);
    EXPECT_EQ(*IdentityAnnouncement::decode(longest.encode()), longest);

    // These 35 bytes are everything before the length byte, so each case can add its own length
    // and label.
    const Bytes head = join({text("QI"), {1}, repeated(7, 32)});
    struct Case {
        Bytes bytes;
        LinkWireError error;
    };
    // The order of the checks decides which error wins. The 101 zero bytes also have a wrong magic
    // but are reported as too large, and a lone X is a bad magic rather than a truncation because
    // its first byte is already wrong. A length byte of 3 with two bytes behind it is truncated.
    const Case cases[] = {
        {repeated(0, 101), LinkWireError::payloadTooLarge(101, 100)},
        {{}, LinkWireError::truncated()},
        {text("X"), LinkWireError::badMagic()},
        {text("Q"), LinkWireError::truncated()},
        {text("QX"), LinkWireError::badMagic()},
        {text("QI"), LinkWireError::truncated()},
        {join({text("QI"), {2}}), LinkWireError::unsupportedVersion(2)},
        {join({text("QI"), {1}, repeated(7, 31)}), LinkWireError::truncated()},
        {head, LinkWireError::truncated()},
        {join({head, {3}, text("ab")}), LinkWireError::truncated()},
        {join({head, {3}, text("a\nb")}), LinkWireError::invalidField("label")},
        {join({head, {1}, hex("ff")}), LinkWireError::invalidField("label")},
        {join({head, {1}, text("a"), {0}}), LinkWireError::trailingBytes(1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IdentityAnnouncement::decode(c.bytes).error(), c.error) << c.error.describe();
    }
    // A length of zero is valid, so 36 bytes make a complete announcement with an empty label.
    EXPECT_EQ(IdentityAnnouncement::decode(join({head, {0}}))->label(), "");
}

}  // namespace
}  // namespace trust_gate_tests
}  // namespace morvit_link
