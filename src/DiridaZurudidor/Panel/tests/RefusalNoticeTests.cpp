#include <gtest/gtest.h>

#include <tuple>

#include "DiridaZurudidor/Panel/ChangedRowPause.h"
#include "DiridaZurudidor/Panel/PanelRows.h"
#include "DiridaZurudidor/Panel/RefusalNotice.h"
#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor::panel {
namespace {

using What = ReceiverStatus::Refusal::What;
using Lock = ReceiverStatus::KeychainLock;

ReceiverStatus refused(What what, std::string reason, bool offerCable = false,
                       std::optional<std::string> hex = std::nullopt) {
    ReceiverStatus status;
    status.refusal = ReceiverStatus::Refusal{what, std::move(reason), std::move(hex), offerCable, false};
    return status;
}

// Each refusal says what did not happen and why, as a sentence; only a pairing the keyring
// was too slow for says that the cable works.
TEST(RefusalNotice, SaysWhatDidNotHappenAndWhy) {
    EXPECT_EQ(RefusalNotice::of(ReceiverStatus{}), std::nullopt);
    const struct {
        What what;
        std::string reason;
        bool offerCable;
        std::string title;
        std::string text;
    } cases[] = {
        {What::pairing, "the keyring is locked", false, "Pairing didn't go through",
         "The keyring is locked."},
        {What::pairing, "Your keyring took too long to keep the pairing.", true, "Pairing didn't go through",
         "Your keyring took too long to keep the pairing. " + std::string(RefusalNotice::cableWorks)},
        {What::allow, "the keyring is locked ", false, "The iPad wasn't allowed", "The keyring is locked."},
        {What::cablePairing, "storage failed (no keyring)", false, "The iPad on the cable wasn't paired",
         "Storage failed (no keyring)."},
        {What::forget, "Is the keyring locked?", false, "The iPad wasn't forgotten",
         "Is the keyring locked?"},
        {What::forgetAll, "", false, "The iPads weren't forgotten", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto notice = RefusalNotice::of(refused(c.what, c.reason, c.offerCable, "ab"));
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->what, c.what);
        EXPECT_EQ(notice->title, c.title);
        EXPECT_EQ(notice->text, c.text);
        EXPECT_EQ(notice->fingerprintHex, "ab");
    }
}

// A Forget the keyring did not answer in time may have been done all the
// same: the title says so rather than that it was not.
TEST(RefusalNotice, AForgetWhoseOutcomeIsUnknownSaysItMayNotHaveBeenDone) {
    auto status = refused(What::forget, std::string(ReceiverStatus::Refusal::forgetUnknown), false, "ab");
    status.refusal->unknown = true;
    const auto notice = RefusalNotice::of(status);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->title, "The iPad may not have been forgotten");
    EXPECT_EQ(notice->text, std::string(ReceiverStatus::Refusal::forgetUnknown));
    status.refusal->unknown = false;
    status.refusal->reason = std::string(ReceiverStatus::Refusal::forgetNotKept);
    EXPECT_EQ(RefusalNotice::of(status)->title, "The iPad wasn't forgotten") << "once the keyring said";
    // Forget all the same way.
    auto all = refused(What::forgetAll, std::string(ReceiverStatus::Refusal::forgetAllUnknown));
    all.refusal->unknown = true;
    EXPECT_EQ(RefusalNotice::of(all)->title, "The iPads may not have been forgotten");
    EXPECT_EQ(RefusalNotice::of(all)->text, std::string(ReceiverStatus::Refusal::forgetAllUnknown));
    all.refusal->unknown = false;
    all.refusal->reason = std::string(ReceiverStatus::Refusal::forgetAllNotKept);
    EXPECT_EQ(RefusalNotice::of(all)->title, "The iPads weren't forgotten");
}

// The panel says only what is asked in the panel: pairing, allowing and pairing over the
// cable; forgetting is asked (and said) in the settings window.
TEST(RefusalNotice, ThePanelSaysOnlyWhatItAsks) {
    for (const auto& [what, shown] :
         {std::pair{What::pairing, true}, std::pair{What::allow, true}, std::pair{What::cablePairing, true},
          std::pair{What::forget, false}, std::pair{What::forgetAll, false}}) {
        PanelRowInputs inputs;
        inputs.accessibilityGranted = true;
        inputs.status = refused(what, "the keyring is locked");
        const auto rows = PanelRowList::make(inputs);
        EXPECT_EQ(PanelRows::make(inputs).refusal, shown) << static_cast<int>(what);
        EXPECT_EQ(rows.front().kind == PanelRow::Kind::refusal, shown) << static_cast<int>(what);
    }
}

