// A keyring that holds its answer for seconds (a frozen keyring program, or a
// password manager that asks before each access) keeps neither the window
// thread nor the receiver's queue waiting: the key store's calls run on a
// queue of their own, so a lock, a sleep and a quit are handed to the
// receiver, which stops at once and releases what it holds, and what must
// come after it (the machine's sleep, the rest of the shutdown) comes then,
// while the keyring still has not answered.

#include <gmock/gmock.h>
#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DiridaZurudidor/App/AppDelegate.h"
#include "DiridaZurudidor/App/QtMainExecutor.h"
#include "DiridaZurudidor/App/SessionNotices.h"
#include "DiridaZurudidor/App/SystemAdapters.h"
#include "DiridaZurudidor/App/TabletReceiverPort.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/Session/tests/LogindFixture.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace dirida_zurudidor_app {
namespace {

using namespace std::chrono_literals;
using platform::keystore::ItemName;
using platform::keystore::KeyStore;
using platform::keystore::StoredItem;
using platform::keystore::KeyStoreResult;
using platform::keystore::KeyStoreState;
using platform::session::testing::FakeLogind;
using platform::session::testing::PrivateBus;

// A keyring that takes its time: every call waits until the test lets it
// answer, or until `holdFor` has passed (so that a window thread blocked on
// it still comes back, and the test can say how long it was stuck).
class HeldKeyStore final : public KeyStore {
public:
    explicit HeldKeyStore(std::chrono::milliseconds holdFor) : holdFor_(holdFor) {}

    platform::keystore::KeyStoreBackend backend() const override { return inner_.backend(); }
    std::string locate(const ItemName& name) const override { return inner_.locate(name); }
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override {
        hold();
        return inner_.read(name);
    }
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        hold();
        return inner_.write(name, bytes, stamp, marks);
    }
    KeyStoreResult<void> erase(const ItemName& name) override {
        hold();
        return inner_.erase(name);
    }
    KeyStoreResult<void> requestApproval() override {
        hold();
        return inner_.requestApproval();
    }
    KeyStoreResult<KeyStoreState> inspect() override {
        hold();
        return inner_.inspect();
    }

    // Answers from now on.
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Whether a call is waiting for its answer within the time given.
    bool asked(std::chrono::milliseconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [this] { return waiting_; });
    }

private:
    void hold() {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, holdFor_, [this] { return released_; });
        waiting_ = false;
    }

    std::chrono::milliseconds holdFor_;
    key_store_doubles::MemoryKeyStore inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool released_ = false;
};

// The model on the Qt main loop, the real receiver on its own queue with its
// key store calls on another, as in the program, over the held keyring, and
// logind's stand-in on a private bus for lock and sleep.
struct KeyringHeldTest : dirida_zurudidor::testing::ModelFixture {
    // The keyring's hold, and the most that the window thread may be away or
    // an outcome may take that did not wait for it: far enough apart that a
    // busy machine's pauses are not taken for a wait.
    static constexpr auto keyringHold = 30000ms;
    static constexpr auto withoutTheKeyring = 10000ms;

    void SetUp() override { setUpWith(base::Duration::seconds(5)); }

    void setUpWith(base::Duration stopBound) {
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
        notices =
            SessionNotices::start(qt, options, [this](const std::string& line) { logs.push_back(line); });

        auto made = parts();
        made.main = &qt;
        made.receiverStopBound = stopBound;
        followSession(made.system, notices,
                      std::make_shared<platform::session::LogindSessionReader>(options));
        made.makeReceiver = [this](morvit_receiver::ReceiverConfiguration configuration,
                                   std::function<void(const morvit_receiver::ReceiverEvent&)> sink)
            -> std::expected<std::shared_ptr<dirida_zurudidor::ReceiverPort>, std::string> {
            morvit_receiver::ReceiverPlatform platform{queue, outputs,      displays, scrolling,  held,
                                                       {},    nullptr,      keys,     &transport, &advertiser,
                                                       {},    std::nullopt, "test",   0,          {}};
            platform.keyring = &keyringQueue;
            std::string failure;
            queue.invokeSync([&] {
                auto tablet = morvit_receiver::TabletReceiver::make(
                    std::move(configuration), std::move(platform), [] { return true; },
                    [] { return duroro_daved_core::SystemSuspension::Observed{}; }, std::move(sink));
                if (!tablet) {
                    failure = tablet.error();
                    return;
                }
                receiver = *tablet;
                port = std::make_shared<TabletReceiverPort>(qt);
                port->attach(receiver, queue);
            });
            if (!port) {
                return std::unexpected(failure);
            }
            return port;
        };
        model = dirida_zurudidor::CompanionModel::make(std::move(made));
        model->start();
        ticker = qt.every(base::Duration::milliseconds(10), [this] { tick(); });
        // The receiver's start reads the link key: the key store's queue now waits on the keyring.
        ASSERT_TRUE(spinUntil([&] { return keys->asked(1ms); })) << "the receiver never asked the keyring";
    }

