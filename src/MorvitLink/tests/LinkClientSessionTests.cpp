/*
 * Drives LinkClientSession through hello, pairing, allow and established phases without a socket
 * or a real clock. Time is passed in as an argument, and whatever the session wants done comes
 * back as a list of events, which the tests compare by value and in order. Records handed to feed
 * are encoded first, so the session's own decoding runs too. The fixture holds a session offering
 * versions 1 to 7 and a payload of 1200; a test that closes it builds another for its next case.
 * Time limits are probed at the boundary and one nanosecond before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MorvitLink/AllowDesk.h"
#include "MorvitLink/LinkClientSession.h"
#include "MorvitLink/tests/SessionPrinters.h"

namespace morvit_link {

// Has to live in the namespace that encloses LinkClientSession: GoogleTest finds PrintTo by
// argument-dependent lookup, and from the unnamed namespace below it would not be found, leaving
// failures without a readable event.
inline void PrintTo(const LinkClientSession::Event& event, std::ostream* out) {
    *out << event.describe();
}

namespace link_client_session_tests {
namespace {

using namespace base::literals;
using Event = LinkClientSession::Event;
using Events = LinkClientSession::Events;
using HelloResult = ControlRecord::HelloResult;
using GoodbyeReason = ControlRecord::GoodbyeReason;

const base::Instant t0 = base::Instant::fromNanoseconds(2'000'000'000'000);

// Dereferences the result of make without a check, so the byte count has to stay one that make
// accepts; 32 is used for both identities.
PeerFingerprint fingerprint(std::uint8_t seed) {
    return *PeerFingerprint::make(Bytes(32, seed));
}
const PeerFingerprint kMac = fingerprint(0xAA);
const PeerFingerprint kPad = fingerprint(0xBB);
// Must equal the default binding in pairingStart (32 bytes of 0x99), because the expected
// transcripts are computed from this constant while the session receives the other.
const Bytes kBinding(32, 0x99);

Event sent(const ControlRecord& record) {
    return Event::send(record);
}

// The last event, or nothing when there was none (an empty list is a failure to report, not to crash on).
std::optional<Event> lastOf(const Events& events) {
    return events.empty() ? std::nullopt : std::optional<Event>(events.back());
}

// A 36-byte pen state whose kind byte alone varies. The length matters: a state of 35 bytes is
// refused. Kind 1 gets no reliable copy in these tests, kind 2 does from version 3.
Bytes state(std::uint8_t kind) {
    Bytes bytes(36, 0x3C);
    bytes[PenDatagram::kindOffset] = kind;
    return bytes;
}

class ClientSession : public ::testing::Test {
protected:
    // The payload limit comes first, then the inclusive range of versions; both reappear unchanged
    // in the hello the session sends.
    LinkClientSession session{1200, {1, 7}};

    // Encodes the record and hands over the bytes, as a control stream would deliver them. The
    // record must be encodable, since the result is dereferenced unchecked.
    Events feed(const ControlRecord& record, base::Duration at) {
        return session.receiveControl(*record.encode(), t0 + at);
    }
    // Takes the session through hello and hello-ack at one instant, and discards the events. A
    // test that has already called startPairing may still use it, because a repeated start yields
    // nothing and leaves the wait for the ack in place. A failed ASSERT here leaves this helper,
    // not the calling test.
    void establish(std::uint8_t version, std::uint16_t payload, base::Duration at = 0_ms) {
        session.startPairing(t0 + at, std::nullopt);
        feed(ControlRecord::helloAck({HelloResult::accepted, version, {1, 7}, payload}), at);
        ASSERT_EQ(session.negotiated(), (LinkNegotiated{version, payload}));
    }
};

TEST_F(ClientSession, HelloThenEstablished) {
    EXPECT_EQ(session.startPairing(t0, std::nullopt), (Events{sent(ControlRecord::hello({{1, 7}, 1200}))}));
    // Starting twice must not send a second hello, nor disturb the state checked next.
    EXPECT_TRUE(session.startPairing(t0, std::nullopt).empty());
    EXPECT_TRUE(session.state().is<LinkClientSession::State::AwaitingAck>());
    const Events events = feed(ControlRecord::helloAck({HelloResult::accepted, 7, {1, 7}, 1200}), 5_ms);
    // The order counts: established first, then the first ping, which has id 1 and carries its own
    // sending time so that the pong can echo it.
    EXPECT_EQ(events, (Events{Event::established({7, 1200}),
                              sent(ControlRecord::ping(1, (t0 + 5_ms).nanoseconds()))}));
}

TEST_F(ClientSession, HelloAckOutsideTheOffer) {
    // Each ack breaks one bound. Version 8 lies within the peer's range 1 to 9 but above our 7,
    // and payload 1300 exceeds the 1200 offered. The first shows that the chosen version is
    // checked against our own offer, not against the range the peer states.
    const ControlRecord::HelloAck acks[] = {
        {HelloResult::accepted, 8, {1, 9}, 1200},
        {HelloResult::accepted, 7, {1, 7}, 1300},
    };
    for (const auto& ack : acks) {
        LinkClientSession s(1200, {1, 7});
        s.startPairing(t0, std::nullopt);
        const Events events = s.receiveControl(*ControlRecord::helloAck(ack).encode(), t0);
        EXPECT_EQ(events, (Events{sent(ControlRecord::goodbye(GoodbyeReason::protocolError)),
                                  Event::closed(LinkCloseReason::protocolError(
                                      "hello-ack outside what this iPad offered"))}));
    }
    establish(7, 56);  // the smallest payload a pen datagram fits in
    // Payload 55 never gets past the record decoder; the session sees a framing failure.
    LinkClientSession small(1200, {1, 7});
    small.startPairing(t0, std::nullopt);
    // Spelled out as bytes so that 55 reaches the decoder without passing through encode. The
    // value sits in the last two bytes, low byte first.
    Bytes raw = {2, 0, 6, 0, 0, 7, 1, 7, 55, 0};
    EXPECT_EQ(lastOf(small.receiveControl(raw, t0)),
              Event::closed(
                  LinkCloseReason::protocolError("control stream: invalidField(\"maxDatagramPayload\")")));
}

// A refusal is the peer's final word, so the session closes without a goodbye, unlike the protocol
// errors above. The refusing ack names no version and has payload 0, and neither counts as an
// offer violation.
TEST_F(ClientSession, RefusedHelloSendsNoGoodbye) {
    session.startPairing(t0, std::nullopt);
    EXPECT_EQ(feed(ControlRecord::helloAck({HelloResult::pairingRequired, std::nullopt, {1, 7}, 0}), 1_ms),
              (Events{Event::closed(LinkCloseReason::refused(HelloResult::pairingRequired, {1, 7}))}));
}

// The channel takes the iPad's fingerprint first and the Mac's second, while the transcripts take
// them the other way round. Both have the same type, so a swap would compile and show up only as a
// mismatch.
PairingStart pairingStart(std::size_t bindingSize = 32) {
    return PairingStart{PairingMethod::qr, Bytes(32, 0x11),
                        PairingChannel{kPad, kMac, Bytes(bindingSize, 0x99)}};
}

TEST_F(ClientSession, PairingRequestAndChallenge) {
    const Events start = session.startPairing(t0, pairingStart());
    // Pairing needs version 2, so the offer 1 to 7 is narrowed to 2 to 7 in the request. That is
    // why a challenge at version 1 is rejected next, although the session itself was built with 1
    // as its minimum.
    EXPECT_EQ(start,
              (Events{sent(ControlRecord::pairRequest({{2, 7}, PairingMethod::qr, Bytes(32, 0x11)}))}));
    EXPECT_EQ(lastOf(feed(ControlRecord::pairChallenge(1, Bytes(32, 0x22)), 1_ms)),
              Event::closed(LinkCloseReason::protocolError("pair challenge outside what this iPad offered")));

    LinkClientSession other(1200, {1, 7});
    other.startPairing(t0, pairingStart());
    const Events signing =
        other.receiveControl(*ControlRecord::pairChallenge(7, Bytes(32, 0x22)).encode(), t0);
    // Built here from the same inputs, 0x11 from the request and 0x22 from the challenge, to prove
    // that the session asks for a signature over exactly these bytes. The session does not sign by
    // itself: it emits the event and waits for signPairing.
    const auto transcript =
        PairingTranscript::make(7, PairingMethod::qr, kMac, kPad, Bytes(32, 0x11), Bytes(32, 0x22), kBinding);
    EXPECT_EQ(signing, (Events{Event::signPairing(*transcript)}));
    // An empty answer means that the caller had nothing to sign with. The peer is told with a
    // goodbye before the session closes.
    EXPECT_EQ(other.signPairing(std::nullopt),
              (Events{sent(ControlRecord::goodbye(GoodbyeReason::protocolError)),
                      Event::closed(LinkCloseReason::pairingFailed("no pairing ticket for this Mac"))}));

    // One byte short of the 32-byte binding is enough to stop the pairing at its start.
    LinkClientSession unbound(1200, {1, 7});
    EXPECT_EQ(lastOf(unbound.startPairing(t0, pairingStart(31))),
              Event::closed(LinkCloseReason::pairingFailed("no TLS channel binding")));
    // The range 1 to 1 has nothing in common with the versions from 2 on that pairing needs.
    LinkClientSession old(1200, {1, 1});
    EXPECT_EQ(lastOf(old.startPairing(t0, pairingStart())),
              Event::closed(LinkCloseReason::pairingFailed("this build cannot pair")));
}

// Before any proof has been sent, a refusal is a valid answer and closes the session with its
// reason, but an acceptance is not: it would mean that the Mac agreed without having seen a proof.
TEST_F(ClientSession, PairResultsRightAfterTheRequest) {
    session.startPairing(t0, pairingStart());
    EXPECT_EQ(feed(ControlRecord::pairResult(PairResult::lockedOut(10)), 1_ms),
              (Events{Event::closed(LinkCloseReason::pairingRefused(PairResult::lockedOut(10)))}));
    LinkClientSession other(1200, {1, 7});
    other.startPairing(t0, pairingStart());
    EXPECT_EQ(lastOf(other.receiveControl(
                  *ControlRecord::pairResult(PairResult::accepted(Bytes(32, 1))).encode(), t0)),
              Event::closed(LinkCloseReason::protocolError("pairing accepted before a proof")));
}

TEST_F(ClientSession, PairingCompletesWithAHello) {
    session.startPairing(t0, pairingStart());
    feed(ControlRecord::pairChallenge(7, Bytes(32, 0x22)), 1_ms);
    EXPECT_EQ(session.signPairing(Bytes(32, 0x33)),
              (Events{sent(ControlRecord::pairProof(Bytes(32, 0x33)))}));
    // Acceptance does not finish the pairing. The session passes the confirmation bytes out to be
    // checked and waits for the verdict in finishPairing.
    const Events confirmed = feed(ControlRecord::pairResult(PairResult::accepted(Bytes(32, 0x44))), 2_ms);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed.front().as<Event::PairingConfirmed>()->confirmation, Bytes(32, 0x44));
    const TrustRecord record(kMac, TrustOrigin::qr, "Studio", false);
    // The paired event comes before the hello, so the trust record is out before the link is
    // negotiated. This hello carries the full range 1 to 7 again, not the narrowed one of the pair
    // request.
    EXPECT_EQ(session.finishPairing(PairingCompletion::paired(record)),
              (Events{Event::paired(record), sent(ControlRecord::hello({{1, 7}, 1200}))}));

    LinkClientSession bad(1200, {1, 7});
    bad.startPairing(t0, pairingStart());
    bad.receiveControl(*ControlRecord::pairChallenge(7, Bytes(32, 0x22)).encode(), t0);
    bad.signPairing(Bytes(32, 0x33));
    bad.receiveControl(*ControlRecord::pairResult(PairResult::accepted(Bytes(32, 0x44))).encode(), t0);
    EXPECT_EQ(lastOf(bad.finishPairing(PairingCompletion::badConfirmation())),
              Event::closed(LinkCloseReason::pairingFailed("badConfirmation")));
}

// Adds the allow exchange, in which the user confirms a code on the iPad and the computer sends
// its acceptance, in either order. The helpers share fixed inputs (0x55, 0x66, the binding and the
// name), and mac() is right only for a session fed with those same values.
class AllowOnClient : public ClientSession {
protected:
    AllowStart start(std::string name = "Studio iPad") {
        return AllowStart{Bytes(32, 0x55), std::move(name), PairingChannel{kPad, kMac, kBinding}};
    }
    // The request and the challenge, at t0.
    void challenge() {
        session.startAllow(t0, start());
        const Events events = feed(ControlRecord::allowChallenge(7, Bytes(32, 0x66)), 0_ms);
        ASSERT_EQ(events.size(), 2u);
    }
    // Computes the acceptance the computer would send: a digest over the transcript, keyed to the
    // same binding. The name is repeated here literally, so changing the default in start()
    // without changing this one would make each acceptance wrong.
    Bytes mac() const {
        const auto transcript =
            AllowTranscript::make(7, kMac, kPad, Bytes(32, 0x55), Bytes(32, 0x66), kBinding, "Studio iPad");
        const auto digest = AllowCommitment::macAcceptance(transcript->bytes, kBinding);
        return Bytes(digest.begin(), digest.end());
    }
};

TEST_F(AllowOnClient, RequestOffersVersionsFromSeven) {
    // Allow needs version 7, so a session that ends at 6 fails at once.
    LinkClientSession old(1200, {1, 6});
    EXPECT_EQ(lastOf(old.startAllow(t0, start())),
              Event::closed(LinkCloseReason::pairingFailed("this build cannot ask to be allowed")));
    // A tab and a zero-width space leave no visible character, so the request falls back to the
    // name "iPad". The offer 1 to 7 shrinks to 7 to 7, and the 0x55 bytes go out as a commitment,
    // not in the clear.
    const Events events = session.startAllow(t0, start("\t\u200B"));
    const auto commitment = AllowCommitment::make(kPad, kMac, kBinding, Bytes(32, 0x55));
    EXPECT_EQ(events, (Events{sent(ControlRecord::allowRequest(AllowRequest::make(
                          {7, 7}, Bytes(commitment.begin(), commitment.end()), "iPad")))}));
}

// Version 7 is fine here; the fault is that the challenge repeats the iPad's own 0x55 bytes. It
// closes with the same message as a challenge outside the offered versions.
TEST_F(AllowOnClient, ChallengeEchoingTheSecretIsRefused) {
    session.startAllow(t0, start());
    EXPECT_EQ(
        lastOf(feed(ControlRecord::allowChallenge(7, Bytes(32, 0x55)), 1_ms)),
        Event::closed(LinkCloseReason::protocolError("allow challenge outside what this iPad offered")));
}

TEST_F(AllowOnClient, UserFirstThenTheMac) {
    challenge();
    // The user's yes produces no event while the acceptance is missing; it is remembered, and the
    // acceptance then releases the confirmation.
    EXPECT_TRUE(session.confirmAllowCode(t0 + 1_s).empty());
    const Events confirmed = feed(ControlRecord::allowResult(AllowResult::accepted(mac())), 2_s);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed.front().as<Event::AllowConfirmed>()->confirmation, mac());
}

TEST_F(AllowOnClient, TheMacFirstThenTheUser) {
    challenge();
    EXPECT_TRUE(feed(ControlRecord::allowResult(AllowResult::accepted(mac())), 2_s).empty());
    EXPECT_EQ(session.confirmAllowCode(t0 + 3_s).size(), 1u);
    // The confirmation is released once. A second tap on the button must not repeat it.
    EXPECT_TRUE(session.confirmAllowCode(t0 + 3_s).empty());
}

TEST_F(AllowOnClient, TheHandshakeLimitRestartsWhenBothHaveSaidYes) {
    // While the user decides the iPad pings once a second, the first a second after the challenge.
    challenge();
    EXPECT_TRUE(session.tick(t0 + 1_s - 1_ns).empty());
    EXPECT_EQ(session.tick(t0 + 1_s).size(), 1u);
    feed(ControlRecord::allowResult(AllowResult::accepted(mac())), 1_s);
    // The second approval starts a fresh five-second limit: 30 s plus 5 s gives 35 s. The tick one
    // nanosecond earlier returns nothing at all, so the pings of the waiting phase have stopped as
    // well.
    ASSERT_EQ(session.confirmAllowCode(t0 + 30_s).size(), 1u);
    ASSERT_TRUE(session.tick(t0 + 35_s - 1_ns).empty());
    EXPECT_EQ(lastOf(session.tick(t0 + 35_s)), Event::closed(LinkCloseReason::handshakeTimeout()));

    // The same when the computer's acceptance comes second.
    LinkClientSession other(1200, {1, 7});
    other.startAllow(t0, start());
    other.receiveControl(*ControlRecord::allowChallenge(7, Bytes(32, 0x66)).encode(), t0);
    other.confirmAllowCode(t0 + 1_s);
    ASSERT_EQ(
        other.receiveControl(*ControlRecord::allowResult(AllowResult::accepted(mac())).encode(), t0 + 30_s)
            .size(),
        1u);
    ASSERT_TRUE(other.tick(t0 + 35_s - 1_ns).empty());
    EXPECT_EQ(lastOf(other.tick(t0 + 35_s)), Event::closed(LinkCloseReason::handshakeTimeout()));
}

// Even an identical acceptance is an error the second time, and the user need not have confirmed
// in between.
TEST_F(AllowOnClient, ASecondAcceptanceIsAProtocolError) {
    challenge();
    feed(ControlRecord::allowResult(AllowResult::accepted(mac())), 2_s);
    EXPECT_EQ(lastOf(feed(ControlRecord::allowResult(AllowResult::accepted(mac())), 3_s)),
              Event::closed(LinkCloseReason::protocolError("a second allow result")));
}

TEST_F(AllowOnClient, ExpiresWhileTheMacAnswersPings) {
    challenge();
    // Ticks at 1 s to 64 s each produce one ping, answered 2 ms later. The answers keep the
    // five-second silence limit from firing, so the overall limit of 65 s is what ends the wait.
    for (base::Duration t = 1_s; t < 65_s; t += 1_s) {
        const Events tick = session.tick(t0 + t);
        ASSERT_EQ(tick.size(), 1u) << t.count();
        const auto ping = ControlRecord::decode(tick.front().as<Event::Send>()->bytes);
        const auto* p = ping->as<ControlRecord::Ping>();
        // The pong has to echo both the id and the sending time of the ping; the metrics checked
        // below would otherwise count it as unmatched.
        feed(ControlRecord::pong(p->id, p->sentAt), t + 2_ms);
    }
    EXPECT_EQ(session.metrics().unmatchedPongs, 0u);
    EXPECT_EQ(session.tick(t0 + 65_s),
              (Events{sent(ControlRecord::goodbye(GoodbyeReason::timeout)),
                      Event::closed(LinkCloseReason::allowRefused(AllowResult::expired()))}));
}

TEST_F(AllowOnClient, SilenceWhileWaitingTakesFiveSeconds) {
    challenge();
    // The return value is dropped because pings may be due here; what matters is that the session
    // is still open. The last thing heard was the challenge at t0.
    session.tick(t0 + 5_s - 1_ns);
    EXPECT_FALSE(session.isClosed());
    EXPECT_EQ(lastOf(session.tick(t0 + 5_s)), Event::closed(LinkCloseReason::controlTimeout()));
}

// Once established, silence is tolerated for three seconds instead of five, measured here from the
// hello-ack at t0.
TEST_F(ClientSession, EstablishedSilenceTakesThreeSeconds) {
    establish(7, 1200);
    session.tick(t0 + 3_s - 1_ns);
    EXPECT_FALSE(session.isClosed());
    EXPECT_EQ(session.tick(t0 + 3_s), (Events{sent(ControlRecord::goodbye(GoodbyeReason::timeout)),
                                              Event::closed(LinkCloseReason::controlTimeout())}));
}

TEST_F(ClientSession, HandshakeLimit) {
    session.startPairing(t0, std::nullopt);
    // Nothing is pinged while the hello-ack is outstanding, so this tick is empty and not merely
    // free of a close.
    EXPECT_TRUE(session.tick(t0 + 5_s - 1_ns).empty());
    EXPECT_EQ(lastOf(session.tick(t0 + 5_s)), Event::closed(LinkCloseReason::handshakeTimeout()));
}

TEST_F(ClientSession, HistoryGrowsWithTheSamplesAndTheRoom) {
    // Version 4 adds the history. A datagram then takes 57 bytes plus 40 for each earlier sample
    // repeated in it, at most three, which gives 57, 97, 137, 177 and 177 for sends 8 ms apart.
    establish(4, 1200);
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 5; ++i) {
        sizes.push_back(
            session.sendPen(state(1), t0 + base::Duration::milliseconds(8 * static_cast<std::uint64_t>(i)))
                ->datagram.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{57, 97, 137, 177, 177}));
    EXPECT_EQ(session.metrics().sender.penRepeated, 0u + 1 + 2 + 3 + 3);
    // After a pause of 60 ms the earlier samples are too old to repeat.
    EXPECT_EQ(session.sendPen(state(1), t0 + 32_ms + 60_ms)->datagram.size(), 57u);
    const auto last = PenDatagram::decode(*session.penDatagram(state(1), t0 + 100_ms));
    // Five sends in the loop used numbers 1 to 5 and the one at 92 ms took 6. This one is 7, and
    // its history holds number 6, which is 8 ms old.
    EXPECT_EQ(last->sequence(), 7u);
    EXPECT_EQ(last->history()->front().sequence, 6u);
    // A sample sent exactly 50 ms before is still repeated; 1 ns older it is not.
    EXPECT_EQ(session.sendPen(state(1), t0 + 150_ms)->datagram.size(), 97u);
    EXPECT_EQ(session.sendPen(state(1), t0 + 200_ms + 1_ns)->datagram.size(), 57u);

    // The largest datagram for each negotiated size: a history entry is added
    // while 57 + 40 k bytes still fit, at exactly 97, 137 and 177 too.
    const std::pair<std::uint16_t, std::size_t> rooms[] = {{56, 56},  {96, 57},   {97, 97},   {100, 97},
                                                           {136, 97}, {137, 137}, {176, 137}, {177, 177}};
    for (const auto& [payload, expected] : rooms) {
        LinkClientSession small(1200, {1, 7});
        small.startPairing(t0, std::nullopt);
        small.receiveControl(*ControlRecord::helloAck({HelloResult::accepted, 4, {1, 7}, payload}).encode(),
                             t0);
        std::size_t largest = 0;
        // Four sends suffice, as the fourth already has three earlier samples to repeat. With room
        // for 96 bytes the result stays at 57, because one entry would need 97; with room for 56
        // even the plain 57-byte form is too large, and a 56-byte one is sent.
        for (int i = 0; i < 4; ++i) {
            largest = std::max(
                largest,
                small.sendPen(state(1), t0 + base::Duration::milliseconds(8 * static_cast<std::uint64_t>(i)))
                    ->datagram.size());
        }
        EXPECT_EQ(largest, expected) << payload;
    }
}

// At version 3 a lift yields two things: the datagram, still 56 bytes because there is no history,
// and a control record wrapping the very same bytes. Sequence number and content therefore match
// whichever copy arrives first.
TEST_F(ClientSession, LiftsAlsoTravelReliably) {
    establish(3, 1200);
    const auto lift = session.sendPen(state(2), t0 + 1_ms);
    ASSERT_TRUE(lift && lift->transition);
    EXPECT_EQ(lift->datagram.size(), 56u);
    const auto record = ControlRecord::decode(*lift->transition);
    EXPECT_EQ(record->as<ControlRecord::PenTransition>()->datagram, lift->datagram);
    EXPECT_FALSE(session.sendPen(state(1), t0 + 2_ms)->transition);
    EXPECT_EQ(session.metrics().sender.transitionsSent, 1u);

    LinkClientSession two(1200, {1, 7});
    two.startPairing(t0, std::nullopt);
    two.receiveControl(*ControlRecord::helloAck({HelloResult::accepted, 2, {1, 7}, 1200}).encode(), t0);
    // Version 2 gives no reliable copy here.
    EXPECT_FALSE(two.sendPen(state(3), t0)->transition);
}

TEST_F(ClientSession, PensBeforeEstablishmentAreRefused) {
    session.startPairing(t0, std::nullopt);
    EXPECT_EQ(session.sendPen(state(1), t0), std::nullopt);
    EXPECT_EQ(session.metrics().sender.penRefused, 1u);
    establish(7, 1200);
    EXPECT_EQ(session.sendPen(Bytes(35, 0), t0), std::nullopt);
    EXPECT_EQ(session.metrics().sender.penRefused, 2u);
    // Neither refusal used up a sequence number, so the peer will not see a gap that looks like
    // loss.
    EXPECT_EQ(session.nextPenSequence(), 1u);
}

TEST_F(ClientSession, LaneCountersAndSendFailures) {
    LaneScheduler lanes;
    // Nothing is taken out of the lanes here. The second pen datagram replaces the first, which
    // counts as one superseded, and the ninth transition exceeds the eight that are kept, which
    // counts as one dropped.
    lanes.offerPen(Bytes{1});
    lanes.offerPen(Bytes{2});
    for (int i = 0; i < 9; ++i) {
        lanes.enqueueTransition(Bytes{3});
    }
    session.syncLaneCounters(lanes);
    EXPECT_EQ(session.metrics().sender.penSuperseded, 1u);
    EXPECT_EQ(session.metrics().sender.transitionsDropped, 1u);
    // The flag chooses the counter: true for a pen datagram, false for a control record.
    session.noteSendFailure(true);
    session.noteSendFailure(false);
    EXPECT_EQ(session.metrics().sender.penSendErrors, 1u);
    EXPECT_EQ(session.metrics().sender.controlSendErrors, 1u);
}

}  // namespace
}  // namespace link_client_session_tests
}  // namespace morvit_link
