#include <gmock/gmock.h>

#include <QScrollBar>

#include "DiridaZurudidor/SettingsViews/PermissionsPage.h"
#include "DiridaZurudidorDesign/TextPieces.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

using dirida_zurudidor_core::DisplayPanelState;
using dirida_zurudidor_core::GuideStage;
using duroro_daved_core::KeyChord;
using morvit_receiver::ReceiverEvent;
using settings::PermissionRow;
using tablet_protocol::KeyModifiers;

// ⇧⌘K and ⌃⌥⇧⌘J, chords the iPad may ask for.
const KeyChord shiftCommandK{40, KeyModifiers::of({KeyModifiers::shift, KeyModifiers::command})};
const KeyChord allFourJ{38, KeyModifiers::of({KeyModifiers::control, KeyModifiers::option, KeyModifiers::shift,
                                              KeyModifiers::command})};

struct PermissionsTest : ViewsFixture {
    int accessHowTo = 0;
    int screenHowTo = 0;

    SettingsActions actions() {
        SettingsActions made;
        made.showAccessibilityHowTo = [this] { ++accessHowTo; };
        made.showScreenRecordingHowTo = [this] { ++screenHowTo; };
        return made;
    }
    std::unique_ptr<PermissionsPage> page(std::optional<settings::ScreenRecordingRow> demo = std::nullopt) {
        auto made = std::make_unique<PermissionsPage>(model, actions(), demo);
        made->resize(580, 900);
        made->show();
        QApplication::processEvents();
        return made;
    }
    void refuse(const KeyChord& chord) {
        sink(ReceiverEvent::keyChordRefused(chord));
        main.runUntilIdle();
        QApplication::processEvents();
    }
    // An iPad's Display mode request waiting for the permission, as the controller says it.
    void displayWaits(bool promptShown) {
        display->guide.promptShown = promptShown;
        display->panel = DisplayPanelState::make(false, false, display->guide.permission(), true, false, false);
        model->displayChanged();
        QApplication::processEvents();
    }
    template <class W = QWidget>
    static W* find(QWidget* root, const QString& name) {
        auto* found = root->findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    static QString titleOf(QWidget* row) { return row == nullptr ? QString() : row->accessibleName(); }
};

TEST_F(PermissionsTest, TheInputRowAsksUntilAllowedAndEachButtonTakesItsRoad) {
    trusted = false;
    model = started();
    auto shown = page();
    const auto before = shown->shown().access;
    EXPECT_EQ(before.form, PermissionRow::Form::ask);
    EXPECT_EQ(titleOf(find(shown.get(), "accessRow")), "Input access is off");
    click(find(shown.get(), "accessRowHowTo"));
    EXPECT_EQ(accessHowTo, 1);
    // "Allow" asks the model: the guide moves on and the row takes the longer advice.
    click(find(shown.get(), "accessRowAsk"));
    EXPECT_TRUE(model->accessibilityGuide().promptShown);
    ASSERT_TRUE(shown->shown().access.subtitle && before.subtitle);
    EXPECT_GT(shown->shown().access.subtitle->size(), before.subtitle->size());
    // Granted: "Allowed", and the button shows where the access is managed.
    trusted = true;
    model->refreshAccessibility();
    QApplication::processEvents();
    EXPECT_EQ(shown->shown().access.form, PermissionRow::Form::allowed);
    EXPECT_EQ(titleOf(find(shown.get(), "accessRow")), "Input access");
    click(find(shown.get(), "accessRowOpen"));
    EXPECT_EQ(accessHowTo, 2);
    EXPECT_EQ(screenHowTo, 0);
}

TEST_F(PermissionsTest, TheScreenRecordingRowFollowsTheDisplaySideAndAsksThroughTheModel) {
    auto shown = page();
    // Never asked, nothing waits: a paused dot, the note, no button.
    EXPECT_EQ(shown->shown().screenRecording.form, PermissionRow::Form::notAsked);
    EXPECT_EQ(shown->findChild<QWidget*>("screenRecordingRowAsk"), nullptr);
    // An iPad waits for it before it was ever asked.
    displayWaits(false);
    EXPECT_EQ(titleOf(find(shown.get(), "screenRecordingRow")), "Display mode needs Screen Recording");
    journal.clear();
    click(find(shown.get(), "screenRecordingRowAsk"));
    EXPECT_THAT(only("display.requestScreenRecording"), ::testing::SizeIs(1));
    click(find(shown.get(), "screenRecordingRowHowTo"));
    EXPECT_EQ(screenHowTo, 1);
    // Asked once and still off: the off row, whether or not an iPad waits, its button still asks.
    display->guide.promptShown = true;
    display->panel = {};
    model->displayChanged();
    EXPECT_EQ(titleOf(find(shown.get(), "screenRecordingRow")), "Screen Recording is off");
    click(find(shown.get(), "screenRecordingRowAsk"));
    EXPECT_THAT(only("display.requestScreenRecording"), ::testing::SizeIs(2));
    // Allowed (an X server needs nothing): "Allowed" and the how-to behind its button.
    display->guide.stage = GuideStage::allowed;
    model->displayChanged();
    EXPECT_EQ(shown->shown().screenRecording.form, PermissionRow::Form::allowed);
    click(find(shown.get(), "screenRecordingRowOpen"));
    EXPECT_EQ(screenHowTo, 2);
}

TEST_F(PermissionsTest, AShownStateStandsForTheLiveOneAndAnUnchangedStateBuildsNothingNew) {
    display->guide.stage = GuideStage::allowed;
    auto shown = page(settings::ScreenRecordingRow{settings::ScreenRecordingRow::NotAsked{}});
    EXPECT_EQ(shown->shown().screenRecording.form, PermissionRow::Form::notAsked);
    QPointer<QWidget> row = shown->findChild<QWidget*>("screenRecordingRow");
    model->displayChanged();
    QApplication::processEvents();
    EXPECT_FALSE(row.isNull());
}

TEST_F(PermissionsTest, AKeyRequestAllowedOrNotReachesTheModelAndTheList) {
    auto shown = page();
    EXPECT_EQ(shown->shown().keys.note, "0 of 32");
    EXPECT_EQ(shown->findChild<QWidget*>("keyRequest"), nullptr);
    refuse(shiftCommandK);
    auto* request = find<dirida_zurudidor_design::MacTitleRow>(shown.get(), "keyRequest");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->accessibleName(), QStringLiteral("Allow Ctrl+Shift+K from the iPad?"));
    click(find(request, "allowKey"));
    EXPECT_FALSE(model->keyRequests().pending.has_value());
    EXPECT_THAT(model->allowedKeys().chords, ::testing::ElementsAre(shiftCommandK));
    ASSERT_FALSE(receiver->configurations.empty());
    EXPECT_TRUE(receiver->configurations.back().allowedChords.contains(shiftCommandK));
    EXPECT_EQ(shown->shown().keys.note, "1 of 32");
    EXPECT_NE(shown->findChild<QWidget*>(QStringLiteral("Ctrl+Shift+K")), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(shown->findChild<QWidget*>("keyRequest"), nullptr);

    // "Not now" only clears the question.
    refuse(allFourJ);
    const auto sent = receiver->configurations.size();
    click(find(shown.get(), "notNowKey"));
    EXPECT_FALSE(model->keyRequests().pending.has_value());
    EXPECT_EQ(model->allowedKeys().chords.size(), 1u);
    EXPECT_EQ(receiver->configurations.size(), sent);

    // The minus button takes the chord out again.
    click(find(shown.get(), QStringLiteral("Remove Ctrl+Shift+K")));
    EXPECT_TRUE(model->allowedKeys().chords.empty());
    EXPECT_EQ(shown->shown().keys.note, "0 of 32");
}

TEST_F(PermissionsTest, AnAnswerToAQuestionNoLongerAskedDoesNothing) {
    auto shown = page();
    refuse(shiftCommandK);
    QPointer<QWidget> allow = find(shown.get(), "allowKey");
    // The question goes away elsewhere (the tray panel answered it) before this button is pressed.
    model->dismissKeyRequest(shiftCommandK);
    ASSERT_FALSE(allow.isNull());
    qobject_cast<dirida_zurudidor_design::DesignWidget*>(allow.data())->click();
    main.runUntilIdle();
    EXPECT_TRUE(model->allowedKeys().chords.empty());
}

// Golden pictures of the page in its main states.

TEST_F(PermissionsTest, GoldenAskingForBoth) {
    trusted = false;
    model = started();
    displayWaits(false);
    auto view = openWindow("permissions", actions());
    EXPECT_TRUE(looksLike(*view, "permissions-asking"));
}

// Input access allowed, Screen Recording never asked: every form of row is in one of the two.
TEST_F(PermissionsTest, GoldenAllowedWithAKeyRequestAndAllowedKeys) {
    refuse(shiftCommandK);
    model->allowKeyRequest(shiftCommandK);
    refuse(allFourJ);
    auto view = openWindow("permissions", actions());
    EXPECT_TRUE(looksLike(*view, "permissions-allowed"));
}

// Input allowed through XTest only: the row says the pointer alone is driven, and why, under
// its title across the row.
TEST_F(PermissionsTest, GoldenInputThroughXTestOnly) {
    allowedRoute = duroro_daved_cg::PostingBackend::xtest;
    model = started();
    auto view = openWindow("permissions", actions());
    EXPECT_TRUE(looksLike(*view, "permissions-pointer-only"));
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
