/*
 * Checks how frames are sealed between the two ends of a link. A sealed frame is a four-byte
 * counter, low byte first, the payload in clear, and the first 16 bytes of an HMAC-SHA256 over
 * both. Each sealed frame uses up one send counter, and opening checks the tag before it compares
 * the counter with the one expected next. Both ends are built from fixed keys, so the tests can
 * also craft frames that seal() would refuse to make.
 */
#include <gtest/gtest.h>

#include "MorvitLink/UsbFrameSeal.h"

namespace morvit_link {
namespace {

namespace crypto = platform::crypto;
using Failure = UsbFrameSeal::OpenFailure;

// Fills the whole key with one byte, so a test can rebuild the key a seals with as key(1) and
// compute a tag itself.
crypto::SymmetricKey key(std::uint8_t fill) {
    crypto::Digest raw{};
    raw.fill(fill);
    return crypto::SymmetricKey(raw);
}

// Two ends of one link: a's send key is b's receive key and the other way round.
struct Pair {
    UsbFrameSeal a{key(1), key(2), key(9)};
    UsbFrameSeal b{key(2), key(1), key(9)};
};

TEST(UsbFrameSeal, SealsWithCounterAndTruncatedTag) {
    Pair link;
    const Bytes payload{0xAA, 0xBB, 0xCC};
    const auto frame = link.a.seal(payload);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), payload.size() + UsbFrameSeal::overhead);
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 7), (Bytes{0, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
    const crypto::Digest tag = crypto::hmacSha256(key(1).bytes(), ByteView(*frame).first(7));
    EXPECT_EQ(Bytes(frame->begin() + 7, frame->end()), Bytes(tag.begin(), tag.begin() + 16));
    EXPECT_EQ(link.a.sent(), 1U);

    EXPECT_EQ(link.b.open(*frame).value(), payload);
    EXPECT_EQ(link.b.received(), 1U);
    const auto second = link.a.seal(payload);
    EXPECT_EQ((*second)[0], 1);
    EXPECT_EQ(link.b.open(*second).value(), payload);
}

TEST(UsbFrameSeal, RefusesBadTagsBeforeLookingAtCounters) {
    Pair link;
    const auto frame = *link.a.seal(Bytes{1});
    ASSERT_EQ(frame.size(), 21U);

    Bytes tampered = frame;
    tampered.back() ^= 0x80;
    EXPECT_EQ(link.b.open(tampered).error(), Failure::badTag);
    Bytes counterChanged = frame;
    // The counter is now wrong as well, yet the answer is badTag: the tag covers the counter and
    // is checked first.
    counterChanged[0] = 5;
    EXPECT_EQ(link.b.open(counterChanged).error(), Failure::badTag);
    EXPECT_EQ(link.b.open(ByteView(frame).first(20)).error(), Failure::badTag) << "20 bytes is no frame";
    // Not even with the right tag over its counter: a frame carries at least one payload byte.
    Bytes empty{0, 0, 0, 0};
    const crypto::Digest emptyTag = crypto::hmacSha256(key(1).bytes(), empty);
    empty.insert(empty.end(), emptyTag.begin(), emptyTag.begin() + 16);
    EXPECT_EQ(link.b.open(empty).error(), Failure::badTag) << "a well-tagged 20-byte frame";
    EXPECT_EQ(link.b.open(Bytes{}).error(), Failure::badTag);
    // a checks incoming frames with key(2), but this one was tagged with key(1).
    EXPECT_EQ(link.a.open(frame).error(), Failure::badTag) << "a frame comes back to its sender";
    EXPECT_EQ(link.b.received(), 0U);

    EXPECT_EQ(link.b.open(frame).value(), Bytes{1});
}

TEST(UsbFrameSeal, CountersAllowNoLossRepeatOrReordering) {
    Pair link;
    const auto first = *link.a.seal(Bytes{1});
    const auto second = *link.a.seal(Bytes{2});
    // b expects counter 0 and this frame carries 1. The refusal changes nothing, so both frames
    // still open later in their proper order.
    EXPECT_EQ(link.b.open(second).error(), Failure::sequence) << "one ahead";
    ASSERT_TRUE(link.b.open(first).has_value());
    EXPECT_EQ(link.b.open(first).error(), Failure::sequence) << "replayed";
    EXPECT_EQ(link.b.open(second).value(), Bytes{2});
}

TEST(UsbFrameSeal, PayloadsThatCannotTravelLeaveTheCounterAlone) {
    Pair link;
    EXPECT_EQ(link.a.seal(Bytes{}), std::nullopt);
    EXPECT_EQ(link.a.seal(Bytes(269, 7)), std::nullopt);
    EXPECT_EQ(link.a.sent(), 0U);
    // 268 payload bytes plus 20 of overhead make 288, exactly what one link frame holds.
    const auto largest = link.a.seal(Bytes(268, 7));
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->size(), link_framing::LinkFrame::maxPayload);
    EXPECT_TRUE(link_framing::LinkFrame::encode(*largest).has_value());
    EXPECT_EQ(link.b.open(*largest).value(), Bytes(268, 7));

    const Bytes small{1};
    const Bytes big(269, 1);
    const std::vector<ByteView> fine{small, small};
    const std::vector<ByteView> mixed{small, big};
    EXPECT_TRUE(link.a.canSeal(fine));
    EXPECT_FALSE(link.a.canSeal(mixed));
}

TEST(UsbFrameSeal, CountersStopBeforeTheyWrap) {
    // The last two arguments are the starting send and receive counters. One number is left:
    // 0xFFFFFFFE goes out, sent() then stands at 0xFFFFFFFF, and that value is not sealed, so two
    // payloads do not fit.
    UsbFrameSeal sender(key(1), key(2), std::nullopt, 0xFFFFFFFEU, 0);
    UsbFrameSeal receiver(key(2), key(1), std::nullopt, 0, 0xFFFFFFFEU);
    const Bytes one{1};
    const std::vector<ByteView> two{one, one};
    EXPECT_FALSE(sender.canSeal(two));
    EXPECT_TRUE(sender.canSeal(std::vector<ByteView>{one}));
    const auto last = sender.seal(one);
    ASSERT_TRUE(last);
    EXPECT_EQ(sender.seal(one), std::nullopt);
    EXPECT_EQ(sender.sent(), 0xFFFFFFFFU);
    EXPECT_TRUE(receiver.open(*last).has_value());

    // A receive counter at its end refuses even a frame that names it.
    UsbFrameSeal endReceiver(key(2), key(1), std::nullopt, 0, 0xFFFFFFFFU);
    Bytes forged{0xFF, 0xFF, 0xFF, 0xFF, 1};
    // Tagged with the receiver's own receive key, so only the spent counter can cause the refusal.
    const auto tag = crypto::hmacSha256(key(1).bytes(), forged);
    forged.insert(forged.end(), tag.begin(), tag.begin() + 16);
    EXPECT_EQ(endReceiver.open(forged).error(), Failure::sequence);
}

}  // namespace
}  // namespace morvit_link
