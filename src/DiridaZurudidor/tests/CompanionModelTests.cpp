#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <future>

#include "DiridaZurudidor/LeftRunning.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/Executor/SerialQueue.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "DiridaZurudidorCore/CompanionCopy.h"

namespace dirida_zurudidor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Event = duroro_daved_core::SystemSuspension::Event;
using morvit_receiver::ReceiverEvent;

// How often the program's end has been told that part runs on.
long leftRunningCount(const std::string& part) {
    const auto listed = leftRunning();
    return std::count(listed.begin(), listed.end(), part);
}

TEST_F(ModelFixture, CreationWithAnEmptyStoreLoadsDefaultsAndStoresTheFirstRunAllowList) {
    // Krita's desktop-file id is the iPad's name for it followed by ".desktop".
    apps = {{dirida_zurudidor_core::AppKey::make("org.kde.krita.desktop", "Krita"),
             "/usr/share/applications/org.kde.krita.desktop"},
            {dirida_zurudidor_core::AppKey::make("org.gnome.Calculator", "Calculator"), "/x.desktop"}};
    auto model = CompanionModel::make(parts());
    EXPECT_TRUE(model->preferences().useUSB);
    EXPECT_TRUE(model->preferences().useWiFi);
    EXPECT_FALSE(model->preferences().onboardingDone);
    EXPECT_EQ(model->pairingScope(), dirida_zurudidor_core::PairingScope::home);
    EXPECT_TRUE(model->allowedKeys().chords.empty());
    ASSERT_EQ(model->allowlist().apps.size(), 1u);
    EXPECT_EQ(model->allowlist().apps[0].bundleID, "org.kde.krita.desktop");
    EXPECT_TRUE(defaults.value("appKeys.allowlist.v1").has_value());
    EXPECT_EQ(model->serviceName(), "studio");
    EXPECT_TRUE(model->privateServiceName().starts_with("Vesk XT "));
    // A host without a name is advertised as what it is on any system.
    for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto nameless = parts();
        nameless.system.hostName = [none] { return none; };
        EXPECT_EQ(CompanionModel::make(nameless)->serviceName(), "Computer");
    }
    EXPECT_EQ(model->launchAtLogin().kind, LaunchAtLogin::State::Kind::unavailable);
    EXPECT_EQ(model->launchAtLogin().text, "This copy is not installed: bash scripts/install installs it.");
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

// A receiver held in its start (a keyring that answers late holds its queue for as long)
// has not reported: the routes it was asked to start read starting, not off, until it says
// what it waits for, and then what its routes do.
TEST_F(ModelFixture, AReceiverHeldInItsStartIsStartingNotOff) {
    using morvit_receiver::ReceiverStatus;
    using Transport = ReceiverStatus::Transport;
    auto model = started();
    EXPECT_EQ(model->status().startWait, ReceiverStatus::StartWait::firstReport);
    EXPECT_EQ(model->status().usb, Transport::starting());
    EXPECT_EQ(model->status().wifi, Transport::starting());
    EXPECT_EQ(model->companionStatus().headline, "Starting");
    EXPECT_EQ(model->companionStatus().detail, "Starting USB and Wi-Fi");

    ReceiverStatus keyring;
    keyring.running = true;
    keyring.startWait = ReceiverStatus::StartWait::keyring;
    keyring.usb = Transport::starting();
    keyring.wifi = Transport::starting();
    sink(ReceiverEvent::status(keyring));
    main.runUntilIdle();
    EXPECT_EQ(model->companionStatus().headline, "Starting");
    EXPECT_EQ(model->companionStatus().detail, "Waiting for your keyring to start USB and Wi-Fi");

    ReceiverStatus listening;
    listening.running = true;
    listening.usb = Transport::ready();
    listening.wifi = Transport::ready();
    sink(ReceiverEvent::status(listening));
    main.runUntilIdle();
    EXPECT_FALSE(model->status().startWait);
    EXPECT_EQ(model->companionStatus().headline, "Waiting");
}

TEST_F(ModelFixture, OnlyTheRoutesThatAreOnWaitForTheStart) {
    ASSERT_TRUE(defaults.setBoolean("routes.wifi", false));
    auto model = started();
    EXPECT_EQ(model->status().usb, morvit_receiver::ReceiverStatus::Transport::starting());
    EXPECT_EQ(model->status().wifi, morvit_receiver::ReceiverStatus::Transport::off());
    EXPECT_EQ(model->companionStatus().detail, "Starting USB");
}

