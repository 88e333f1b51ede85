/*
 * Runs the computer's and the iPad's link sessions against each other in virtual time and checks
 * how a link opens, pairs, carries pen states and commands, and ends. Each test builds its own
 * LinkLoopback, so nothing carries over between tests. Trust records, offers and tickets are put
 * in place before connect, because the channel is bound and the iPad's first message chosen there.
 * Records and datagrams arrive only as advance moves the clock, so results are read from mac(),
 * pad() and the session metrics after an advance.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MorvitLink/LinkCoach.h"
#include "MorvitLink/LinkQualityReport.h"
#include "MorvitLink/LinkQualityTracker.h"
#include "MorvitLink/tests/SessionPrinters.h"
#include "testing/LinkLoopback/LinkLoopback.h"

namespace link_loopback {
namespace {

using namespace morvit_link;
using namespace base::literals;
using Fate = LinkLoopback::Fate;
using GoodbyeReason = ControlRecord::GoodbyeReason;
using HelloResult = ControlRecord::HelloResult;

// The kinds handed to LinkLoopback::pen. The difference matters for delivery: a lift also travels
// as a reliable control record, so it can arrive twice or by that way alone.
constexpr std::uint8_t contact = 1;
constexpr std::uint8_t lift = 2;

// Both books hold each other, as after an earlier pairing.
void trustEachOther(LinkLoopback& link) {
    // Has to run before connect, which binds the channel as trusted only when the computer's book
    // already holds the iPad.
    link.mac().gate.replaceRecords(
        *TrustBook::make({TrustRecord(link.pad().fingerprint, TrustOrigin::code, "Drawing iPad", false)}));
    link.pad().gate.replaceRecords(
        *TrustBook::make({TrustRecord(link.mac().fingerprint, TrustOrigin::code, "Studio", false)}));
}

// The tags of the pen states the computer posted, in order.
std::vector<std::uint8_t> postedTags(LinkLoopback& link) {
    std::vector<std::uint8_t> tags;
    for (const Bytes& state : link.mac().pens) {
        // Byte 0 identifies the state because penState fills everything except the kind with the
        // tag.
        tags.push_back(state[0]);
    }
    return tags;
}

TEST(LinkLoopback, TrustedIPadNegotiatesAndKeepsTheLinkAlive) {
    LinkLoopback link;
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    EXPECT_EQ(link.mac().admissionsAsked, (std::vector<LinkNegotiated>{{7, 1200}}));
    EXPECT_EQ(link.pad().established, (LinkNegotiated{7, 1200}));
    EXPECT_EQ(link.server().negotiated(), (LinkNegotiated{7, 1200}));

    // Thirty seconds without pen or commands is far longer than the silence that ends a link in
    // SilenceEndsTheLinkOnBothSides, so the link survives only while pings are answered.
    link.advance(30_s);
    EXPECT_FALSE(link.mac().closed);
    EXPECT_FALSE(link.pad().closed);
    // A control record takes 1 ms each way by default, so a ping and its pong take 2 ms, measured
    // on either side.
    EXPECT_EQ(link.server().metrics().rtt.latest, 2_ms);
    EXPECT_EQ(link.client().metrics().rtt.latest, 2_ms);
    // At least 29 samples in 30 s means that about one ping a second, or more, was answered.
    EXPECT_GE(link.server().metrics().rtt.samples, 29u);
    EXPECT_EQ(link.server().metrics().unmatchedPongs, 0u);
}

// The highest version in both ranges wins, and the smaller payload: {1, 7} with {1, 4} gives 4,
// and 1200 with 500 gives 500.
TEST(LinkLoopback, VersionsAndPayloadMeetInTheMiddle) {
    LinkLoopback::Options options;
    options.padVersions = {1, 4};
    options.padMaxDatagramPayload = 500;
    LinkLoopback link(options);
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    EXPECT_EQ(link.pad().established, (LinkNegotiated{4, 500}));
}

// Neither book holds the other side, so a plain hello is refused. Both sides end with the same
// reason, which also carries a version range.
TEST(LinkLoopback, UntrustedHelloIsToldToPair) {
    LinkLoopback link;
    link.connect();
    link.advance(10_ms);
    EXPECT_EQ(link.pad().closed, LinkCloseReason::refused(HelloResult::pairingRequired, {1, 7}));
    EXPECT_EQ(link.mac().closed, LinkCloseReason::refused(HelloResult::pairingRequired, {1, 7}));
}

TEST(LinkLoopback, AnotherIPadHoldsThePen) {
    LinkLoopback link;
    trustEachOther(link);
    // Trust is in place here, so the refusal can only come from the admission answer, not from the
    // gate.
    link.mac().admits = false;
    link.connect();
    link.advance(10_ms);
    EXPECT_EQ(link.pad().closed, LinkCloseReason::refused(HelloResult::controllerBusy, {1, 7}));
}

TEST(LinkLoopback, PairingByCodeThenHelloOnTheSameConnection) {
    // The control stream arrives one byte at a time.
    LinkLoopback::Options options;
    options.controlChunk = 1;
    LinkLoopback link(options);
    const PairingOffer offer = link.openOffer();
    link.typeCode(offer);
    // A single connect covers both stages: the pairing start comes first, and once it is accepted
    // the iPad's hello follows on the same channel, which is why established is filled below
    // without a reconnect.
    link.connect(PairingMethod::code);
    link.advance(50_ms);
    // The sizes are asserted, not just expected, because front() on an empty vector is undefined.
    ASSERT_EQ(link.mac().verdicts.size(), 1u);
    EXPECT_TRUE(link.mac().verdicts.front().is<PairingVerdict::Accepted>());
    EXPECT_EQ(link.mac().pairedEvents, 1);
    ASSERT_EQ(link.pad().paired.size(), 1u);
    EXPECT_EQ(link.pad().paired.front().fingerprint(), link.mac().fingerprint);
    EXPECT_EQ(link.pad().established, (LinkNegotiated{7, 1200}));
    const TrustRecord* record = link.mac().gate.book().record(link.pad().fingerprint);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->origin(), TrustOrigin::code);
    EXPECT_FALSE(link.mac().gate.offer());  // one offer pairs one iPad

    // The next connection is simply trusted.
    link.reconnect();
    link.advance(10_ms);
    EXPECT_TRUE(link.server().negotiated());
}

TEST(LinkLoopback, PairingByQR) {
    LinkLoopback link;
    const PairingOffer offer = link.openOffer();
    link.scanInvitation(offer);
    link.connect(PairingMethod::qr);
    link.advance(50_ms);
    EXPECT_EQ(link.pad().established, (LinkNegotiated{7, 1200}));
    EXPECT_EQ(link.mac().gate.book().record(link.pad().fingerprint)->origin(), TrustOrigin::qr);
}

TEST(LinkLoopback, AMistypedCodeNamesNoComputer) {
    LinkLoopback link;
    const PairingOffer offer = link.openOffer();
    std::string typo = offer.code.text();
    // Swaps the first character for one that surely differs: an A becomes B, anything else becomes
    // A.
    typo[0] = typo[0] == 'A' ? 'B' : 'A';
    link.typeCode(offer, typo);
    link.connect(PairingMethod::code);
    link.advance(50_ms);
    // The iPad is the one that gives up, as the typed code yields no ticket matching this
    // computer. The computer learns of it only through the goodbye, and its book stays without the
    // iPad.
    EXPECT_EQ(link.pad().closed, LinkCloseReason::pairingFailed("no pairing ticket for this Mac"));
    EXPECT_EQ(link.mac().closed, LinkCloseReason::peerGoodbye(GoodbyeReason::protocolError));
    EXPECT_EQ(link.mac().gate.book().record(link.pad().fingerprint), nullptr);
}

TEST(LinkLoopback, PairingWithoutAnOfferIsRefused) {
    LinkLoopback link;
    const PairingOffer offer = link.openOffer();
    link.scanInvitation(offer);
    // The iPad already holds its ticket from the scan, so it still starts pairing. Taking the
    // offer away afterwards leaves the computer with nothing to check the attempt against.
    link.mac().gate.takeOffer();
    link.connect(PairingMethod::qr);
    link.advance(50_ms);
    EXPECT_EQ(link.pad().closed, LinkCloseReason::pairingRefused(PairResult::noOffer()));
}

TEST(LinkLoopback, AllowOnWifi) {
    LinkLoopback link;
    link.listenForNewIPads(true);
    link.connectAsking();
    link.advance(20_ms);
    ASSERT_TRUE(link.pad().shownCode);
    // Both screens must show the same code, since comparing them is how the user knows which iPad
    // is asking.
    EXPECT_EQ(link.mac().promptedCode, link.pad().shownCode);
    EXPECT_EQ(link.mac().promptedName, "Drawing iPad");
    ASSERT_TRUE(link.mac().gate.pendingAllow(link.now()));

    // The user looks at both screens for 20 s; the iPad keeps pinging.
    link.advance(20_s);
    link.confirmCodeOnPad();
    link.decideOnMac(true);
    link.advance(20_ms);
    EXPECT_EQ(link.pad().established, (LinkNegotiated{7, 1200}));
    // Allowing writes a record on both sides, each marked with the allow origin, so either book
    // can later tell it from a code or QR pairing.
    EXPECT_EQ(link.mac().gate.book().record(link.pad().fingerprint)->origin(), TrustOrigin::allow);
    EXPECT_EQ(link.pad().gate.book().record(link.mac().fingerprint)->origin(), TrustOrigin::allow);
    EXPECT_FALSE(link.mac().closed);
}

TEST(LinkLoopback, AllowDeclined) {
    LinkLoopback link;
    link.listenForNewIPads(true);
    link.connectAsking();
    link.advance(20_ms);
    // The refusal reaches the iPad as a control record, so it needs the following advance, after
    // which both sides hold the same reason.
    link.decideOnMac(false);
    link.advance(20_ms);
    EXPECT_EQ(link.pad().closed, LinkCloseReason::allowRefused(AllowResult::declined()));
    EXPECT_EQ(link.mac().closed, LinkCloseReason::allowRefused(AllowResult::declined()));
}

TEST(LinkLoopback, AllowQuestionExpires) {
    LinkLoopback link;
    link.listenForNewIPads(true);
    link.connectAsking();
    // Nobody answers, and by 61 s the question has run out. The reason is expired and not
    // controlTimeout, so the link itself stayed alive while it waited.
    link.advance(61_s);
    EXPECT_EQ(link.pad().closed, LinkCloseReason::allowRefused(AllowResult::expired()));
}

TEST(LinkLoopback, AllowWhileNotListening) {
    LinkLoopback link;
    // The computer was never told to listen, so the request is turned down at once, without
    // waiting for the user.
    link.connectAsking();
    link.advance(20_ms);
    EXPECT_EQ(link.pad().closed, LinkCloseReason::allowRefused(AllowResult::notListening()));
}

TEST(LinkLoopback, LostDuplicatedAndReorderedDatagrams) {
    LinkLoopback link;
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    // 2 and 3 are lost, 5 comes twice, 6 arrives after 7.
    link.planDatagrams({Fate::deliver, Fate::lose, Fate::lose, Fate::deliver, Fate::duplicate, Fate::holdBack,
                        Fate::deliver, Fate::deliver});
    // States leave 8 ms apart and a datagram takes 3 ms, so each one's fate has played out before
    // the next is sent, except for tag 6, which waits for tag 7.
    for (std::uint8_t tag = 1; tag <= 8; ++tag) {
        ASSERT_TRUE(link.pen(contact, tag));
        link.advance(8_ms);
    }
    link.advance(10_ms);
    EXPECT_EQ(postedTags(link), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    const auto& counters = link.server().metrics().datagrams;
    // Three states came from the history in a later datagram: 2 and 3 with tag 4, and 6 with tag
    // 7.
    EXPECT_EQ(counters.recovered, 3u);
    // The second copy of tag 5, and tag 6 arriving late after the history of tag 7 had already
    // supplied it.
    EXPECT_EQ(counters.duplicates, 2u);
    EXPECT_EQ(counters.lost, 0u);
    for (const auto& timing : link.mac().timings) {
        ASSERT_TRUE(timing);
    }
    // The samples filled in from later datagrams waited one sending interval longer.
    EXPECT_EQ(link.mac().timings[1]->excessNanos, 16_ms);
    // Tag 4 left at 24 ms and brought tags 2 and 3 along. Tag 2 was due to leave at 8 ms and tag 3
    // at 16 ms, hence 16 ms and 8 ms of excess, while tag 4 itself has none.
    EXPECT_EQ(link.mac().timings[2]->excessNanos, 8_ms);
    EXPECT_EQ(link.mac().timings[3]->excessNanos, 0_ns);
    EXPECT_EQ(link.client().metrics().sender.penSent, 8u);
    // Each datagram repeats up to three earlier states, so the first carries none, the next two
    // carry one and two, and the rest three each: 18 in all.
    EXPECT_EQ(link.client().metrics().sender.penRepeated, 0u + 1 + 2 + 3 + 3 + 3 + 3 + 3);
}

TEST(LinkLoopback, WithoutHistoryAGapIsLost) {
    LinkLoopback::Options options;
    // Capping the iPad at version 3 makes both sides settle on a version whose datagrams carry no
    // earlier states, so tag 2 cannot be filled in from tag 3.
    options.padVersions = {1, 3};
    LinkLoopback link(options);
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    link.planDatagrams({Fate::deliver, Fate::lose, Fate::deliver});
    for (std::uint8_t tag = 1; tag <= 3; ++tag) {
        link.pen(contact, tag);
        link.advance(8_ms);
    }
    link.advance(10_ms);
    EXPECT_EQ(postedTags(link), (std::vector<std::uint8_t>{1, 3}));
    link.closeFromPad(GoodbyeReason::userDisconnect);
    link.advance(10_ms);
    // Read from the metrics kept for the closed connection, so the goodbye has to arrive first.
    EXPECT_EQ(link.mac().finalMetrics.datagrams.lost, 1u);
}

TEST(LinkLoopback, ALiftWhoseDatagramIsLostArrivesReliably) {
    LinkLoopback::Options options;
    options.padVersions = {1, 3};
    options.controlDelay = 5_ms;  // a delivered datagram gets there before the reliable copy
    LinkLoopback link(options);
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    link.planDatagrams({Fate::deliver, Fate::lose, Fate::deliver, Fate::deliver});
    link.pen(contact, 1);
    link.advance(8_ms);
    // The transition is the reliable copy of the lift. It is the only way tag 2 can arrive, as its
    // datagram is planned as lost and version 3 has no history.
    ASSERT_TRUE(link.pen(lift, 2)->transition);
    link.advance(8_ms);
    EXPECT_EQ(postedTags(link), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(link.mac().timings.back());  // the reliable copy has no timing
    // A lift whose datagram arrives first is posted once.
    link.pen(contact, 3);
    link.advance(8_ms);
    link.pen(lift, 4);
    link.advance(8_ms);
    EXPECT_EQ(postedTags(link), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // Both lifts came over the reliable way, but only tag 2 was posted from there. Tag 4 came by
    // datagram after 3 ms, so its copy at 5 ms was dropped.
    EXPECT_EQ(link.server().metrics().datagrams.reliableReceived, 2u);
    EXPECT_EQ(link.server().metrics().datagrams.reliableDelivered, 1u);
}

TEST(LinkLoopback, CommandsBothWays) {
    LinkLoopback link;
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    link.sendCommandFromMac(Bytes{'G', 'V', 'R', 'M'});
    link.sendCommandFromPad(Bytes{'S', 'V', 'R', 'M', 1, 2, 0, 0});
    link.advance(10_ms);
    EXPECT_EQ(link.pad().commands, (std::vector<Bytes>{{'G', 'V', 'R', 'M'}}));
    EXPECT_EQ(link.mac().commands, (std::vector<Bytes>{{'S', 'V', 'R', 'M', 1, 2, 0, 0}}));
}

TEST(LinkLoopback, PathProbesAreAnswered) {
    LinkLoopback link;
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    // Each side probes the other, so each also answers exactly one probe, and the computer's own
    // probe is closed again by the answer.
    link.changeMacPath();
    link.changePadPath();
    link.advance(10_ms);
    EXPECT_EQ(link.server().metrics().pathProbesAnswered, 1u);
    EXPECT_EQ(link.client().metrics().pathProbesAnswered, 1u);
    EXPECT_FALSE(link.server().probe().isOpen());
}

TEST(LinkLoopback, AnUnansweredProbeEndsTheLink) {
    LinkLoopback link;
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    link.cutControl(true);
    link.changeMacPath();
    // The probe runs out well before plain silence would make the computer close, so the reason is
    // networkChanged. The extra 100 ms leaves room for one more session tick.
    link.advance(2_s + 100_ms);
    EXPECT_EQ(link.mac().closed, LinkCloseReason::networkChanged());
}

TEST(LinkLoopback, SilenceEndsTheLinkOnBothSides) {
    LinkLoopback link;
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    link.cutControl(true);
    // The iPad gives up on silence sooner than the computer. As control records are lost, it
    // cannot tell the computer, which has to reach its own timeout within the next two seconds.
    link.advance(3_s + 100_ms);
    EXPECT_EQ(link.pad().closed, LinkCloseReason::controlTimeout());
    EXPECT_FALSE(link.mac().closed);
    link.advance(2_s);
    EXPECT_EQ(link.mac().closed, LinkCloseReason::controlTimeout());
}

TEST(LinkLoopback, HandshakeTimeout) {
    LinkLoopback link;
    trustEachOther(link);
    // Cut before connect, so not even the hello arrives and both sides are still in the handshake
    // when time runs out.
    link.cutControl(true);
    link.connect();
    link.advance(5_s + 100_ms);
    EXPECT_EQ(link.pad().closed, LinkCloseReason::handshakeTimeout());
    EXPECT_EQ(link.mac().closed, LinkCloseReason::handshakeTimeout());
}

TEST(LinkLoopback, GoodbyeFromEitherSide) {
    LinkLoopback link;
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    link.closeFromMac(GoodbyeReason::shutdown);
    link.advance(10_ms);
    EXPECT_EQ(link.mac().closed, LinkCloseReason::local(GoodbyeReason::shutdown));
    EXPECT_EQ(link.pad().closed, LinkCloseReason::peerGoodbye(GoodbyeReason::shutdown));

    // The sessions start over but the books stay, so a plain hello is enough to try the goodbye
    // from the other side.
    link.reconnect();
    link.advance(10_ms);
    link.closeFromPad(GoodbyeReason::userDisconnect);
    link.advance(10_ms);
    EXPECT_EQ(link.mac().closed, LinkCloseReason::peerGoodbye(GoodbyeReason::userDisconnect));
}

TEST(LinkLoopback, QualityOfTheStreamReachesTheIPad) {
    LinkLoopback link;
    trustEachOther(link);
    link.connect();
    link.advance(10_ms);
    // Two seconds of drawing at 250 Hz; every tenth datagram and the one after it are lost.
    std::vector<Fate> fates;
    for (int i = 0; i < 500; ++i) {
        // Two of every ten datagrams are lost, 100 of 500. The gaps are two states long, short
        // enough for the history to fill, and the last datagram is delivered, so no gap is left
        // open at the end.
        fates.push_back(i % 10 == 3 || i % 10 == 4 ? Fate::lose : Fate::deliver);
    }
    link.planDatagrams(fates);
    LinkQualitySampler sampler;
    // The sampler works on differences between counter snapshots, so the first call only sets the
    // starting point and has no window to return.
    EXPECT_FALSE(
        sampler.window(link.now(), link.server().metrics().datagrams));  // the first counter snapshot
    for (int i = 0; i < 500; ++i) {
        // The tag wraps after 255, which does no harm because this test counts states and never
        // looks at their tags.
        link.pen(contact, static_cast<std::uint8_t>(i));
        link.advance(4_ms);
    }
    link.advance(10_ms);
    ASSERT_EQ(link.mac().pens.size(), 500u);  // the history filled every gap

    // The computer grades what it posted and tells the iPad.
    for (std::size_t i = 0; i < link.mac().pens.size(); ++i) {
        const auto& timing = link.mac().timings[i];
        // Reading the timing without a check relies on the stream holding no lifts: states that
        // come by datagram, or from its history, have one.
        sampler.record(timing->sentAt, timing->excessNanos, link.now());
    }
    const auto window = sampler.window(link.now(), link.server().metrics().datagrams);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->filled, 100u);
    LinkQualityInput input;
    input.pen = window;
    input.rttNanos = link.server().metrics().rtt.smoothed;
    LinkQualityTracker tracker;
    const auto reading = tracker.update(input);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->basis, LinkQualityReading::Basis::pen);
    // Loss counts only what never arrived. All 100 missing states were filled from history, so the
    // grade shows zero loss.
    EXPECT_EQ(reading->lossPerMille, 0);
    const LinkQualityReport report{*reading, LinkQualityReport::Playout{PenSmoothing::automatic, 3}};
    const auto bytes = report.encode();
    ASSERT_TRUE(bytes);
    link.sendCommandFromMac(*bytes);
    link.advance(10_ms);

    ASSERT_EQ(link.pad().commands.size(), 1u);
    ASSERT_TRUE(LinkQualityReport::looksLike(link.pad().commands.front()));
    const auto received = LinkQualityReport::decode(link.pad().commands.front());
    ASSERT_TRUE(received);
    LinkQualityMonitor monitor;
    monitor.noteReport(*received, link.now());
    // The reading survives encoding, the command lane and decoding unchanged, so the iPad shows
    // the same grade the computer worked out.
    EXPECT_EQ(monitor.reading(LinkQualityRoute::wifi, 50_ms, false, link.now()), reading);
    EXPECT_EQ(monitor.peerPlayout(link.now()), report.playout);
}

}  // namespace
}  // namespace link_loopback
