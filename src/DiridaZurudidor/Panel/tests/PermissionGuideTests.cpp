/*
 * Checks what the permission guide shows, as plain values and without opening a window. Permission
 * state and input route go in; card texts, notes, window header and the time at which a picture
 * stands still come out. For the pictures, a frozen or elapsed time becomes a Timeline phase, and
 * the phase becomes the fractions for typed text, opacity and access. The tests share no state, so
 * each can run alone and in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DiridaZurudidor/Panel/PermissionGuide.h"
#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor::panel {
namespace {

using Timeline = core::AccessibilityHowToTimeline;
using core::PermissionCopy;

TEST(GuideCard, AllowedOrAsking) {
    const auto asking = GuideCard::input(false, 1.0, InputRoute::none);
    EXPECT_EQ(asking.pane, "Input access");
    EXPECT_EQ(asking.place, PermissionCopy::accessibilityPath);
    ASSERT_EQ(asking.steps.size(), 3U);
    EXPECT_TRUE(asking.steps[0].find("/etc/udev/rules.d/") != std::string::npos);
    EXPECT_EQ(asking.actionTitle, "Allow");
    EXPECT_EQ(asking.pictureFrozenAt(), 1.0);
    EXPECT_EQ(asking.buttonHint(), "Opens /etc/udev/rules.d, a rule for /dev/uinput");
    EXPECT_DOUBLE_EQ(asking.stepsOpacity(), 1.0);

    // Once access is allowed the button has no hint at all, rather than an empty string, and the
    // steps are dimmed to 0.45 instead of being removed.
    const auto allowed = GuideCard::input(true, 1.0, InputRoute::uinput);
    EXPECT_EQ(allowed.buttonHint(), std::nullopt);
    EXPECT_DOUBLE_EQ(allowed.stepsOpacity(), 0.45);

    const auto screen = GuideCard::screenRecording(false, std::nullopt);
    EXPECT_EQ(screen.pane, PermissionCopy::screenRecordingPane);
    EXPECT_EQ(screen.buttonHint(), "Opens " + std::string(PermissionCopy::screenRecordingPath));
    EXPECT_EQ(screen.steps[2], PermissionCopy::screenRecordingSteps[2]);
    // Nothing to turn on: no switch to picture, but what the screen is read for.
    EXPECT_EQ(screen.picture, GuideCard::Picture::showingScreen);
    EXPECT_EQ(asking.picture, GuideCard::Picture::terminal);

    // The index counts from zero while the label counts from one, so index 2 reads "3.".
    EXPECT_EQ(GuideCard::stepNumber(0), "1.");
    EXPECT_EQ(GuideCard::stepNumber(2), "3.");
}

// The picture ends on "/dev/uinput · Vesk XT can write": it holds that still only while it
// is so. Input allowed through XTest leaves /dev/uinput closed, and the picture goes on as
// for an access not yet given.
TEST(GuideCard, PictureHoldsTheAccessOnStillOnlyWhenUinputIsWritable) {
    // Only allowed together with the uinput route replaces the caller's time, and it does so even
    // when there is none. Each other row hands frozenAt through unchanged: XTest with 1.0 stays at
    // 1.0, and with no time it stays without one, so the picture keeps moving. The row with uinput
    // but not allowed shows that the route alone is not enough.
    const struct {
        bool allowed;
        InputRoute route;
        std::optional<double> frozenAt;
        std::optional<double> still;
    } cases[] = {
        {true, InputRoute::uinput, 1.0, GuideCard::allowedPictureTime},
        {true, InputRoute::uinput, std::nullopt, GuideCard::allowedPictureTime},
        {true, InputRoute::xtest, 1.0, 1.0},
        {true, InputRoute::xtest, std::nullopt, std::nullopt},
        {true, InputRoute::none, std::nullopt, std::nullopt},
        {false, InputRoute::uinput, 0.5, 0.5},
        {false, InputRoute::none, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace names only the permission and the route, so rows that differ just in frozenAt
        // print the same trace.
        SCOPED_TRACE(testing::Message() << c.allowed << " " << static_cast<int>(c.route));
        EXPECT_EQ(GuideCard::input(c.allowed, c.frozenAt, c.route).pictureFrozenAt(), c.still);
    }
    // Screen recording has no route to consider: being allowed is enough to override the 1.0
    // passed in.
    EXPECT_EQ(GuideCard::screenRecording(true, 1.0).pictureFrozenAt(), GuideCard::allowedPictureTime);
    // Cards must compare unequal when only the route differs, or code that compares them would
    // miss a change from XTest to uinput.
    EXPECT_NE(GuideCard::input(true, 1.0, InputRoute::uinput),
              GuideCard::input(true, 1.0, InputRoute::xtest));
}

TEST(GuideNotes, WhatALinuxUserDoes) {
    EXPECT_EQ(inputAccessNote(InputRoute::uinput, "input"),
              "Vesk XT writes to /dev/uinput: your apps get a pen tablet with pressure and tilt.");
    const auto xtest = inputAccessNote(InputRoute::xtest, "input");
    EXPECT_TRUE(xtest.starts_with("Drawing works through the X server (XTest) for now"));
    EXPECT_TRUE(xtest.ends_with(" Or join the group input that owns /dev/uinput (sudo usermod -aG input $USER) "
                                "and log in again."));
    // An unknown group, root and an empty name must all drop the usermod advice; an empty name
    // would otherwise leave a broken command in the note.
    for (const auto& group : {std::optional<std::string>{}, std::optional<std::string>{"root"},
                              std::optional<std::string>{""}}) {
        EXPECT_EQ(inputAccessNote(InputRoute::xtest, group).find("usermod"), std::string::npos)
            << "root's group cannot be joined to get access";
    }
    // The group's name is put into the command, so a system where uinput owns the device gets "-aG
    // uinput" and not a fixed "input".
    const auto none = inputAccessNote(InputRoute::none, "uinput");
    EXPECT_TRUE(none.starts_with("Vesk XT can't post input yet"));
    EXPECT_NE(none.find("-aG uinput"), std::string::npos);

    EXPECT_EQ(screenAccessNote(true),
              "On X11 nothing needs turning on: Vesk XT reads the screen itself, and only in Display mode.");
    EXPECT_EQ(screenAccessNote(false), PermissionCopy::screenRecordingTurnOn);
}

TEST(HowToWindow, HeaderTileFootNoteAndDone) {
    using P = HowToWindow::Permission;
    const auto off = HowToWindow::make(P::input, false);
    EXPECT_EQ(off.title, PermissionCopy::accessibilityTitle);
    EXPECT_EQ(off.statusText, "Off");
    EXPECT_FALSE(off.statusOn);
    EXPECT_TRUE(off.tileLifted);
    EXPECT_FALSE(off.donePrimary);
    EXPECT_EQ(off.footNote,
              std::string(PermissionCopy::accessibilityMissing) + " " + std::string(PermissionCopy::privacyNote));
    const auto on = HowToWindow::make(P::input, true);
    EXPECT_EQ(on.statusText, "Allowed");
    EXPECT_TRUE(on.statusOn);
    EXPECT_FALSE(on.tileLifted);
    EXPECT_TRUE(on.donePrimary);
    EXPECT_EQ(on.footNote,
              std::string(PermissionCopy::accessibilityPurpose) + " " + std::string(PermissionCopy::privacyNote));
    // For screen recording the foot note is the same whether access is on or off, unlike the input
    // window, whose first sentence changes with it.
    const auto screen = HowToWindow::make(P::screenRecording, false);
    EXPECT_EQ(screen.title, "Nothing to turn on for Screen Recording");
    EXPECT_EQ(screen.footNote, PermissionCopy::screenRecordingPrivacy);
    EXPECT_EQ(HowToWindow::make(P::screenRecording, true).footNote, PermissionCopy::screenRecordingPrivacy);
}

TEST(HowToPicture, WhichMomentIsDrawn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> frozenAt;
        bool reduce;
        double elapsed;
        Timeline::Phase phase;
    };
    // A frozen time beats both reduced motion and the elapsed time: 0.0 gives Rest even at 2.6
    // elapsed. Times outside the loop wrap instead of clamping, so 5.0 gives the phase of 1.0, and
    // -1.0 lands on On near the loop's end. NaN falls back to Rest. With no frozen time, reduced
    // motion holds On whatever has elapsed; otherwise the elapsed time decides.
    const Case cases[] = {
        {2.6, false, 0, Timeline::On{}},
        {0.0, false, 2.6, Timeline::Rest{}},
        {5.0, false, 0, Timeline::phase(1.0)},
        {-1.0, false, 0, Timeline::On{}},
        {nan, false, 0, Timeline::Rest{}},
        {0.0, true, 0, Timeline::Rest{}},
        {std::nullopt, true, 0.1, Timeline::On{}},
        {std::nullopt, false, 1.8, Timeline::phase(1.8)},
    };
    for (const auto& c : cases) {
        // In a failure message -99 marks a row without a frozen time.
        EXPECT_EQ(HowToPicture::phase(c.frozenAt, c.reduce, c.elapsed), c.phase)
            << c.frozenAt.value_or(-99) << " " << c.reduce << " " << c.elapsed;
    }
    // Makes sure the wrapped row above is compared with a moving phase, not with Rest, which a
    // wrong result could match by chance.
    EXPECT_TRUE(std::holds_alternative<Timeline::Approach>(Timeline::phase(1.0)));
    // The first argument is an explicit choice and wins in both directions; the second counts only
    // when there is none.
    EXPECT_TRUE(HowToPicture::dark(std::nullopt, true));
    EXPECT_FALSE(HowToPicture::dark(false, true));
    EXPECT_TRUE(HowToPicture::dark(true, false));
}

// The input picture types the steps' commands while the loop approaches, then the access
// turns on with the loop's switch moments, and the text fades as the loop starts again.
TEST(InputPicture, TypesThenTurnsTheAccessOn) {
    struct Case {
        Timeline::Phase phase;
        double typed, opacity, access;
    };
    // Approach can run past 1, so 1.4 is capped at fully typed. Press changes nothing yet; access
    // first moves in Slide. In Reset the text stays fully typed and fades instead: 0.25 leaves 1 -
    // 0.25 = 0.75 of both opacity and access.
    const Case cases[] = {
        {Timeline::Rest{}, 0, 1, 0},
        {Timeline::Approach{0.5}, 0.5, 1, 0},
        {Timeline::Approach{1.4}, 1, 1, 0},
        {Timeline::Press{}, 1, 1, 0},
        {Timeline::Slide{0.5}, 1, 1, 0.5},
        {Timeline::On{}, 1, 1, 1},
        {Timeline::Reset{0.25}, 1, 0.75, 0.75},
        {Timeline::Reset{1}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(InputPicture::typed(c.phase), c.typed) << c.phase.index();
        EXPECT_DOUBLE_EQ(InputPicture::textOpacity(c.phase), c.opacity) << c.phase.index();
        EXPECT_DOUBLE_EQ(InputPicture::access(c.phase), c.access) << c.phase.index();
    }
    // The commands are the steps' own: the rule's file, then udev told to read it.
    const auto all = InputPicture::typedLines(1);
    ASSERT_EQ(all.size(), InputPicture::lines.size());
    // The path is split over two picture lines; dropping the second one's first four characters
    // joins them into one command.
    EXPECT_EQ(all[0] + all[1].substr(4), "$ sudoedit /etc/udev/rules.d/60-vesk-xt-uinput.rules");
    const std::string reload = std::string(core::PermissionCopy::udevReloadCommand);
    // The reload command is shown as two lines, each losing its first two characters here, and
    // must match the shared command once joined with " && ".
    EXPECT_EQ(all[2].substr(2) + " && " + all[3].substr(2), reload);
    // Part of the way: whole lines, then the next one started.
    const auto part = InputPicture::typedLines(0.5);
    // At half way the third line is started but not finished, and lines not yet reached are left
    // out rather than returned empty.
    ASSERT_EQ(part.size(), 3U);
    EXPECT_EQ(part[1], InputPicture::lines[1]);
    EXPECT_TRUE(std::string(InputPicture::lines[2]).starts_with(part[2]));
    EXPECT_LT(part[2].size(), InputPicture::lines[2].size());
    // NaN needs its own row because it fails every ordered comparison, so a test for "zero or
    // less" would let it through.
    for (const double nothing : {0.0, -1.0, std::nan("")}) {
        EXPECT_TRUE(InputPicture::typedLines(nothing).empty()) << nothing;
    }
}

TEST(SettingsPicture, SizeAndColours) {
    EXPECT_DOUBLE_EQ(SettingsPicture::height(false), 140);

    // The light and dark columns: ink, window, list, accent, off track, placeholder, hairline, outline.
    using C = SettingsPicture::Colour;
    // The values are positional, so their order must follow the fields of Palette. Channels run to
    // 255, while the last number is an alpha from 0 to 1.
    const SettingsPicture::Palette light{C{29, 29, 31, 1},  C{236, 236, 238, 1}, C{255, 255, 255, 1},
                                         C{0, 122, 255, 1}, C{220, 220, 224, 1}, C{0, 0, 0, 0.12},
                                         C{0, 0, 0, 0.07},  C{0, 0, 0, 0.10}};
    const SettingsPicture::Palette dark{C{242, 242, 245, 1},    C{35, 35, 37, 1},      C{46, 46, 49, 1},
                                        C{10, 132, 255, 1},     C{72, 72, 76, 1},      C{255, 255, 255, 0.16},
                                        C{255, 255, 255, 0.08}, C{255, 255, 255, 0.10}};
    EXPECT_EQ(SettingsPicture::palette(false), light);
    EXPECT_EQ(SettingsPicture::palette(true), dark);
}

}  // namespace
}  // namespace dirida_zurudidor::panel