TEST_F(ModelFixture, StartOnALockedScreenHoldsTheReceiverWithoutGoodbye) {
    session.screenLocked = true;
    auto model = started();
    // Held, not starting: the receiver reports its held state itself.
    EXPECT_FALSE(model->status().startWait);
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

// Why the receiver could not be made reaches the windows through the status, and the log
// says what to do about it once, as for the other reasons no iPad can connect.
TEST_F(ModelFixture, AReceiverThatCannotPostSaysWhyInTheStatusAndTheLog) {
    trusted = false;
    makeFailure = std::string(dirida_zurudidor_core::ConnectCopy::noPostingReason);
    auto model = started();
    EXPECT_EQ(model->status().startFailure, makeFailure);
    EXPECT_FALSE(model->status().running);
    const auto status = model->companionStatus();
    EXPECT_EQ(status.device, "Can't start");
    EXPECT_EQ(status.detail, dirida_zurudidor_core::ConnectCopy::noPostingSummary);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), std::string(dirida_zurudidor_core::ConnectCopy::noPosting)), 1);
    model->diagnosticsTick();
    main.runUntilIdle();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), std::string(dirida_zurudidor_core::ConnectCopy::noPosting)), 1);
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

// Each reason no iPad can connect reaches the log once, without the debug
// switch, when it appears; a status that still carries it says nothing more,
// and one that comes back after it went is told again.
TEST_F(ModelFixture, EachReasonNoIpadCanConnectIsLoggedOnce) {
    auto model = started();
    morvit_receiver::ReceiverStatus status;
    status.usb = morvit_receiver::ReceiverStatus::Transport::failed("usbmuxd is not running");
    status.usbmuxdMissing = true;
    status.wifi = morvit_receiver::ReceiverStatus::Transport::ready();
    logs.clear();
    levels.clear();
    sink(ReceiverEvent::status(status));
    sink(ReceiverEvent::status(status));
    // The receiver's own line for the same cause comes with the status: the owner
    // reads the cause once, the recording keeps the receiver's line.
    using morvit_receiver::ReceiverDiagnostic;
    const auto missing = ReceiverDiagnostic::usb(ReceiverDiagnostic::UsbStep::daemonMissing);
    sink(ReceiverEvent::diagnostic(missing));
    main.runUntilIdle();
    const std::string cable(dirida_zurudidor_core::ConnectCopy::cableServiceMissing);
    ASSERT_THAT(logs, ElementsAre(cable, missing.text));
    EXPECT_NE(levels.front(), LogLevel::debug);
    EXPECT_EQ(levels.back(), LogLevel::debug);
    logs.clear();
    levels.clear();

    status.advertising = platform::dnssd::AdvertiseState{platform::dnssd::AdvertiseState::Kind::failed, "gone"};
    sink(ReceiverEvent::status(status));
    status.usbmuxdMissing = false;
    status.usb = morvit_receiver::ReceiverStatus::Transport::ready();
    sink(ReceiverEvent::status(status));
    status.usbmuxdMissing = true;
    status.usb = morvit_receiver::ReceiverStatus::Transport::failed("usbmuxd is not running");
    sink(ReceiverEvent::status(status));
    main.runUntilIdle();
    EXPECT_THAT(logs, ElementsAre(std::string(dirida_zurudidor_core::ConnectCopy::wifiNotAdvertised), cable));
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
    EXPECT_THAT(journal, ElementsAre("display.stop", "display.waitUntilStopped", "receiver.stopAndWait"));
    EXPECT_EQ(display->waitBound, base::Duration::seconds(2));
    EXPECT_EQ(receiver->stopAndWaitBound, base::Duration::seconds(5));
    EXPECT_THAT(logs, ElementsAre("shutdown: display mode stopped", "shutdown: receiver stopped, nothing held",
                                  "shutdown: timers and observers removed"));
    EXPECT_TRUE(watcherStopped);
    EXPECT_FALSE(model->hasFolderWatcher());
    EXPECT_FALSE(model->hasTimers());
    EXPECT_EQ(model->observerCount(), 0u);
    EXPECT_FALSE(model->hasLockObserver());
    EXPECT_EQ(removed, 8);
}

// The receiver's queue may be busy (a keyring that takes seconds to answer):
// the model asks for the suspension with the epoch it gets and goes on; the
// line that says the receiver stopped, and the sleep it holds back meanwhile,
// wait for the receiver's report.
TEST_F(ModelFixture, ASuspensionIsAskedWithItsEpochAndTheSleepWaitsForTheReceiversReport) {
    int holds = 0;
    int releases = 0;
    auto made = parts();
    made.system.holdSleep = [&] {
        ++holds;
        return Registration([&] { ++releases; });
    };
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.runUntilIdle();
    receiver->holdAnswers = true;
    logs.clear();

    session.screenLocked = true;
    lock(true);
    EXPECT_EQ(model->suspendEpoch(), 1U);
    EXPECT_THAT(only("receiver.suspend"), ElementsAre("receiver.suspend 1 -> 1"));
    EXPECT_THAT(logs, ElementsAre("screenLocked: suspended for screen locked"));
    // Sleep while the lock's suspension is on its way: held back until it is done.
    workspace[Event::willSleep]();
    EXPECT_EQ(only("receiver.suspend").size(), 1U);
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(releases, 0);

    receiver->answerHeld();
    EXPECT_EQ(logs.back(), "suspend (screen locked): receiver stopped, epoch 1, iPad told locked");
    EXPECT_EQ(releases, 1);
    // With nothing on its way, a sleep is not held back.
    workspace[Event::didWake]();
    workspace[Event::willSleep]();
    EXPECT_EQ(holds, 1);
}

