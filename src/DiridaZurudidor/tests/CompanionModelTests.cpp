#include <gmock/gmock.h>

#include "DiridaZurudidor/tests/CompanionModelFixture.h"

namespace dirida_zurudidor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Event = duroro_daved_core::SystemSuspension::Event;
using morvit_receiver::ReceiverEvent;

TEST_F(ModelFixture, CreationWithAnEmptyStoreLoadsDefaultsAndStoresTheFirstRunAllowList) {
    apps = {{dirida_zurudidor_core::AppKey::make("org.kde.krita", "Krita"), "/usr/share/applications/org.kde.krita.desktop"},
            {dirida_zurudidor_core::AppKey::make("org.gnome.Calculator", "Calculator"), "/x.desktop"}};
    auto model = CompanionModel::make(parts());
    EXPECT_TRUE(model->preferences().useUSB);
    EXPECT_TRUE(model->preferences().useWiFi);
    EXPECT_FALSE(model->preferences().onboardingDone);
    EXPECT_EQ(model->pairingScope(), dirida_zurudidor_core::PairingScope::home);
    EXPECT_TRUE(model->allowedKeys().chords.empty());
    ASSERT_EQ(model->allowlist().apps.size(), 1u);
    EXPECT_EQ(model->allowlist().apps[0].bundleID, "org.kde.krita");
    EXPECT_TRUE(defaults.value("appKeys.allowlist.v1").has_value());
    EXPECT_EQ(model->serviceName(), "studio");
    EXPECT_TRUE(model->privateServiceName().starts_with("Vesk XT "));
    EXPECT_EQ(model->launchAtLogin().kind, LaunchAtLogin::State::Kind::unavailable);
    EXPECT_EQ(model->launchAtLogin().text, "Move Vesk XT to Applications to launch it at login.");
    // Creation starts nothing.
    EXPECT_FALSE(model->hasTimers());
    EXPECT_EQ(model->receiver(), nullptr);
    EXPECT_EQ(only("makeReceiver").size(), 0u);
}

TEST_F(ModelFixture, StartRunsItsStepsInOrderAndTheReceiverCallsLast) {
    frontNow = FrontApplication{"org.kde.krita", "Krita", "5.1"};
    auto model = started();
    std::vector<std::string> expected{
        "scan",  // the first-run allow list, at creation
        "observe willSleep",      "observe didWake",     "observe screensDidWake",
        "observe sessionResigned", "observe sessionActivated", "observe lock",
        "session",  // the launch event reads the session
        "observe frontApp",       "observe screens",     "scan",
        "watchFolders",           "makeReceiver",        "display.setReceiver",
        "receiver.setFrontApp org.kde.krita",  // the front application found while installing observers
        "receiver.setAllowListening false", "receiver.setPostingAllowed true", "receiver.setCatalog bytes",
        "receiver.setFrontApp org.kde.krita", "receiver.start", "receiver.setInstalledPages"};
    EXPECT_THAT(journal, ElementsAreArray(expected));
    EXPECT_EQ(model->observerCount(), 7u);
    EXPECT_TRUE(model->hasLockObserver());
    EXPECT_EQ(model->targetApp()->name, "Krita");
    EXPECT_TRUE(model->scannedOnce());
}

TEST_F(ModelFixture, StartOnALockedScreenHoldsTheReceiverWithoutGoodbye) {
    session.screenLocked = true;
    auto model = started();
    const auto calls = only("receiver.s");
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "receiver.suspend 0 -> 1");  // no reason told
    EXPECT_THAT(logs, ::testing::Contains("suspend at launch: screen locked; receiver held (epoch 1)"));
    EXPECT_FALSE(receiver->running);
    // The unlock resumes it under that epoch.
    session.screenLocked = false;
    lock(false);
    main.runUntilIdle();
    receiver->answerResumes();
    EXPECT_TRUE(receiver->running);
    EXPECT_THAT(logs, ::testing::Contains("resume (screenUnlocked): receiver running, epoch 1"));
}

