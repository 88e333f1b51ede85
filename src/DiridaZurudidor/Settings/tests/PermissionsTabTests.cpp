#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/PermissionsTab.h"
#include "TabletProtocol/MacKeys.h"

namespace dirida_zurudidor::settings {
namespace {

using tablet_protocol::KeyModifiers;
using Form = PermissionRow::Form;
using Action = PermissionRow::Action;
using Permission = DisplayPanelState::Permission;

TEST(PermissionsTab, InputAccessRow) {
    const PermissionRow fresh = PermissionsTab::accessibilityRow(false, false);
    EXPECT_EQ(fresh.form, Form::ask);
    EXPECT_EQ(fresh.title, "Input access is off");
    EXPECT_EQ(fresh.signal, Signal::failed);
    EXPECT_EQ(fresh.button, "Allow");
    EXPECT_EQ(fresh.action, Action::requestAccess);
    EXPECT_TRUE(fresh.showMeHow);
    EXPECT_EQ(fresh.hint, std::nullopt);
    ASSERT_TRUE(fresh.subtitle);
    EXPECT_TRUE(fresh.subtitle->ends_with("Until then nothing is drawn.")) << *fresh.subtitle;

    const PermissionRow later = PermissionsTab::accessibilityRow(false, true);
    ASSERT_TRUE(later.subtitle);
    EXPECT_TRUE(later.subtitle->starts_with(*fresh.subtitle));
    EXPECT_GT(later.subtitle->size(), fresh.subtitle->size());

    const PermissionRow granted = PermissionsTab::accessibilityRow(true, true);
    EXPECT_EQ(granted.form, Form::allowed);
    EXPECT_EQ(granted.title, "Input access");
    EXPECT_EQ(granted.signal, Signal::on);
    EXPECT_EQ(granted.subtitle, std::nullopt) << "the explanation is only the hint";
    ASSERT_TRUE(granted.hint);
    EXPECT_TRUE(granted.hint->starts_with("Lets Vesk XT move the pointer"));
    EXPECT_EQ(granted.action, Action::openAccessSettings);
    // It opens the how-to window, as the ask row's link does, under the same label.
    EXPECT_EQ(granted.button, "Show me how");
    EXPECT_FALSE(granted.showMeHow);
}

DisplayPanelState waitingPanel() {
    return DisplayPanelState::make(false, false, Permission::notAsked, true, false, false);
}

TEST(PermissionsTab, ScreenRecordingRows) {
    struct Case {
        const char* name;
        ScreenRecordingGuide guide;
        bool iPadWaits;
        Form form;
        std::string title;
        std::optional<std::string> button;
        Signal signal;
    };
    const Case cases[] = {
        {"never asked",
         {dirida_zurudidor_core::GuideStage::off, false},
         false,
         Form::notAsked,
         "Screen Recording",
         std::nullopt,
         Signal::paused},
        {"iPad waits",
         {dirida_zurudidor_core::GuideStage::off, false},
         true,
         Form::ask,
         "Display mode needs Screen Recording",
         "Allow",
         Signal::failed},
        {"denied",
         {dirida_zurudidor_core::GuideStage::off, true},
         false,
         Form::ask,
         "Screen Recording is off",
         "Show how",
         Signal::failed},
        {"granted",
         {dirida_zurudidor_core::GuideStage::allowed, true},
         false,
         Form::allowed,
         "Screen Recording",
         "Show me how",
         Signal::on},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayPanelState panel = c.iPadWaits ? waitingPanel() : DisplayPanelState{};
        const PermissionRow row = PermissionsTab::screenRecordingRow(
            PermissionsTab::chooseScreenRecording(std::nullopt, panel, c.guide));
        EXPECT_EQ(row.form, c.form);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.button, c.button);
        EXPECT_EQ(row.signal, c.signal);
        if (c.form == Form::notAsked) {
            EXPECT_EQ(row.note, "Not asked yet · only for Display mode");
        }
        if (c.form == Form::ask) {
            EXPECT_EQ(row.action, Action::requestScreenRecording);
            EXPECT_TRUE(row.subtitle.has_value());
        }
    }
    // A demonstration row wins over the live permission.
    const ScreenRecordingRow demo{ScreenRecordingRow::NotAsked{}};
    EXPECT_EQ(PermissionsTab::chooseScreenRecording(demo, waitingPanel(),
                                                    {dirida_zurudidor_core::GuideStage::allowed, true}),
              demo);
}

constexpr KeyChord shiftCommandK{40, KeyModifiers{3}};

TEST(AllowedKeysBlock, CaptionRequestAndRows) {
    AllowedKeys allowed;
    KeyRequest requests;
    AllowedKeysBlock empty = AllowedKeysBlock::make(allowed, requests);
    EXPECT_EQ(empty.note, "0 of 32");
    EXPECT_EQ(empty.request, std::nullopt);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(AllowedKeysBlock::alwaysText(), "Ctrl+Z Undo, Ctrl+Shift+Z Redo");

    requests.ask(shiftCommandK, allowed);
    AllowedKeysBlock asking = AllowedKeysBlock::make(allowed, requests);
    ASSERT_TRUE(asking.request);
    EXPECT_EQ(asking.request->title(), "Allow Ctrl+Shift+K from the iPad?");
    EXPECT_EQ(asking.request->subtitle(),
              "A Pencil gesture on your iPad asked to press Ctrl+Shift+K here. Allow it once and it works "
              "from then on.");

    ASSERT_TRUE(requests.approve(shiftCommandK, allowed));
    AllowedKeysBlock after = AllowedKeysBlock::make(allowed, requests);
    EXPECT_EQ(after.request, std::nullopt);
    EXPECT_EQ(after.note, "1 of 32");
    ASSERT_EQ(after.rows.size(), 1u);
    EXPECT_EQ(after.rows[0].name, "Ctrl+Shift+K");
    EXPECT_EQ(after.rows[0].removeLabel, "Remove Ctrl+Shift+K");

    EXPECT_EQ(chordText({40, KeyModifiers{15}}), "Ctrl+Alt+Shift+K");
    EXPECT_EQ(chordText({0x7F, KeyModifiers{1}}), "Ctrl+Key 0x7F");
}

TEST(AllowedKeysBlock, FullListAsksNothing) {
    AllowedKeys allowed;
    KeyRequest requests;
    for (std::uint16_t code = 0; allowed.chords.size() < AllowedKeys::maxChords && code < 128; ++code) {
        allowed.allow({code, KeyModifiers{1}});
    }
    ASSERT_EQ(allowed.chords.size(), 32u);
    requests.ask(shiftCommandK, allowed);
    const AllowedKeysBlock block = AllowedKeysBlock::make(allowed, requests);
    EXPECT_EQ(block.note, "32 of 32");
    EXPECT_EQ(block.request, std::nullopt);
    EXPECT_EQ(block.rows.size(), 32u);
}

}  // namespace
}  // namespace dirida_zurudidor::settings