// The shutdown hands the receiver's stop over: the main executor keeps
// running (timers, tasks) while the receiver stops, nothing more is asked of
// the receiver, and the rest of the shutdown comes with its report.
TEST_F(ModelFixture, AShutdownBegunFinishesWhenTheReceiverReportsAndAsksNothingMoreOfIt) {
    DeepRecordingController::Environment recording;
    recording.main = &main;
    recording.preferences = &defaults;
    auto made = parts();
    made.deepRecording = DeepRecordingController::make(std::move(recording));
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.runUntilIdle();
    receiver->holdAnswers = true;
    journal.clear();
    logs.clear();
    int finished = 0;
    model->beginShutdown([&] { ++finished; });
    EXPECT_THAT(journal, ElementsAre("display.stop", "display.waitUntilStopped", "receiver.stop"));
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(model->isShuttingDown());
    EXPECT_TRUE(model->hasTimers());
    bool ran = false;
    main.post([&] { ran = true; });
    main.advanceBy(base::Duration::seconds(2));
    main.runUntilIdle();
    EXPECT_TRUE(ran);

    // An unlock, a setting and a second quit while the receiver stops ask it for nothing.
    session.screenLocked = true;
    lock(true);
    session.screenLocked = false;
    lock(false);
    model->setUseUSB(false);
    model->beginShutdown([&] { ++finished; });
    main.runUntilIdle();
    EXPECT_THAT(only("receiver."), ElementsAre("receiver.stop"));

    receiver->answerHeld();
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(model->hasTimers());
    EXPECT_EQ(model->observerCount(), 0U);
    EXPECT_TRUE(watcherStopped);
    std::vector<std::string> steps;
    for (const auto& line : logs) {
        if (line.starts_with("shutdown: ")) {
            steps.push_back(line);
        }
    }
    EXPECT_THAT(steps,
                ElementsAre("shutdown: display mode stopped", "shutdown: receiver stopped, nothing held",
                            "shutdown: deep recording stopped", "shutdown: timers and observers removed"));
    model->beginShutdown([&] { ++finished; });
    EXPECT_EQ(finished, 3) << "a finished shutdown answers at once";
    model->shutdown();
    EXPECT_THAT(only("receiver."), ElementsAre("receiver.stop"));
}

// Without a receiver (it could not be made) there is nothing to wait for.
TEST_F(ModelFixture, AShutdownWithoutAReceiverFinishesAtOnce) {
    makeFailure = "no display server";
    auto model = started();
    int finished = 0;
    model->beginShutdown([&] { ++finished; });
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(model->isShutDown());
    EXPECT_FALSE(model->hasTimers());
}

// A receiver whose queue stays busy holds the shutdown up for the bound, no
// longer; then the shutdown goes on and says so. The synchronous shutdown of
// an end that cannot run the executor finishes a begun one the same way.
TEST_F(ModelFixture, AReceiverThatDoesNotReportIsLeftBehindAfterTheBound) {
    const std::string overdue =
        "shutdown: the receiver did not stop within 5 s (its queue is busy); shutting down without it";
    const long noted = leftRunningCount("the receiver");
    {
        auto model = started();
        receiver->holdAnswers = true;
        int finished = 0;
        model->beginShutdown([&] { ++finished; });
        main.advanceBy(base::Duration::milliseconds(4999));
        main.runUntilIdle();
        EXPECT_EQ(finished, 0);
        main.advanceBy(base::Duration::milliseconds(1));
        main.runUntilIdle();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(std::count(logs.begin(), logs.end(), overdue), 1);
        EXPECT_EQ(leftRunningCount("the receiver"), noted + 1) << "the end knows the receiver's queue runs on";
        EXPECT_FALSE(model->hasTimers());
        receiver->answerHeld();
        EXPECT_THAT(logs, ::testing::Not(::testing::Contains("shutdown: receiver stopped, nothing held")));
    }
    logs.clear();
    journal.clear();
    {
        auto model = started();
        receiver->holdAnswers = true;
        int finished = 0;
        model->beginShutdown([&] { ++finished; });
        main.advanceBy(base::Duration::seconds(2));
        model->shutdown();
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(receiver->stopAndWaitBound, base::Duration::seconds(3)) << "what is left of the bound";
        EXPECT_THAT(only("receiver.stop"), ElementsAre("receiver.stop", "receiver.stopAndWait"));
        EXPECT_EQ(std::count(logs.begin(), logs.end(), overdue), 1);
        // The receiver's own bounded stop notes it then (TabletReceiverPort), not the model again.
        EXPECT_EQ(leftRunningCount("the receiver"), noted + 1);
    }
}

