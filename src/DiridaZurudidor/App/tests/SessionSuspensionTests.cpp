// Lock and unlock reach the model through the real logind session watcher and
// the application's session notices, against a logind stand-in on a private bus.

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "DiridaZurudidor/App/SessionNotices.h"
#include "DiridaZurudidor/App/SystemAdapters.h"
#include "DiridaZurudidor/App/TabletReceiverPort.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "Platform/Session/tests/LogindFixture.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace dirida_zurudidor_app {
namespace {

using platform::session::LogindOptions;
using platform::session::LogindSessionReader;
using platform::session::LogindSessionWatcher;
using platform::session::SessionEvent;
using platform::session::testing::FakeLogind;
using platform::session::testing::PrivateBus;

struct SessionSuspensionTest : dirida_zurudidor::testing::ModelFixture {
    void SetUp() override {
        bus = std::make_unique<PrivateBus>();
        if (!bus->ready()) {
            GTEST_SKIP() << "dbus-daemon is not available";
        }
        logind = std::make_unique<FakeLogind>(bus->address());
        ASSERT_TRUE(logind->ready());
        logind->addSession("7", {false, true, true});
        options.busAddress = bus->address();
        options.sessionId = "7";
        options.lookUpOwnSession = false;
        options.uid = 1000;

        notices = SessionNotices::start(main, options, [this](const std::string& line) { logs.push_back(line); });
        auto modelParts = makeParts();
        followSession(modelParts.system, notices, std::make_shared<LogindSessionReader>(options));
        model = dirida_zurudidor::CompanionModel::make(std::move(modelParts));
        model->start();
        main.runUntilIdle();
        receiver->answerResumes();
        main.runUntilIdle();

        // A second watcher on the same bus: once it has heard a change, the
        // bus has handed that change to the application's watcher too.
        auto started = LogindSessionWatcher::start(witnessQueue, options,
                                                   [this](SessionEvent event) { heard.push_back(event); });
        ASSERT_TRUE(started.has_value());
        witness = *started;
    }

    virtual dirida_zurudidor::CompanionModel::Parts makeParts() { return parts(); }