    void TearDown() override {
        keys->release();
        ticker.cancel();
        if (model) {
            model->shutdown();
        }
        delegate.reset();
        // Tasks still queued on the main loop hold the model: they run first.
        std::weak_ptr<dirida_zurudidor::CompanionModel> gone = model;
        model.reset();
        spinUntil([&] { return gone.expired(); }, 2000ms);
        queue.invokeSync([this] {
            port.reset();
            receiver.reset();
        });
        keyringQueue.shutdown();
        queue.shutdown();
    }

    // The main loop's pulse: the longest pause between two ticks shows how
    // long the window thread did not answer.
    void tick() {
        const auto now = std::chrono::steady_clock::now();
        if (lastTick) {
            longestPause = std::max(longestPause,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastTick));
        }
        lastTick = now;
    }
    // Measures from the next tick on.
    void restartPulse() {
        lastTick.reset();
        longestPause = 0ms;
        ASSERT_TRUE(spinUntil([this] { return lastTick.has_value(); }));
    }

    // Runs the Qt loop until done() or the time is up.
    template <class Done>
    bool spinUntil(Done done, std::chrono::milliseconds limit = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return done();
    }
    bool logged(const std::string& line) const {
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    std::ptrdiff_t where(const std::string& line) const {
        return std::find(logs.begin(), logs.end(), line) - logs.begin();
    }

    AppDelegate& makeDelegate() {
        delegate = std::make_unique<AppDelegate>(
            AppDelegate::Parts{.model = model,
                               .installSignals = nullptr,
                               .quit = [this](int status) { quits.push_back(status); },
                               .log = [this](const std::string& line) { logs.push_back(line); },
                               .makeClickMonitor = nullptr,
                               .makeTrayDock = nullptr,
                               .ending = nullptr,
                               .beforeDone = nullptr});
        return *delegate;
    }

    QtMainExecutor qt;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeLogind> logind;
    platform::session::LogindOptions options;
    std::shared_ptr<SessionNotices> notices;

    platform::executor::SerialQueue queue{"morvit.receiver"};
    platform::executor::SerialQueue keyringQueue{"morvit.keyring"};
    recording_sink::RecordingSink outputs;
    receiver_peers::FixedDisplays displays;
    receiver_peers::FixedScrolling scrolling;
    receiver_peers::FixedHeld held;
    platform::quic::MemoryTransport transport;
    platform::dnssd::ManualAdvertiser advertiser;
    std::shared_ptr<HeldKeyStore> keys = std::make_shared<HeldKeyStore>(keyringHold);
    std::shared_ptr<morvit_receiver::TabletReceiver> receiver;
    std::shared_ptr<TabletReceiverPort> port;

    std::shared_ptr<dirida_zurudidor::CompanionModel> model;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<int> quits;
    platform::executor::TaskHandle ticker;
    std::optional<std::chrono::steady_clock::time_point> lastTick;
    std::chrono::milliseconds longestPause{0};
};

TEST_F(KeyringHeldTest, ALockStopsTheReceiverAtOnceWhileTheKeyringHoldsItsAnswer) {
    restartPulse();
    logind->setLocked("7", true);
    ASSERT_TRUE(spinUntil([&] { return model->suspension().isSuspended(); }));
    EXPECT_TRUE(spinUntil(
        [&] { return logged("suspend (screen locked): receiver stopped, epoch 1, iPad told locked"); },
        withoutTheKeyring))
        << "the receiver's queue waited for the keyring";
    EXPECT_LT(longestPause, withoutTheKeyring) << "the window thread waited";
    EXPECT_TRUE(keys->asked(1ms)) << "the keyring still holds its answer";
    bool running = true;
    queue.invokeSync([&] { running = receiver->isRunning(); });
    EXPECT_FALSE(running);
}

