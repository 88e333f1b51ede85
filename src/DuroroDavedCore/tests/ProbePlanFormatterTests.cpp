/*
 * Checks the text form of a stroke plan: a five-line summary, and one line per step with the event
 * it would be posted as. The plans come from the real planner or are built by hand where a
 * rounding or empty case is needed. Expected strings are compared exactly, so spacing, decimals
 * and signs are all part of the contract.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "DuroroDavedCore/ProbePlanFormatter.h"

namespace duroro_daved_core {
namespace {

const DisplayRect display{0, 0, 1920, 1080};

// An inset of 0.2 takes a fifth off each side: x = 384, y = 216, width 1920 - 768 = 1152, height
// 1080 - 432 = 648. A planning error throws here and fails the test.
ProbePlan defaultPlan() {
    return ProbePlanner::plan(ProbeConfiguration{}, TabletSpace::standard(), *display.inset(0.2), display)
        .value();
}

// Hover steps before and after the stroke are summed, so 1 + 480 + 1 + 480 + 1 + 1 = 964. The last
// step lies at 963 * 4166667 ns = 4.0125003 s, just over the half, and prints as 4.013.
TEST(ProbePlanFormatterTest, SummaryOfTheDefaultPlanAndOfAnEmptyOne) {
    EXPECT_EQ(
        ProbePlanFormatter::summary(defaultPlan(), StrokeOptions{}),
        (std::vector<std::string>{
            "mode: tablet  proximity: tabletProximityEvent",
            "rate: 240 Hz  hover: 1.00 s  stroke: 2.00 s  countdown: 5 s",
            "display: x=0.0 y=0.0 w=1920.0 h=1080.0",
            "drawing rect: x=384.0 y=216.0 w=1152.0 h=648.0",
            "events: 964 (proximityEnter=1 hover=480 down=1 drag=480 up=1 proximityExit=1); last at +4.013 s",
        }));

    StrokeOptions options;
    options.mode = ProbeOutputMode::plainMouse;
    options.proximityStyle = ProximityStyle::mouseSubtype;
    // Exact halves round to the even digit: the hover of 0.125 prints as 0.12, and the y of 0.25
    // below prints as 0.2.
    options.configuration = ProbeConfiguration{60, 0.125, 10, 480, 0};
    // With no steps there is no last offset to read, so the summary must print zero counts and
    // +0.000.
    const ProbePlan empty{{}, base::Duration::zero(), DisplayRect{-1920, 0.25, 1920, 1200}, display};
    EXPECT_EQ(ProbePlanFormatter::summary(empty, options),
              (std::vector<std::string>{
                  "mode: plainMouse  proximity: mouseSubtype",
                  "rate: 480 Hz  hover: 0.12 s  stroke: 10.00 s  countdown: 60 s",
                  "display: x=0.0 y=0.0 w=1920.0 h=1080.0",
                  "drawing rect: x=-1920.0 y=0.2 w=1920.0 h=1200.0",
                  "events: 0 (proximityEnter=0 hover=0 down=0 drag=0 up=0 proximityExit=0); last at +0.000 s",
              }));
}

TEST(ProbePlanFormatterTest, StepLinesPadTheActionAndRoundAsPrinted) {
    const ProbePlan plan = defaultPlan();
    const std::string notPosted = "  -> (not posted in this mode)";
    // Actions are padded to the 14 letters of proximityEnter plus a space. The indexes pick the
    // turning points: 241 is the touch-down after the enter step and 240 hovers, 481 the middle of
    // the drag, 722 the lift. The -0.00 is a tiny negative tilt whose sign survives rounding.
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "+0.0000s proximityEnter (499.2, 313.2) p=0.000 tilt=(0.60, 0.00) rot=0.0"},
        {241, "+1.0042s down           (384.0, 540.0) p=0.020 tilt=(0.60, 0.00) rot=0.0"},
        {481, "+2.0042s drag           (960.0, 540.0) p=1.000 tilt=(0.00, 0.00) rot=45.0"},
        {722, "+3.0083s up             (1536.0, 540.0) p=0.000 tilt=(-0.60, -0.00) rot=90.0"},
        {963, "+4.0125s proximityExit  (1420.8, 766.8) p=0.000 tilt=(-0.60, -0.00) rot=90.0"},
    };
    for (const auto& [index, head] : cases) {
        EXPECT_EQ(ProbePlanFormatter::line(plan.steps[index], std::nullopt), head + notPosted);
    }
}

TEST(ProbePlanFormatterTest, EncodedFieldsInOrderWithoutTheApplicationTag) {
    // The step's pressure of 0.5 and the event's 0.4996 both print as 0.500; the event's fields
    // are printed from the event and not from the sample.
    const ProbeStep step{
        base::Duration::zero(),
        ProbeEvent{ProbeAction::drag, PenSample{{1, 2}, {3, 4}, 0.5, {0, 0}, 0}, PenPointer::pen}};
    EncodedEvent event;
    event.kind = EncodedEventKind::leftMouseDragged;
    // The tag sits in the middle on purpose: it must be left out without disturbing the order of
    // its neighbours.
    event.fields = {{ProbeField::mouseEventPressure, FieldValue::doubleValue(0.4996)},
                    {ProbeField::eventSourceUserData, FieldValue::integer(42)},
                    {ProbeField::tabletEventPointX, FieldValue::integer(-123)},
                    {ProbeField::tabletEventTiltY, FieldValue::doubleValue(-0.0001)}};
    EXPECT_EQ(ProbePlanFormatter::line(step, event),
              "+0.0000s drag           (1.0, 2.0) p=0.500 tilt=(0.00, 0.00) rot=0.0  -> leftMouseDragged "
              "[mouseEventPressure=0.500 tabletEventPointX=-123 tabletEventTiltY=-0.000]");

    // With the real encoder: proximity is posted in tablet mode and not in plain-mouse mode.
    const ProbePlan plan = defaultPlan();
    const ProbeStep& enter = plan.steps.front();
    const std::string tablet = ProbePlanFormatter::line(enter, ProbeEventEncoder{}.encode(enter.event));
    EXPECT_NE(tablet.find("  -> tabletProximity [tabletProximityEvent"), std::string::npos) << tablet;
    EXPECT_EQ(tablet.find("eventSourceUserData"), std::string::npos) << tablet;
    ProbeEventEncoder plain;
    plain.mode = ProbeOutputMode::plainMouse;
    // Here the encoder returns no event, which the formatter must print just like the empty value
    // passed in the test above.
    EXPECT_TRUE(ProbePlanFormatter::line(enter, plain.encode(enter.event))
                    .ends_with("  -> (not posted in this mode)"));
}

}  // namespace
}  // namespace duroro_daved_core
