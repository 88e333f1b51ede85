/*
 * Drives a LinkServerSession through its whole life without sockets or a real clock: each step
 * passes in bytes and an explicit instant, and the returned events are compared with an expected
 * list. Control records go in encoded, as chunks of a byte stream, while pen datagrams enter
 * through their own call and share sequence tracking with the pen transitions on the control
 * stream. A session must be bound to a channel, receive a hello and be admitted before datagrams
 * count. Untrusted peers first pass through pairing or allowing. Once a session has closed, a test
 * that goes on builds a new one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "MorvitLink/AllowDesk.h"
#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/LinkServerSession.h"
#include "MorvitLink/PenDatagram.h"
#include "MorvitLink/tests/SessionPrinters.h"

namespace morvit_link {
namespace link_server_session_tests {
namespace {

using namespace base::literals;
using Event = LinkServerSession::Event;
using Events = LinkServerSession::Events;
using Outcome = LinkServerSession::DatagramOutcome;
using HelloResult = ControlRecord::HelloResult;
using GoodbyeReason = ControlRecord::GoodbyeReason;
using Verdict = DatagramFreshness::Verdict;

// Starts well away from zero. Sample times inside datagrams are counted from zero instead, so the
// two time scales differ by a large constant.
const base::Instant t0 = base::Instant::fromNanoseconds(1'000'000'000'000);

// Repeats one byte 32 times, so two seeds give two distinct fingerprints. The result of make is
// dereferenced unchecked, which relies on 32 being an accepted length.
PeerFingerprint fingerprint(std::uint8_t seed) {
    return *PeerFingerprint::make(Bytes(32, seed));
}
// Passed first to bindChannel and to the transcripts, but second to AllowCommitment::make.
// Swapping the two there yields a commitment that the reveal cannot open.
const PeerFingerprint kMac = fingerprint(0xAA);
const PeerFingerprint kPad = fingerprint(0xBB);

// Dereferences the result of encode directly, so pass it only records that can be encoded.
Bytes encoded(const ControlRecord& record) {
    return *record.encode();
}

Event sent(const ControlRecord& record) {
    return Event::send(record);
}

// The last event, or nothing when there was none (an empty list is a failure to report, not to crash on).
std::optional<Event> lastOf(const Events& events) {
    return events.empty() ? std::nullopt : std::optional<Event>(events.back());
}

// The first two arguments are the lowest and highest version the iPad offers, the third the
// datagram payload it offers.
ControlRecord hello(std::uint8_t lo, std::uint8_t hi, std::uint16_t payload) {
    return ControlRecord::hello({{lo, hi}, payload});
}

// Fills the whole state with the tag, so a delivered state can be traced to its sample by
// comparing bytes. The kind has to be written after the fill, or the tag would overwrite it.
PenDatagram::PenState penState(std::uint8_t kind, std::uint8_t tag) {
    PenDatagram::PenState state{};
    state.fill(tag);
    state[PenDatagram::kindOffset] = kind;
    return state;
}

// The same state as a byte vector, the form in which outcomes and pen events carry it.
Bytes stateBytes(std::uint8_t kind, std::uint8_t tag) {
    const auto state = penState(kind, tag);
    return Bytes(state.begin(), state.end());
}

// Sample `sequence` is sent at sequence × 8 ms and tagged with its sequence number.
Bytes datagram(std::uint64_t sequence, std::vector<std::uint64_t> earlier = {}, bool withHistory = false,
               std::uint8_t kind = 1) {
    // No history and an empty history are different encodings. With `withHistory` set and
    // `earlier` empty, the datagram carries a history of zero entries; with both left at their
    // defaults it carries none.
    std::optional<std::vector<PenDatagram::Earlier>> history;
    if (withHistory || !earlier.empty()) {
        history.emplace();
        // Callers list earlier samples newest first, such as {4, 3} for datagram 5. Their kind is
        // 1 whatever `kind` says, since that argument applies to the datagram's own sample.
        for (const std::uint64_t e : earlier) {
            history->push_back({e, e * 8'000'000, penState(1, static_cast<std::uint8_t>(e))});
        }
    }
    const auto state = penState(kind, static_cast<std::uint8_t>(sequence));
    // Times are in nanoseconds: sequence 5 gives 40'000'000, which is 40 ms.
    return PenDatagram::make(sequence, sequence * 8'000'000, state, history)->encode();
}

// Holds one session that offers versions 1 to 7 and a payload of 1200, created at t0 but not yet
// bound. The helpers act on this session only, so tests with a second session repeat the steps by
// hand.
class ServerSession : public ::testing::Test {
protected:
    LinkServerSession session{t0, 1200, {1, 7}, DatagramFreshness::Policy::standard()};

    // The binding bytes are 0x99, and transcripts or commitments built elsewhere must use the same
    // bytes to match. A size other than 32 lets a test pass an unusable binding.
    void bind(bool trusted, std::size_t bindingSize = 32) {
        session.bindChannel(kMac, kPad, Bytes(bindingSize, 0x99), trusted);
    }
    // `at` is an offset from t0, not from the previous call, so a test can also step backwards in
    // time.
    Events feed(const ControlRecord& record, base::Duration at) {
        return session.receiveControl(encoded(record), t0 + at);
    }
    // A trusted iPad established at `version`, its admission at t0 + 1 ms.
    void establish(std::uint8_t version = 7) {
        // The hello offers 1 to `version`, so the highest common version is `version` itself as
        // long as it is at most 7. Admission also sends ping 1 at t0 + 1 ms, which is why the next
        // ping in these tests has ID 2. A failing assertion here leaves only this helper; the
        // calling test carries on.
        bind(true);
        feed(hello(1, version, 1200), 1_ms);
        session.admit(true, t0 + 1_ms);
        ASSERT_EQ(session.negotiated(), (LinkNegotiated{version, 1200}));
    }
};

TEST_F(ServerSession, TrustedHelloNegotiatesAndIsAdmitted) {
    bind(true);
    // The highest common version wins, 7 out of 1–9 and 1–7, and the smaller payload wins, 1200
    // out of 1350 and 1200. The hello alone is not acknowledged: the session first asks whether
    // the peer may be admitted.
    EXPECT_EQ(feed(hello(1, 9, 1350), 1_ms), (Events{Event::requestAdmission({7, 1200})}));
    // The order matters: the acknowledgement precedes the established event, and the first ping
    // follows both, stamped with the time of admission.
    const Events admitted = session.admit(true, t0 + 2_ms);
    const Events expected = {
        sent(ControlRecord::helloAck({HelloResult::accepted, 7, {1, 7}, 1200})),
        Event::established({7, 1200}),
        sent(ControlRecord::ping(1, (t0 + 2_ms).nanoseconds())),
    };
    EXPECT_EQ(admitted, expected);
    EXPECT_EQ(session.metrics().negotiatedDatagramPayload, 1200);
    // Admission is answered once. A repeat gives no events, so no second acknowledgement or ping
    // goes out.
    EXPECT_TRUE(session.admit(true, t0 + 3_ms).empty());
}

// A refused hello gets an acknowledgement that names the reason, with no version and a payload of
// 0, followed by the close. No goodbye record is sent.
TEST_F(ServerSession, HelloRefusals) {
    struct Case {
        bool trusted;
        ControlRecord hello;
        HelloResult result;
        // The versions reported back to the iPad, which can be narrower than the range this
        // computer offers.
        base::ClosedRange<std::uint8_t> range;
        base::ClosedRange<std::uint8_t> offered{1, 7};  // what this computer speaks
    };
    // Row 1 has no common version, and row 2 is one byte below the smallest payload. In rows 3 and
    // 5 an untrusted iPad knows only version 1, so it is told a range that starts at 2, where it
    // can pair: {1, 7} becomes {2, 7} and {1, 2} becomes {2, 2}. Row 4 shares newer versions, so
    // it is told to pair and sees the full range.
    const Case cases[] = {
        {true, hello(8, 9, 1200), HelloResult::versionUnsupported, {1, 7}},
        {true, hello(1, 7, 55), HelloResult::datagramTooSmall, {1, 7}},
        {false, hello(1, 1, 1200), HelloResult::versionUnsupported, {2, 7}},
        {false, hello(1, 7, 1200), HelloResult::pairingRequired, {1, 7}},
        {false, hello(1, 1, 1200), HelloResult::versionUnsupported, {2, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        // A refusal closes the session, so each row needs its own.
        LinkServerSession s(t0, 1200, c.offered, DatagramFreshness::Policy::standard());
        s.bindChannel(kMac, kPad, Bytes(32, 1), c.trusted);
        const Events events = s.receiveControl(encoded(c.hello), t0);
        const Events expected = {
            sent(ControlRecord::helloAck({c.result, std::nullopt, c.range, 0})),
            Event::closed(LinkCloseReason::refused(c.result, c.range)),
        };
        EXPECT_EQ(events, expected) << c.hello.describe();
    }
    // Payload 56 is enough.
    bind(true);
    // The iPad's 56 is below this computer's 1200, so 56 is what gets negotiated.
    EXPECT_EQ(feed(hello(1, 7, 56), 0_ms), (Events{Event::requestAdmission({7, 56})}));
}

TEST_F(ServerSession, AdmissionRefusedWhenAnotherIPadHasThePen) {
    bind(true);
    feed(hello(1, 7, 1200), 0_ms);
    const Events expected = {
        sent(ControlRecord::helloAck({HelloResult::controllerBusy, std::nullopt, {1, 7}, 0})),
        Event::closed(LinkCloseReason::refused(HelloResult::controllerBusy, {1, 7})),
    };
    // A refused admission closes the session, after which a late approval or a local close
    // produces nothing, not even a goodbye.
    EXPECT_EQ(session.admit(false, t0), expected);
    EXPECT_TRUE(session.admit(true, t0).empty());
    EXPECT_TRUE(session.close(GoodbyeReason::shutdown).empty());
}

// Between the hello and the admission the session is waiting for its host, and a ping in that
// state ends the connection.
TEST_F(ServerSession, PingBeforeEstablishmentIsAProtocolError) {
    bind(true);
    feed(hello(1, 7, 1200), 0_ms);
    const Events expected = {
        sent(ControlRecord::goodbye(GoodbyeReason::protocolError)),
        Event::closed(LinkCloseReason::protocolError("unexpected ping record")),
    };
    EXPECT_EQ(feed(ControlRecord::ping(9, 1), 1_ms), expected);

    // Also before the hello, when nothing was paired or allowed on the connection.
    session = LinkServerSession(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    bind(true);
    EXPECT_EQ(feed(ControlRecord::ping(9, 1), 1_ms), expected);
}

TEST_F(ServerSession, PingThenUnknownTypeInOneChunk) {
    establish();
    // One call can carry several records. The valid ping is answered first, and its pong stays in
    // the result even though the bytes after it cannot be decoded and end the session.
    Bytes chunk = encoded(ControlRecord::ping(77, 12345));
    chunk.insert(chunk.end(), {14, 0, 1, 0});
    const Events expected = {
        sent(ControlRecord::pong(77, 12345)),
        sent(ControlRecord::goodbye(GoodbyeReason::protocolError)),
        Event::closed(LinkCloseReason::protocolError("control stream: unknownType(14)")),
    };
    EXPECT_EQ(session.receiveControl(chunk, t0 + 5_ms), expected);
    // Taken after the close, so the final comparison shows that neither a further record nor a
    // tick a minute later changes a counter.
    const auto counters = session.metrics();
    EXPECT_TRUE(session.receiveControl(encoded(ControlRecord::ping(1, 1)), t0 + 6_ms).empty());
    EXPECT_TRUE(session.tick(t0 + 60_s).empty());
    EXPECT_EQ(session.metrics(), counters);
}

// A goodbye from the iPad closes without a goodbye in return, and the ping behind it in the same
// chunk is neither answered nor counted.
TEST_F(ServerSession, GoodbyeEndsTheChunk) {
    establish();
    Bytes chunk = encoded(ControlRecord::goodbye(GoodbyeReason::userDisconnect));
    const Bytes ping = encoded(ControlRecord::ping(1, 1));
    chunk.insert(chunk.end(), ping.begin(), ping.end());
    EXPECT_EQ(session.receiveControl(chunk, t0 + 2_ms),
              (Events{Event::closed(LinkCloseReason::peerGoodbye(GoodbyeReason::userDisconnect))}));
    EXPECT_EQ(session.metrics().controlReceived, 2u);  // the hello and the goodbye
}

TEST_F(ServerSession, Pongs) {
    establish();  // ping 1 at t0 + 1 ms
    // Pings 2 to 5 leave at 1, 2, 3 and 4 s, each plus 1 ms, exactly one interval apart. The last
    // tick comes 4 s after the hello, still inside the five-second control limit.
    for (int i = 2; i <= 5; ++i) {
        session.tick(t0 + base::Duration::seconds(static_cast<std::uint64_t>(i - 1)) + 1_ms);
    }
    EXPECT_EQ(session.pings().nextID(), 6u);
    feed(ControlRecord::pong(1, (t0 + 1_ms).nanoseconds()), 4_s + 2_ms);
    EXPECT_EQ(session.metrics().unmatchedPongs, 1u);  // pushed out of the book
    // Ping 5 left at 4 s + 1 ms and its answer arrives at 4 s + 11 ms, which gives the 10 ms round
    // trip.
    feed(ControlRecord::pong(5, (t0 + 4_s + 1_ms).nanoseconds()), 4_s + 11_ms);
    EXPECT_EQ(session.metrics().rtt.latest, 10_ms);
    EXPECT_EQ(session.metrics().unmatchedPongs, 1u);
    // A pong whose ping time lies after now removes its ping and counts as unmatched.
    feed(ControlRecord::pong(4, (t0 + 3_s + 1_ms).nanoseconds()), 3_s);
    // The pong was fed at 3 s, but ping 4 carries 3 s + 1 ms, so the round trip would be negative.
    EXPECT_EQ(session.metrics().unmatchedPongs, 2u);
    // The same pong at a plausible time still finds no ping, because the failed match already
    // removed it.
    feed(ControlRecord::pong(4, (t0 + 3_s + 1_ms).nanoseconds()), 4_s + 20_ms);
    EXPECT_EQ(session.metrics().unmatchedPongs, 3u);
}

TEST_F(ServerSession, PathProbes) {
    establish();
    const base::Instant probeAt = t0 + 500_ms;
    // A probe sends a ping at once rather than waiting for the next interval. Ping 1 was the
    // admission's, so this one is 2.
    EXPECT_EQ(session.probePath(probeAt), (Events{sent(ControlRecord::ping(2, probeAt.nanoseconds()))}));
    EXPECT_TRUE(session.tick(probeAt + 999_ms).empty()) << "the next ping waits a whole interval";
    // A second path change while a probe is open sends another ping but does not extend the time
    // allowed: the deadline remains 500 ms + 2 s = 2.5 s. Otherwise a path that keeps changing
    // could put off the close again and again.
    EXPECT_EQ(session.probePath(probeAt + 1_s),
              (Events{sent(ControlRecord::ping(3, (probeAt + 1_s).nanoseconds()))}));
    EXPECT_EQ(session.metrics().pathChanges, 2u);
    EXPECT_EQ(session.probe().deadline, probeAt + 2_s);  // the first deadline stays

    // An answer to a ping sent before the probe does not answer it.
    feed(ControlRecord::pong(1, (t0 + 1_ms).nanoseconds()), 1_s);
    EXPECT_TRUE(session.probe().isOpen());
    // Ping 3 belongs to the second path change, and its answer settles the probe just as the first
    // one's would. Two path changes therefore count as one answered probe.
    feed(ControlRecord::pong(3, (probeAt + 1_s).nanoseconds()), 1_s + 600_ms);
    EXPECT_FALSE(session.probe().isOpen());
    EXPECT_EQ(session.metrics().pathProbesAnswered, 1u);

    // Unanswered, the probe closes the session at its deadline.
    session.probePath(t0 + 2_s);
    const Events expected = {sent(ControlRecord::goodbye(GoodbyeReason::timeout)),
                             Event::closed(LinkCloseReason::networkChanged())};
    feed(ControlRecord::ping(9, 9), 3_s);  // keeps the control stream alive
    // The new probe began at 2 s, so its deadline is 4 s. One nanosecond earlier the session is
    // still open, and at exactly 4 s it closes.
    session.tick(t0 + 4_s - 1_ns);
    EXPECT_FALSE(session.isClosed());
    EXPECT_EQ(session.tick(t0 + 4_s), expected);
}

TEST_F(ServerSession, TheProbesOwnPingAnswersIt) {
    establish();
    const base::Instant probeAt = t0 + 500_ms;
    session.probePath(probeAt);
    feed(ControlRecord::pong(2, probeAt.nanoseconds()), 510_ms);
    EXPECT_FALSE(session.probe().isOpen());
    EXPECT_EQ(session.metrics().pathProbesAnswered, 1u);
    // This is the probe's deadline, 2.5 s after t0. An answered probe has to leave nothing behind
    // that closes the session here.
    session.tick(probeAt + 2_s);
    EXPECT_FALSE(session.isClosed());
}

TEST_F(ServerSession, ControlTimeoutAtExactlyFiveSeconds) {
    establish();
    // Moves the limit. It counts from the last record received, so it now ends at 1 s + 5 s = 6 s;
    // counted from the hello it would have ended at 5 s + 1 ms.
    feed(ControlRecord::ping(1, 1), 1_s);
    // Sending a ping does not extend the limit, since only incoming records show that the iPad is
    // still there.
    session.tick(t0 + 5_s);  // a ping goes out; no close
    EXPECT_FALSE(session.isClosed());
    session.tick(t0 + 6_s - 1_ns);
    EXPECT_FALSE(session.isClosed());
    const Events expected = {sent(ControlRecord::goodbye(GoodbyeReason::timeout)),
                             Event::closed(LinkCloseReason::controlTimeout())};
    EXPECT_EQ(session.tick(t0 + 6_s), expected);
}

// The limit runs from the instant given to the constructor, and a session that has received
// nothing at all closes exactly five seconds later.
TEST_F(ServerSession, HandshakeTimeout) {
    bind(true);
    EXPECT_TRUE(session.tick(t0 + 5_s - 1_ns).empty());
    const Events expected = {sent(ControlRecord::goodbye(GoodbyeReason::timeout)),
                             Event::closed(LinkCloseReason::handshakeTimeout())};
    EXPECT_EQ(session.tick(t0 + 5_s), expected);
}

// A local close sends a goodbye first, while a lost transport yields only the close event because
// nothing more can be sent. Whichever comes first wins, and later calls return no events.
TEST_F(ServerSession, HostCloseAndTransportClose) {
    bind(false);
    const Events expected = {sent(ControlRecord::goodbye(GoodbyeReason::shutdown)),
                             Event::closed(LinkCloseReason::local(GoodbyeReason::shutdown))};
    EXPECT_EQ(session.close(GoodbyeReason::shutdown), expected);
    EXPECT_TRUE(session.close(GoodbyeReason::shutdown).empty());
    EXPECT_TRUE(session.transportClosed("reset").empty());

    // Was never bound to a channel, which shows that losing the transport is handled in that state
    // too.
    LinkServerSession other(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    EXPECT_EQ(other.transportClosed("connection reset"),
              (Events{Event::closed(LinkCloseReason::transport("connection reset"))}));
}

TEST_F(ServerSession, CommandsBothWays) {
    // commandRecord returns encoded bytes for the caller to send, not an event. It returns nothing
    // before the session is established, and nothing for a command of 300 bytes, so callers must
    // check the result.
    EXPECT_EQ(session.commandRecord(Bytes(10, 1)), std::nullopt);
    establish();
    EXPECT_EQ(session.commandRecord(Bytes(300, 1)), std::nullopt);
    EXPECT_EQ(session.commandRecord(Bytes(10, 1)), encoded(ControlRecord::command(Bytes(10, 1))));
    EXPECT_EQ(feed(ControlRecord::command(Bytes{7, 8}), 2_ms), (Events{Event::command(Bytes{7, 8})}));
}

TEST_F(ServerSession, DatagramsBeforeEstablishment) {
    bind(true);
    // Datagrams may overtake the handshake on the control stream. They are turned away without
    // touching the sequence counters or the malformed count, so the same sample could still be
    // accepted later.
    EXPECT_EQ(session.receiveDatagram(datagram(1), t0), Outcome::notEstablished());
    EXPECT_EQ(session.metrics().datagrams, DatagramFreshness::Counters{});
    EXPECT_EQ(session.metrics().malformedDatagrams, 0u);
}

TEST_F(ServerSession, PlainDatagrams) {
    establish(3);
    const base::Instant arrival = t0 + 8_ms + 3_ms;
    EXPECT_EQ(session.receiveDatagram(datagram(1), arrival), Outcome::deliver(stateBytes(1, 1)));
    // The first number is the sample's own time, the second its delay. The only sample so far
    // defines zero delay.
    EXPECT_EQ(session.lastTimings(), (std::vector<PenSampleTiming>{{8'000'000, 0_ns}}));
    EXPECT_EQ(session.receiveDatagram(datagram(1), arrival), Outcome::dropped(Verdict::duplicate()));
    // The timings describe the latest call only, so a dropped datagram clears them.
    EXPECT_TRUE(session.lastTimings().empty());
    // The error gives the expected length, then the actual one. A plain datagram takes 56 bytes,
    // the same number as the smallest payload a hello may offer.
    EXPECT_EQ(session.receiveDatagram(Bytes(10, 0), arrival),
              Outcome::malformed(LinkWireError::wrongLength(56, 10)));
    EXPECT_EQ(session.metrics().malformedDatagrams, 1u);
    // History needs version 4.
    EXPECT_EQ(session.receiveDatagram(datagram(2, {1}), arrival),
              Outcome::malformed(LinkWireError::unsupportedVersion(2)));
    EXPECT_EQ(session.metrics().malformedDatagrams, 2u);
    // The delivered datagram and its duplicate count as received; the two malformed ones are kept
    // out of this number.
    EXPECT_EQ(session.metrics().datagrams.received, 2u);
    EXPECT_EQ(session.penDelaySummary(arrival), (PenDelayWindow::Summary{1, 0_ns, 0_ns}));
}

TEST_F(ServerSession, DatagramsWithHistoryFillGaps) {
    establish(4);
    // Gives every datagram the same 3 ms offset from its sample time, so any delay in the timings
    // comes from waiting for a later datagram and not from the path.
    const auto arrive = [](std::uint64_t sequence) {
        return t0 + base::Duration::milliseconds(8 * sequence + 3);
    };
    EXPECT_EQ(session.receiveDatagram(datagram(1, {}, true), arrive(1)), Outcome::deliver(stateBytes(1, 1)));
    EXPECT_EQ(session.receiveDatagram(datagram(2, {1}), arrive(2)), Outcome::deliver(stateBytes(1, 2)));
    // 3 and 4 are lost; 5 carries them.
    const Outcome filled = session.receiveDatagram(datagram(5, {4, 3}), arrive(5));
    // Recovered samples come out oldest first and the datagram's own sample last, although the
    // history lists them newest first. The receiver can apply the states in order.
    EXPECT_EQ(filled, Outcome::deliverAll({stateBytes(1, 3), stateBytes(1, 4), stateBytes(1, 5)}));
    // Sample 3 was taken at 24 ms but travelled in the datagram sent at 40 ms, hence 16 ms of
    // delay; sample 4 waited 8 ms and sample 5 not at all.
    const std::vector<PenSampleTiming> timings = {
        {24'000'000, 16_ms}, {32'000'000, 8_ms}, {40'000'000, 0_ns}};
    EXPECT_EQ(session.lastTimings(), timings);
    EXPECT_EQ(session.metrics().datagrams.recovered, 2u);

    // 8 carries 7 and 6, which count as seen: their own datagrams are duplicates.
    EXPECT_EQ(session.receiveDatagram(datagram(8, {7, 6, 5}), arrive(8)).payloads(),
              (std::vector<Bytes>{stateBytes(1, 6), stateBytes(1, 7), stateBytes(1, 8)}));
    // Sample 5 in the history of datagram 8 was skipped above because it had been delivered
    // already. Datagram 6 now brings only samples that have been seen, so it is dropped as a
    // whole.
    EXPECT_EQ(session.receiveDatagram(datagram(6, {5, 4, 3}), arrive(8)),
              Outcome::dropped(Verdict::duplicate()));
    // A datagram overtaken by the next one is reordered; history older than
    // the highest sample recovers nothing.
    session.receiveDatagram(datagram(10, {}, true), arrive(10));
    // Reordered rather than duplicate, because sample 9 was never delivered. A pen state older
    // than the current one is not handed out, even when it is new.
    EXPECT_EQ(session.receiveDatagram(datagram(9, {8}), arrive(10)), Outcome::dropped(Verdict::reordered()));
    // Samples 3, 4, 6 and 7 were recovered and 9 arrived late, so no number from 1 to 10 is
    // missing.
    EXPECT_EQ(session.metrics().datagrams.lost, 0u);
}

TEST_F(ServerSession, PenStatesAreViewsIntoTheDatagram) {
    // Two sessions take the same datagrams, one through receiveDatagram and
    // one through receivePenStates: the same pen states, timings and counts,
    // the views pointing into the datagram's own bytes.
    establish(4);
    // Repeats what establish(4) did to the fixture's session, with the same versions and instants.
    // The metrics of both are compared below, so any difference in this setup would show up there.
    LinkServerSession twin{t0, 1200, {1, 7}, DatagramFreshness::Policy::standard()};
    twin.bindChannel(kMac, kPad, Bytes(32, 0x99), true);
    twin.receiveControl(encoded(hello(1, 4, 1200)), t0 + 1_ms);
    twin.admit(true, t0 + 1_ms);
    const auto arrive = [](std::uint64_t sequence) {
        return t0 + base::Duration::milliseconds(8 * sequence + 3);
    };
    // Sample 9 arrives 100 ms late, after sample 8. The inputs after it carry earlier arrival
    // times, so the clock also steps back.
    Bytes lateOne = datagram(9, {8});
    // Mixes gap filling, an exact repeat, a plain datagram, a malformed one, a late arrival and a
    // different kind. The vector owns the bytes that the views point into, so it must outlive
    // them.
    const std::vector<std::pair<Bytes, base::Instant>> inputs = {
        {datagram(1, {}, true), arrive(1)},
        {datagram(2, {1}), arrive(2)},
        {datagram(5, {4, 3}), arrive(5)},
        {datagram(5, {4, 3}), arrive(5)},
        {datagram(6), arrive(6)},
        {Bytes(60, 0), arrive(6)},
        {datagram(8, {7, 6, 5}), arrive(8)},
        {lateOne, arrive(9) + 100_ms},
        {datagram(12, {11, 10}), arrive(12)},
        {datagram(13, {12}, false, 2), arrive(13)},
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& [bytes, when] = inputs[i];
        const auto payloads = session.receiveDatagram(bytes, when).payloads();
        const auto views = twin.receivePenStates(bytes, when);
        // Stops the test on a mismatch, since the loop below indexes both lists with the same k.
        ASSERT_EQ(views.size(), payloads.size()) << i;
        for (std::size_t k = 0; k < views.size(); ++k) {
            EXPECT_TRUE(std::equal(views[k].begin(), views[k].end(), payloads[k].begin(), payloads[k].end()))
                << i;
            // Together with the next check this pins both ends of the view inside the input
            // buffer. A view into a copy would hold equal bytes but fail here.
            EXPECT_GE(views[k].data(), bytes.data()) << i;
            EXPECT_LE(views[k].data() + views[k].size(), bytes.data() + bytes.size()) << i;
        }
        // Compared after every input rather than once at the end, so a difference is reported at
        // the input that caused it.
        EXPECT_EQ(twin.lastTimings(), session.lastTimings()) << i;
        EXPECT_EQ(twin.metrics(), session.metrics()) << i;
    }
    EXPECT_EQ(twin.penDelaySummary(arrive(13)), session.penDelaySummary(arrive(13)));
    // Guards against a hollow comparison: if no gap had been filled, the two paths would agree
    // without having exercised recovery.
    EXPECT_GT(twin.metrics().datagrams.recovered, 0u);
    EXPECT_EQ(twin.metrics().malformedDatagrams, 1u);
}

TEST_F(ServerSession, LiftCopyArrivesBeforeItsDatagram) {
    establish(4);
    const auto at = t0 + 50_ms;
    session.receiveDatagram(datagram(2, {1}), at);
    // The control stream carries the complete encoded datagram, and it shares sequence numbers
    // with the datagram path. Delivering sample 4 here therefore moves the highest sample from 2
    // to 4.
    Bytes lift = PenDatagram::make(4, 32'000'000, penState(2, 4), std::nullopt)->encode();
    EXPECT_EQ(feed(ControlRecord::penTransition(lift), 50_ms), (Events{Event::pen(stateBytes(2, 4))}));
    // Datagram 4 carrying 3 comes later: 3 lies below the highest sample now.
    EXPECT_EQ(session.receiveDatagram(datagram(4, {3}), at), Outcome::dropped(Verdict::duplicate()));
    // Its own number was never seen, so this is reordered, not a duplicate. The sample is not
    // recovered, because a contact state delivered after the lift would put the pen back down.
    EXPECT_EQ(session.receiveDatagram(datagram(3, {2}), at), Outcome::dropped(Verdict::reordered()));
}

// A releasing state also travels on the control stream, so it arrives even when its datagram is
// lost. Whichever copy comes first is delivered, and the other is dropped by its sequence number.
TEST_F(ServerSession, PenTransitions) {
    establish(3);
    const Bytes lift = PenDatagram::make(20, 160'000'000, penState(2, 20), std::nullopt)->encode();
    EXPECT_EQ(feed(ControlRecord::penTransition(lift), 5_ms), (Events{Event::pen(stateBytes(2, 20))}));
    EXPECT_EQ(session.metrics().datagrams.reliableDelivered, 1u);
    EXPECT_EQ(session.receiveDatagram(lift, t0 + 6_ms), Outcome::dropped(Verdict::duplicate()));
    // The datagram copy came first: the transition gives nothing.
    const Bytes exit = PenDatagram::make(21, 168'000'000, penState(3, 21), std::nullopt)->encode();
    session.receiveDatagram(exit, t0 + 7_ms);
    // An empty result is the normal outcome here, and the session stays open: a repeated
    // transition is no protocol error.
    EXPECT_TRUE(feed(ControlRecord::penTransition(exit), 7_ms).empty());

    // Kinds 2 and 3 were accepted above. Kind 1 does not release the pen, so sending it as a
    // transition closes the session.
    const Bytes contact = PenDatagram::make(22, 176'000'000, penState(1, 22), std::nullopt)->encode();
    const Events expected = {
        sent(ControlRecord::goodbye(GoodbyeReason::protocolError)),
        Event::closed(LinkCloseReason::protocolError("pen transition is not a releasing pen datagram")),
    };
    EXPECT_EQ(feed(ControlRecord::penTransition(contact), 8_ms), expected);

    // Negotiates version 2, where the same lift that version 3 accepts is an unexpected record.
    LinkServerSession old(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    old.bindChannel(kMac, kPad, Bytes(32, 1), true);
    old.receiveControl(encoded(hello(1, 2, 1200)), t0);
    old.admit(true, t0);
    const Events events = old.receiveControl(encoded(ControlRecord::penTransition(lift)), t0);
    EXPECT_EQ(lastOf(events),
              Event::closed(LinkCloseReason::protocolError("unexpected penTransition record")));
}

TEST_F(ServerSession, ClosingSettlesTheDatagramWindow) {
    establish(3);
    session.receiveDatagram(datagram(1), t0 + 10_ms);
    session.receiveDatagram(datagram(4), t0 + 40_ms);
    // Samples 2 and 3 are missing but could still arrive, so they are not counted as lost yet.
    EXPECT_EQ(session.metrics().datagrams.lost, 0u);
    // Nothing can arrive after the close, so the two open gaps become final losses.
    session.close(GoodbyeReason::userDisconnect);
    EXPECT_EQ(session.metrics().datagrams.lost, 2u);
}

// Pairing and allowing on the connection.

PairRequest pairRequest(std::uint8_t lo, std::uint8_t hi) {
    // The 0x11 bytes are the iPad's nonce and have to appear again in the transcript that the
    // pairing test builds.
    return PairRequest{{lo, hi}, PairingMethod::code, Bytes(32, 0x11)};
}

TEST_F(ServerSession, PairRequestVersions) {
    bind(false);
    // The session itself speaks version 1, yet an iPad that offers nothing newer cannot pair. This
    // matches the range starting at 2 that a refused hello reports.
    const Events refused = feed(ControlRecord::pairRequest(pairRequest(1, 1)), 1_ms);
    EXPECT_EQ(refused,
              (Events{sent(ControlRecord::pairResult(PairResult::versionUnsupported())),
                      Event::closed(LinkCloseReason::pairingRefused(PairResult::versionUnsupported()))}));

    LinkServerSession other(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    other.bindChannel(kMac, kPad, Bytes(32, 1), false);
    EXPECT_EQ(other.receiveControl(encoded(ControlRecord::pairRequest(pairRequest(1, 9))), t0),
              (Events{Event::pairingRequested(PairingMethod::code)}));
    // The event carries only the pairing method; the chosen version, the highest common one, is
    // kept in the state for the challenge and the transcript.
    EXPECT_EQ(other.state().as<LinkServerSession::State::PairingRequested>()->version, 7);
}

TEST_F(ServerSession, PairRequestNeedsABoundChannel) {
    // One byte short of 32 is treated like no binding at all, because the transcript has to
    // include it.
    bind(false, 31);
    EXPECT_EQ(lastOf(feed(ControlRecord::pairRequest(pairRequest(1, 7)), 1_ms)),
              Event::closed(LinkCloseReason::protocolError("no TLS channel binding")));
    // Without bindChannel the session refuses pairing earlier and with a different reason than for
    // a binding of the wrong size.
    LinkServerSession unbound(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    EXPECT_EQ(lastOf(unbound.receiveControl(encoded(ControlRecord::pairRequest(pairRequest(1, 7))), t0)),
              Event::closed(LinkCloseReason::protocolError("pairing not allowed on this connection")));
}

TEST_F(ServerSession, LockedOutSecondsRoundUp) {
    // Rounding down would tell the iPad to retry too early, or after 0 s. The field is one byte
    // wide, so 300 s is capped at 255.
    const std::pair<base::Duration, std::uint8_t> cases[] = {{1_ns, 1}, {2500_ms, 3}, {300_s, 255}};
    for (const auto& [left, seconds] : cases) {
        LinkServerSession s(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
        s.bindChannel(kMac, kPad, Bytes(32, 1), false);
        s.receiveControl(encoded(ControlRecord::pairRequest(pairRequest(1, 7))), t0);
        const Events events = s.answerPairingRequest(PairingAvailability::lockedOut(left), Bytes(32, 2));
        EXPECT_EQ(events.front(), sent(ControlRecord::pairResult(PairResult::lockedOut(seconds))));
    }
    bind(false);
    feed(ControlRecord::pairRequest(pairRequest(1, 7)), 0_ms);
    // Even when pairing is open, a nonce of the wrong length cannot be used for a challenge, so
    // the iPad is told there is no offer.
    EXPECT_EQ(session.answerPairingRequest(PairingAvailability::open(), Bytes(31, 2)).front(),
              sent(ControlRecord::pairResult(PairResult::noOffer())));
}

TEST_F(ServerSession, AcceptedPairingThenHelloWithinTheHandshakeLimit) {
    bind(false);
    feed(ControlRecord::pairRequest(pairRequest(1, 7)), 100_ms);
    const Bytes macNonce(32, 0x22);
    EXPECT_EQ(session.answerPairingRequest(PairingAvailability::open(), macNonce),
              (Events{sent(ControlRecord::pairChallenge(7, macNonce))}));
    // The proof has not arrived yet, so the verdict is ignored and the state is unchanged. The
    // pairing goes on below as if the call had not been made.
    EXPECT_TRUE(
        session.finishPairing(PairingVerdict::refused(PairResult::noOffer())).empty());  // wrong state
    const Events proofEvents = feed(ControlRecord::pairProof(Bytes(32, 0x33)), 200_ms);
    // Ties together the version, the method, both fingerprints, both nonces and the channel
    // binding. A change in any one gives a different transcript, so a proof cannot be carried over
    // to another connection.
    const auto transcript = PairingTranscript::make(7, PairingMethod::code, kMac, kPad, Bytes(32, 0x11),
                                                    macNonce, Bytes(32, 0x99));
    EXPECT_EQ(proofEvents, (Events{Event::verifyPairing(PairingMethod::code, *transcript, Bytes(32, 0x33))}));

    const TrustRecord record(kPad, TrustOrigin::code, "pad", false);
    const Events accepted = session.finishPairing(PairingVerdict::accepted(Bytes(32, 0x44), record));
    EXPECT_EQ(accepted, (Events{sent(ControlRecord::pairResult(PairResult::accepted(Bytes(32, 0x44)))),
                                Event::paired()}));
    // Pairing makes this same connection trusted without binding it again, and the session then
    // waits for an ordinary hello.
    EXPECT_TRUE(session.peerTrusted());
    EXPECT_TRUE(session.state().is<LinkServerSession::State::AwaitingHello>());
    EXPECT_EQ(lastOf(feed(ControlRecord::pairRequest(pairRequest(1, 7)), 300_ms)),
              Event::closed(LinkCloseReason::protocolError("pairing not allowed on this connection")));

    LinkServerSession late(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    late.bindChannel(kMac, kPad, Bytes(32, 0x99), false);
    late.receiveControl(encoded(ControlRecord::pairRequest(pairRequest(1, 7))), t0);
    late.answerPairingRequest(PairingAvailability::open(), macNonce);
    late.receiveControl(encoded(ControlRecord::pairProof(Bytes(32, 0x33))), t0);
    late.finishPairing(PairingVerdict::accepted(Bytes(32, 0x44), record));
    // The session asks for admission at 4 s, but nobody answers. A hello does not stop the
    // handshake limit, and neither pairing nor the hello restarts it, so the session closes 5 s
    // after its creation.
    EXPECT_EQ(late.receiveControl(encoded(hello(1, 7, 1200)), t0 + 4_s),
              (Events{Event::requestAdmission({7, 1200})}));
    late.tick(t0 + 5_s);
    EXPECT_TRUE(late.isClosed());
    EXPECT_EQ(*late.state().as<LinkServerSession::State::Closed>(),
              (LinkServerSession::State::Closed{LinkCloseReason::handshakeTimeout()}));
}

// The request carries only the commitment; the secret itself follows in the reveal. The binding
// must equal the one given to bindChannel, and the name must match the one in the transcripts
// below.
AllowRequest allowRequest(std::uint8_t lo, std::uint8_t hi, const Bytes& secret) {
    const Bytes binding(32, 0x99);
    const auto commitment = AllowCommitment::make(kPad, kMac, binding, secret);
    return AllowRequest::make({lo, hi}, Bytes(commitment.begin(), commitment.end()), "Studio iPad");
}

// A connection that has paired once may not go on to ask to be allowed.
TEST_F(ServerSession, NoAllowRequestAfterPairing) {
    bind(false);
    feed(ControlRecord::pairRequest(pairRequest(1, 7)), 0_ms);
    session.answerPairingRequest(PairingAvailability::open(), Bytes(32, 0x22));
    feed(ControlRecord::pairProof(Bytes(32, 0x33)), 10_ms);
    session.finishPairing(
        PairingVerdict::accepted(Bytes(32, 0x44), TrustRecord(kPad, TrustOrigin::code, "pad", false)));
    EXPECT_EQ(lastOf(feed(ControlRecord::allowRequest(allowRequest(7, 7, Bytes(32, 0x55))), 20_ms)),
              Event::closed(LinkCloseReason::protocolError("allow not possible on this connection")));
}

// Adds the steps by which a user at the computer allows an unpaired iPad: request, challenge with
// this computer's nonce, reveal, prompt, decision. `secret` belongs to the iPad, `macNonce` to the
// computer.
class AllowOnServer : public ServerSession {
protected:
    const Bytes secret = Bytes(32, 0x55);
    const Bytes macNonce = Bytes(32, 0x66);

    // Up to the reveal, at t0 + 1 s.
    Events reveal(const Bytes& revealed) {
        // Binds the channel as untrusted, so a test that replaces the session need not bind it
        // first. Passing no result to answerAllowRequest means no refusal, so the nonce goes out
        // as a challenge. The return value holds only the events of the reveal.
        bind(false);
        feed(ControlRecord::allowRequest(allowRequest(7, 9, secret)), 10_ms);
        session.answerAllowRequest(std::nullopt, macNonce);
        return feed(ControlRecord::allowReveal(revealed), 1_s);
    }
};

TEST_F(AllowOnServer, Versions) {
    bind(false);
    // Versions 1 to 6 overlap with the session's 1 to 7, but allowing starts at version 7, so the
    // request is refused.
    EXPECT_EQ(feed(ControlRecord::allowRequest(allowRequest(1, 6, secret)), 0_ms).front(),
              sent(ControlRecord::allowResult(AllowResult::versionUnsupported())));
    LinkServerSession other(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    other.bindChannel(kMac, kPad, Bytes(32, 0x99), false);
    const auto request = allowRequest(7, 9, secret);
    EXPECT_EQ(other.receiveControl(encoded(ControlRecord::allowRequest(request)), t0),
              (Events{Event::allowRequested(request)}));
    // Passing a result here refuses the request: it is sent to the iPad and the session closes,
    // without using the nonce.
    EXPECT_EQ(other.answerAllowRequest(AllowResult::busy(), macNonce),
              (Events{sent(ControlRecord::allowResult(AllowResult::busy())),
                      Event::closed(LinkCloseReason::allowRefused(AllowResult::busy()))}));

    // No usable nonce to challenge with: refused as not listening.
    LinkServerSession noNonce(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    noNonce.bindChannel(kMac, kPad, Bytes(32, 0x99), false);
    noNonce.receiveControl(encoded(ControlRecord::allowRequest(request)), t0);
    EXPECT_EQ(noNonce.answerAllowRequest(std::nullopt, Bytes(31, 0x66)),
              (Events{sent(ControlRecord::allowResult(AllowResult::notListening())),
                      Event::closed(LinkCloseReason::allowRefused(AllowResult::notListening()))}));
}

TEST_F(AllowOnServer, RevealsThatDoNotOpenTheCommitment) {
    const auto closedWith = [](const Events& events) { return lastOf(events); };
    const Event refused =
        Event::closed(LinkCloseReason::protocolError("allow reveal does not open the commitment"));
    EXPECT_EQ(closedWith(reveal(macNonce)), refused);  // echoes this machine's nonce
    // The first reveal closed the session. The new one is bound inside reveal.
    session = LinkServerSession(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    EXPECT_EQ(closedWith(reveal(Bytes(32, 0x56))), refused);  // a secret the commitment was not made with

    // An iPad that committed to the very nonce this machine then draws, and
    // reveals it back, opens its commitment but is refused all the same.
    session = LinkServerSession(t0, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    bind(false);
    feed(ControlRecord::allowRequest(allowRequest(7, 9, macNonce)), 10_ms);
    session.answerAllowRequest(std::nullopt, macNonce);
    EXPECT_EQ(closedWith(feed(ControlRecord::allowReveal(macNonce), 1_s)), refused);
}

TEST_F(AllowOnServer, PromptThenDeadlineWhileThePadKeepsPinging) {
    const Events prompt = reveal(secret);
    ASSERT_EQ(prompt.size(), 1u);
    const auto* question = prompt.front().as<Event::AllowPrompt>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->name, "Studio iPad");
    const auto transcript =
        AllowTranscript::make(7, kMac, kPad, secret, macNonce, Bytes(32, 0x99), "Studio iPad");
    // The code is derived from the transcript, so both sides can compute it on their own and the
    // user can compare the two displays.
    EXPECT_EQ(question->code, AllowCode::of(transcript->bytes));
    // The prompt stays open for 65 s from the reveal at 1 s, not from the connection's start.
    EXPECT_EQ(session.allowDeadline(), t0 + 66_s);

    // Runs from 2 s to 65 s. The iPad's pings are answered and hold off the control timeout, while
    // the empty ticks show that the session sends no pings of its own before it is established.
    for (base::Duration t = 2_s; t < 66_s; t += 1_s) {
        EXPECT_EQ(feed(ControlRecord::ping(1, t.count()), t),
                  (Events{sent(ControlRecord::pong(1, t.count()))}));
        EXPECT_TRUE(session.tick(t0 + t + 500_ms).empty());
    }
    // The last ping came only one second ago, so it is the prompt's own deadline that closes the
    // session. Pinging does not extend it.
    const Events expired = session.tick(t0 + 66_s);
    EXPECT_EQ(expired, (Events{sent(ControlRecord::allowResult(AllowResult::expired())),
                               Event::closed(LinkCloseReason::allowRefused(AllowResult::expired()))}));
}

// The control timeout applies during the prompt as well: 5 s after the reveal at 1 s the session
// closes, long before the prompt's deadline at 66 s.
TEST_F(AllowOnServer, SilenceWhileWaiting) {
    reveal(secret);
    EXPECT_TRUE(session.tick(t0 + 6_s - 1_ns).empty());
    EXPECT_EQ(lastOf(session.tick(t0 + 6_s)), Event::closed(LinkCloseReason::controlTimeout()));
}

TEST_F(AllowOnServer, AllowedThenHelloWithinFiveSecondsOfTheDecision) {
    reveal(secret);
    // Keeps the control timeout away until the decision at 61 s; the handshake limit of a
    // connection without a prompt would have passed long before.
    for (base::Duration t = 2_s; t <= 60_s; t += 2_s) {
        feed(ControlRecord::ping(1, 1), t);
    }
    // No result means allowed. The session then builds the acceptance itself from the transcript
    // and the binding, which lets the iPad check that the answer belongs to this exchange.
    const Events allowed = session.sendAllowResult(std::nullopt, t0 + 61_s);
    const auto transcript =
        AllowTranscript::make(7, kMac, kPad, secret, macNonce, Bytes(32, 0x99), "Studio iPad");
    const auto mac = AllowCommitment::macAcceptance(transcript->bytes, transcript->binding);
    EXPECT_EQ(allowed,
              (Events{sent(ControlRecord::allowResult(AllowResult::accepted(Bytes(mac.begin(), mac.end())))),
                      Event::paired()}));
    // A ping the iPad sent before it saw the answer (or while its user still
    // confirms the code) is dropped: no protocol error, and no pong it would not expect.
    EXPECT_TRUE(feed(ControlRecord::ping(2, 61), 61_s + 10_ms).empty());
    // The handshake limit counts from the decision, not from the connection's start.
    ASSERT_TRUE(session.tick(t0 + 65_s + 900_ms).empty());
    EXPECT_EQ(feed(hello(1, 7, 1200), 65_s + 900_ms), (Events{Event::requestAdmission({7, 1200})}));
    // The hello arrived 100 ms before the limit of 61 s + 5 s, but the admission is still open.
    // Only admission ends the handshake, so the session closes.
    EXPECT_EQ(lastOf(session.tick(t0 + 66_s)), Event::closed(LinkCloseReason::handshakeTimeout()));
}

TEST_F(AllowOnServer, AnAllowedPadIsAnsweredOnceEstablished) {
    reveal(secret);
    session.sendAllowResult(std::nullopt, t0 + 2_s);
    feed(hello(1, 7, 1200), 2_s + 10_ms);
    session.admit(true, t0 + 2_s + 20_ms);
    ASSERT_TRUE(session.negotiated());
    // Pings are dropped only between the decision and the establishment. From here on each needs
    // its pong again, or the iPad would take the link for dead.
    EXPECT_EQ(feed(ControlRecord::ping(5, 7), 2_s + 30_ms), (Events{sent(ControlRecord::pong(5, 7))}));
}

}  // namespace
}  // namespace link_server_session_tests
}  // namespace morvit_link