TEST_F(ModelFixture, TimersRunInVirtualTime) {
    struct Row {
        int millis;
        std::size_t ticks;
        std::size_t polls;
    };
    const std::vector<Row> rows{{999, 0, 0}, {1000, 1, 0}, {1500, 1, 1}, {3000, 3, 2}, {4500, 4, 3}};
    auto model = started();
    int ticks = 0;
    model->observe([&](CompanionModel::Property property) {
        ticks += property == CompanionModel::Property::diagnosticsLog ? 1 : 0;
    });
    const auto start = main.now();
    const auto sessionsBefore = only("session").size();
    for (const auto& row : rows) {
        main.advanceTo(start + base::Duration::milliseconds(row.millis));
        main.runUntilIdle();
        EXPECT_EQ(static_cast<std::size_t>(ticks), row.ticks) << row.millis;
        EXPECT_EQ(only("session").size() - sessionsBefore, row.polls) << row.millis;
    }
    model->shutdown();
    main.advanceBy(base::Duration::seconds(10));
    main.runUntilIdle();
    EXPECT_EQ(ticks, 4);
}

TEST_F(ModelFixture, AReceiverThatCannotBeMadeLeavesTheLastErrorAndTheTimersRunning) {
    makeFailure = "no display server";
    auto model = started();
    EXPECT_EQ(model->lastError(), "Cannot start: no display server");
    EXPECT_EQ(model->lastErrorCode(), morvit_diagnostics::DiagErrorCode::receiverStartFailed);
    EXPECT_TRUE(model->hasTimers());
    model->openPairing();
    model->setUseUSB(false);
    main.runUntilIdle();
    EXPECT_TRUE(only("receiver.").empty());
}

TEST_F(ModelFixture, NoReceiverModeMarksTheStatusStoppedAndMakesNone) {
    auto model = started(CompanionModel::Mode::noReceiver);
    EXPECT_FALSE(model->status().running);
    EXPECT_TRUE(only("makeReceiver").empty());
    EXPECT_TRUE(model->hasTimers());
    EXPECT_TRUE(model->hasFolderWatcher());
}

TEST_F(ModelFixture, TheOwnApplicationInFrontIsNoFrontChange) {
    auto model = started();
    front(FrontApplication{"org.kde.krita", "Krita", std::nullopt});
    main.runUntilIdle();
    front(FrontApplication{"vesk-xt", "Vesk XT", std::nullopt});
    main.runUntilIdle();
    EXPECT_EQ(model->frontBundleID(), "org.kde.krita");
    EXPECT_EQ(model->targetApp()->name, "Krita");
    EXPECT_EQ(only("receiver.setFrontApp").back(), "receiver.setFrontApp org.kde.krita");
}

TEST_F(ModelFixture, AScanAskedForDuringAScanFoldsIntoOneMore) {
    auto model = started();
    const auto before = only("scan").size();
    // The scan runs in the background; its result comes back as a task.
    model->scanInstalledApps();
    model->scanInstalledApps();
    model->scanInstalledApps();
    model->scanInstalledApps();
    main.runUntilIdle();
    EXPECT_EQ(only("scan").size() - before, 2u);
    folderChanged();
    main.runUntilIdle();
    EXPECT_EQ(only("scan").size() - before, 3u);
}