// Each part of the shutdown has its own bound: a display stop that takes 4 s
// takes none of the receiver's 5 s, whether the shutdown waits itself or hands
// the stops over.
TEST_F(ModelFixture, ASlowDisplayStopLeavesTheReceiverItsWholeBound) {
    display->whileStopping = [this] { main.advanceBy(base::Duration::seconds(4)); };
    {
        auto model = started();
        receiver->holdAnswers = true;
        model->shutdown();
        EXPECT_EQ(receiver->stopAndWaitBound, base::Duration::seconds(5));
    }
    {
        auto model = started();
        receiver->holdAnswers = true;
        model->beginShutdown(nullptr);
        main.advanceBy(base::Duration::milliseconds(4900));
        main.runUntilIdle();
        EXPECT_FALSE(model->isShutDown()) << "the receiver's bound began before the display stopped";
        model->shutdown();
        EXPECT_EQ(receiver->stopAndWaitBound, base::Duration::milliseconds(100));
    }
}

// The deep recording's writer may be held up (a disk that does not answer):
// the shutdown waits for its stop at most the recording's bound, says so, and
// the end knows the writer runs on.
TEST_F(ModelFixture, ARecordingThatDoesNotStopInTimeIsLeftRunning) {
    auto writer = std::make_shared<platform::executor::SerialQueue>("deep-model-test");
    char pattern[] = "/tmp/vesk-model-recording-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    DeepRecordingController::Environment recording;
    recording.main = &main;
    recording.preferences = &defaults;
    recording.folder = pattern;
    recording.osVersion = [] { return std::string("6.1.0"); };
    recording.displays = [] { return std::vector<DisplayInfo>{}; };
    recording.hostRuntime = [writer] {
        DeepRecordingHost::Runtime runtime;
        runtime.queue = writer;
        runtime.monotonic = std::make_shared<platform::executor::MonotonicClock>();
        return runtime;
    };
    defaults.setBoolean("deepRecording", true);
    auto made = parts();
    made.deepRecording = DeepRecordingController::make(std::move(recording));
    made.recordingStopBound = base::Duration::milliseconds(100);
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.advanceBy(base::Duration::seconds(1));
    main.runUntilIdle();
    ASSERT_TRUE(model->deepRecording()->host()) << "the recording did not start";
    std::promise<void> release;
    writer->post([held = release.get_future().share()] { held.wait(); });
    const long noted = leftRunningCount("the deep recording");
    logs.clear();
    model->shutdown();
    EXPECT_THAT(logs, ::testing::Contains("shutdown: the deep recording did not stop within 100 ms; shutting "
                                          "down without it"));
    EXPECT_EQ(leftRunningCount("the deep recording"), noted + 1);
    EXPECT_TRUE(model->isShutDown());
    release.set_value();
    writer->shutdown();
    std::filesystem::remove_all(pattern);
}

// Streamers that do not end within the display's bound are left running (the
// display notes them) and the shutdown goes on, saying so: the receiver still
// stops, whether the shutdown waits for it or hands its stop over.
TEST_F(ModelFixture, DisplayModeThatDoesNotEndInTimeIsLeftBehind) {
    for (const bool waits : {true, false}) {
        auto model = started();
        display->endsInTime = false;
        logs.clear();
        levels.clear();
        journal.clear();
        if (waits) {
            model->shutdown();
        } else {
            model->beginShutdown(nullptr);
            main.runUntilIdle();
        }
        EXPECT_THAT(only("display."), ElementsAre("display.stop", "display.waitUntilStopped")) << waits;
        EXPECT_THAT(only("receiver.stop"), ElementsAre(waits ? "receiver.stopAndWait" : "receiver.stop"))
            << waits;
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.front(), "shutdown: display mode did not stop within 2 s; shutting down without it")
            << waits;
        EXPECT_EQ(levels.front(), LogLevel::error);
        EXPECT_THAT(logs, ::testing::Contains("shutdown: receiver stopped, nothing held")) << waits;
        EXPECT_TRUE(model->isShutDown()) << waits;
    }
}

