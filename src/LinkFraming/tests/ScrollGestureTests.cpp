/*
 * Tests the 36-byte scroll gesture message by comparing it with one golden payload and with
 * altered copies of it. Most refusal cases change one field of the golden bytes, so the offsets
 * used there depend on its layout. Making a gesture never fails: it clamps or zeroes its inputs,
 * and the result must survive encoding and decoding. Decoding corrects nothing and refuses
 * whatever breaks the rules. A nonzero velocity is only allowed in the ended phase, which both
 * sides enforce in their own way.
 */
#include "LinkFraming/ScrollGesture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace link_framing {
namespace scroll_gesture_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Phase = ScrollGesture::Phase;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Ended, gesture 0x1234, sequence 0x01020304, dx 0.5, dy -1, vx 64, vy -64, x 0, y 1.
const Bytes golden{'U', 'V', 'R',  'M',  1, 3, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01,
                   0,   0,   0,    0x3F, 0, 0, 0x80, 0xBF, 0,    0,    0x80, 0x42,
                   0,   0,   0x80, 0xC2, 0, 0, 0,    0,    0,    0,    0x80, 0x3F};

// Overwrites four bytes in place, low byte first: 64.0f is 0x42800000 and becomes 00 00 80 42. The
// offset is not checked, so it must leave room for four bytes. The measures start at 12 for dx, 16
// dy, 20 vx, 24 vy, 28 x and 32 y.
void putFloat(Bytes& bytes, std::size_t offset, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i) & 0xFFu);
    }
}

// Works on a copy, so the shared golden payload stays intact for the other tests.
Bytes mutated(const std::function<void(Bytes&)>& change) {
    Bytes bytes = golden;
    change(bytes);
    return bytes;
}

TEST(ScrollGesture, EncodesTheGoldenPayloadAndDecodesItBack) {
    const auto gesture = ScrollGesture::make({.phase = Phase::ended,
                                              .gesture = 0x1234,
                                              .sequence = 0x01020304,
                                              .dx = 0.5,
                                              .dy = -1,
                                              .vx = 64,
                                              .vy = -64,
                                              .x = 0,
                                              .y = 1});
    EXPECT_EQ(gesture.encode(), golden);
    const auto decoded = ScrollGesture::decode(golden);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, gesture);
    EXPECT_EQ(decoded->gesture(), 0x1234);
    EXPECT_EQ(decoded->sequence(), 0x01020304u);
    EXPECT_EQ(decoded->vy(), -64.0f);
}

TEST(ScrollGesture, RefusesMalformedPayloads) {
    struct Case {
        const char* name;
        Bytes payload;
    };
    // The first case only changes the phase byte to 2, which makes the golden velocities of 64 and
    // -64 illegal. The dx case uses the smallest float above 1, so the limit has no tolerance.
    const Case cases[] = {
        {"velocity while changing", mutated([](Bytes& b) { b[5] = 2; })},
        {"vx 64.01", mutated([](Bytes& b) { putFloat(b, 20, 64.01f); })},
        {"vy -64.01", mutated([](Bytes& b) { putFloat(b, 24, -64.01f); })},
        {"dx above 1", mutated([](Bytes& b) { putFloat(b, 12, std::nextafter(1.0f, 2.0f)); })},
        {"dy below -1", mutated([](Bytes& b) { putFloat(b, 16, -1.5f); })},
        {"x below 0", mutated([](Bytes& b) { putFloat(b, 28, -0.01f); })},
        {"y above 1", mutated([](Bytes& b) { putFloat(b, 32, 1.01f); })},
        {"phase 0", mutated([](Bytes& b) { b[5] = 0; })},
        {"phase 5", mutated([](Bytes& b) { b[5] = 5; })},
        {"version 2", mutated([](Bytes& b) { b[4] = 2; })},
        {"version 0", mutated([](Bytes& b) { b[4] = 0; })},
        {"other letter", mutated([](Bytes& b) { b[0] = 'W'; })},
        {"tag tail", mutated([](Bytes& b) { b[3] = 'X'; })},
        {"37 bytes", mutated([](Bytes& b) { b.push_back(0); })},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ScrollGesture::decode(c.payload)) << c.name;
    }
    // Tries each proper prefix, 0 to 35 bytes. Together with the 37-byte case this pins the length
    // to exactly 36.
    for (std::size_t size = 0; size < golden.size(); ++size) {
        EXPECT_FALSE(ScrollGesture::decode(std::span(golden).first(size))) << size << " bytes";
    }
}

