#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "DiridaZurudidor/Panel/GlideTrail.h"

namespace dirida_zurudidor::panel {
namespace glide_trail_tests {
namespace {

// Ten seconds in, so a press may be made before the panel opened.
base::Instant at(double seconds) {
    return base::Instant() + base::Duration::fromSeconds(10 + seconds);
}

// The panel under a tray at the top: its top edge stays, its height changes.
ScreenRect high(double height) {
    return {100, 30, 340, height};
}

// What the panel did, in order: it opens 400 high; grows to 600 (glide 1, 1.0 to 1.45 s);
// shrinks back to 400 (glide 2, 3.0 to 3.45 s) and at once grows to 450 (glide 3, 3.5 to 3.9 s).
struct Step {
    double at;
    std::function<void(GlideTrail&, base::Instant)> does;
    // The window's frame from this step on.
    std::optional<double> height;
};

std::vector<Step> story() {
    const auto opens = [](double h) {
        return [h](GlideTrail& t, base::Instant now) { t.opened(now, high(h)); };
    };
    const auto aims = [](double h) {
        return [h](GlideTrail& t, base::Instant now) { t.glides(now, high(h)); };
    };
    const auto frames = [](double h) {
        return [h](GlideTrail& t, base::Instant now) { t.framed(now, high(h)); };
    };
    const auto rests = [](double h) {
        return [h](GlideTrail& t, base::Instant now) { t.rested(now, high(h)); };
    };
    return {
        {0.0, opens(400), 400},   {1.0, aims(600), {}},     {1.016, frames(420), 420},
        {1.1, frames(460), 460},  {1.2, frames(500), 500},  {1.3, frames(560), 560},
        {1.4, frames(598), 598},  {1.45, rests(600), 600},  {3.0, aims(400), {}},
        {3.1, frames(500), 500},  {3.2, frames(430), 430},  {3.45, rests(400), 400},
        {3.5, aims(450), {}},     {3.55, frames(410), 410}, {3.65, frames(430), 430},
        {3.75, frames(445), 445}, {3.9, rests(450), 450},
    };
}

// The trail as the program has it at `now`, and the window's frame then.
std::pair<GlideTrail, ScreenRect> until(double now) {
    GlideTrail trail;
    ScreenRect frame;
    for (const auto& step : story()) {
        if (step.at > now) {
            break;
        }
        step.does(trail, at(step.at));
        if (step.height) {
            frame = high(*step.height);
        }
    }
    return {trail, frame};
}

const ScreenRect item{380, 0, 24, 28};

// Each press: when it was made, where; whether it closes the panel when it carries its own time,
// and when it does not, told of 0, 100, 200 and 300 ms after it was made.
TEST(GlideTrail, APressIsJudgedByWhereThePanelWasWhenItWasMadeHoweverLateItIsToldOf) {
    struct Case {
        const char* what;
        double made;
        ScreenPoint point;
        std::array<bool, 4> ownCloses;
        std::array<bool, 4> guessCloses;
    };
    const std::array<bool, 4> closes{true, true, true, true};
    const std::array<bool, 4> stays{false, false, false, false};
    const Case cases[] = {
        {"below the panel at rest", 0.5, {200, 500}, closes, closes},
        {"where the panel was to grow, just before it began",
         0.95,
         {200, 600},
         closes,
         {true, false, false, false}},
        {"on the part the panel is uncovering", 1.1, {200, 600}, stays, stays},
        {"far from the panel while it glides", 1.2, {900, 700}, closes, closes},
        {"on the panel at rest", 2.0, {200, 500}, stays, stays},
        {"on the part the panel is leaving", 3.05, {200, 600}, stays, stays},
        {"on the part it is leaving, told of as the next glide runs", 3.3, {200, 500}, stays, stays},
        {"on the part it left, after it rested", 3.8, {200, 500}, closes, stays},
        {"on the part the next glide heads for", 3.6, {200, 470}, stays, stays},
        {"below the panel long at rest", 5.0, {200, 500}, closes, closes},
        {"on the tray item", 5.0, {390, 10}, stays, stays},
    };
    for (const auto& c : cases) {
        for (int late = 0; late < 4; ++late) {
            const double told = c.made + 0.1 * late;
            const auto [trail, frame] = until(told);
            const PressTime own{at(c.made), at(c.made)};
            const auto ownOutcome =
                judgePress(c.point, frame, item, trail, GlideTrail::madeWithin(own, at(told)));
            const auto guessOutcome =
                judgePress(c.point, frame, item, trail, GlideTrail::madeWithin(std::nullopt, at(told)));
            EXPECT_EQ(ownOutcome == PressOutcome::closes, c.ownCloses[late])
                << c.what << ", with its time, told of " << 100 * late << " ms late";
            EXPECT_EQ(guessOutcome == PressOutcome::closes, c.guessCloses[late])
                << c.what << ", without its time, told of " << 100 * late << " ms late";
        }
    }
}

TEST(GlideTrail, APressThatDoesNotCloseIsOnThePanelOrHeld) {
    const auto [trail, frame] = until(3.15);
    const auto made = GlideTrail::madeWithin(PressTime{at(3.1), at(3.1)}, at(3.15));
    EXPECT_EQ(judgePress({200, 500}, frame, item, trail, made), PressOutcome::onPanel) << "in the frame now";
    EXPECT_EQ(judgePress({390, 10}, frame, item, trail, made), PressOutcome::onPanel) << "on the item";
    EXPECT_EQ(judgePress({200, 600}, frame, item, trail, made), PressOutcome::held)
        << "where the panel was, outside it now";
    EXPECT_EQ(judgePress({200, 600}, frame, std::nullopt, trail, made), PressOutcome::held);
    EXPECT_EQ(judgePress({390, 10}, frame, std::nullopt, trail, made), PressOutcome::closes)
        << "without the item's place only the panel's own count";
}

TEST(GlideTrail, APressMadeBeforeTheOpeningIsNoPressElsewhere) {
    const auto [trail, frame] = until(0.1);
    const auto made = GlideTrail::madeWithin(PressTime{at(-0.2), at(-0.2)}, at(0.1));
    EXPECT_NE(judgePress({900, 700}, frame, item, trail, made), PressOutcome::closes);
    const auto straddling = GlideTrail::madeWithin(std::nullopt, at(0.1));
    EXPECT_EQ(judgePress({900, 700}, frame, item, trail, straddling), PressOutcome::closes)
        << "a press that may have come after the opening is judged by the panel then";
}

// The display server puts each frame on the screen a moment after the program gave it, longer
// through a busy window manager: what it tells of keeps the glide for the presses.
TEST(GlideTrail, AGlideLastsAsLongAsTheServerShowsItsFrames) {
    const auto shrink = [](const std::vector<std::pair<double, double>>& shown) {
        GlideTrail trail;
        trail.opened(at(0), high(600));
        trail.glides(at(1.0), high(400));
        trail.framed(at(1.2), high(500));
        trail.rested(at(1.45), high(400));
        for (const auto& [when, height] : shown) {
            trail.shown(at(when), high(height));
        }
        return trail;
    };
    const auto closes = [](const GlideTrail& trail, double made) {
        const auto when = GlideTrail::madeWithin(PressTime{at(made), at(made)}, at(made + 0.1));
        return judgePress({200, 500}, high(400), item, trail, when) == PressOutcome::closes;
    };
    const auto quiet = shrink({});
    EXPECT_FALSE(closes(quiet, 1.7)) << "a frame given at 1.45 s may be shown 0.3 s later";
    EXPECT_TRUE(closes(quiet, 1.8));
    // The server told of a glide's frame after the rest, and of the rest frame at 2.5 s.
    const auto lagging = shrink({{1.6, 500}, {2.5, 400}, {2.6, 400}});
    EXPECT_FALSE(closes(lagging, 2.4));
    EXPECT_FALSE(closes(lagging, 2.75)) << "the rest frame told of at 2.5 s may have come up to then";
    EXPECT_TRUE(closes(lagging, 2.85));
    // The rest frame alone told of after the rest changes nothing.
    EXPECT_TRUE(closes(shrink({{1.5, 400}, {2.5, 400}}), 1.8));
    // After a frame told of while it glided, the rest frame told of ends it.
    GlideTrail told;
    told.opened(at(0), high(600));
    told.glides(at(1.0), high(400));
    told.shown(at(1.1), high(550));
    EXPECT_TRUE(told.moving());
    told.rested(at(1.45), high(400));
    told.shown(at(1.6), high(400));
    told.shown(at(2.5), high(400));
    EXPECT_FALSE(closes(told, 1.85));
    EXPECT_TRUE(closes(told, 1.95));
}

TEST(GlideTrail, MovingFromTheFirstGlideToItsRestAndAJumpEndsIt) {
    GlideTrail trail;
    EXPECT_FALSE(trail.moving());
    trail.opened(at(0), high(400));
    EXPECT_FALSE(trail.moving());
    trail.glides(at(1), high(500));
    EXPECT_TRUE(trail.moving());
    trail.glides(at(1.1), high(550));
    // A window manager kept the window 20 lower for a frame.
    trail.framed(at(1.2), {100, 50, 340, 560});
    EXPECT_TRUE(trail.moving());
    trail.jumped(at(1.3), high(520));
    EXPECT_FALSE(trail.moving());
    // The frames it had before the jump still hold a press made then; after, the jump's frame.
    const auto held = [&](ScreenPoint point, double made) {
        return trail.covered(point, PressTime{at(made), at(made)});
    };
    EXPECT_TRUE(held({200, 570}, 1.25)) << "the frame the glide was turned toward";
    EXPECT_TRUE(held({200, 595}, 1.25)) << "a frame it had on the way";
    EXPECT_FALSE(held({200, 570}, 1.7));
    EXPECT_TRUE(held({200, 540}, 1.7));
    // A frame the glide gives without being aimed first starts it.
    trail.framed(at(2), high(530));
    EXPECT_TRUE(trail.moving());
    trail.rested(at(2.1), high(530));
    EXPECT_FALSE(trail.moving());
    // So it does on a trail never opened.
    GlideTrail fresh;
    fresh.framed(at(0), high(400));
    EXPECT_TRUE(fresh.moving());
}

TEST(GlideTrail, AGlideIsForgottenLongAfterItsRest) {
    auto [trail, frame] = until(4.0);
    const PressTime made{at(1.1), at(1.1)};
    EXPECT_TRUE(trail.covered({200, 600}, made));
    // Glide 1 rested at 1.45 s; its last frame may have been shown until 1.75 s.
    trail.jumped(at(1.75) + GlideTrail::kept - base::Duration::milliseconds(1), frame);
    EXPECT_TRUE(trail.covered({200, 600}, made));
    trail.jumped(at(1.75) + GlideTrail::kept + base::Duration::milliseconds(1), frame);
    EXPECT_FALSE(trail.covered({200, 600}, made)) << "kept 10 s after it could last be shown";
    EXPECT_TRUE(trail.covered({200, 500}, PressTime{at(3.3), at(3.3)})) << "a later glide is kept";
}

TEST(GlideTrail, APressWithoutItsOwnTimeWasMadeInTheSecondBeforeItIsToldOf) {
    EXPECT_EQ(GlideTrail::madeWithin(std::nullopt, at(5)), (PressTime{at(4), at(5)}));
    EXPECT_EQ(GlideTrail::madeWithin(PressTime{at(3), at(3.1)}, at(5)), (PressTime{at(3), at(3.1)}));
    EXPECT_EQ(GlideTrail::madeWithin(PressTime{at(4.9), at(5.1)}, at(5)), (PressTime{at(4.9), at(5)}))
        << "never made after it is told of";
    EXPECT_EQ(GlideTrail::madeWithin(PressTime{at(5.1), at(5.2)}, at(5)), (PressTime{at(4), at(5)}))
        << "a time that cannot be is no time";
}

}  // namespace
}  // namespace glide_trail_tests
}  // namespace dirida_zurudidor::panel