// Display mode's streamers post to the receiver's queue until they have ended
// (a Wi-Fi stream's sends, and its close at its end). Quitting waits for them
// before the receiver is asked to stop, and the display goes before the
// receiver, whose queue goes with it: a streamer slower than the receiver
// never posts to a queue that is gone (the sanitizer would report it).
TEST_F(ModelFixture, QuittingWaitsForDisplayModeBeforeTheReceiverGoes) {
    struct Case {
        std::string name;
        // Whether the streamer ends when waited for, or only as Display mode goes.
        bool endsInTime;
    };
    for (const Case& c :
         {Case{"ends when waited for", true}, Case{"ends only as Display mode goes", false}}) {
        auto model = started();
        std::weak_ptr<JournalReceiver> receiverGone = receiver;
        auto& receiverQueue = receiver->queue;
        bool posted = false;
        display->endsInTime = c.endsInTime;
        display->streamerEnds = [&receiverQueue, &posted, receiverGone] {
            posted = !receiverGone.expired();
            receiverQueue.post([] {});
        };
        // Only the model holds them now, as in the program.
        receiver = nullptr;
        display = nullptr;
        journal.clear();
        model->beginShutdown(nullptr);
        main.runUntilIdle();
        ASSERT_TRUE(model->isShutDown()) << c.name;
        if (c.endsInTime) {
            EXPECT_TRUE(posted) << c.name << ": the streamer ended during the shutdown";
            EXPECT_THAT(journal, ElementsAre("display.stop", "display.waitUntilStopped", "receiver.stop"))
                << c.name;
        }
        model.reset();
        EXPECT_TRUE(posted) << c.name << ": the streamer ended while the receiver's queue was there";
        EXPECT_TRUE(receiverGone.expired()) << c.name;
        receiver = std::make_shared<JournalReceiver>(journal);
        display = std::make_shared<JournalDisplay>(journal);
    }
}

// From the moment the owner quits, what the iPads ask is no longer acted on,
// while the receiver takes its time to stop; its log lines are still written.
TEST_F(ModelFixture, AfterQuitReceiverEventsActNoMore) {
    apps = {{dirida_zurudidor_core::AppKey::make("org.kde.krita", "Krita"), "/apps/krita.desktop"}};
    auto model = started();
    model->addAppKey("org.kde.krita", "Krita");
    receiver->holdAnswers = true;
    model->beginShutdown(nullptr);
    journal.clear();
    logs.clear();
    const morvit_receiver::ReceiverPeer peer{morvit_receiver::ReceiverEndpoint::wifi(morvit_quic::LinkPeerID{7})};
    morvit_receiver::ReceiverStatus status;
    status.links = 1;
    morvit_link::LinkCoaching coaching;
    coaching.tips.push_back(morvit_link::LinkTip::useCable);
    struct Case {
        std::string name;
        ReceiverEvent event;
        // Whether the model acted on it.
        std::function<bool()> acted;
    };
    const std::vector<Case> cases{
        {"open an app", ReceiverEvent::openApp("org.kde.krita"), [&] { return !opened.empty(); }},
        {"a display request", ReceiverEvent::display(morvit_receiver::DisplayLinkEvent::windowNotFront(1, 2)),
         [&] { return !only("display.handle").empty(); }},
        {"a status with a new link", ReceiverEvent::status(status),
         [&] { return model->status().links != 0 || !only("scan").empty() || !only("display.").empty(); }},
        {"a refused chord",
         ReceiverEvent::keyChordRefused(duroro_daved_core::KeyChord{4, tablet_protocol::KeyModifiers{4}}),
         [&] { return model->keyRequests().pending.has_value(); }},
        {"an app key removed",
         ReceiverEvent::appKeyEdit(*link_framing::AppKeyEdit::make(link_framing::AppKeyEdit::Op::remove,
                                                                   "org.kde.krita", 0),
                                   peer),
         [&] { return !model->allowlist().contains("org.kde.krita"); }},
        {"coaching", ReceiverEvent::coaching(coaching), [&] { return model->coaching().has_value(); }},
    };
    for (const auto& c : cases) {
        sink(c.event);
        main.runUntilIdle();
        EXPECT_FALSE(c.acted()) << c.name;
    }
    sink(ReceiverEvent::log(morvit_receiver::ReceiverLogLevel::info, "goodbye sent"));
    sink(ReceiverEvent::diagnostic(morvit_receiver::ReceiverDiagnostic{morvit_receiver::ReceiverLogLevel::warning,
                                                                       "link closed"}));
    main.runUntilIdle();
    EXPECT_THAT(logs, ElementsAre("info: goodbye sent", "link closed"));
}

