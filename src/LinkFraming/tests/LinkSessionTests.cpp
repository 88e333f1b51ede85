/*
 * Drives a LinkSession through its life: waiting for the peer's hello, open, then closed for a
 * stated reason. Bytes passed to receive go through the frame decoder and come back as events,
 * while tick closes the session when the hello is late or the peer has been silent too long. Both
 * take the time as an argument, so no test waits on a real clock. Once closed, a session yields no
 * more events and no second reason.
 */
#include "LinkFraming/LinkSession.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace link_framing {

// gtest finds PrintTo by argument-dependent lookup, so it has to live in the namespace that
// encloses LinkSession and not in the test namespace below.
static void PrintTo(const LinkSession::Event& event, std::ostream* os) {
    *os << event.describe();
}

namespace link_session_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Event = LinkSession::Event;
using CloseReason = LinkSession::CloseReason;
using Role = LinkHello::Role;
using Events = std::vector<Event>;

using namespace base::literals;

// A start above zero leaves room for readings before the session was created, such as t0 - 1_ns.
constexpr base::Instant t0 = base::Instant::fromNanoseconds(5'000'000'000);
constexpr base::Duration ms = 1_ms;

Bytes framed(const Bytes& payload) {
    Bytes out{static_cast<std::uint8_t>(payload.size() >> 8),
              static_cast<std::uint8_t>(payload.size() & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The version takes two bytes, low byte first, with the high one fixed at 0. Role 1 is the iPad
// and 2 the Mac.
Bytes helloPayload(std::uint8_t role, std::uint8_t version) {
    return {'H', 'V', 'R', 'M', version, 0, role, 0};
}
Bytes ipadHello(std::uint8_t version = 2) {
    return framed(helloPayload(1, version));
}
const Bytes keepalive = framed({'K', 'V', 'R', 'M'});

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The peer's hello arrives at t0, so silence is measured from t0 in the tests that use this.
LinkSession openMacSession(std::optional<base::Duration> silence = std::nullopt) {
    LinkSession session(Role::mac, silence, t0);
    EXPECT_EQ(session.receive(ipadHello(), t0), Events{Event::opened()});
    return session;
}

TEST(LinkSession, HelloFrameIsTheFramedHelloOfThisEnd) {
    // The prefix 00 08 is the hello's length. Version 2 is what this end sends, and the default of
    // ipadHello matches it.
    EXPECT_EQ(LinkSession(Role::mac, std::nullopt, base::Instant{}).helloFrame(),
              (Bytes{0x00, 0x08, 'H', 'V', 'R', 'M', 0x02, 0x00, 0x02, 0x00}));
    EXPECT_EQ(LinkSession(Role::iPad, std::nullopt, base::Instant{}).helloFrame(), ipadHello());
}

// Each case feeds its calls in order to a fresh Mac-side session.
TEST(LinkSession, ReceiveSequences) {
    struct Case {
        const char* name;
        std::vector<Bytes> calls;
        std::vector<Events> expected;
    };
    // Together these give the Mac side a valid opening and an ordinary payload; the cases
    // rearrange them.
    const Bytes hello = ipadHello();
    const Bytes message = framed({0x21, 0x01, 0x02});
    // The outer lists run in step, one list of events per call. A first frame must be a
    // well-formed hello, then its role is checked, then its version: role 2 with version 3 reports
    // wrongRole. A length of 0x0200, 512, closes the session on the prefix alone. Once open, any
    // payload with the hello tag counts as a duplicate, even a malformed one, and nothing after it
    // in the call is reported, not even a bad prefix.
    const Case cases[] = {
        {"hello split over two calls",
         {Bytes(hello.begin(), hello.begin() + 5), Bytes(hello.begin() + 5, hello.end())},
         {{}, {Event::opened()}}},
        {"hello and a message",
         {join({hello, message})},
         {{Event::opened(), Event::payload({0x21, 0x01, 0x02})}}},
        {"hello then a zero length",
         {join({hello, {0x00, 0x00}})},
         {{Event::opened(), Event::closed(CloseReason::framing(LinkFrameDecoder::Failure::zeroLength()))}}},
        {"oversize frame while open",
         {hello, {0x02, 0x00}},
         {{Event::opened()},
          {Event::closed(CloseReason::framing(LinkFrameDecoder::Failure::oversize(512)))}}},
        {"keepalive before hello", {keepalive}, {{Event::closed(CloseReason::notHello())}}},
        {"message before hello", {join({message, hello})}, {{Event::closed(CloseReason::notHello())}}},
        {"malformed hello",
         {framed({'H', 'V', 'R', 'M', 2, 0, 1})},
         {{Event::closed(CloseReason::notHello())}}},
        {"own role beats a bad version",
         {framed(helloPayload(2, 3))},
         {{Event::closed(CloseReason::wrongRole())}}},
        {"other role, old version", {ipadHello(1)}, {{Event::closed(CloseReason::versionMismatch(1))}}},
        {"second hello drops the rest of the call",
         {join({hello, message, hello, message, {0x00, 0x00}})},
         {{Event::opened(), Event::payload({0x21, 0x01, 0x02}),
           Event::closed(CloseReason::duplicateHello())}}},
        {"malformed second hello",
         {hello, join({framed({'H', 'V', 'R', 'M', 9}), message})},
         {{Event::opened()}, {Event::closed(CloseReason::duplicateHello())}}},
        {"keepalives are dropped, longer ones delivered",
         {join({hello, keepalive, framed({'K', 'V', 'R', 'M', 0}), keepalive})},
         {{Event::opened(), Event::payload({'K', 'V', 'R', 'M', 0})}}},
        {"nothing after close",
         {ipadHello(3), join({hello, message})},
         {{Event::closed(CloseReason::versionMismatch(3))}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkSession session(Role::mac, std::nullopt, t0);
        ASSERT_EQ(c.calls.size(), c.expected.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            // Calls are one nanosecond apart, so time moves forward. Comparing call by call also
            // proves that an event is not held back until a later one.
            EXPECT_EQ(session.receive(c.calls[i], t0 + base::Duration::nanoseconds(i)), c.expected[i])
                << "call " << i;
        }
    }
}

TEST(LinkSession, PhaseFollowsTheEvents) {
    LinkSession session(Role::iPad, std::nullopt, t0);
    EXPECT_EQ(session.phase(), LinkSession::Phase::awaitingHello());
    EXPECT_FALSE(session.isOpen());
    // From the iPad side the valid peer is role 2, the reverse of the cases above.
    EXPECT_EQ(session.receive(framed(helloPayload(2, 2)), t0), Events{Event::opened()});
    EXPECT_TRUE(session.isOpen());
    EXPECT_EQ(session.receive(framed(helloPayload(2, 2)), t0),
              Events{Event::closed(CloseReason::duplicateHello())});
    // The phase keeps the same reason that the closing event carried.
    EXPECT_EQ(session.phase(), LinkSession::Phase::closed(CloseReason::duplicateHello()));
    EXPECT_FALSE(session.isOpen());
}

TEST(LinkSession, CloseReasonTexts) {
    // The framing reason wraps the decoder's own description, and the version reason names the
    // peer's version.
    const std::pair<CloseReason, const char*> cases[] = {
        {CloseReason::versionMismatch(1), "versionMismatch(peer: 1)"},
        {CloseReason::versionMismatch(65535), "versionMismatch(peer: 65535)"},
        {CloseReason::framing(LinkFrameDecoder::Failure::zeroLength()),
         "framing(LinkFraming.LinkFrameDecoder.Failure.zeroLength)"},
        {CloseReason::framing(LinkFrameDecoder::Failure::oversize(289)),
         "framing(LinkFraming.LinkFrameDecoder.Failure.oversize(289))"},
        {CloseReason::notHello(), "notHello"},
        {CloseReason::wrongRole(), "wrongRole"},
        {CloseReason::duplicateHello(), "duplicateHello"},
        {CloseReason::helloTimeout(), "helloTimeout"},
        {CloseReason::silent(), "silent"},
    };
    for (const auto& [reason, text] : cases) {
        EXPECT_EQ(reason.describe(), text);
    }
}

TEST(LinkSession, HelloTimeoutRunsFromCreation) {
    LinkSession session(Role::mac, std::nullopt, t0);
    // A reading earlier than the creation time counts as no waiting, not as a huge unsigned span.
    EXPECT_FALSE(session.tick(t0 - 1_ns));
    EXPECT_FALSE(session.tick(t0));
    // The limit is inclusive: one nanosecond before it nothing happens, and exactly on it the
    // session closes.
    EXPECT_FALSE(session.tick(t0 + LinkSession::helloTimeoutNanos - 1_ns));
    EXPECT_EQ(session.tick(t0 + LinkSession::helloTimeoutNanos), CloseReason::helloTimeout());
    EXPECT_EQ(session.phase(), LinkSession::Phase::closed(CloseReason::helloTimeout()));
    // tick reports the reason once. Later ticks return nothing, and a valid hello no longer opens
    // the session.
    EXPECT_FALSE(session.tick(t0 + 10 * LinkSession::helloTimeoutNanos));
    EXPECT_TRUE(session.receive(ipadHello(), t0).empty());
}

TEST(LinkSession, OpenSessionWithoutSilenceTimeoutNeverTimesOut) {
    auto session = openMacSession();
    // 3600 * 1000 ms is one hour. Without a silence limit an open session has no deadline at all.
    EXPECT_FALSE(session.tick(t0 + 3600 * 1000 * ms));
    EXPECT_TRUE(session.isOpen());
}

TEST(LinkSession, KeepalivesHoldOffTheSilenceTimeout) {
    auto session = openMacSession(LinkSession::silenceDefaultNanos);
    base::Instant now = t0;
    // Each keepalive is received before the tick at the same instant, so the tick sees zero
    // silence. The keepalive gives no event, yet it still moves lastHeard.
    for (int i = 0; i < 20; ++i) {
        now += LinkSession::keepaliveIntervalNanos;
        EXPECT_TRUE(session.receive(keepalive, now).empty());
        EXPECT_FALSE(session.tick(now));
    }
    EXPECT_EQ(session.lastHeard(), now);
    // Silence runs from the last keepalive and not from the opening, and its limit is inclusive
    // too.
    EXPECT_FALSE(session.tick(now + LinkSession::silenceDefaultNanos - 1_ns));
    EXPECT_EQ(session.tick(now + LinkSession::silenceDefaultNanos), CloseReason::silent());
    EXPECT_FALSE(session.isOpen());
}

TEST(LinkSession, OnlyWholeFramesCountAsHeard) {
    auto session = openMacSession(LinkSession::silenceDefaultNanos);
    // Half a keepalive completes no frame.
    EXPECT_TRUE(session.receive(Bytes(keepalive.begin(), keepalive.begin() + 3), t0 + 900 * ms).empty());
    EXPECT_EQ(session.lastHeard(), t0);
    // Had the three bytes at 900 ms counted, only 100 ms of silence would have passed here. They
    // did not, so it is the full 1000 ms since t0.
    EXPECT_EQ(session.tick(t0 + 1000 * ms), CloseReason::silent());
}

TEST(LinkSession, LastHeardNeverGoesBack) {
    auto session = openMacSession(LinkSession::silenceDefaultNanos);
    EXPECT_TRUE(session.receive(keepalive, t0 + 600 * ms).empty());
    // An older reading, from receive or from noteHeard, must not pull lastHeard back from 600 ms,
    // or the session would close too early.
    EXPECT_TRUE(session.receive(keepalive, t0 + 100 * ms).empty());
    session.noteHeard(t0 + 200 * ms);
    EXPECT_EQ(session.lastHeard(), t0 + 600 * ms);
    session.noteHeard(t0 + 700 * ms);
    EXPECT_EQ(session.lastHeard(), t0 + 700 * ms);
    // A clock reading before lastHeard counts as no silence.
    EXPECT_FALSE(session.tick(t0));
}

TEST(LinkSession, ZeroSilenceTimeoutClosesOnFirstTick) {
    // A limit of zero differs from having none: at t0 the silence is 0, which already reaches the
    // limit.
    auto session = openMacSession(0_ns);
    EXPECT_EQ(session.tick(t0), CloseReason::silent());
}

TEST(LinkSession, BytesAfterCloseAreNotDecoded) {
    LinkSession session(Role::mac, std::nullopt, t0);
    EXPECT_EQ(session.receive(keepalive, t0), Events{Event::closed(CloseReason::notHello())});
    // If the closed session still fed its decoder, the next four bytes would stay there as an
    // unfinished frame of length 5 and raise this count.
    const auto buffered = session.decoder().bufferedCount();
    EXPECT_TRUE(session.receive(Bytes{0x00, 0x05, 1, 2}, t0).empty());
    EXPECT_EQ(session.decoder().bufferedCount(), buffered);
    // The session closed before it ever opened, yet the hello deadline no longer applies and
    // cannot replace the first reason.
    EXPECT_FALSE(session.tick(t0 + 10 * LinkSession::helloTimeoutNanos));
}

}  // namespace
}  // namespace link_session_tests
}  // namespace link_framing