TEST(ScrollGesture, RefusesAnyNonFiniteMeasureWhateverThePhase) {
    for (const Phase phase : tablet_protocol::allCases<Phase>) {
        // Visits the six floats at 12, 16, 20, 24, 28 and 32.
        for (std::size_t offset = 12; offset < 36; offset += 4) {
            for (const float bad :
                 {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
                // The starting payload has zero in all measures and is valid in each phase, so the
                // refusal is due to the float written next.
                Bytes payload = ScrollGesture::make({.phase = phase}).encode();
                putFloat(payload, offset, bad);
                EXPECT_FALSE(ScrollGesture::decode(payload)) << "offset " << offset;
            }
        }
    }
}

TEST(ScrollGesture, NegativeZeroVelocityCountsAsZero) {
    // Both velocities are replaced, because a nonzero one left over from the golden payload would
    // be refused in the changed phase.
    const auto changedWithVelocity = [](float velocity) {
        return mutated([velocity](Bytes& b) {
            b[5] = 2;
            putFloat(b, 20, velocity);
            putFloat(b, 24, velocity);
        });
    };
    const auto negative = ScrollGesture::decode(changedWithVelocity(-0.0f));
    const auto positive = ScrollGesture::decode(changedWithVelocity(0.0f));
    ASSERT_TRUE(negative);
    ASSERT_TRUE(positive);
    EXPECT_EQ(negative->phase(), Phase::changed);
    // Decoding keeps the sign bit of the zero. The two gestures still compare equal, so their
    // hashes must agree too, or hashed containers would treat equal gestures as different.
    EXPECT_TRUE(std::signbit(negative->vx()));
    EXPECT_EQ(*negative, *positive);
    EXPECT_EQ(std::hash<ScrollGesture>{}(*negative), std::hash<ScrollGesture>{}(*positive));
}

TEST(ScrollGesture, ConstructorClampsAndEveryMadeValueSurvivesTheWire) {
    struct Case {
        const char* name;
        ScrollGesture::Fields fields;
        float dx, vx, x;
    };
    // Finite values go to the nearest limit and the others become 0, so an infinite vx gives 0,
    // not 64. Velocity outside the ended phase is also set to 0. The inputs are doubles: 1e300
    // does not fit a float and must be clamped before it is narrowed, and 0.99999999999 rounds to
    // exactly 1, which is still in range.
    const Case cases[] = {
        {"velocity outside ended", {.phase = Phase::changed, .vx = 10}, 0, 0, 0},
        {"velocity clamped when ended", {.phase = Phase::ended, .vx = 100}, 0, 64, 0},
        {"negative velocity clamped", {.phase = Phase::ended, .vx = -1e300}, 0, -64, 0},
        {"infinite velocity", {.phase = Phase::ended, .vx = inf}, 0, 0, 0},
        {"dx NaN", {.phase = Phase::began, .dx = nan}, 0, 0, 0},
        {"dx huge", {.phase = Phase::began, .dx = 1e300}, 1, 0, 0},
        {"dx below", {.phase = Phase::cancelled, .dx = -7}, -1, 0, 0},
        {"x above 1", {.phase = Phase::changed, .x = 1.5}, 0, 0, 1},
        {"x below 0", {.phase = Phase::changed, .x = -0.25}, 0, 0, 0},
        {"x just below 1 rounds within", {.phase = Phase::changed, .x = 0.99999999999}, 0, 0, 1},
        {"x infinite", {.phase = Phase::changed, .x = -inf}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto made = ScrollGesture::make(c.fields);
        EXPECT_EQ(made.dx(), c.dx) << c.name;
        EXPECT_EQ(made.vx(), c.vx) << c.name;
        EXPECT_EQ(made.x(), c.x) << c.name;
        const auto payload = made.encode();
        EXPECT_EQ(payload.size(), ScrollGesture::length) << c.name;
        EXPECT_TRUE(ScrollGesture::hasTag(payload)) << c.name;
        // Whatever make produces has to pass the strict decoder unchanged, so its corrections and
        // the decoder's limits must stay in step.
        EXPECT_EQ(ScrollGesture::decode(payload), made) << c.name;
    }
}

TEST(ScrollGesture, PhasesListInOrderWithTheirWireValues) {
    const auto& all = tablet_protocol::allCases<Phase>;
    ASSERT_EQ(all.size(), 4u);
    // Wire values start at 1, so index 0 in the list corresponds to phase byte 1 and 0 is left
    // invalid.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(all[i]), i + 1);
        EXPECT_EQ(tablet_protocol::fromRaw<Phase>(static_cast<std::uint8_t>(i + 1)), all[i]);
    }
}

TEST(ScrollGesture, HasTagLooksOnlyAtTheFirstFourBytes) {
    // Four bytes are enough and what follows is ignored, but a shorter buffer fails, and the
    // comparison is case sensitive.
    EXPECT_TRUE(ScrollGesture::hasTag(Bytes{'U', 'V', 'R', 'M'}));
    EXPECT_TRUE(ScrollGesture::hasTag(Bytes{'U', 'V', 'R', 'M', 9, 9}));
    EXPECT_FALSE(ScrollGesture::hasTag(Bytes{'U', 'V', 'R'}));
    EXPECT_FALSE(ScrollGesture::hasTag(Bytes{'u', 'V', 'R', 'M'}));
}

}  // namespace
}  // namespace scroll_gesture_tests
}  // namespace link_framing