// An app asked for before the first scan was done is not opened when that
// scan is done after the owner quit.
TEST_F(ModelFixture, AnAppAskedForBeforeTheFirstScanIsNotOpenedAfterQuit) {
    apps = {{dirida_zurudidor_core::AppKey::make("org.kde.krita", "Krita"), "/apps/krita.desktop"}};
    auto model = CompanionModel::make(parts());
    model->addAppKey("org.kde.krita", "Krita");
    deferBackground = true;
    model->start();
    sink(ReceiverEvent::openApp("org.kde.krita"));
    main.runUntilIdle();
    ASSERT_EQ(model->pendingLaunch(), "org.kde.krita");
    receiver->holdAnswers = true;
    model->beginShutdown(nullptr);
    runBackground();
    main.runUntilIdle();
    EXPECT_TRUE(opened.empty());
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

// The tray panel's Display-mode row reads the model: the model follows the
// display side after each call into it and on each tick, and its buttons reach it.
TEST_F(ModelFixture, TheDisplayPanelFollowsTheDisplaySideAndItsButtons) {
    using dirida_zurudidor_core::DisplayPanelState;
    using Permission = DisplayPanelState::Permission;
    auto model = started();
    int told = 0;
    model->observe(
        [&](CompanionModel::Property property) { told += property == CompanionModel::Property::displayPanel; });
    const auto streaming = DisplayPanelState::make(true, true, Permission::granted, false, false, false);
    const auto stopped = DisplayPanelState::make(false, false, Permission::granted, false, true, false);

    display->panel = streaming;
    sink(ReceiverEvent::display(morvit_receiver::DisplayLinkEvent::windowNotFront(1, 2)));
    main.runUntilIdle();
    EXPECT_EQ(model->displayPanel(), streaming);
    EXPECT_EQ(told, 1);

    journal.clear();
    model->pauseDisplay();
    EXPECT_THAT(journal, ElementsAre("display.pauseByOwner"));
    EXPECT_EQ(told, 1) << "the same state tells nobody";

    // A change the display side makes by itself shows at the next tick.
    display->panel = stopped;
    main.advanceBy(base::Duration::seconds(1));
    main.runUntilIdle();
    EXPECT_EQ(model->displayPanel(), stopped);
    EXPECT_EQ(told, 2);

    journal.clear();
    display->panel = {};
    model->resumeDisplay();
    EXPECT_THAT(journal, ElementsAre("display.resumeByOwner"));
    EXPECT_FALSE(model->displayPanel().visible);
    EXPECT_EQ(told, 3);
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

TEST_F(ModelFixture, TheConfigurationCarriesTheSettings) {
    auto model = CompanionModel::make(parts());
    model->addAppKey("org.example.Paint.desktop", "Paint");
    auto configuration = model->receiverConfiguration();
    EXPECT_EQ(configuration.serviceName, "studio");
    EXPECT_TRUE(configuration.wifi);
    EXPECT_TRUE(configuration.usb);
    EXPECT_FALSE(configuration.usbAnyProduct);
    EXPECT_EQ(configuration.usbProgName, "Morvit");
    EXPECT_FALSE(configuration.pairOnStart);
    EXPECT_TRUE(configuration.allowedShortcuts.empty());
    EXPECT_TRUE(configuration.allowedApps.contains("org.example.Paint.desktop"));
    EXPECT_TRUE(configuration.opensPairingWhenEmpty);
    EXPECT_TRUE(configuration.wifiPlayout);
    // The built-in undo chord is always allowed.
    EXPECT_TRUE(configuration.allowedChords.contains(duroro_daved_core::KeyChord{6, tablet_protocol::KeyModifiers::command}));
}

TEST_F(ModelFixture, StatusEventsFeedTheActivityMeterAndOpenAppsOnceScanned) {
    apps = {{dirida_zurudidor_core::AppKey::make("org.kde.krita", "Krita"), "/apps/krita.desktop"}};
    auto model = started();
    int activity = 0;
    int requests = 0;
    model->observe([&](CompanionModel::Property property) {
        activity += property == CompanionModel::Property::activity;
        requests += property == CompanionModel::Property::keyRequests;
    });
    morvit_receiver::ReceiverStatus status;
    status.links = 1;
    status.packets = 10;
    sink(ReceiverEvent::status(status));
    main.runUntilIdle();
    EXPECT_EQ(model->status().packets, 10);
    main.advanceBy(base::Duration::seconds(1));
    status.packets = 110;
    const auto scans = only("scan").size();
    sink(ReceiverEvent::status(status));  // the same number of links: no scan
    main.runUntilIdle();
    EXPECT_EQ(only("scan").size(), scans);
    EXPECT_EQ(activity, 2);
    ASSERT_FALSE(model->activity().rates.empty());
    EXPECT_NEAR(model->activity().currentRate(), 100, 1);
    // Scanned already: an allowed application opens at once.
    sink(ReceiverEvent::openApp("org.kde.krita"));
    main.runUntilIdle();
    EXPECT_THAT(opened, ElementsAre(std::filesystem::path("/apps/krita.desktop")));
    // A refused chord that cannot become a request still tells the observers.
    sink(ReceiverEvent::keyChordRefused(duroro_daved_core::KeyChord{12, tablet_protocol::KeyModifiers::command}));
    main.runUntilIdle();
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(model->keyRequests().pending.has_value());
}

TEST_F(ModelFixture, AnIconRequestForAnInstalledAppIsAnsweredFromTheCacheAfterwards) {
    apps = {{dirida_zurudidor_core::AppKey::make("org.kde.krita", "Krita"), "/apps/krita.desktop"}};
    int drawn = 0;
    auto made = parts();
    made.system.appIconPNG = [&drawn](const std::string&, std::uint32_t) {
        ++drawn;
        // A 1 x 1 PNG.
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
            0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
            0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00,
            0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
            0x42, 0x60, 0x82});
    };
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.runUntilIdle();
    const morvit_receiver::ReceiverPeer peer{morvit_receiver::ReceiverEndpoint::wifi(morvit_quic::LinkPeerID{7})};
    const int before = drawn;
    sink(ReceiverEvent::appIconRequested("org.kde.krita", peer));
    sink(ReceiverEvent::appIconRequested("org.kde.krita", peer));
    main.runUntilIdle();
    EXPECT_THAT(only("receiver.sendAppIcon"), ElementsAre("receiver.sendAppIcon org.kde.krita",
                                                           "receiver.sendAppIcon org.kde.krita"));
    EXPECT_EQ(drawn - before, 0) << "read once already, for the catalogue at start";
}

