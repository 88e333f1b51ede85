/*
 * Checks the small value types behind a link session. Ping records are made and matched against
 * fixed instants, close reasons are compared with their exact text, and durations are turned into
 * the whole seconds told to the peer.
 */
#include <gtest/gtest.h>

#include "MorvitLink/LinkSessionTypes.h"

namespace morvit_link {
namespace link_session_types_tests {
namespace {

using namespace base::literals;

const base::Instant t0 = base::Instant::fromNanoseconds(10'000'000'000);

// The book holds four pings, so the fifth drops number 1. Later matches build on what earlier ones
// removed.
TEST(PingBook, MatchesAndPushesOutTheOldest) {
    PingBook book;
    EXPECT_EQ(book.makePing(t0), ControlRecord::ping(1, t0.nanoseconds()));
    for (int i = 2; i <= 5; ++i) {
        book.makePing(t0 + base::Duration::milliseconds(static_cast<std::uint64_t>(i)));
    }
    EXPECT_EQ(book.outstanding().size(), 4u);
    EXPECT_EQ(book.match(1, t0.nanoseconds(), t0 + 10_ms), std::nullopt);  // pushed out
    EXPECT_EQ(book.match(2, (t0 + 2_ms).nanoseconds(), t0 + 10_ms), 8_ms);
    EXPECT_EQ(book.match(2, (t0 + 2_ms).nanoseconds(), t0 + 10_ms), std::nullopt);  // answered already
    // A wrong send time leaves ping 3 in the book, so 3 and 5 are the two left at the end.
    EXPECT_EQ(book.match(3, 12345, t0 + 10_ms), std::nullopt);                      // wrong time
    // A ping whose send time lies after now is removed but gives no round trip.
    EXPECT_EQ(book.match(4, (t0 + 4_ms).nanoseconds(), t0), std::nullopt);
    EXPECT_EQ(book.outstanding().size(), 2u);
}

TEST(LinkCloseReason, Texts) {
    EXPECT_EQ(LinkCloseReason::protocolError("control stream: unknownType(14)").describe(),
              "protocolError(\"control stream: unknownType(14)\")");
    EXPECT_EQ(LinkCloseReason::refused(ControlRecord::HelloResult::pairingRequired, {1, 7}).describe(),
              "refused(result: pairingRequired, peerVersions: 1...7)");
    EXPECT_EQ(LinkCloseReason::local(ControlRecord::GoodbyeReason::shutdown).describe(), "local(shutdown)");
    EXPECT_EQ(LinkCloseReason::networkChanged().describe(), "networkChanged");
}

// Part seconds round up, so 2500 ms gives 3. The result stops at 255, and only a zero wait gives
// 0.
TEST(LinkSessionTypes, WholeSecondsForThePeer) {
    EXPECT_EQ(wholeSecondsForPeer(1_ns), 1);
    EXPECT_EQ(wholeSecondsForPeer(2500_ms), 3);
    EXPECT_EQ(wholeSecondsForPeer(2_s), 2);
    EXPECT_EQ(wholeSecondsForPeer(300_s), 255);
    EXPECT_EQ(wholeSecondsForPeer(0_ns), 0);
}

}  // namespace
}  // namespace link_session_types_tests
}  // namespace morvit_link
