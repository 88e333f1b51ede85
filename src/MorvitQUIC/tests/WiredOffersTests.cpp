/*
 * Checks how offers to trust an iPad announced over a wired link are made, refused, renewed and
 * accepted. The WiredOffers tests pass the trusted flag and the current instant straight into
 * offer(), so each outcome follows from the earlier calls on the same object and the times given.
 * State builds up across those calls: announced links, the pending offer, recent offers and
 * declines. The order of calls within a test therefore matters. The CableTrust test takes trust
 * from a TrustAuthority over an in-memory store instead, and follows an offer through accept()
 * into that authority.
 */
#include <gtest/gtest.h>

#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/WiredOffers.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

namespace morvit_quic {
namespace wired_offers_tests {
namespace {

using namespace base::literals;
using Offers = WiredOffers<int>;
using Outcome = Offers::Outcome;

// A fixed instant, 1,000 s on the clock's scale. Deadlines are tested by adding to it, so no test
// has to wait.
const base::Instant t = base::Instant::fromNanoseconds(1'000'000'000'000);

// Equal fills give equal fingerprints, so a repeated number stands for the same iPad coming back.
PeerFingerprint print(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return PeerFingerprint(bytes);
}

TEST(WiredOffers, OneDecisionPerLink) {
    Offers offers;
    EXPECT_EQ(offers.offer(print(1), "A", 1, true, t), Outcome::alreadyTrusted);
    EXPECT_EQ(offers.offer(print(1), "A", 1, false, t), Outcome::repeatOnLink);
    EXPECT_EQ(offers.offer(print(2), "B", 2, false, t), Outcome::offered);
    EXPECT_EQ(offers.offer(print(3), "C", 3, false, t), Outcome::busy);
    // The offer for link 2 ran out at t + 120 s, so busy can no longer be the reason: the busy
    // answer itself used up link 3.
    EXPECT_EQ(offers.offer(print(3), "C", 3, false, t + 200_s), Outcome::repeatOnLink) << "even after busy";
    EXPECT_EQ(offers.offer(print(4), "D", 4, true, t), Outcome::alreadyTrusted)
        << "trusted despite the pending offer";
    EXPECT_EQ(offers.announcedLinks(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(Offers::describe(Outcome::repeatOnLink), "repeatOnLink");

    const auto pending = offers.pendingOffer(t);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->link, 2);
    EXPECT_EQ(pending->announcement.fingerprint(), print(2));
    EXPECT_EQ(pending->expiresAt, t + 120_s);
    // The deadline is exclusive: the offer stands 1 ns before t + 120 s and is gone at that
    // instant.
    EXPECT_EQ(offers.pendingOffer(t + 120_s - 1_ns), pending);
    EXPECT_EQ(offers.pendingOffer(t + 120_s), std::nullopt);
}

TEST(WiredOffers, AtMostThreeNewOffersIn600Seconds) {
    Offers offers;
    const base::Instant start = t;
    EXPECT_EQ(offers.offer(print(1), "A", 1, false, start), Outcome::offered);
    offers.decline();
    EXPECT_EQ(offers.offer(print(2), "B", 2, false, start + 200_s), Outcome::offered);
    EXPECT_EQ(offers.offer(print(3), "C", 3, false, start + 400_s), Outcome::offered);  // the second ran out
    // Offers at 0, 200 and 400 s are all younger than 600 s, so a fourth is refused. The third ran
    // out at 520 s, which rules out busy.
    EXPECT_EQ(offers.offer(print(4), "D", 4, false, start + 599_s), Outcome::rateLimited);
    // The offer made at 0 s is now exactly 600 s old and stops counting. The new link number keeps
    // the one-decision-per-link rule out of the result.
    EXPECT_EQ(offers.offer(print(4), "D", 5, false, start + 600_s), Outcome::offered);
}

TEST(WiredOffers, TheSameIpadBackSoonIsRenewed) {
    Offers pulled;
    ASSERT_EQ(pulled.offer(print(1), "A", 1, false, t), Outcome::offered);
    pulled.linkClosed(1);
    // Closing the link hides the offer but does not forget it, which is what lets the next
    // announcement renew it.
    EXPECT_EQ(pulled.pendingOffer(t + 10_s), std::nullopt);
    EXPECT_EQ(pulled.offer(print(1), "A", 2, false, t + 50_s), Outcome::renewed);
    EXPECT_EQ(pulled.pendingOffer(t + 50_s)->expiresAt, t + 120_s) << "the old deadline";
    EXPECT_EQ(pulled.pendingOffer(t + 50_s)->link, 2);

    Offers graceEdge;
    ASSERT_EQ(graceEdge.offer(print(1), "A", 1, false, t), Outcome::offered);
    // The grace after running out includes its last second: 120 + 30 = 150 s still renews, with a
    // fresh 120 s from then.
    EXPECT_EQ(graceEdge.offer(print(1), "A", 2, false, t + 150_s), Outcome::renewed)
        << "30 s after it ran out";
    EXPECT_EQ(graceEdge.pendingOffer(t + 150_s)->expiresAt, t + 270_s);

    Offers atExpiry;
    ASSERT_EQ(atExpiry.offer(print(1), "A", 1, false, t), Outcome::offered);
    EXPECT_EQ(atExpiry.offer(print(1), "A", 2, false, t + 120_s), Outcome::renewed);
    EXPECT_EQ(atExpiry.pendingOffer(t + 120_s)->expiresAt, t + 240_s)
        << "ran out at that instant: a fresh 120 s";

    Offers tooLate;
    ASSERT_EQ(tooLate.offer(print(1), "A", 1, false, t), Outcome::offered);
    EXPECT_EQ(tooLate.offer(print(1), "A", 2, false, t + 151_s), Outcome::offered) << "31 s after it ran out";
    EXPECT_EQ(tooLate.pendingOffer(t + 151_s)->expiresAt, t + 271_s);
    tooLate.decline();
    EXPECT_EQ(tooLate.offer(print(3), "C", 3, false, t + 300_s), Outcome::offered);
    tooLate.decline();
    // Offers at 0, 151 and 300 s fill the limit. Had the one at 151 s been a renewal, two would
    // count and this would be offered.
    EXPECT_EQ(tooLate.offer(print(4), "D", 4, false, t + 450_s), Outcome::rateLimited) << "t + 151 s counted";
}

TEST(WiredOffers, RenewalsAreNotCounted) {
    Offers offers;
    ASSERT_EQ(offers.offer(print(1), "A", 1, false, t), Outcome::offered);  // counted: 1
    offers.linkClosed(1);
    ASSERT_EQ(offers.offer(print(1), "A", 2, false, t + 50_s), Outcome::renewed);   // while it runs
    ASSERT_EQ(offers.offer(print(1), "A", 3, false, t + 140_s), Outcome::renewed);  // after it ran out
    offers.decline();
    // Were renewals counted, 0, 50 and 140 s would already make three and this would be rate
    // limited.
    ASSERT_EQ(offers.offer(print(2), "B", 4, false, t + 300_s), Outcome::offered);  // counted: 2
    offers.decline();
    EXPECT_EQ(offers.offer(print(3), "C", 5, false, t + 450_s), Outcome::offered) << "the third of three";
    offers.decline();
    EXPECT_EQ(offers.offer(print(4), "D", 6, false, t + 590_s), Outcome::rateLimited);
}

TEST(WiredOffers, RemembersTheLastEightDeclines) {
    Offers offers;
    base::Instant now = t;
    for (std::uint8_t ipad = 1; ipad <= 9; ++ipad) {
        now += 601_s;  // clear of the rate limit
        ASSERT_EQ(offers.offer(print(ipad), "x", ipad, false, now), Outcome::offered);
        offers.decline();
    }
    EXPECT_EQ(offers.declined().size(), 8U);
    EXPECT_EQ(offers.offer(print(9), "x", 100, false, now + 601_s), Outcome::declinedBefore);
    EXPECT_EQ(offers.offer(print(1), "x", 101, false, now + 601_s), Outcome::offered)
        << "the first was forgotten";
    // The offer to iPad 1 was made a second earlier and is still pending, so busy would otherwise
    // be the answer.
    EXPECT_EQ(offers.offer(print(2), "x", 102, false, now + 602_s), Outcome::declinedBefore)
        << "declined before comes ahead of busy";
}

TEST(WiredOffers, ClosingAnotherLinkLeavesTheOffer) {
    Offers offers;
    ASSERT_EQ(offers.offer(print(1), "A", 1, false, t), Outcome::offered);
    // Link 7 never announced anything; closing it must not withdraw an offer that belongs to link
    // 1.
    offers.linkClosed(7);
    EXPECT_TRUE(offers.pendingOffer(t).has_value());
    offers.linkClosed(1);
    EXPECT_FALSE(offers.pendingOffer(t).has_value());
    EXPECT_EQ(offers.offer(print(3), "C", 1, false, t + 1_s), Outcome::offered)
        << "the link may announce again";
}

TEST(WiredOffers, KeepsSixteenAnnouncedLinks) {
    Offers offers;
    for (int link = 1; link <= 17; ++link) {
        // Trusted iPads leave no offer pending, so neither busy nor the rate limit gets in the way
        // of filling the list.
        ASSERT_EQ(offers.offer(print(1), "A", link, true, t), Outcome::alreadyTrusted);
    }
    EXPECT_EQ(offers.announcedLinks().size(), 16U);
    EXPECT_EQ(offers.offer(print(1), "A", 1, true, t), Outcome::alreadyTrusted) << "link 1 was dropped";
    EXPECT_EQ(offers.offer(print(1), "A", 17, true, t), Outcome::repeatOnLink);
}

TEST(CableTrust, AcceptingPinsTheOfferedIpad) {
    const auto authority =
        TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>()).value();
    CableTrust<int> trust;
    EXPECT_EQ(trust.offer(print(1), "Cable iPad", 1, *authority, t), Outcome::offered);
    // The result has two layers: the outer one fails when the pin cannot be saved, the inner one
    // is empty when there was no live offer to accept.
    const auto accepted = trust.accept(t + 1_s, *authority);
    ASSERT_TRUE(accepted.has_value());
    ASSERT_TRUE(accepted->has_value());
    EXPECT_EQ(accepted->value().pin, morvit_link::WiredPin::pinned());
    EXPECT_EQ(accepted->value().label, "Cable iPad");
    EXPECT_TRUE(authority->isTrusted(print(1)));
    EXPECT_EQ(trust.offer(print(1), "Cable iPad", 2, *authority, t + 2_s), Outcome::alreadyTrusted);

    // An expired offer is accepted as nothing, and forgotten.
    EXPECT_EQ(trust.offer(print(2), "B", 3, *authority, t + 10_s), Outcome::offered);
    EXPECT_EQ(trust.accept(t + 130_s, *authority).value(), std::nullopt);
    // This is 10 s after the offer ran out, within the 30 s grace, so it would be a renewal if
    // accept() had not dropped the expired offer.
    EXPECT_EQ(trust.offer(print(2), "B", 4, *authority, t + 140_s), Outcome::offered) << "no renewal left";

    // A store that cannot save: the error comes back and the offer is gone.
    const auto failing =
        TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>(std::nullopt, true))
            .value();
    CableTrust<int> other;
    ASSERT_EQ(other.offer(print(3), "C", 1, *failing, t), Outcome::offered);
    EXPECT_FALSE(other.accept(t, *failing).has_value());
    // A failed save must not leave the iPad trusted in memory either.
    EXPECT_FALSE(failing->isTrusted(print(3)));
    EXPECT_EQ(other.pendingOffer(t), std::nullopt);
}

}  // namespace
}  // namespace wired_offers_tests
}  // namespace morvit_quic
