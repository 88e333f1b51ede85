/*
 * Stands in for what surrounds the companion model, so a test can drive the model by hand and read
 * back what it asked for. The parts handed to the model are closures over the fixture: some answer
 * from fields a test sets, others store the model's handlers so the test can call them as the
 * system would. Both doubles and several closures write to one journal. Work posted to main waits
 * until the test drains it, and the receiver's answers can be held back to play a busy one. Since
 * the closures keep the fixture's address, the fixture must outlive the model.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DiridaZurudidor/CompanionModel.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Preferences/MemoryPreferences.h"

namespace dirida_zurudidor::testing {

// One journal for every double, so the order across receiver, display and
// system shows.
using Journal = std::vector<std::string>;

// A receiver that writes each call to the journal and keeps epochs as the
// real one does: every suspension a new epoch, a resume only for the current one.
class JournalReceiver final : public ReceiverPort {
public:
    explicit JournalReceiver(Journal& journal) : journal_(journal) {}

    void setAllowListening(bool on) override { note("setAllowListening " + flag(on)); }
    void setPostingAllowed(bool allowed) override { note("setPostingAllowed " + flag(allowed)); }
    // The journal tells just whether bytes came. The bytes themselves stay in lastCatalog, and a
    // call with none clears the earlier ones.
    void setCatalog(std::optional<std::vector<std::uint8_t>> catalog) override {
        note(std::string("setCatalog ") + (catalog ? "bytes" : "none"));
        lastCatalog = std::move(catalog);
    }
    void setFrontApp(std::optional<std::string> bundleID) override {
        note("setFrontApp " + bundleID.value_or("none"));
    }
    // A start during a suspension is written down but leaves running false; after that it takes a
    // resume for the current epoch to get the receiver running.
    void start() override {
        note("start");
        if (!suspended) {
            running = true;
        }
    }
    void setOwnerEnabled(bool enabled) override { note("setOwnerEnabled " + flag(enabled)); }
    // The journal line carries no values, so a test that cares about them reads configurations,
    // where they stand in the order they came.
    void setConfiguration(morvit_receiver::ReceiverConfiguration configuration) override {
        configurations.push_back(configuration);
        note("setConfiguration");
    }
    void setInstalledPages(std::optional<link_framing::InstalledAppList>) override { note("setInstalledPages"); }
    void displaysChanged() override { note("displaysChanged"); }
    void sendAppList(const morvit_receiver::ReceiverPeer&) override { note("sendAppList"); }
    void sendAppIcon(const std::string& bundleID, std::vector<std::uint8_t>, const morvit_receiver::ReceiverPeer&) override {
        note("sendAppIcon " + bundleID);
    }
    void openPairing() override { note("openPairing"); }
    void closePairing() override { note("closePairing"); }
    void forgetTrusted(const std::string& fingerprintHex) override { note("forgetTrusted " + fingerprintHex); }
    void forgetAllTrusted() override { note("forgetAllTrusted"); }
    void retryKeychain() override { note("retryKeychain"); }
    // "renewPairingKey locked": the lock the owner answered, "none" for none.
    void renewPairingKey(std::optional<morvit_receiver::ReceiverStatus::KeychainLock> answered) override {
        note("renewPairingKey " + lockName(answered));
    }
    void useFoundPairingKey() override { note("useFoundPairingKey"); }
    void goOnWithoutLockedCopy() override { note("goOnWithoutLockedCopy"); }
    void useKeyFoundElsewhere() override { note("useKeyFoundElsewhere"); }
    void keepKeyInUse() override { note("keepKeyInUse"); }
    void pairOverUsb(const std::string& fingerprintHex) override { note("pairOverUsb " + fingerprintHex); }
    void declineCableOffer(const std::string& fingerprintHex) override { note("declineCableOffer " + fingerprintHex); }
    void answerWifiAllow(const std::string&, const std::string& code, bool allow) override {
        note("answerWifiAllow " + code + " " + flag(allow));
    }
    void sendDisplayReply(const display_core::DisplayReply&, const morvit_receiver::ReceiverEndpoint&) override {
        note("sendDisplayReply");
    }
    // The state changes at once even while answers are held; just the call to done waits. The
    // reason is written as its number, with 0 for none, so a first suspension without a reason
    // reads "receiver.suspend 0 -> 1".
    std::uint64_t suspend(std::optional<link_framing::MacAway::Reason> reason,
                          std::function<void(std::uint64_t)> done) override {
        ++epoch;
        suspended = true;
        running = false;
        note("suspend " + std::to_string(reason ? static_cast<int>(*reason) : 0) + " -> " + std::to_string(epoch));
        // The epoch is copied as it is now, so a late answer still names its own suspension: two
        // held suspensions answer 1 and 2, not 2 and 2.
        answer([done, asked = epoch] {
            if (done) {
                done(asked);
            }
        });
        return epoch;
    }
    // Unlike suspend, running changes with the answer and not with the call. With holdAnswers set,
    // the receiver therefore still counts as running until answerHeld().
    void stop(std::function<void()> done) override {
        note("stop");
        answer([this, done] {
            running = false;
            if (done) {
                done();
            }
        });
    }
    // A busy receiver does not stop within the bound.
    bool stopAndWait(base::Duration bound) override {
        // No time passes here: the bound is recorded for the test to check, and the result depends
        // on holdAnswers alone. A false result leaves running as it was.
        note("stopAndWait");
        stopAndWaitBound = bound;
        if (holdAnswers) {
            return false;
        }
        running = false;
        return true;
    }
    // Answers the suspensions and stops held so far, as the receiver's queue would.
    void answerHeld() {
        // The list is emptied before the first answer runs, so an answer that leads to another
        // held suspend or stop adds to a fresh list instead of the one being walked. That new one
        // waits for the next call.
        auto held = std::exchange(heldAnswers, {});
        for (auto& each : held) {
            each();
        }
    }
    // Resumes wait for answerResumes() whether or not holdAnswers is set. The epoch is compared
    // when the answer is given: ask to resume 1, suspend again to epoch 2, and the answer is false
    // with the receiver still suspended.
    void resume(std::uint64_t asked, std::function<void(bool)> done) override {
        note("resume " + std::to_string(asked));
        pendingResumes.push_back([this, asked, done] {
            if (suspended && asked == epoch) {
                suspended = false;
                running = true;
            }
            // The answer tells whether the receiver now runs in the asked epoch, not whether this
            // call changed it. The same current resume asked twice is answered true both times.
            done(running && asked == epoch);
        });
    }
    // Answers the resumes asked so far, as the receiver's queue would.
    void answerResumes() {
        // Taken out first for the same reason as in answerHeld(): a resume asked from within an
        // answer waits for the next round.
        auto pending = std::exchange(pendingResumes, {});
        for (auto& answer : pending) {
            answer();
        }
    }
    std::vector<base::Instant> penArrivals(base::Instant) override {
        note("penArrivals");
        return {};
    }
    std::shared_ptr<morvit_diagnostics::PenTimingLog> penTimings() override { return nullptr; }

    // Raised before use, so the first suspension is epoch 1 and 0 means there has been none.
    std::uint64_t epoch = 0;
    bool suspended = false;
    bool running = false;
    std::vector<morvit_receiver::ReceiverConfiguration> configurations;
    // The newest app catalogue handed over for the iPad.
    std::optional<std::vector<std::uint8_t>> lastCatalog;
    std::vector<std::function<void()>> pendingResumes;
    // When set, suspensions and stops are answered only by answerHeld(): a
    // receiver whose queue is busy. Otherwise they are answered at once.
    bool holdAnswers = false;
    std::vector<std::function<void()>> heldAnswers;
    // How long the last stopAndWait was allowed to wait.
    std::optional<base::Duration> stopAndWaitBound;
    // The receiver's own queue, which goes with it: what reaches the receiver
    // from other threads (Display mode's streams) is posted here.
    platform::executor::ManualExecutor queue;

private:
    // holdAnswers is looked at when the answer is due, so clearing it later does not release what
    // is already held; answerHeld() is still needed for that.
    void answer(std::function<void()> each) {
        if (holdAnswers) {
            heldAnswers.push_back(std::move(each));
        } else {
            each();
        }
    }
    static std::string flag(bool value) { return value ? "true" : "false"; }
    static std::string lockName(std::optional<morvit_receiver::ReceiverStatus::KeychainLock> lock) {
        using Lock = morvit_receiver::ReceiverStatus::KeychainLock;
        if (!lock) {
            return "none";
        }
        // There is no default case, so a compiler that checks switches over enums can point out an
        // enumerator without a name here. A value that matches none ends at the question mark.
        switch (*lock) {
            case Lock::locked:
                return "locked";
            case Lock::noKeyring:
                return "noKeyring";
            case Lock::unreachable:
                return "unreachable";
            case Lock::noSessionBus:
                return "noSessionBus";
            case Lock::noStore:
                return "noStore";
            case Lock::keyringEmpty:
                return "keyringEmpty";
            case Lock::keyFilesEmpty:
                return "keyFilesEmpty";
            case Lock::noStoreKeyringAway:
                return "noStoreKeyringAway";
            case Lock::keyringOtherKey:
                return "keyringOtherKey";
            case Lock::keyFilesOtherKey:
                return "keyFilesOtherKey";
            case Lock::keyringKeyDamaged:
                return "keyringKeyDamaged";
            case Lock::keyFilesKeyDamaged:
                return "keyFilesKeyDamaged";
        }
        return "?";
    }
    void note(std::string line) { journal_.push_back("receiver." + std::move(line)); }
    // Held by reference, so the journal has to outlive the receiver.
    Journal& journal_;
};

// Records what the model asks of Display mode. The calls that read something, such as panelState
// and frameRateReading, return the fields below without a journal line, so polling them does not
// disturb an expected order.
class JournalDisplay final : public DisplayPort {
public:
    explicit JournalDisplay(Journal& journal) : journal_(journal) {}
    // A streamer still ending ends as Display mode goes at the latest.
    ~JournalDisplay() override { endStreamer(); }
    void setReceiver(std::shared_ptr<ReceiverPort>) override { note("setReceiver"); }
    void stop() override {
        note("stop");
        // Runs after the line is written, so whatever the hook journals stands below
        // "display.stop" and before anything the caller does next.
        if (whileStopping) {
            whileStopping();
        }
    }
    // Does not wait: it records the bound and answers from endsInTime. When that is false,
    // streamerEnds stays set and runs in the destructor instead.
    bool waitUntilStopped(base::Duration bound) override {
        note("waitUntilStopped");
        waitBound = bound;
        if (endsInTime) {
            endStreamer();
        }
        return endsInTime;
    }
    // The reason is written as its number, and resume does the same, so a test can pair the two
    // lines.
    void suspend(display_core::DisplayStopReason reason) override {
        note("suspend " + std::to_string(static_cast<int>(reason)));
    }
    void resume(display_core::DisplayStopReason reason) override {
        note("resume " + std::to_string(static_cast<int>(reason)));
    }
    void setInputPaused(bool paused) override { note(std::string("setInputPaused ") + (paused ? "true" : "false")); }
    void statusChanged(const morvit_receiver::ReceiverStatus&) override { note("statusChanged"); }
    void handle(const morvit_receiver::DisplayLinkEvent&) override { note("handle"); }
    void update() override { note("update"); }
    std::optional<morvit_diagnostics::FrameRateReading> frameRateReading() override { return rates; }
    DisplaySecondBuilder::Input displaySecondInput() override { return {}; }
    dirida_zurudidor_core::ScreenRecordingGuide screenRecordingGuide() const override { return guide; }
    void requestScreenRecording() override { note("requestScreenRecording"); }
    void refreshScreenRecording() override { note("refreshScreenRecording"); }
    dirida_zurudidor_core::DisplayPanelState panelState() const override { return panel; }
    void pauseByOwner() override { note("pauseByOwner"); }
    void resumeByOwner() override { note("resumeByOwner"); }

    // What screenRecordingGuide and panelState give; tests set them.
    dirida_zurudidor_core::ScreenRecordingGuide guide;
    dirida_zurudidor_core::DisplayPanelState panel;
    // What frameRateReading gives: a Display-mode stream's rates; tests set them.
    std::optional<morvit_diagnostics::FrameRateReading> rates;
    // How long the last wait for the streamers was allowed, what a stop does
    // while it stops (a test lets time pass), and whether the streamers end in time.
    std::optional<base::Duration> waitBound;
    std::function<void()> whileStopping;
    bool endsInTime = true;
    // What a streamer told to stop does as it ends, once: it ends when it is
    // waited for in time, or when Display mode goes.
    std::function<void()> streamerEnds;

private:
    void endStreamer() {
        // The hook is cleared before it is called, so a wait that ended the streamer leaves
        // nothing for the destructor to run a second time.
        if (auto ends = std::exchange(streamerEnds, nullptr)) {
            ends();
        }
    }
    void note(std::string line) { journal_.push_back("display." + std::move(line)); }
    Journal& journal_;
};

// The defaults describe a system where things work: posting is allowed, the receiver can be made
// and the streamers end in time. A test changes the fields that matter to it before calling
// parts() or started(), or later where a closure reads them anew. The journal is declared before
// the two doubles that refer to it, so it is destroyed after them.
struct ModelFixture : ::testing::Test {
    platform::executor::ManualExecutor main{base::Instant() + base::Duration::seconds(100)};
    platform::preferences::MemoryPreferences defaults;
    Journal journal;
    std::vector<std::string> logs;
    std::vector<LogLevel> levels;
    std::shared_ptr<JournalReceiver> receiver = std::make_shared<JournalReceiver>(journal);
    std::shared_ptr<JournalDisplay> display = std::make_shared<JournalDisplay>(journal);
    duroro_daved_core::SystemSuspension::Observed session;
    // Answers both postingAllowed and postingRoute, so the two cannot disagree.
    bool trusted = true;
    // How input is posted while trusted.
    duroro_daved_cg::PostingBackend allowedRoute = duroro_daved_cg::PostingBackend::uinput;
    // When set, makeReceiver returns this text as its error and sink is left as it was.
    std::optional<std::string> makeFailure;
    std::vector<dirida_zurudidor_core::InstalledApp> apps;
    // The model's handlers by event. A second registration for the same event replaces the first
    // one here.
    std::map<duroro_daved_core::SystemSuspension::Event, std::function<void()>> workspace;
    std::function<void(bool)> lock;
    // Reports a change of the front application to the model. It does not touch frontNow, which
    // answers when the model asks by itself, so a test sets whichever path it means to try.
    std::function<void(std::optional<FrontApplication>)> front;
    std::optional<FrontApplication> frontNow;
    std::function<void()> screens;
    // Goes up by one each time the removal of a registration made below runs.
    int removed = 0;
    std::function<void()> folderChanged;
    bool watcherStopped = false;
    // Fixed bytes in place of random ones, so a run can be repeated.
    std::vector<std::uint8_t> seed{0, 1, 2, 3, 4, 5};
    // Empty until makeReceiver has succeeded. Calling it plays an event from the receiver.
    std::function<void(const morvit_receiver::ReceiverEvent&)> sink;
    std::vector<std::filesystem::path> opened;
    // When set, background work waits until runBackground().
    bool deferBackground = false;
    std::vector<std::function<void()>> backgroundWork;

    void runBackground() {
        // Work that defers more work while it runs puts it on a fresh list, which takes another
        // runBackground().
        auto work = std::exchange(backgroundWork, {});
        for (auto& each : work) {
            each();
        }
    }

    // The model owns the watch, so the flag lives in the fixture and can be read after the watch
    // is gone. It is set by stop(), not by destruction.
    struct Watch final : FolderWatch {
        explicit Watch(bool& stopped) : stopped_(stopped) {}
        void stop() override { stopped_ = true; }
        bool& stopped_;
    };

    // The journal shows the order in which observers were set up; removed counts their removals
    // without telling which one went.
    Registration registration(std::string name) {
        journal.push_back("observe " + name);
        return Registration([this] { ++removed; });
    }

    // Builds the parts without making a model, so a test can swap some first, as when it points
    // defaults at a real preferences file. main and defaults are plain pointers and stay owned by
    // the fixture or the test.
    CompanionModel::Parts parts(CompanionModel::Mode mode = CompanionModel::Mode::live) {
        CompanionModel::Parts parts;
        parts.main = &main;
        parts.defaults = &defaults;
        parts.mode = mode;
        parts.display = display;
        auto& system = parts.system;
        system.ownBundleID = "vesk-xt";
        system.postingAllowed = [this] { return trusted; };
        // Allowed here means /dev/uinput is writable unless a test says XTest (allowedRoute).
        system.postingRoute = [this] { return trusted ? allowedRoute : duroro_daved_cg::PostingBackend::none; };
        system.sessionObservation = [this] {
            journal.push_back("session");
            return session;
        };
        system.hostName = [] { return std::optional<std::string>("studio"); };
        system.randomSeed = [this] { return std::optional<std::vector<std::uint8_t>>(seed); };
        system.scanApps = [this] {
            journal.push_back("scan");
            return apps;
        };
        // By default the work runs inside this call, so its result is there when the call returns.
        // Set deferBackground to see what the model does while the work is still outstanding.
        system.background = [this](std::function<void()> work) {
            if (deferBackground) {
                backgroundWork.push_back(std::move(work));
            } else {
                work();
            }
        };
        system.searchFolders = [] { return std::vector<std::filesystem::path>{"/usr/share/applications"}; };
        system.watchFolders = [this](std::vector<std::filesystem::path>, std::function<void()> changed) {
            journal.push_back("watchFolders");
            folderChanged = std::move(changed);
            return std::make_unique<Watch>(watcherStopped);
        };
        system.frontApp = [this] { return frontNow; };
        system.openApplication = [this](const std::filesystem::path& path,
                                        std::function<void(std::optional<std::string>)> done) {
            // Answers before returning, with no text, so a test needs no further step after the
            // path is recorded.
            opened.push_back(path);
            done(std::nullopt);
        };
        system.observeWorkspace = [this](duroro_daved_core::SystemSuspension::Event event, std::function<void()> handler) {
            workspace[event] = std::move(handler);
            return registration(std::string(rawValue(event)));
        };
        system.observeScreenLock = [this](std::function<void(bool)> handler) {
            lock = std::move(handler);
            return registration("lock");
        };
        system.observeFrontApp = [this](std::function<void(std::optional<FrontApplication>)> handler) {
            front = std::move(handler);
            return registration("frontApp");
        };
        system.observeScreens = [this](std::function<void()> handler) {
            screens = std::move(handler);
            return registration("screens");
        };
        system.log = [this](LogCategory, LogLevel level, const std::string& text) {
            // Text and level are added together, so one index fits both lists as long as neither
            // is cleared alone. The category is dropped.
            logs.push_back(text);
            levels.push_back(level);
        };
        parts.makeReceiver = [this](morvit_receiver::ReceiverConfiguration,
                                    std::function<void(const morvit_receiver::ReceiverEvent&)> eventSink)
            -> std::expected<std::shared_ptr<ReceiverPort>, std::string> {
            // Written before the failure check, so a failed attempt shows in the journal too. Each
            // success hands out the same receiver, whose epoch and other state carry over to a
            // second making.
            journal.push_back("makeReceiver");
            if (makeFailure) {
                return std::unexpected(*makeFailure);
            }
            sink = std::move(eventSink);
            return receiver;
        };
        return parts;
    }

    // Drains main once, so what start() posted there has run before the test goes on. Resumes are
    // not answered by this; that takes answerResumes().
    std::shared_ptr<CompanionModel> started(CompanionModel::Mode mode = CompanionModel::Mode::live) {
        auto model = CompanionModel::make(parts(mode));
        model->start();
        main.runUntilIdle();
        return model;
    }

    // The journal lines that start with prefix, in order.
    std::vector<std::string> only(const std::string& prefix) const {
        // A plain prefix match: "receiver.stop" also picks up "receiver.stopAndWait", while
        // "receiver." gives every line of the receiver.
        std::vector<std::string> lines;
        for (const auto& line : journal) {
            if (line.starts_with(prefix)) {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

}  // namespace dirida_zurudidor::testing
