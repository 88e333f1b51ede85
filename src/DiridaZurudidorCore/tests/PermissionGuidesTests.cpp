/*
 * Checks the permission flow from stored state to the words on screen. A guide is loaded from a
 * preference store plus the current permission; request() returns effects for the caller to carry
 * out and updates the guide, and save() writes back what the next load needs. The panel and row
 * tests pass plain values to make() and compare whole states, the row being derived from a panel
 * state plus the permission. The text tests tie sentences used in different places to shared
 * constants, so that the wording can't drift apart. Each test builds its own values, so the tests
 * depend on no order among themselves.
 */
#include <cctype>
#include <cmath>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/PermissionGuides.h"
#include "Platform/Preferences/MemoryPreferences.h"

namespace dirida_zurudidor_core {
namespace {

using Effect = GuideEffect;
using Stage = GuideStage;
using platform::preferences::MemoryPreferences;
using Timeline = AccessibilityHowToTimeline;

// The system prompt is a one-time effect: the first request() returns it along with the settings
// page, sets promptShown and moves the stage from off to waiting. After that the settings page
// comes alone.
TEST(AccessibilityGuide, FirstRequestPromptsThenOnlyShowsTheSteps) {
    MemoryPreferences store;
    AccessibilityGuide guide = AccessibilityGuide::load(false, store);
    EXPECT_EQ(guide, (AccessibilityGuide{Stage::off, false}));
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments;
    // a vector of one element needs none.
    EXPECT_EQ(guide.request(), (std::vector{Effect::showSystemPrompt, Effect::openSettingsPage}));
    EXPECT_EQ(guide, (AccessibilityGuide{Stage::waiting, true}));
    EXPECT_EQ(guide.request(), std::vector{Effect::openSettingsPage});
    // request() changes the guide in memory, and save() carries the flag to the store. ASSERT ends
    // the test on failure, because the reload below would then fail for a reason that isn't its
    // own.
    ASSERT_TRUE(guide.save(store));

    // A second guide on the same store stands for a restart: the flag must survive it, or the
    // prompt would come back.
    AccessibilityGuide restarted = AccessibilityGuide::load(false, store);
    EXPECT_TRUE(restarted.promptShown);
    EXPECT_EQ(restarted.request(), std::vector{Effect::openSettingsPage});

    AccessibilityGuide allowed = AccessibilityGuide::load(true, store);
    // With access already given, request() opens the page but must not move the guide back to
    // waiting. The copy is taken first because request() may modify the guide it is called on.
    const AccessibilityGuide before = allowed;
    EXPECT_EQ(allowed.request(), std::vector{Effect::openSettingsPage});
    EXPECT_EQ(allowed, before);
}

// update() takes the latest check and returns true for the change to allowed, so a polling caller
// can react once: a second true in a row returns false. A failed check while waiting leaves the
// stage at waiting.
TEST(AccessibilityGuide, FollowsChecks) {
    AccessibilityGuide guide{Stage::waiting, true};
    EXPECT_FALSE(guide.update(false));
    EXPECT_EQ(guide.stage, Stage::waiting);
    EXPECT_TRUE(guide.update(true));
    EXPECT_FALSE(guide.update(true));
    EXPECT_EQ(guide.stage, Stage::allowed);
    // Losing access also returns false and ends in off, not waiting, so a caller learns of the
    // loss from the stage and not from the return value.
    EXPECT_FALSE(guide.update(false));
    EXPECT_EQ(guide.stage, Stage::off);
    EXPECT_EQ(AccessibilitySettingsLink::url(), std::nullopt);
}

TEST(AccessibilityHowToTimeline, Phases) {
    // The loop lasts 4 s and other times wrap into it: 4.0 and -4.0 land on its start, and -0.5 on
    // 3.5, where Reset has progress 0. Approach starts at 0.6 and has 0.875 at 1.05; since
    // easeOut(0.5) is 0.875, that is half its time, so it runs for 0.9 s. Reset isn't eased: 3.75,
    // halfway from 3.5 to 4.0, gives 0.5. NaN and infinity have no place in the loop and give
    // Rest.
    const std::vector<std::pair<double, Timeline::Phase>> cases{
        {0.0, Timeline::Rest{}},      {0.6, Timeline::Approach{0}},  {1.05, Timeline::Approach{0.875}},
        {1.6, Timeline::Press{}},     {1.8, Timeline::Slide{0.875}}, {2.0, Timeline::On{}},
        {4.0, Timeline::Rest{}},      {-4.0, Timeline::Rest{}},      {-0.5, Timeline::Reset{0}},
        {3.75, Timeline::Reset{0.5}}, {NAN, Timeline::Rest{}},       {INFINITY, Timeline::Rest{}},
    };
    for (const auto& [time, expected] : cases) {
        const Timeline::Phase phase = Timeline::phase(time);
        // This must be an ASSERT: std::get below throws std::bad_variant_access when expected
        // holds a different alternative from phase. The streamed time names the failing case.
        ASSERT_EQ(phase.index(), expected.index()) << time;
        EXPECT_NEAR(Timeline::switchPosition(phase), Timeline::switchPosition(expected), 1e-9) << time;
        // Approach leaves the switch at 0 even at progress 1, so the positions compared above
        // can't reveal a wrong approach; its progress needs a check of its own.
        if (const auto* approach = std::get_if<Timeline::Approach>(&phase)) {
            EXPECT_NEAR(approach->progress, std::get<Timeline::Approach>(expected).progress, 1e-9) << time;
        }
        if (const auto* reset = std::get_if<Timeline::Reset>(&phase)) {
            EXPECT_NEAR(reset->progress, std::get<Timeline::Reset>(expected).progress, 1e-9) << time;
        }
    }
    // The values fit 1 - (1 - t)^3 with t held to 0..1: 0.5 gives 1 - 0.125 = 0.875. Without the
    // limit, -1 would give -7 and 2 would give 2.
    EXPECT_EQ(Timeline::easeOut(-1), 0);
    EXPECT_EQ(Timeline::easeOut(2), 1);
    EXPECT_EQ(Timeline::easeOut(0.5), 0.875);
    // Reset moves the switch back, so its position is 1 minus the progress, held to 0..1: 0.25
    // gives 0.75, and -1 gives 1 instead of 2.
    EXPECT_EQ(Timeline::switchPosition(Timeline::Reset{-1}), 1);
    EXPECT_EQ(Timeline::switchPosition(Timeline::Reset{0.25}), 0.75);
    EXPECT_EQ(Timeline::switchPosition(Timeline::Slide{2}), 1);
    EXPECT_EQ(Timeline::switchPosition(Timeline::On{}), 1);
    EXPECT_EQ(Timeline::switchPosition(Timeline::Approach{1}), 0);
}

// load() is told just yes or no, so the request flag is what separates notAsked from denied: the
// same negative check reads as notAsked before request() and as denied after it.
TEST(ScreenRecordingGuide, RequestsAndPermission) {
    MemoryPreferences store;
    ScreenRecordingGuide guide = ScreenRecordingGuide::load(false, store);
    EXPECT_EQ(guide.permission(), ScreenRecordingGuide::Permission::notAsked);
    EXPECT_EQ(guide.request(), (std::vector{Effect::showSystemPrompt, Effect::openSettingsPage}));
    EXPECT_EQ(guide.permission(), ScreenRecordingGuide::Permission::denied);
    EXPECT_EQ(guide.request(), std::vector{Effect::openSettingsPage});
    ASSERT_TRUE(guide.save(store));
    // Spelling out the key makes a rename fail here. Under a new key, a flag stored earlier would
    // not be found and the system prompt would be requested again.
    EXPECT_EQ(store.boolean("display.screenRecordingRequested.v1"), true);

    // Unlike the accessibility guide, this one returns no effects once allowed, and its request
    // flag stays false. permission() still says granted, so the stage outranks the flag.
    ScreenRecordingGuide allowed{Stage::allowed, false};
    EXPECT_TRUE(allowed.request().empty());
    EXPECT_EQ(allowed, (ScreenRecordingGuide{Stage::allowed, false}));
    EXPECT_EQ(allowed.permission(), ScreenRecordingGuide::Permission::granted);
}

TEST(DisplayPanelState, Rows) {
    using P = DisplayPanelState::Permission;
    using A = DisplayPanelState::Action;
    struct Case {
        const char* name;
        DisplayPanelState state;
        DisplayPanelState expected;
    };
    const std::string request(PermissionCopy::displayModeRequest);
    // After the permission, make() takes the asked, stopped and extending flags, in that order.
    // Stopped beats asked, so the fourth case offers Resume although the permission is denied.
    // While starting, the title doesn't mention extending even with that flag set. A missing
    // permission shows up once Display mode was asked for: denied without asking gives the default
    // state, as does granted with asking.
    const std::vector<Case> cases{
        {"streaming",
         DisplayPanelState::make(true, true, P::granted, false, false, false),
         {true, "Showing this computer on the iPad", std::nullopt, A::stop, true, false}},
        {"extending",
         DisplayPanelState::make(true, true, P::granted, false, false, true),
         {true, "Extending this computer onto the iPad", std::nullopt, A::stop, true, false}},
        {"starting, extending",
         DisplayPanelState::make(true, false, P::granted, false, false, true),
         {true, "Starting Display mode…", std::nullopt, A::stop, false, false}},
        {"stopped wins over asking",
         DisplayPanelState::make(false, false, P::denied, true, true, false),
         {true, "Display mode is stopped", std::nullopt, A::resume, false, false}},
        {"asked, never requested",
         DisplayPanelState::make(false, false, P::notAsked, true, false, false),
         {true, "Display mode needs Screen Recording", request, A::requestPermission, false, true}},
        {"asked, denied", DisplayPanelState::make(false, false, P::denied, true, false, false),
         ScreenRecordingRow::offState()},
        {"granted, asked", DisplayPanelState::make(false, false, P::granted, true, false, false), {}},
        {"denied, not asked", DisplayPanelState::make(false, false, P::denied, false, false, false), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.state, c.expected) << c.name;
    }
    EXPECT_EQ(DisplayPanelState::actionTitle(A::requestPermission), "Allow");
    EXPECT_EQ(DisplayPanelState::actionTitle(A::none), "");
    EXPECT_EQ(DisplayPanelState::actionTitle(A::stop), "Stop");
    EXPECT_EQ(DisplayPanelState::actionTitle(A::resume), "Resume");
    // Compared with the constant and not a literal, so the button can be reworded in one place and
    // the panel has to follow.
    EXPECT_EQ(DisplayPanelState::actionTitle(A::openSettings), PermissionCopy::openSettingsButton);
}

TEST(ScreenRecordingRow, FollowsThePanel) {
    using P = DisplayPanelState::Permission;
    // A panel that asks for the permission is put into the row unchanged, so both places show the
    // same words and the same action.
    const DisplayPanelState asked = DisplayPanelState::make(false, false, P::notAsked, true, false, false);
    EXPECT_EQ(ScreenRecordingRow::make(asked, P::notAsked),
              ScreenRecordingRow{ScreenRecordingRow::Attention{asked}});
    // A hidden panel has nothing to pass on, so the permission decides: denied becomes Attention
    // with offState(), granted becomes Allowed and notAsked becomes NotAsked.
    const DisplayPanelState hidden = DisplayPanelState::make(false, false, P::denied, false, false, false);
    EXPECT_EQ(ScreenRecordingRow::make(hidden, P::denied),
              ScreenRecordingRow{ScreenRecordingRow::Attention{ScreenRecordingRow::offState()}});
    EXPECT_EQ(ScreenRecordingRow::make(hidden, P::granted),
              ScreenRecordingRow{ScreenRecordingRow::Allowed{}});
    EXPECT_EQ(ScreenRecordingRow::make(hidden, P::notAsked),
              ScreenRecordingRow{ScreenRecordingRow::NotAsked{}});
    // A visible panel alone doesn't call for Attention: while streaming with the permission
    // granted, the row stays at Allowed.
    const DisplayPanelState streaming = DisplayPanelState::make(true, true, P::granted, false, false, false);
    EXPECT_EQ(ScreenRecordingRow::make(streaming, P::granted),
              ScreenRecordingRow{ScreenRecordingRow::Allowed{}});
    const DisplayPanelState off = ScreenRecordingRow::offState();
    EXPECT_EQ(off.action, DisplayPanelState::Action::openSettings);
    EXPECT_TRUE(off.visible && off.stacked && !off.live);
}

TEST(CompanionCopy, AssembledTexts) {
    // The combined text must equal the two shorter constants with one space between them, so an
    // edit to either part has to reach it too.
    EXPECT_EQ(PermissionCopy::screenRecordingOff, std::string(PermissionCopy::screenRecordingTurnOn) + " " +
                                                      std::string(PermissionCopy::screenRecordingReAdd));
    EXPECT_EQ(PermissionCopy::accessibilityNeeded(false), PermissionCopy::accessibilityMissing);
    EXPECT_TRUE(PermissionCopy::accessibilityNeeded(false).ends_with("Until then nothing is drawn."));
    // With true, the further advice is appended to the unchanged text, so the sentence checked
    // with ends_with above is still there, now in the middle.
    EXPECT_EQ(PermissionCopy::accessibilityNeeded(true), std::string(PermissionCopy::accessibilityMissing) +
                                                             " " +
                                                             std::string(PermissionCopy::accessibilityReAdd));
    EXPECT_TRUE(PermissionCopy::accessibilitySteps[0].find(PermissionCopy::uinputRule) !=
                std::string_view::npos);
    // The steps name the installed rule where a system install puts it, and the reload the
    // install step prints.
    EXPECT_TRUE(PermissionCopy::accessibilitySteps[0].find("/etc/udev/rules.d/" +
                                                          std::string(PermissionCopy::uinputRuleFile) + " ") !=
                std::string_view::npos);
    EXPECT_TRUE(PermissionCopy::accessibilitySteps[0].find(std::string(PermissionCopy::installedRuleFolder) +
                                                          " already") != std::string_view::npos);
    EXPECT_TRUE(PermissionCopy::accessibilitySteps[1].find(PermissionCopy::udevReloadCommand) !=
                std::string_view::npos);

    const std::string pairedCan(PairingCopy::pairedCan);
    // The first number is the minutes, the second the wrong codes allowed; swapping them would
    // still compile, and the literal text catches it.
    EXPECT_EQ(PairingCopy::codeFooter(5, 3),
              "One iPad can pair with this code for 5 minutes. 3 wrong codes end it. " + pairedCan);
    EXPECT_EQ(PairingCopy::pairHint(2),
              "Shows a code and QR code for 2 minutes. The iPad scans or types it. " + pairedCan);
    EXPECT_EQ(
        PairingCopy::settingsText(2, "", false, false),
        "Pair an iPad shows a code and QR code for 2 minutes; the iPad scans or types it.  " + pairedCan);
    // The third argument adds the opening sentence about nothing being paired yet, and 10000 is
    // printed without a thousands separator.
    EXPECT_EQ(PairingCopy::settingsText(10000, "Home.", true, false),
              "No iPad is paired yet. Pair an iPad shows a code and QR code for 10000 minutes; the iPad "
              "scans or types "
              "it. Home. " +
                  pairedCan);
    // With no duration and the last flag set, the passed sentence stands alone: no pairing
    // instructions and no closing pairedCan.
    EXPECT_EQ(PairingCopy::settingsText(std::nullopt, "Home.", false, true), "Home.");
    EXPECT_TRUE(PairingCopy::cableConfirmBody.ends_with(pairedCan));
}

// With no way to post input, the log (the receiver's start failure), the panel's row once
// the steps were shown, and the how-to's last step name one next step. What is true here:
// the receiver picks uinput or XTest once, as Vesk XT starts, so access given later needs a
// new start; the guides turn "Allowed" by themselves (the 1.5 s poll), and that alone posts
// nothing.
TEST(CompanionCopy, OneNextStepOnceInputAccessIsSetUp) {
    const std::string_view step = "quit Vesk XT and open it again";
    const std::string lastStep(PermissionCopy::accessibilitySteps.back());
    // A braced list in a range-for needs one common element type, which is why noPosting is
    // converted to std::string.
    for (const std::string& text :
         {std::string(ConnectCopy::noPosting), PermissionCopy::accessibilityNeeded(true), lastStep}) {
        std::string lower = text;
        // Lowering the first letter lets the step match where it opens a text as well as in
        // mid-sentence.
        lower[0] = static_cast<char>(std::tolower(lower[0]));
        EXPECT_NE(lower.find(step), std::string::npos) << text;
        // These phrases would offer the user a different next step. They are searched in the
        // unchanged text, so their case matters.
        for (const std::string_view other : {"Log out", "log in", "by itself", "restart, so"}) {
            EXPECT_EQ(text.find(other), std::string::npos) << text;
        }
    }
    // Applying the rule is the step before: udev reads a new rule when told to, or at the
    // next start of the computer.
    EXPECT_NE(PermissionCopy::accessibilityReAdd.find(PermissionCopy::udevReloadCommand),
              std::string_view::npos);
    EXPECT_TRUE(PermissionCopy::accessibilitySteps[1].ends_with("or restart the computer."));
}

// On X11 any program may read the screen: nothing asks for it, and the texts say so
// instead of asking the user to allow it.
TEST(CompanionCopy, ScreenReadingNeedsNoPermissionOnX11) {
    // The searches look for the wording that asks, not for the permission's name, so a text may
    // still mention Screen Recording.
    for (const std::string_view text : {PairingCopy::pairedCan, PairingCopy::cableConfirmBody,
                                        PairingCopy::wifiAllowCheck, PermissionCopy::privacyNote}) {
        EXPECT_EQ(text.find("allow Screen Recording"), std::string_view::npos) << text;
        EXPECT_EQ(text.find("with Screen Recording"), std::string_view::npos) << text;
    }
    EXPECT_EQ(PermissionCopy::screenRecordingSteps[0],
              "Nothing to allow on X11: Vesk XT reads the screen without asking.");
    // The steps are searched for phrases that tell the user to confirm something; apart from the
    // first, they can be reworded freely within that limit.
    for (const std::string_view step : PermissionCopy::screenRecordingSteps) {
        EXPECT_EQ(step.find("Click Allow"), std::string_view::npos) << step;
        EXPECT_EQ(step.find("when your desktop asks"), std::string_view::npos) << step;
    }
}

// A painted text keeps each hyphenated word whole (a file name, an option) and a path's
// first slash with its first name, and is otherwise the same text.
TEST(CompanionCopy, NamesStayWhole) {
    // U+2060, the word joiner, has no width and forbids a line break where it stands, so the kept
    // text looks the same as the input but compares unequal.
    const std::string joiner = "\u2060";
    // A joiner follows a hyphen when a non-blank character comes next: --reload-rules gets three,
    // while a hyphen before a space, a newline or the end gets none. A slash gets one where it
    // starts a path, also after a bracket; the slash inside a/b and a lone slash get none.
    const struct {
        std::string_view text;
        std::string kept;
    } cases[] = {
        {"the rule 60-vesk-xt-uinput.rules (Settings)",
         "the rule 60-" + joiner + "vesk-" + joiner + "xt-" + joiner + "uinput.rules (Settings)"},
        {"udevadm control --reload-rules",
         "udevadm control -" + joiner + "-" + joiner + "reload-" + joiner + "rules"},
        {"a - b and a -\nb and a-", "a - b and a -\nb and a-"},
        {"-x", "-" + joiner + "x"},
        // A path keeps its first slash with its first name; its other slashes may end a line.
        {"to /dev/uinput (/etc/udev) and a/b /",
         "to /" + joiner + "dev/uinput (/" + joiner + "etc/udev) and a/b /"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keepNamesWhole(c.text), c.kept) << c.text;
    }
}

}  // namespace
}  // namespace dirida_zurudidor_core