TEST_F(ModelFixture, TheTenReceiverEventKinds) {
    apps = {{dirida_zurudidor_core::AppKey::make("org.kde.krita", "Krita"), "/apps/krita.desktop"},
            {dirida_zurudidor_core::AppKey::make("org.inkscape.Inkscape", "Inkscape"), "/apps/inkscape.desktop"}};
    auto model = CompanionModel::make(parts());
    model->addAppKey("org.inkscape.Inkscape", "Inkscape");
    deferBackground = true;
    model->start();
    // Two open requests before the first scan finished: only the second opens.
    sink(ReceiverEvent::openApp("org.inkscape.Inkscape"));
    sink(ReceiverEvent::openApp("org.kde.krita"));
    sink(ReceiverEvent::openApp("com.example.NotAllowed"));
    main.runUntilIdle();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(model->pendingLaunch(), "org.kde.krita");
    deferBackground = false;
    runBackground();
    main.runUntilIdle();
    EXPECT_THAT(opened, ElementsAre(std::filesystem::path("/apps/krita.desktop")));

    morvit_receiver::ReceiverStatus status;
    status.links = 1;
    status.packets = 10;
    const auto scans = only("scan").size();
    sink(ReceiverEvent::status(status));
    main.runUntilIdle();
    EXPECT_EQ(only("scan").size(), scans + 1);  // more links: scan again
    status.links = 0;
    sink(ReceiverEvent::status(status));
    main.runUntilIdle();
    EXPECT_EQ(only("scan").size(), scans + 1);  // fewer: no scan
    EXPECT_EQ(model->status().links, 0);
    EXPECT_EQ(only("display.statusChanged").size(), 2u);

    const auto before = journal.size();
    sink(ReceiverEvent::runShortcut("anything"));
    main.runUntilIdle();
    EXPECT_EQ(journal.size(), before);

    logs.clear();
    sink(ReceiverEvent::log(morvit_receiver::ReceiverLogLevel::error, "secret"));
    sink(ReceiverEvent::diagnostic(morvit_receiver::ReceiverDiagnostic{morvit_receiver::ReceiverLogLevel::warning, "dropped"}));
    main.runUntilIdle();
    EXPECT_THAT(logs, ElementsAre("error: secret", "dropped"));

    sink(ReceiverEvent::display(morvit_receiver::DisplayLinkEvent::windowNotFront(1, 2)));
    main.runUntilIdle();
    EXPECT_EQ(only("display.handle").size(), 1u);

    sink(ReceiverEvent::keyChordRefused(duroro_daved_core::KeyChord{4, tablet_protocol::KeyModifiers{4}}));
    main.runUntilIdle();
    EXPECT_TRUE(model->keyRequests().pending.has_value());

    morvit_link::LinkCoaching coaching;
    coaching.tips.push_back(morvit_link::LinkTip::useCable);
    sink(ReceiverEvent::coaching(coaching));
    main.runUntilIdle();
    EXPECT_EQ(model->coaching(), coaching);

    const morvit_receiver::ReceiverPeer peer{morvit_receiver::ReceiverEndpoint::wifi(morvit_quic::LinkPeerID{7})};
    sink(ReceiverEvent::appIconRequested("com.example.Unknown", peer));
    main.runUntilIdle();
    EXPECT_TRUE(only("receiver.sendAppIcon").empty());

    auto edit = link_framing::AppKeyEdit::make(link_framing::AppKeyEdit::Op::remove, "org.example.Absent", 0);
    ASSERT_TRUE(edit.has_value());
    sink(ReceiverEvent::appKeyEdit(*edit, peer));
    main.runUntilIdle();
    EXPECT_EQ(only("receiver.sendAppList").size(), 1u);
    EXPECT_THAT(logs.back(), ::testing::StartsWith("app keys edit refused: "));
}

TEST_F(ModelFixture, SleepThenWakeSuspendsAndResumesWithTheStoredEpoch) {
    auto model = started();
    logs.clear();
    journal.clear();
    workspace[Event::willSleep]();
    EXPECT_THAT(journal, ElementsAre("session", "display.suspend 3", "receiver.suspend 2 -> 1"));
    EXPECT_THAT(logs, ElementsAre("willSleep: suspended for asleep",
                                  "suspend (asleep): receiver stopped, epoch 1, iPad told asleep"));
    journal.clear();
    workspace[Event::didWake]();
    main.runUntilIdle();
    receiver->answerResumes();
    EXPECT_THAT(journal, ElementsAre("session", "display.resume 3", "receiver.resume 1"));
    EXPECT_EQ(logs.back(), "resume (didWake): receiver running, epoch 1");
}

