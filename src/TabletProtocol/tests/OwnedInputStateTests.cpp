/*
 * Tests two pieces of input bookkeeping: OwnedInputState, which tracks proximity, contact and held
 * keys so that they can be released, and CorrectionWindow, which remembers samples whose estimated
 * values are still to be updated. The state tests apply transitions in order to one object, and
 * refused ones must leave it unchanged. The window tests record samples from penSample() and then
 * apply matching or mismatching updates from update(). Both helpers default to stroke 4, so a pair
 * matches unless a test passes another stroke.
 */
#include "TabletProtocol/OwnedInputState.h"

#include <gtest/gtest.h>

#include <vector>

#include "TabletProtocol/CorrectionWindow.h"

namespace tablet_protocol {
namespace {

using Transition = OwnedInputState::Transition;
using Release = OwnedInputState::Release;
using Outcome = CorrectionWindow::Outcome;

TEST(OwnedInputStateTest, AppliesOnlyLegalTransitions) {
    struct Step {
        Transition transition;
        bool legal;
    };
    // The rows build on each other. Contact needs proximity, proximity cannot end while stroke 5
    // is touching, and contact ends only with the ID it began with. Keys are independent of both,
    // but a key cannot go down twice, and key 16 is refused in both directions.
    const std::vector<Step> steps = {
        {Transition::contactBegan(5), false},  // not in proximity
        {Transition::proximityExited(), false},
        {Transition::keyUp(3), false},
        {Transition::keyDown(3), true},  // keys do not need proximity
        {Transition::keyDown(3), false},
        {Transition::keyDown(16), false},
        {Transition::keyUp(16), false},
        {Transition::proximityEntered(), true},
        {Transition::proximityEntered(), false},
        {Transition::contactBegan(5), true},
        {Transition::contactBegan(6), false},
        {Transition::contactEnded(6), false},
        {Transition::proximityExited(), false},  // still touching
        {Transition::contactEnded(5), true},
        {Transition::contactEnded(5), false},
        {Transition::keyUp(3), true},
        {Transition::proximityExited(), true},
    };
    OwnedInputState state;
    EXPECT_TRUE(state.isNeutral());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.transition.describe());
        // A full copy lets the check below catch a refused transition that changed something
        // before returning false.
        const OwnedInputState before = state;
        EXPECT_EQ(state.apply(step.transition), step.legal);
        if (!step.legal) {
            EXPECT_EQ(state, before);
        }
    }
    EXPECT_TRUE(state.isNeutral());
}

TEST(OwnedInputStateTest, ReleaseAllUndoesContactThenKeysAscendingThenProximity) {
    OwnedInputState state;
    for (const Transition& transition :
         {Transition::proximityEntered(), Transition::contactBegan(5), Transition::keyDown(9),
          Transition::keyDown(2), Transition::keyDown(15)}) {
        ASSERT_TRUE(state.apply(transition)) << transition.describe();
    }
    EXPECT_EQ(state.contactStrokeID(), 5u);
    // Held keys form a mask with bit n for key n. Keys went down as 9, 2, 15 but are released as
    // 2, 9, 15, so the order of pressing does not matter.
    EXPECT_EQ(state.heldKeys(), (1u << 2) | (1u << 9) | (1u << 15));
    EXPECT_EQ(state.releaseAll(),
              (std::vector<Release>{Release::liftContact(5), Release::releaseKey(2), Release::releaseKey(9),
                                    Release::releaseKey(15), Release::exitProximity()}));
    EXPECT_TRUE(state.isNeutral());
    EXPECT_EQ(state, OwnedInputState());
    // With everything released, a second call has nothing to undo and returns no releases.
    EXPECT_TRUE(state.releaseAll().empty());
}

WirePenSample penSample(std::uint64_t sequence, EstimatedProperties expecting,
                        SampleOrigin origin = SampleOrigin::measured,
                        std::optional<std::uint64_t> strokeID = 4) {
    WirePenSample::Fields fields;
    fields.sampleSequence = sequence;
    fields.strokeID = strokeID;
    // The phase follows the stroke ID: a sample without a stroke is a hover, one with a stroke is
    // a move.
    fields.phase = strokeID ? PencilPhase::contactMoved : PencilPhase::hover;
    fields.origin = origin;
    fields.estimated = EstimatedProperties::all;
    fields.expectingUpdate = expecting;
    return WirePenSample::make(fields).value();
}

// Only pressure, altitude and roll are handled; any other property passed in would be left out of
// the update without notice. The numbers are arbitrary, as the tests look at which properties are
// present.
PenPropertyUpdate update(std::uint64_t sequence, EstimatedProperties properties,
                         std::optional<std::uint64_t> strokeID = 4) {
    PenPropertyUpdate::Fields fields;
    fields.sampleSequence = sequence;
    fields.strokeID = strokeID;
    if (properties.contains(EstimatedProperties::pressure)) {
        fields.pressure = UnitValue16{100};
    }
    if (properties.contains(EstimatedProperties::altitude)) {
        fields.altitude = Altitude16{200};
    }
    if (properties.contains(EstimatedProperties::roll)) {
        fields.roll = Turn16{300};
    }
    return PenPropertyUpdate::make(fields).value();
}