    // Drives the loops until pred holds, for at most five seconds of real time.
    template <class Pred>
    bool runUntil(Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            main.runUntilIdle();
            witnessQueue.runUntilIdle();
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Waits until the witness has heard `count` more changes, without running
    // the application's loop: what it has not read yet stays in one batch.
    bool witnessHears(std::size_t count) {
        const std::size_t target = heard.size() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            witnessQueue.runUntilIdle();
            if (heard.size() >= target) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool logged(const std::string& text) const {
        return std::find(logs.begin(), logs.end(), text) != logs.end();
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeLogind> logind;
    LogindOptions options;
    std::shared_ptr<SessionNotices> notices;
    std::shared_ptr<dirida_zurudidor::CompanionModel> model;
    platform::executor::ManualExecutor witnessQueue;
    std::shared_ptr<LogindSessionWatcher> witness;
    std::vector<SessionEvent> heard;
};

// An unlock and a new lock read in one go: the resume asked at the unlock
// carries the epoch of that moment, so the receiver refuses it once the new
// lock's suspension is in force. Each round starts from a locked screen.
TEST_F(SessionSuspensionTest, AnUnlockAndALockInOneBatchLeaveTheReceiverStopped) {
    logind->setLocked("7", true);
    ASSERT_TRUE(runUntil([&] { return receiver->suspended; }));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::uint64_t locked = receiver->epoch;
        logind->setLocked("7", false);
        logind->setLocked("7", true);
        ASSERT_TRUE(witnessHears(2));
        ASSERT_TRUE(runUntil([&] { return receiver->epoch == locked + 1 && !receiver->pendingResumes.empty(); }));
        receiver->answerResumes();
        main.runUntilIdle();

        EXPECT_FALSE(receiver->running) << "the receiver runs while logind says the screen is locked";
        EXPECT_TRUE(receiver->suspended);
        EXPECT_EQ(model->suspendEpoch(), locked + 1);
        EXPECT_TRUE(logged("resume (screenUnlocked) refused for epoch " + std::to_string(locked) +
                           ": now suspended for screen locked"));
    }
    // A plain unlock still resumes under the newest epoch.
    const std::uint64_t last = receiver->epoch;
    logind->setLocked("7", false);
    ASSERT_TRUE(runUntil([&] { return !receiver->pendingResumes.empty(); }));
    receiver->answerResumes();
    main.runUntilIdle();
    EXPECT_TRUE(receiver->running);
    EXPECT_TRUE(logged("resume (screenUnlocked): receiver running, epoch " + std::to_string(last)));
}

// The same watcher in front of the real receiver on its own queue. The
// unlock's resume waits on that queue when the next lock is read; the lock's
// suspension then waits behind it there, and the late resume must start
// nothing, not even for a moment.
struct SessionReceiverTest : SessionSuspensionTest {
    void SetUp() override {
        ASSERT_TRUE(rig.make(rig.configuration(false, false)));
        port = std::make_shared<TabletReceiverPort>(main);
        port->attach(rig.receiver, rig.executor);
        SessionSuspensionTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        rig.settle();
        main.runUntilIdle();
    }
    void TearDown() override {
        // The model's port keeps the receiver alive: both go while the rig still stands.
        model.reset();
        port.reset();
    }
    dirida_zurudidor::CompanionModel::Parts makeParts() override {
        auto made = parts();
        made.makeReceiver = [this](morvit_receiver::ReceiverConfiguration,
                                   std::function<void(const morvit_receiver::ReceiverEvent&)>)
            -> std::expected<std::shared_ptr<dirida_zurudidor::ReceiverPort>, std::string> { return port; };
        return made;
    }
    bool receiverRuns() {
        bool running = false;
        rig.on([&] { running = rig.receiver->isRunning(); });
        return running;
    }
    std::size_t starts() const {
        const auto lines = rig.diagnostics();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), "receiver: started"));
    }

    receiver_peers::ReceiverRig rig;
    std::shared_ptr<TabletReceiverPort> port;
};

TEST_F(SessionReceiverTest, AResumeLeftOnTheReceiversQueueByANewerLockStartsNothing) {
    ASSERT_TRUE(receiverRuns());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        logind->setLocked("7", true);
        ASSERT_TRUE(runUntil([&] { return model->suspension().isSuspended(); }));
        const std::uint64_t locked = model->suspendEpoch();
        ASSERT_FALSE(receiverRuns());

        // The unlock asks for a resume, which reaches the receiver's queue ...
        logind->setLocked("7", false);
        ASSERT_TRUE(runUntil([&] { return !model->suspension().isSuspended(); }));
        main.runUntilIdle();
        const std::size_t startsBefore = starts();
        // ... where it still waits when the next lock suspends the receiver.
        logind->setLocked("7", true);
        ASSERT_TRUE(runUntil([&] { return model->suspendEpoch() == locked + 1; }));
        main.runUntilIdle();

        EXPECT_EQ(starts(), startsBefore) << "the receiver started for epoch " << locked << " after epoch "
                                          << locked + 1 << " was asked";
        EXPECT_FALSE(receiverRuns());
        // The receiver's answers reach the model on main.
        main.runUntilIdle();
        EXPECT_TRUE(logged("resume (screenUnlocked) refused for epoch " + std::to_string(locked) +
                           ": now suspended for screen locked"));

        // Unlocked for good: the newest epoch resumes.
        logind->setLocked("7", false);
        ASSERT_TRUE(runUntil([&] { return !model->suspension().isSuspended(); }));
        main.runUntilIdle();
        rig.settle();
        main.runUntilIdle();
        ASSERT_TRUE(receiverRuns());
        EXPECT_TRUE(logged("resume (screenUnlocked): receiver running, epoch " + std::to_string(locked + 1)));
    }
}

}  // namespace
}  // namespace dirida_zurudidor_app