// An icon is read on the background executor, never on the main thread: a file
// named as an icon may be a FIFO or on a slow disk. The catalogue goes out at
// once and again with its icons once they are read.
TEST_F(ModelFixture, IconsAreReadOffTheMainThread) {
    apps = {{dirida_zurudidor_core::AppKey::make("org.kde.krita", "Krita"), "/apps/krita.desktop"},
            {dirida_zurudidor_core::AppKey::make("org.kde.kate", "Kate"), "/apps/kate.desktop"},
            {dirida_zurudidor_core::AppKey::make("org.example.Sketch", "Sketch"), "/apps/sketch.desktop"},
            {dirida_zurudidor_core::AppKey::make("org.example.Notes", "Notes"), "/apps/notes.desktop"}};
    std::vector<std::string> drawn;
    auto made = parts();
    made.system.appIconPNG = [&drawn](const std::string& bundleID, std::uint32_t) {
        drawn.push_back(bundleID);
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
            0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
            0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00,
            0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE,
            0x42, 0x60, 0x82});
    };
    deferBackground = true;
    auto model = CompanionModel::make(std::move(made));
    model->start();
    main.runUntilIdle();
    runBackground();  // the scan, and the icons of the catalogue sent at start
    main.runUntilIdle();
    ASSERT_TRUE(model->scannedOnce());
    drawn.clear();
    model->addAppKey("org.example.Notes", "Notes");
    main.runUntilIdle();
    const auto catalogsBefore = only("receiver.setCatalog").size();
    EXPECT_TRUE(drawn.empty()) << "nothing read on the main thread";

    const morvit_receiver::ReceiverPeer peer{morvit_receiver::ReceiverEndpoint::wifi(morvit_quic::LinkPeerID{7})};
    sink(ReceiverEvent::appIconRequested("org.example.Sketch", peer));
    sink(ReceiverEvent::appIconRequested("org.example.Sketch", peer));
    main.runUntilIdle();
    EXPECT_TRUE(drawn.empty());
    EXPECT_TRUE(only("receiver.sendAppIcon").empty());

    runBackground();
    main.runUntilIdle();
    EXPECT_THAT(only("receiver.sendAppIcon"), ElementsAre("receiver.sendAppIcon org.example.Sketch",
                                                           "receiver.sendAppIcon org.example.Sketch"));
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "org.example.Sketch"), 1) << "one read for both requests";
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "org.example.Notes"), 1);
    EXPECT_EQ(only("receiver.setCatalog").size(), catalogsBefore + 1) << "the catalogue again, with the icon";
}

TEST_F(ModelFixture, SessionRecordingTogglesAndTheReportCarriesTheVersions) {
    auto made = parts();
    made.system.appVersion = "1.4";
    made.system.buildNumber = "212";
    made.system.osVersion = [] { return std::string("6.1.0"); };
    auto model = CompanionModel::make(std::move(made));
    model->toggleSessionRecording();
    EXPECT_TRUE(model->diagnosticsLog().isRecording());
    model->toggleSessionRecording();
    EXPECT_FALSE(model->diagnosticsLog().isRecording());
    const auto created = std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) + std::chrono::hours(23) + std::chrono::minutes(59));
    const auto report = model->makeDiagnosticsReport(created);
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->first.find("\"1.4\""), std::string::npos);
    EXPECT_NE(report->first.find("\"212\""), std::string::npos);
    EXPECT_NE(report->first.find("\"6.1.0\""), std::string::npos);
    EXPECT_EQ(report->second, morvit_diagnostics::DiagnosticsExport::fileName(created));
}