const EstimatedProperties kA = EstimatedProperties::pressure;
const EstimatedProperties kB = EstimatedProperties::altitude;
const EstimatedProperties kC = EstimatedProperties::roll;

TEST(CorrectionWindowTest, CapacityIsClamped) {
    // The size asked for is signed, so zero and negative values are raised to 1, and anything
    // above 1024 is cut to 1024.
    const std::vector<std::pair<std::int64_t, std::size_t>> cases = {{0, 1},   {-3, 1},      {1, 1},
                                                                     {64, 64}, {1024, 1024}, {5000, 1024}};
    for (const auto& [asked, kept] : cases) {
        EXPECT_EQ(CorrectionWindow(asked).capacity(), kept) << asked;
    }
    EXPECT_EQ(CorrectionWindow().capacity(), 64u);
}

TEST(CorrectionWindowTest, RecordsOnlyMeasuredSamplesThatExpectUpdatesAndKeepsTheNewest) {
    // With room for two, samples 1 and 2 fill the window. Sample 3 is predicted and 4 expects no
    // update, so neither takes a place. Sample 5, a hover without a stroke, is recorded and pushes
    // out 1, so updates for 1 and 3 both find no entry.
    CorrectionWindow window(2);
    window.record(penSample(1, kA));
    window.record(penSample(2, kA | kB));
    window.record(penSample(3, kA, SampleOrigin::predicted));
    window.record(penSample(4, {}));
    ASSERT_EQ(window.entries().size(), 2u);
    window.record(penSample(5, kB, SampleOrigin::measured, std::nullopt));
    EXPECT_EQ(window.entries(),
              (std::deque<CorrectionWindow::Entry>{{2, 4, kA | kB}, {5, std::nullopt, kB}}));
    EXPECT_EQ(window.apply(update(1, kA)), Outcome::outsideWindow);
    EXPECT_EQ(window.apply(update(3, kA)), Outcome::outsideWindow);
}

TEST(CorrectionWindowTest, UpdatesTakeExpectedPropertiesOffUntilNoneRemain) {
    CorrectionWindow window;
    EXPECT_EQ(window.apply(update(7, kA)), Outcome::outsideWindow);
    window.record(penSample(7, kA | kB));
    const auto before = window.entries();

    // An update is taken whole or not at all. Pressure is expected here but roll is not, so
    // nothing is applied; a different or absent stroke ID is refused the same way.
    EXPECT_EQ(window.apply(update(7, kA | kC)), Outcome::notExpected);
    EXPECT_EQ(window.apply(update(7, kA, 5)), Outcome::notExpected);
    EXPECT_EQ(window.apply(update(7, kA, std::nullopt)), Outcome::notExpected);
    EXPECT_EQ(window.entries(), before);

    EXPECT_EQ(window.apply(update(7, kA)), Outcome::apply);
    ASSERT_EQ(window.entries().size(), 1u);
    EXPECT_EQ(window.entries().front().expecting, kB);
    // Pressure was already taken off, so repeating it is refused while the entry still waits for
    // altitude. Once altitude arrives the entry is removed, and a repeat then counts as outside
    // the window.
    EXPECT_EQ(window.apply(update(7, kA)), Outcome::notExpected);
    EXPECT_EQ(window.apply(update(7, kB)), Outcome::apply);
    EXPECT_TRUE(window.entries().empty());
    EXPECT_EQ(window.apply(update(7, kB)), Outcome::outsideWindow);
}

TEST(CorrectionWindowTest, AnUpdateGoesToTheOldestEntryOfItsSequence) {
    CorrectionWindow window;
    window.record(penSample(9, kA));
    window.record(penSample(9, kB));
    // Two entries share sequence 9, and only the older one is consulted. It expects pressure, so
    // altitude is refused although the newer entry wants it. After pressure removes the older
    // entry, the same altitude update succeeds.
    EXPECT_EQ(window.apply(update(9, kB)), Outcome::notExpected);
    EXPECT_EQ(window.apply(update(9, kA)), Outcome::apply);
    EXPECT_EQ(window.apply(update(9, kB)), Outcome::apply);
    EXPECT_TRUE(window.entries().empty());
}

TEST(OwnedInputStateTest, TransitionsAndReleasesDescribeThemselves) {
    EXPECT_EQ(Transition::contactBegan(42).describe(), "contactBegan(42)");
    EXPECT_EQ(Transition::keyUp(3).describe(), "keyUp(3)");
    EXPECT_EQ(Transition::proximityEntered().describe(), "proximityEntered");
    EXPECT_EQ(Release::liftContact(9).describe(), "liftContact(9)");
    EXPECT_EQ(Release::exitProximity().describe(), "exitProximity");
}

}  // namespace
}  // namespace tablet_protocol