TEST_F(KeyringHeldTest, SleepComesOnceTheReceiverStoppedWhileTheKeyringHoldsItsAnswer) {
    ASSERT_EQ(logind->inhibits(), (std::vector<std::string>{"sleep:delay"}));
    restartPulse();
    logind->announceSleep(true);
    ASSERT_TRUE(spinUntil(
        [&] { return logged("sleep: input released and recordings saved; sleep inhibitor released"); },
        withoutTheKeyring))
        << "the sleep waited for the keyring";
    EXPECT_TRUE(logind->releasedWithin(0, 2000));
    EXPECT_LT(where("suspend (asleep): receiver stopped, epoch 1, iPad told asleep"),
              where("sleep: input released and recordings saved; sleep inhibitor released"));
    EXPECT_LT(longestPause, withoutTheKeyring) << "the window thread waited";
    EXPECT_TRUE(keys->asked(1ms)) << "the keyring still holds its answer";
}

TEST_F(KeyringHeldTest, QuitFinishesWhileTheKeyringHoldsItsAnswer) {
    auto& app = makeDelegate();
    restartPulse();
    app.handleSignal(SIGTERM);
    ASSERT_TRUE(spinUntil([&] { return !quits.empty(); }, withoutTheKeyring)) << "the quit waited for the keyring";
    EXPECT_EQ(quits, (std::vector<int>{0}));
    EXPECT_LT(longestPause, withoutTheKeyring) << "the window thread waited";
    EXPECT_TRUE(keys->asked(1ms)) << "the keyring still holds its answer";
    // In order: Display mode, the receiver, then everything after it.
    EXPECT_LT(where("shutdown: display mode stopped"), where("shutdown: receiver stopped, nothing held"));
    EXPECT_LT(where("shutdown: receiver stopped, nothing held"),
              where("shutdown: timers and observers removed"));
    EXPECT_LT(where("shutdown: timers and observers removed"), where("shutdown: done"));
    EXPECT_FALSE(logged("shutdown: the receiver did not stop within 5 s (its queue is busy); shutting down "
                        "without it"));
    EXPECT_FALSE(model->hasTimers());
    bool running = true;
    queue.invokeSync([&] { running = receiver->isRunning(); });
    EXPECT_FALSE(running);
}

// The once-a-second diagnostics read the pen arrival stamps from their own
// lock, not through the receiver's queue: with that queue busy until the read
// is done, the read still comes back.
TEST_F(KeyringHeldTest, ThePenArrivalsAreReadWithoutWaitingForTheReceiversQueue) {
    const base::Instant arrival = base::Instant() + base::Duration::seconds(7);
    queue.invokeSync([&] { receiver->penArrivals().record(arrival); });
    // Shared with the queue's task, which may outlive a failed check.
    struct Busy {
        std::mutex mutex;
        std::condition_variable changed;
        bool busy = false;
        bool read = false;
        bool readWhileBusy = false;
    };
    auto state = std::make_shared<Busy>();
    queue.post([state] {
        std::unique_lock lock(state->mutex);
        state->busy = true;
        state->changed.notify_all();
        state->readWhileBusy = state->changed.wait_for(lock, keyringHold, [&] { return state->read; });
    });
    {
        std::unique_lock lock(state->mutex);
        ASSERT_TRUE(state->changed.wait_for(lock, withoutTheKeyring, [&] { return state->busy; }));
    }
    const auto arrivals = port->penArrivals(base::Instant() + base::Duration::seconds(1));
    {
        const std::lock_guard lock(state->mutex);
        state->read = true;
    }
    state->changed.notify_all();
    queue.invokeSync([] {});
    EXPECT_TRUE(state->readWhileBusy) << "the read waited for the receiver's queue";
    EXPECT_EQ(arrivals, (std::vector<base::Instant>{arrival}));
}

}  // namespace
}  // namespace dirida_zurudidor_app