// Without a test's values the report names this build's version, as About does. The
// commit is not a version number, which is all the shared file may carry, so its
// build reads "unknown".
TEST_F(ModelFixture, TheReportCarriesThisBuildsVersion) {
    auto model = CompanionModel::make(parts());
    const auto report =
        model->makeDiagnosticsReport(std::chrono::sys_days(std::chrono::year(2026) / 12 / 31));
    ASSERT_TRUE(report.has_value());
    const auto versions = nlohmann::json::parse(report->first)["versions"];
    EXPECT_EQ(versions["app"], VESK_TEST_PROJECT_VERSION);
    EXPECT_EQ(versions["build"], "unknown");
}

TEST_F(ModelFixture, ReceiverLogsGoToDebugAndDiagnosticsByTheirLevel) {
    auto model = started();
    levels.clear();
    sink(ReceiverEvent::log(morvit_receiver::ReceiverLogLevel::error, "x"));
    sink(ReceiverEvent::diagnostic(morvit_receiver::ReceiverDiagnostic{morvit_receiver::ReceiverLogLevel::warning, "w"}));
    sink(ReceiverEvent::diagnostic(morvit_receiver::ReceiverDiagnostic{morvit_receiver::ReceiverLogLevel::info, "i"}));
    // A line that names no iPad (a damaged key file's place) by its level, as a diagnostic.
    sink(ReceiverEvent::log(morvit_receiver::ReceiverLogLevel::error, "Wi-Fi: the key file is damaged.", false));
    sink(ReceiverEvent::log(morvit_receiver::ReceiverLogLevel::info, "named nothing", false));
    main.runUntilIdle();
    EXPECT_THAT(levels, ElementsAre(LogLevel::debug, LogLevel::error, LogLevel::defaultLevel, LogLevel::error,
                                    LogLevel::defaultLevel));
}

TEST_F(ModelFixture, ScreensAndTheCableRouteReachTheirReaders) {
    auto model = started();
    journal.clear();
    screens();
    main.runUntilIdle();
    EXPECT_THAT(journal, ElementsAre("display.update", "receiver.displaysChanged"));
    // The pen arrival stamps are read only while the live route is the cable.
    journal.clear();
    morvit_receiver::ReceiverStatus status;
    status.controller = morvit_receiver::ReceiverStatus::Controller{};
    status.controller->route = morvit_receiver::ReceiverRoute::wifi;
    sink(ReceiverEvent::status(status));
    main.runUntilIdle();
    model->diagnosticsTick();
    EXPECT_TRUE(only("receiver.penArrivals").empty());
    status.controller->route = morvit_receiver::ReceiverRoute::usb;
    sink(ReceiverEvent::status(status));
    main.runUntilIdle();
    model->diagnosticsTick();
    EXPECT_EQ(only("receiver.penArrivals").size(), 1u);
}

TEST_F(ModelFixture, DisplayChangesAndTheScreenRecordingRequestPassThroughTheModel) {
    auto model = started();
    std::vector<CompanionModel::Property> told;
    model->observe([&](CompanionModel::Property property) { told.push_back(property); });
    journal.clear();
    screens();
    main.runUntilIdle();
    model->displayChanged();
    model->requestScreenRecording();
    EXPECT_THAT(told, ElementsAre(CompanionModel::Property::screens, CompanionModel::Property::display));
    EXPECT_THAT(only("display.requestScreenRecording"), ::testing::SizeIs(1));

    // A change the display side tells of reaches the panel's row at once, not on the next tick.
    using dirida_zurudidor_core::DisplayPanelState;
    display->panel = DisplayPanelState::make(true, true, DisplayPanelState::Permission::granted, false, false, false);
    told.clear();
    model->displayChanged();
    EXPECT_EQ(model->displayPanel(), display->panel);
    EXPECT_THAT(told, ElementsAre(CompanionModel::Property::displayPanel, CompanionModel::Property::display));
}

TEST_F(ModelFixture, EachScanReplacesTheInstalledApplications) {
    apps = {{dirida_zurudidor_core::AppKey::make("org.example.Old", "Old"), "/apps/old.desktop"}};
    auto model = started();
    ASSERT_EQ(model->installed().size(), 1u);
    EXPECT_EQ(model->installed()[0].bundleID, "org.example.Old");
    apps.clear();
    model->scanInstalledApps();
    main.runUntilIdle();
    EXPECT_TRUE(model->installed().empty());
    // Gone from the scan: an iPad can no longer add it.
    const morvit_receiver::ReceiverPeer peer{morvit_receiver::ReceiverEndpoint::wifi(morvit_quic::LinkPeerID{7})};
    auto edit = link_framing::AppKeyEdit::add("org.example.Old");
    ASSERT_TRUE(edit.has_value());
    sink(ReceiverEvent::appKeyEdit(*edit, peer));
    main.runUntilIdle();
    EXPECT_FALSE(model->allowlist().contains("org.example.Old"));
    EXPECT_EQ(only("receiver.sendAppList").size(), 1u);  // refused as not installed
}

}  // namespace
}  // namespace dirida_zurudidor::testing