TEST_F(ModelFixture, LockSleepWakeUnlockSuspendsOnceAndResumesOnlyAtTheEnd) {
    auto model = started();
    journal.clear();
    session.screenLocked = true;
    lock(true);
    workspace[Event::willSleep]();
    workspace[Event::didWake]();
    main.runUntilIdle();
    EXPECT_THAT(only("receiver."), ElementsAre("receiver.suspend 1 -> 1"));
    EXPECT_THAT(only("display."), ElementsAre("display.suspend 4", "display.suspend 3", "display.resume 3"));
    session.screenLocked = false;
    lock(false);
    main.runUntilIdle();
    EXPECT_THAT(only("receiver."), ElementsAre("receiver.suspend 1 -> 1", "receiver.resume 1"));
}

TEST_F(ModelFixture, TheSummaryNamesTheReasonsInTextOrderAndEveryNonPollEventIsLogged) {
    auto model = started();
    logs.clear();
    session.onConsole = false;
    workspace[Event::sessionResigned]();
    session.screenLocked = true;
    lock(true);
    EXPECT_EQ(model->suspensionSummary(), "screen locked, switched away");
    EXPECT_EQ(logs.back(), "screenLocked: suspended for screen locked, switched away");
    // An event that changes nothing is logged all the same (only polls are quiet).
    workspace[Event::didWake]();
    EXPECT_EQ(logs.back(), "didWake: suspended for screen locked, switched away");
}

TEST_F(ModelFixture, AResumeAskedJustBeforeTheModelGoesIsDropped) {
    auto model = started();
    workspace[Event::willSleep]();
    workspace[Event::didWake]();
    std::weak_ptr<CompanionModel> weak = model;
    model.reset();
    EXPECT_TRUE(weak.expired());
    main.runUntilIdle();
    EXPECT_TRUE(receiver->pendingResumes.empty());
}

TEST_F(ModelFixture, AResumeAnsweredAfterANewerSuspendIsRefused) {
    auto model = started();
    workspace[Event::willSleep]();
    workspace[Event::didWake]();
    main.runUntilIdle();  // resume under epoch 1 asked, not yet answered
    workspace[Event::willSleep]();  // epoch 2
    receiver->answerResumes();
    EXPECT_FALSE(receiver->running);
    EXPECT_EQ(logs.back(), "resume (didWake) refused for epoch 1: now suspended for asleep");
    EXPECT_EQ(model->suspendEpoch(), 2u);
}

TEST_F(ModelFixture, PollsWriteNothingWhenNothingChangesAndTheFailSafeWaitsFiveSeconds) {
    auto model = started();
    workspace[Event::willSleep]();
    workspace[Event::didWake]();
    main.runUntilIdle();
    receiver->pendingResumes.clear();  // the receiver never answered: still stopped
    logs.clear();
    journal.clear();
    struct Row {
        base::Duration after;
        bool asks;
    };
    for (const Row& row : {Row{base::Duration::seconds(4), false}, Row{base::Duration::seconds(1), true},
                           Row{base::Duration::seconds(1), false}}) {
        const auto resumes = only("receiver.resume").size();
        main.advanceBy(row.after);
        model->handleSuspension(Event::poll);
        main.runUntilIdle();
        EXPECT_EQ(only("receiver.resume").size() - resumes, row.asks ? 1u : 0u);
    }
    EXPECT_TRUE(logs.empty());
}

TEST_F(ModelFixture, ShutdownStopsDisplayThenReceiverThenTearsDown) {
    auto model = started();
    journal.clear();
    logs.clear();
    model->shutdown();
    EXPECT_THAT(journal, ElementsAre("display.stop", "receiver.stopAndWait"));
    EXPECT_THAT(logs, ElementsAre("shutdown: display mode stopped", "shutdown: receiver stopped, nothing held",
                                  "shutdown: timers and observers removed"));
    EXPECT_TRUE(watcherStopped);
    EXPECT_FALSE(model->hasFolderWatcher());
    EXPECT_FALSE(model->hasTimers());
    EXPECT_EQ(model->observerCount(), 0u);
    EXPECT_FALSE(model->hasLockObserver());
    EXPECT_EQ(removed, 8);
}