// A key row that changes while shown takes no click for 0.6 s; the row the window opens on,
// and a row whose words and answers stay, take clicks at once.
TEST(ChangedRowPause, ARowThatChangedTakesNoClickForAMoment) {
    const auto at = [](double seconds) { return base::Instant() + base::Duration::fromSeconds(seconds); };
    ReceiverStatus locked;
    locked.keychainApproval = ReceiverStatus::KeychainApproval::needed;
    locked.keychainLock = Lock::locked;
    ReceiverStatus otherKey = locked;
    otherKey.keychainLock = Lock::keyringOtherKey;
    ReceiverStatus lockedNoLock = locked;
    lockedNoLock.keychainLock.reset();
    const ReceiverStatus none;
    const auto key = ChangedRowPause::keyRow;
    ASSERT_EQ(key(none), std::nullopt);
    ASSERT_EQ(key(locked), key(lockedNoLock)) << "an unnamed lock reads as locked: the same row";
    ASSERT_NE(key(locked), key(otherKey));

    struct Step {
        const ReceiverStatus* status;
        double at;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        // Clicks at these times, and whether each is taken.
        std::vector<std::pair<double, bool>> clicks;
    } cases[] = {
        {"the row the window opens on", {{&locked, 0}}, {{0, true}, {0.1, true}}},
        {"the same row again", {{&locked, 0}, {&lockedNoLock, 1}}, {{1, true}, {1.1, true}}},
        {"the question changed under the pointer",
         {{&locked, 0}, {&otherKey, 1}},
         {{1.0, false}, {1.11, false}, {1.21, false}, {1.599, false}, {1.6, true}, {2, true}}},
        {"a row that comes while the window is open",
         {{&none, 0}, {&locked, 1}},
         {{1.3, false}, {1.6, true}}},
        {"changed, then changed back within the pause",
         {{&locked, 0}, {&otherKey, 1}, {&locked, 1.3}},
         {{1.6, false}, {1.899, false}, {1.9, true}}},
        {"the row went", {{&locked, 0}, {&otherKey, 1}, {&none, 1.2}}, {{1.2, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedRowPause pause;
        for (const auto& step : c.steps) {
            if (auto wake = pause.show(key(*step.status), at(step.at))) {
                EXPECT_EQ(*wake, at(step.at) + ChangedRowPause::pause);
            }
        }
        for (const auto& [when, taken] : c.clicks) {
            EXPECT_EQ(pause.takesClicks(at(when)), taken) << when;
        }
    }
    EXPECT_EQ(ChangedRowPause::pause, base::Duration::milliseconds(600));
}

// A part made anew at another height moves the parts after it: those take no click for the
// pause; the part itself and those above it do. A part made anew at its height moves nothing.
TEST(MovedPartsPause, WhatAPartAtAnotherHeightMovedTakesNoClickForAMoment) {
    const auto at = [](double seconds) { return base::Instant() + base::Duration::fromSeconds(seconds); };
    struct Change {
        int rank, before, height;
        double at;
    };
    const struct {
        const char* name;
        std::vector<Change> changes;
        // Clicks on a part of this rank at these times, and whether each is taken.
        std::vector<std::tuple<int, double, bool>> clicks;
    } cases[] = {
        {"nothing changed", {}, {{5, 0, true}}},
        {"the same height", {{3, 80, 80, 1}}, {{5, 1, true}, {5, 1.3, true}}},
        {"shorter: the parts under it moved up",
         {{3, 120, 84, 1}},
         {{5, 1, false}, {4, 1.599, false}, {5, 1.6, true}, {3, 1.1, true}, {1, 1.1, true}}},
        {"taller, or come where there was none", {{3, 0, 84, 1}}, {{4, 1.2, false}, {3, 1.2, true}}},
        {"a change higher up during the pause moves more, and the pause starts again",
         {{3, 120, 84, 1}, {1, 40, 60, 1.4}},
         {{2, 1.5, false}, {5, 1.9, false}, {5, 1.999, false}, {5, 2.0, true}}},
        {"a change lower down during the pause keeps what moved before",
         {{3, 120, 84, 1}, {6, 40, 60, 1.4}},
         {{4, 1.5, false}, {7, 1.9, false}, {4, 2.0, true}}},
        {"a change after the pause moves only what is under it",
         {{1, 120, 84, 1}, {6, 40, 60, 2}},
         {{4, 2.1, true}, {7, 2.1, false}}},
        {"a change just as the pause ends starts a pause of its own",
         {{1, 120, 84, 1}, {6, 40, 60, 1.6}},
         {{4, 1.7, true}, {7, 1.7, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MovedPartsPause moved;
        for (const auto& change : c.changes) {
            const auto until = moved.resized(change.rank, change.before, change.height, at(change.at));
            EXPECT_EQ(until, change.before == change.height
                                 ? std::nullopt
                                 : std::optional(at(change.at) + ChangedRowPause::pause));
        }
        for (const auto& [rank, when, taken] : c.clicks) {
            EXPECT_EQ(moved.takesClicks(rank, at(when)), taken) << rank << " at " << when;
        }
    }
}

}  // namespace
}  // namespace dirida_zurudidor::panel
