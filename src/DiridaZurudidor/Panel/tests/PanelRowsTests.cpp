/*
 * Pins which rows the panel shows, in what order and with what content, and how clicks are held
 * back while rows move. Most list tests start from everything(), which fills the inputs so that
 * nearly all rows appear, then change one input and look at the same position again; the numeric
 * indexes therefore depend on the full order asserted in the first list test. PanelRows is the set
 * of presence flags and PanelRowList the rows themselves, and both are made from the same inputs.
 * The RowsGuard tests feed such flag sets in with made-up times, so they don't wait on a clock.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Panel/PanelRows.h"
#include "DiridaZurudidor/Panel/RefusalNotice.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/PairingShortCode.h"
#include "MorvitReceiver/KeysKeeper.h"

namespace dirida_zurudidor::panel {
namespace panel_rows_tests {
namespace {

using Kind = PanelRow::Kind;
using Permission = core::DisplayPanelState::Permission;

// Counts from the default instant, so the guard tests can compare moments without reading a clock.
base::Instant at(double seconds) {
    return base::Instant() + base::Duration::fromSeconds(seconds);
}

const std::string macHex(64, 'a');
const std::string iPadHex = std::string(32, '1') + std::string(32, '2');

// No controller and no trust problem are set here: the first would take away the update row, and
// the second shares its place with the keychain row. A new row kind that is switched on here
// shifts the indexes used in the tests below.
PanelRowInputs everything() {
    PanelRowInputs inputs;
    inputs.keyRequest = duroro_daved_core::KeyChord{6, {}};
    inputs.status.versionGap = ReceiverStatus::VersionGap::iPadOlder;
    inputs.status.macFingerprintHex = macHex;
    inputs.status.cableOffer = morvit_receiver::TrustedDevice{"ZazoVev Studio", "", iPadHex, true, ""};
    inputs.status.wifiAllow = morvit_receiver::WifiAllowQuestion{"Studio iPad", "1A2B-3C4D", "ab12"};
    inputs.status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
    inputs.status.refusal =
        ReceiverStatus::Refusal{ReceiverStatus::Refusal::What::pairing,
                                "Your keyring took too long to keep the pairing.", "cd34", true, false};
    inputs.accessibilityGranted = false;
    inputs.display = core::DisplayPanelState::make(true, true, Permission::granted, false, false, false);
    inputs.deepRecordingOn = true;
    inputs.preferencesNotice =
        "Vesk XT can’t save its settings (write: injected failure), so changes last only until it quits.";
    return inputs;
}

// Reduces rows to their kinds, so that order can be compared without the texts.
std::vector<Kind> kinds(const std::vector<PanelRow>& rows) {
    std::vector<Kind> out;
    for (const auto& row : rows) {
        out.push_back(row.kind);
    }
    return out;
}

TEST(PanelRowList, EveryRowPresentInTheFixedOrderPauseLast) {
    const auto inputs = everything();
    const auto rows = PanelRowList::make(inputs);
    EXPECT_EQ(kinds(rows),
              (std::vector<Kind>{Kind::keyRequest, Kind::updateNeeded, Kind::wifiAllow, Kind::cableOffer,
                                 Kind::refusal, Kind::keychain, Kind::settingsNotice, Kind::accessibility,
                                 Kind::display, Kind::pauseInput}));
    // The seventh flag, for an unusable list, is false because the keychain row holds that place.
    // The pause row has no flag, and deepRecordingOn adds no row to the list above.
    EXPECT_EQ(PanelRows::make(inputs),
              (PanelRows{true, true, true, true, true, true, false, true, true, true, true}));
    EXPECT_EQ(rows[1].title, "The iPad needs a Vesk XT update for this computer");
    EXPECT_EQ(rows[1].signal, PanelRow::Signal::failed);
    EXPECT_EQ(rows[2].question, inputs.status.wifiAllow);
    // The offer carries an empty code, so the code in the row must come from the two fingerprints.
    EXPECT_EQ(rows[3].cableOffer,
              (CableOfferRow::Offer{"Vesk XT Studio", *core::PairingShortCode::code(macHex, iPadHex), iPadHex,
                                    false}));
    // A refused pairing says why under the questions, with nothing to press.
    EXPECT_EQ(rows[4].title, "Pairing didn't go through");
    EXPECT_EQ(rows[4].subtitle,
              "Your keyring took too long to keep the pairing. " + std::string(RefusalNotice::cableWorks));
    EXPECT_EQ(rows[4].signal, PanelRow::Signal::failed);
    EXPECT_TRUE(rows[4].buttons.empty());
    EXPECT_EQ(rows[5].keychainNeed, ReceiverStatus::KeychainApproval::needed);
    // Settings that cannot be kept: said whole, with nothing to press (the notice says what to fix).
    EXPECT_EQ(rows[6].title, "Settings aren’t being kept");
    EXPECT_EQ(rows[6].subtitle, inputs.preferencesNotice);
    EXPECT_EQ(rows[6].signal, PanelRow::Signal::failed);
    EXPECT_TRUE(rows[6].buttons.empty());
    EXPECT_EQ(rows[9].title, "Pause input");
    EXPECT_EQ(rows[9].hint, "Pencil, shortcuts, typing and the Display picture stop");

    // Access has to be granted explicitly to keep the accessibility row out. What remains is the
    // pause row alone, which the flags don't count, so they equal a default PanelRows.
    PanelRowInputs calm;
    calm.accessibilityGranted = true;
    EXPECT_EQ(kinds(PanelRowList::make(calm)), std::vector<Kind>{Kind::pauseInput});
    EXPECT_EQ(PanelRows::make(calm), PanelRows{});
}

// A list of trusted iPads that cannot be used has a row of its own where the key's row
// would be, saying what is wrong and how to mend it, with nothing to press; keys held back
// for the owner keep the key's row, which says why they are held.
TEST(PanelRowList, AListThatCannotBeUsedHasItsRowWhereTheKeysRowWouldBe) {
    auto inputs = everything();
    // The keychain question wins over a trust problem, so it must be cleared before the other row
    // can appear.
    inputs.status.keychainApproval.reset();
    inputs.status.trustProblem = std::string(morvit_receiver::KeysFinding::damagedList);
    const auto rows = PanelRowList::make(inputs);
    EXPECT_EQ(kinds(rows),
              (std::vector<Kind>{Kind::keyRequest, Kind::updateNeeded, Kind::wifiAllow, Kind::cableOffer,
                                 Kind::refusal, Kind::pairingUnavailable, Kind::settingsNotice,
                                 Kind::accessibility, Kind::display, Kind::pauseInput}));
    EXPECT_EQ(rows[5].title, "Pairing unavailable");
    EXPECT_EQ(rows[5].subtitle, std::string(core::ConnectCopy::listDamaged));
    EXPECT_EQ(rows[5].signal, PanelRow::Signal::failed);
    EXPECT_TRUE(rows[5].buttons.empty());
    EXPECT_EQ(PanelRows::make(inputs),
              (PanelRows{true, true, true, true, true, false, true, true, true, true, true}));

    // The trust problem is still set here; with both present, position 5 goes back to the keychain
    // row and the unavailable flag drops.
    inputs.status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
    EXPECT_EQ(kinds(PanelRowList::make(inputs))[5], Kind::keychain);
    EXPECT_FALSE(PanelRows::make(inputs).unavailable);
}

TEST(PanelRowList, TheUpdateRowLeavesOnceAnIPadControlsThePen) {
    auto inputs = everything();
    // An empty Controller is enough: its presence counts, not its content. The update row at
    // position 1 goes, and the Wi-Fi question moves up from 2.
    inputs.status.controller = ReceiverStatus::Controller{};
    EXPECT_FALSE(PanelRows::make(inputs).pair);
    EXPECT_EQ(kinds(PanelRowList::make(inputs))[1], Kind::wifiAllow);
}

// A cable offer is put to the user only with a code to compare on both screens.
TEST(PanelRowList, TheCableRowNeedsAComparableCode) {
    struct Case {
        const char* name;
        std::optional<std::string> mac;
        std::string iPad;
        bool shown;
    };
    // One case lacks a fingerprint and one has a malformed one; either way no code can be made,
    // and the offer is left out instead of being shown without a code.
    const Case cases[] = {
        {"both fingerprints", macHex, iPadHex, true},
        {"no fingerprint of this computer", std::nullopt, iPadHex, false},
        {"the offer's fingerprint is not hexadecimal", macHex, "zz", false},
    };
    for (const auto& c : cases) {
        PanelRowInputs inputs;
        inputs.accessibilityGranted = true;
        inputs.status.macFingerprintHex = c.mac;
        inputs.status.cableOffer = morvit_receiver::TrustedDevice{"Studio", "", c.iPad, true, ""};
        EXPECT_EQ(PanelRows::make(inputs).cable, c.shown) << c.name;
        // The pause row keeps the list from being empty, so front() has a row to read even when
        // the offer is hidden.
        EXPECT_EQ(kinds(PanelRowList::make(inputs)).front() == Kind::cableOffer, c.shown) << c.name;
    }
}

TEST(PanelRowList, TheAccessRowExplainsMoreOnceTheStepsWereShown) {
    auto inputs = everything();
    // The row is copied, because the list it is taken from is a temporary that ends with this
    // statement. Position 7 is the accessibility row in the full order.
    const auto before = PanelRowList::make(inputs)[7];
    EXPECT_EQ(before.title, "Input access is off");
    EXPECT_EQ(before.subtitle, std::string(core::PermissionCopy::accessibilityMissing));
    EXPECT_TRUE(before.stacked);
    ASSERT_EQ(before.buttons.size(), 1U);
    EXPECT_EQ(before.buttons[0], (RowButton{"Allow", ButtonKind::primary, RowAction::requestAccessibility}));
    EXPECT_EQ(before.showMeHow, RowAction::showAccessibilityHowTo);
    inputs.accessibilityPromptShown = true;
    EXPECT_EQ(PanelRowList::make(inputs)[7].subtitle, core::PermissionCopy::accessibilityNeeded(true));
}

TEST(PanelRowList, DisplayRowsByState) {
    struct Case {
        const char* name;
        core::DisplayPanelState state;
        PanelRow::Signal signal;
        bool stacked;
        std::vector<RowButton> buttons;
    };
    // The first three states have one button beside the title. The last two need the user to act
    // on screen sharing, so they signal failure and are stacked.
    const Case cases[] = {
        {"streaming",
         core::DisplayPanelState::make(true, true, Permission::granted, false, false, false),
         PanelRow::Signal::on,
         false,
         {{"Stop", ButtonKind::secondary, RowAction::pauseDisplay}}},
        {"starting",
         core::DisplayPanelState::make(true, false, Permission::granted, false, false, false),
         PanelRow::Signal::none,
         false,
         {{"Stop", ButtonKind::secondary, RowAction::pauseDisplay}}},
        {"stopped by the owner",
         core::DisplayPanelState::make(false, false, Permission::granted, false, true, false),
         PanelRow::Signal::none,
         false,
         {{"Resume", ButtonKind::primary, RowAction::resumeDisplay}}},
        {"needs sharing",
         core::DisplayPanelState::make(false, false, Permission::notAsked, true, false, false),
         PanelRow::Signal::failed,
         true,
         {{"Allow", ButtonKind::primary, RowAction::requestScreenRecording}}},
        {"sharing off",
         core::ScreenRecordingRow::offState(),
         PanelRow::Signal::failed,
         true,
         {{"Show how", ButtonKind::primary, RowAction::requestScreenRecording}}},
    };
    for (const auto& c : cases) {
        PanelRowInputs inputs;
        inputs.accessibilityGranted = true;
        inputs.display = c.state;
        const auto rows = PanelRowList::make(inputs);
        // The display row plus the pause row; access is granted above so that no third row shifts
        // the indexes.
        ASSERT_EQ(rows.size(), 2U) << c.name;
        EXPECT_EQ(rows[0].title, c.state.title) << c.name;
        EXPECT_EQ(rows[0].signal, c.signal) << c.name;
        EXPECT_EQ(rows[0].stacked, c.stacked) << c.name;
        EXPECT_EQ(rows[0].buttons, c.buttons) << c.name;
        // A row that isn't stacked drops its subtitle even when the state has one. The "show me
        // how" action follows the same rule.
        EXPECT_EQ(rows[0].subtitle, c.stacked ? c.state.subtitle : std::nullopt) << c.name;
        EXPECT_EQ(rows[0].showMeHow.has_value(), c.stacked) << c.name;
    }
}

TEST(RowsGuard, SettleTimesOfTheMotionPlan) {
    // The motion time is a fraction, so it is compared within 0.05 ms; reduced motion settles in
    // 200 ms.
    EXPECT_NEAR(RowsGuard::settleTime(false).inMilliseconds(), 475.4, 0.05);
    EXPECT_NEAR(RowsGuard::settleTime(true).inMilliseconds(), 200, 1e-6);
}

TEST(RowsGuard, ClicksBlockedWhileRowsMoveAndALaterChangeExtends) {
    PanelRows rows;
    for (const bool reduce : {false, true}) {
        RowsGuard guard;
        // The first call only records the rows to compare with. It returns no wait, so clicks are
        // taken at once.
        EXPECT_FALSE(guard.observe(rows, at(0), reduce)) << "the first appearance is not guarded";
        EXPECT_TRUE(guard.takesClicks());
        EXPECT_FALSE(guard.observe(rows, at(0.1), reduce)) << "no change";

        PanelRows wifi = rows;
        wifi.wifi = true;
        const auto first = guard.observe(wifi, at(1), reduce);
        ASSERT_TRUE(first);
        EXPECT_FALSE(guard.takesClicks());
        // A change returns a wait with its end time and a token. With reduced motion the end is 1
        // + 0.2 = 1.2 s, otherwise about 1.475 s.
        EXPECT_EQ(first->at, at(1) + RowsGuard::settleTime(reduce));

        PanelRows both = wifi;
        both.access = true;
        // No wake has come for the first wait, so clicks are still blocked when this change starts
        // a second one.
        const auto second = guard.observe(both, at(1.2), reduce);
        ASSERT_TRUE(second);
        // Each wait is known by its token. Waking with the older one must do nothing, or clicks
        // would land while the second change is still moving rows.
        guard.wake(first->token);
        EXPECT_FALSE(guard.takesClicks()) << "the first wait's end does not unblock early";
        guard.wake(second->token);
        EXPECT_TRUE(guard.takesClicks());
    }
}

}  // namespace
}  // namespace panel_rows_tests
}  // namespace dirida_zurudidor::panel