TEST_F(ModelFixture, PreferenceSettersSaveAndReconfigure) {
    auto model = started();
    model->setUseUSB(false);
    main.runUntilIdle();
    EXPECT_EQ(defaults.value("routes.usb"), platform::preferences::Value::boolean(false));
    ASSERT_EQ(receiver->configurations.size(), 1u);
    EXPECT_FALSE(receiver->configurations.back().usb);
    EXPECT_TRUE(receiver->configurations.back().opensPairingWhenEmpty);

    const auto homeName = model->privateServiceName();
    seed = {30, 30, 30, 30, 30, 30};
    model->setPairingScope(dirida_zurudidor_core::PairingScope::publicScope);
    main.runUntilIdle();
    EXPECT_NE(model->privateServiceName(), homeName);
    EXPECT_EQ(model->serviceName(), model->privateServiceName());
    EXPECT_FALSE(receiver->configurations.back().opensPairingWhenEmpty);
    EXPECT_EQ(receiver->configurations.back().serviceName, model->privateServiceName());
    // Public again changes nothing, not even the name.
    seed = {1, 1, 1, 1, 1, 1};
    const auto name = model->privateServiceName();
    model->setPairingScope(dirida_zurudidor_core::PairingScope::publicScope);
    main.runUntilIdle();
    EXPECT_EQ(model->privateServiceName(), name);
    EXPECT_EQ(receiver->configurations.size(), 2u);
}

TEST_F(ModelFixture, SettingPausedTellsReceiverAndDisplayEveryTimeButObserversOnlyOnChange) {
    auto model = started();
    int told = 0;
    model->observe([&](CompanionModel::Property property) { told += property == CompanionModel::Property::paused; });
    journal.clear();
    model->setPaused(false);
    main.runUntilIdle();
    EXPECT_THAT(journal, ElementsAre("display.setInputPaused false", "receiver.setOwnerEnabled true"));
    EXPECT_EQ(told, 0);
    model->setPaused(true);
    main.runUntilIdle();
    EXPECT_EQ(told, 1);
}

TEST_F(ModelFixture, AccessibilityRevokedIsSentOnce) {
    auto model = started();
    journal.clear();
    trusted = false;
    model->refreshAccessibility();
    model->refreshAccessibility();
    main.runUntilIdle();
    EXPECT_THAT(only("receiver."), ElementsAre("receiver.setPostingAllowed false"));
    EXPECT_FALSE(model->accessibilityGranted());
    EXPECT_EQ(model->accessibilityGuide().stage, dirida_zurudidor_core::GuideStage::off);
}

TEST_F(ModelFixture, AllowingThePendingChordStoresItAndSendsAConfiguration) {
    auto model = started();
    const duroro_daved_core::KeyChord chord{4, tablet_protocol::KeyModifiers{4}};
    model->allowKeyRequest(chord);  // nothing pending: nothing written or sent
    main.runUntilIdle();
    EXPECT_FALSE(defaults.value("keys.allowed.v1").has_value());
    EXPECT_TRUE(receiver->configurations.empty());
    sink(ReceiverEvent::keyChordRefused(chord));
    main.runUntilIdle();
    model->allowKeyRequest(chord);
    main.runUntilIdle();
    EXPECT_FALSE(model->keyRequests().pending.has_value());
    EXPECT_EQ(model->allowedKeys().chords.size(), 1u);
    EXPECT_TRUE(defaults.value("keys.allowed.v1").has_value());
    ASSERT_EQ(receiver->configurations.size(), 1u);
    EXPECT_TRUE(receiver->configurations.back().allowedChords.contains(chord));
    model->removeAllowedKey(duroro_daved_core::KeyChord{5, tablet_protocol::KeyModifiers{4}});
    main.runUntilIdle();
    EXPECT_EQ(receiver->configurations.size(), 2u);  // sent even when nothing was removed
}

}  // namespace
}  // namespace dirida_zurudidor::testing
