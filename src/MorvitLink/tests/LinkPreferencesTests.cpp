/*
 * Checks the small preferences message and what is remembered of each peer that sends one.
 * LinkPreferences decodes strictly, refusing a message with any field out of place.
 * PeerLinkPreferences stores the wishes by peer, keeps one smoothing value in force across them,
 * and reports in each result whether to reply and what changed. Strings stand as peer keys, and
 * time is passed in.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MorvitLink/LinkPreferences.h"

namespace morvit_link {
namespace link_preferences_tests {
namespace {

using namespace base::literals;
using Bytes = std::vector<std::uint8_t>;
using Prefs = PeerLinkPreferences<std::string>;

// Eight bytes: four of tag, the format version 1, the two settings and a reserved zero. Smoothing
// runs from 0 for lowest delay to 2 for smoothest, and the direct flag is 0 or 1.
Bytes message(std::uint8_t smoothing, std::uint8_t direct) {
    return {'S', 'V', 'R', 'M', 1, smoothing, direct, 0};
}

const base::Instant t0 = base::Instant::fromNanoseconds(7'000'000'000);

TEST(LinkPreferences, Decoding) {
    EXPECT_EQ(LinkPreferences::decode(message(2, 1)), (LinkPreferences{PenSmoothing::smoothest, true}));
    EXPECT_EQ(LinkPreferences::decode(message(0, 0)), (LinkPreferences{PenSmoothing::lowestDelay, false}));
    Bytes reserved = message(1, 0);
    reserved[7] = 1;
    Bytes version = message(1, 0);
    version[4] = 2;
    Bytes longer = message(1, 0);
    longer.push_back(0);
    Bytes tag = message(1, 0);
    tag[0] = 'T';
    // Each entry breaks one rule, apart from the last, which is a byte too short. A reserved byte
    // other than zero and trailing bytes are refused rather than ignored.
    for (const Bytes& bad : {reserved, message(3, 0), message(1, 2), version, longer, tag, Bytes(7, 0)}) {
        EXPECT_EQ(LinkPreferences::decode(bad), std::nullopt);
    }
    // The tag check needs just the first four bytes, so it can pass for a message that decode will
    // refuse.
    EXPECT_TRUE(LinkPreferences::hasTag(Bytes{'S', 'V', 'R', 'M'}));
    EXPECT_FALSE(LinkPreferences::hasTag(Bytes{'S', 'V', 'R'}));
    EXPECT_EQ((LinkPreferences{PenSmoothing::smoothest, true}).encode(), message(2, 1));
    EXPECT_EQ(label(PenSmoothing::lowestDelay), std::string("lowest-delay"));
}

TEST(PeerLinkPreferences, IgnoredBelowVersionSixOrMalformed) {
    Prefs prefs;
    EXPECT_EQ(prefs.receive(message(2, 1), "a", 5, true, t0), std::nullopt);
    EXPECT_EQ(prefs.receive(message(2, 1), "a", std::nullopt, true, t0), std::nullopt);
    EXPECT_EQ(prefs.receive(message(4, 1), "a", 6, true, t0), std::nullopt);
    // A refused message leaves no trace: nothing is stored for the peer, and smoothing stays at
    // its default.
    EXPECT_FALSE(prefs.preferences("a"));
    EXPECT_EQ(prefs.smoothing(), PenSmoothing::automatic);
}

TEST(PeerLinkPreferences, RepliesAtMostEvery250Milliseconds) {
    Prefs prefs;
    EXPECT_TRUE(prefs.receive(message(1, 0), "a", 6, true, t0)->reply);
    EXPECT_FALSE(prefs.receive(message(1, 0), "a", 6, true, t0 + 100_ms)->reply);
    EXPECT_FALSE(prefs.receive(message(1, 0), "a", 6, true, t0 + 249_ms)->reply);
    // The interval runs from the last reply, not from the last message. Had the silent ones at 100
    // and 249 ms moved it, this one would still be too early.
    EXPECT_TRUE(prefs.receive(message(1, 0), "a", 6, true, t0 + 250_ms)->reply);
    // A clock that went backwards replies too.
    EXPECT_TRUE(prefs.receive(message(1, 0), "a", 6, true, t0)->reply);
    // A peer that does not control the pen never gets one, and its time stays untouched.
    EXPECT_FALSE(prefs.receive(message(1, 0), "b", 6, false, t0)->reply);
    // The interval is kept for each peer. Had the refused attempt at t0 been noted as a reply,
    // this one, 1 ms later, would be held back.
    EXPECT_TRUE(prefs.receive(message(1, 0), "b", 6, true, t0 + 1_ms)->reply);
}

TEST(PeerLinkPreferences, WishChanges) {
    Prefs prefs;
    // A peer not heard from counts as not wanting a direct link, so a first message saying the
    // same is no change.
    EXPECT_FALSE(prefs.receive(message(1, 0), "a", 7, true, t0)->wishChanged);
    EXPECT_TRUE(prefs.receive(message(1, 1), "b", 7, true, t0)->wishChanged);
    EXPECT_FALSE(prefs.receive(message(1, 1), "b", 7, true, t0)->wishChanged);
    EXPECT_TRUE(prefs.wantsPeerToPeer("b"));
    EXPECT_TRUE(prefs.receive(message(1, 0), "b", 7, true, t0)->wishChanged);
    EXPECT_FALSE(prefs.wantsPeerToPeer("b"));
    EXPECT_FALSE(prefs.wantsPeerToPeer("nobody"));
}

TEST(PeerLinkPreferences, LatestMessageWinsAndRemovalFallsBack) {
    Prefs prefs;
    EXPECT_EQ(prefs.receive(message(2, 0), "a", 6, true, t0)->smoothing, PenSmoothing::smoothest);
    // The smoothing comes back only when the value in force changes, which is why the repeat below
    // returns nothing. A peer that does not control the pen can change it too.
    EXPECT_EQ(prefs.receive(message(0, 0), "b", 6, false, t0)->smoothing, PenSmoothing::lowestDelay);
    EXPECT_EQ(prefs.receive(message(0, 0), "b", 6, false, t0)->smoothing, std::nullopt);
    EXPECT_EQ(prefs.smoothing(), PenSmoothing::lowestDelay);
    // Removing b does not bring back a's wish for smoothest: the value in force stays until the
    // last peer leaves, and then falls back to automatic.
    EXPECT_EQ(prefs.remove("b"), std::nullopt);
    EXPECT_EQ(prefs.smoothing(), PenSmoothing::lowestDelay);
    EXPECT_EQ(prefs.remove("a"), PenSmoothing::automatic);
    EXPECT_EQ(prefs.remove("a"), std::nullopt);

    Prefs automatic;
    automatic.receive(message(1, 0), "a", 6, true, t0);
    // The value was automatic already, so removing the last peer changes nothing and reports
    // nothing.
    EXPECT_EQ(automatic.remove("a"), std::nullopt);
}

}  // namespace
}  // namespace link_preferences_tests
}  // namespace morvit_link
