/*
 * Feeds pencil samples one at a time to an InputReducer and checks the disposition it returns
 * together with the stroke, last sequence and latest sample it then holds. sample() fills in a
 * valid PencilSample from the few values that matter, and run() plays a table of steps through one
 * reducer. Each row therefore starts from the state the rows above left behind, so reordering or
 * removing a row can change what later rows should expect. The cases cover sequence and session
 * checks, the order of phases within a stroke, and dropping a stroke midway.
 */
#include "TabletProtocol/InputReducer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tablet_protocol {
namespace input_reducer_tests {
namespace {

const Uuid kSession = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
const Uuid kOtherSession = Uuid::parse("00000000-0000-0000-0000-000000000001").value();

// Everything not passed in is fixed or derived from the arguments, for example sequence 3 gives
// timestamp 3000, so two calls with the same arguments build equal samples. The comparison after
// abandonStroke() relies on that.
PencilSample sample(std::uint64_t sequence, PencilPhase phase, std::optional<std::uint64_t> strokeID = {},
                    const Uuid& session = kSession) {
    return PencilSample::make({
                                  .sessionID = session,
                                  .strokeID = strokeID,
                                  .sequence = sequence,
                                  .timestampNanoseconds = sequence * 1000,
                                  .phase = phase,
                                  .point = NormalizedPoint::make(0.5, 0.5).value(),
                                  .pressure = phase == PencilPhase::hover ? 0.0 : 0.5,
                                  .altitudeAngle = 1.0,
                                  .azimuthAngle = 0.0,
                                  .rollAngle = std::nullopt,
                                  .hoverDistance = std::nullopt,
                              })
        .value();
}

// strokeAfter is the stroke expected to be active once the sample was handled, whether it was
// accepted or refused.
struct Step {
    PencilSample sample;
    SampleDisposition expected;
    std::optional<std::uint64_t> strokeAfter;
};

void run(InputReducer& reducer, const std::vector<Step>& steps) {
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        SCOPED_TRACE(index);
        // Both values are taken before reduce(), because a refused sample is checked by comparing
        // against them.
        const auto sequenceBefore = reducer.lastSequence();
        const auto latestBefore = reducer.latestSample();
        EXPECT_EQ(reducer.reduce(step.sample), step.expected);
        EXPECT_EQ(reducer.activeStrokeID(), step.strokeAfter);
        if (step.expected == SampleDisposition::accepted) {
            EXPECT_EQ(reducer.lastSequence(), step.sample.sequence());
            EXPECT_EQ(reducer.latestSample(), step.sample);
        } else {
            EXPECT_EQ(reducer.lastSequence(), sequenceBefore);
            EXPECT_EQ(reducer.latestSample(), latestBefore);
        }
    }
}

TEST(InputReducerTest, SequencesMustStrictlyIncreaseWithinTheSession) {
    // Sequence 0 must be accepted as the first sample. After 5, both 5 and 4 are stale, while the
    // jump to 500 shows that gaps are allowed.
    InputReducer reducer(kSession);
    run(reducer,
        {
            {sample(0, PencilPhase::hover), SampleDisposition::accepted, std::nullopt},
            {sample(5, PencilPhase::hover), SampleDisposition::accepted, std::nullopt},
            {sample(5, PencilPhase::hover), SampleDisposition::stale, std::nullopt},
            {sample(4, PencilPhase::hover), SampleDisposition::stale, std::nullopt},
            // Another session wins over staleness.
            {sample(1, PencilPhase::hover, {}, kOtherSession), SampleDisposition::wrongSession, std::nullopt},
            {sample(500, PencilPhase::hover), SampleDisposition::accepted, std::nullopt},
        });
}

TEST(InputReducerTest, PhasesFollowTheStrokeOrder) {
    // The sequence rises in each row, so a refusal here comes from the phase or stroke and not
    // from staleness. Stroke 7 survives the three refused samples 3 to 5 and still accepts its own
    // move at 6. Cancelling needs no stroke ID: it ends stroke 10, and is accepted again with no
    // stroke active.
    InputReducer reducer(kSession);
    run(reducer,
        {
            {sample(1, PencilPhase::contactMoved, 7), SampleDisposition::invalidTransition, std::nullopt},
            {sample(2, PencilPhase::contactBegan, 7), SampleDisposition::accepted, 7},
            {sample(3, PencilPhase::contactMoved, 8), SampleDisposition::invalidTransition, 7},
            {sample(4, PencilPhase::hover), SampleDisposition::invalidTransition, 7},
            {sample(5, PencilPhase::contactBegan, 9), SampleDisposition::invalidTransition, 7},
            {sample(6, PencilPhase::contactMoved, 7), SampleDisposition::accepted, 7},
            {sample(7, PencilPhase::contactEnded, 7), SampleDisposition::accepted, std::nullopt},
            {sample(8, PencilPhase::contactEnded, 7), SampleDisposition::invalidTransition, std::nullopt},
            {sample(9, PencilPhase::contactBegan, 10), SampleDisposition::accepted, 10},
            {sample(10, PencilPhase::cancelled), SampleDisposition::accepted, std::nullopt},
            {sample(11, PencilPhase::cancelled), SampleDisposition::accepted, std::nullopt},
            {sample(12, PencilPhase::hover), SampleDisposition::accepted, std::nullopt},
        });
}

TEST(InputReducerTest, AbandoningTheStrokeTouchesNothingElse) {
    InputReducer reducer(kSession);
    ASSERT_EQ(reducer.reduce(sample(3, PencilPhase::contactBegan, 4)), SampleDisposition::accepted);
    reducer.abandonStroke();
    EXPECT_EQ(reducer.activeStrokeID(), std::nullopt);
    EXPECT_EQ(reducer.lastSequence(), 3u);
    EXPECT_EQ(reducer.latestSample(), sample(3, PencilPhase::contactBegan, 4));
    // Hover is refused while a stroke is active, so accepting it shows the stroke is really gone.
    // It needs sequence 4 because 3 still counts as used.
    EXPECT_EQ(reducer.reduce(sample(4, PencilPhase::hover)), SampleDisposition::accepted);
}

}  // namespace
}  // namespace input_reducer_tests
}  // namespace tablet_protocol
