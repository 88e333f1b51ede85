// The live receiver of this machine, on a private Xvfb (XTest for output):
// its key store waits for the session-bus watch on the receiver's queue, and
// dropping the receiver waits for that queue at most its bound.

#include <gmock/gmock.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "DiridaZurudidor/App/LiveReceiver.h"
#include "DiridaZurudidor/LeftRunning.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Executor/ManualExecutor.h"
#include "testing/GrowableScreen/GrowableScreen.h"
#include "testing/StandInXServer/StandInXServer.h"

namespace dirida_zurudidor_app {
namespace {

using namespace std::chrono_literals;

// How long the stand-in keeps the bus watch (and with it the key store's
// first call) untaken, and the bound given where the test must tell a wait
// for it, or for the bound, from none: far above what a busy machine takes to
// let go of a receiver whose queues have nothing to wait for.
constexpr auto heldFor = 60s;
constexpr auto longBound = base::Duration::seconds(30);
constexpr auto clearlyShort = 15s;
// The bound that tests waiting it out in full give: their receiver's own
// queue is free, so letting it go stays well within it.
constexpr auto shortBound = base::Duration::milliseconds(1000);

// Where the session-bus watch stands: taken once the test says so. Shared
// with the receiver's queue, which may outlive the test.
struct BusWatchStandIn {
    std::mutex mutex;
    std::condition_variable changed;
    bool waited = false;
    bool taken = false;
    std::thread::id waiter;
    std::vector<std::string> lines;

    void waitUntilTaken() {
        std::unique_lock lock(mutex);
        waited = true;
        waiter = std::this_thread::get_id();
        changed.notify_all();
        changed.wait_for(lock, heldFor, [this] { return taken; });
    }
    void take() {
        {
            const std::lock_guard lock(mutex);
            taken = true;
        }
        changed.notify_all();
    }
    template <class Pred>
    bool until(Pred pred, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return pred(); });
    }
    void log(std::string_view line) {
        {
            const std::lock_guard lock(mutex);
            lines.emplace_back(line);
        }
        changed.notify_all();
    }
    bool logged(std::string_view prefix) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }
};

// No way to post input where the X server cannot be reached, or goes away
// while XTEST is asked for (a display that ends during a launch): the reason
// says so, backend by backend, never that the server lacks XTEST, which the
// windows would ask the owner to mend with a udev rule.
TEST(LiveReceiverFactory, AServerThatIsGoneLacksNoXTest) {
    using testing_fixtures::StandInXServer;
    StandInXServer goes(StandInXServer::Listens::abstract, StandInXServer::Answers::screenThenGone);
    ASSERT_TRUE(goes.listening());
    StandInXServer closed(StandInXServer::Listens::abstract, StandInXServer::Answers::setup);
    const std::string gone = closed.displayName();
    closed.close();
    const struct {
        std::string display;
        std::string why;
    } cases[] = {
        {goes.displayName(), "XTest: X server unavailable: the connection broke while XTEST was asked for"},
        {gone, "XTest: X server unavailable: cannot connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        platform::executor::ManualExecutor main;
        LiveReceiverOptions options;
        options.displayName = c.display.c_str();
        options.uinputPath = "/nonexistent-vesk/uinput";
        morvit_receiver::ReceiverConfiguration configuration("Studio", false, false, false, "Morvit", {},
                                                             morvit_receiver::MacLinkKeychain::companion(),
                                                             false);
        const auto made = liveReceiverFactory(main, options)(std::move(configuration),
                                                             [](const morvit_receiver::ReceiverEvent&) {});
        ASSERT_FALSE(made);
        EXPECT_NE(made.error(), dirida_zurudidor_core::ConnectCopy::noPostingReason);
        EXPECT_TRUE(made.error().starts_with(
            "no way to post input here: uinput: /nonexistent-vesk/uinput is not writable; " + c.why))
            << made.error();
    }
}

struct LiveReceiverTest : ::testing::Test {
    void SetUp() override {
        if (!screen.ready()) {
            GTEST_SKIP() << screen.failure();
        }
        // No session bus here: the key store chooses files in a folder of the test's.
        for (const char* name : {"XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        char pattern[] = "/tmp/vesk-live-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
        }
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }

    // The receiver, made and started: its start reads the link key.
    std::shared_ptr<dirida_zurudidor::ReceiverPort> started(base::Duration teardownBound) {
        LiveReceiverOptions options;
        options.displayName = screen.display().c_str();
        options.uinputPath = "/nonexistent-vesk/uinput";
        options.log = [watch = watch](std::string_view line) { watch->log(line); };
        options.beforeSessionBus = [watch = watch] { watch->waitUntilTaken(); };
        options.teardownBound = teardownBound;
        morvit_receiver::ReceiverConfiguration configuration("Studio", false, false, false, "Morvit", {},
                                                             morvit_receiver::MacLinkKeychain::companion(),
                                                             false);
        // The receiver owns its event sink: the token goes with the receiver.
        auto made = liveReceiverFactory(main, options)(
            std::move(configuration), [token = alive](const morvit_receiver::ReceiverEvent&) {});
        if (!made) {
            ADD_FAILURE() << made.error();
            return nullptr;
        }
        (*made)->start();
        return *made;
    }

    testing_fixtures::GrowableScreen screen{1280, 800};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    std::filesystem::path folder;
    platform::executor::ManualExecutor main;
    std::shared_ptr<BusWatchStandIn> watch = std::make_shared<BusWatchStandIn>();
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

TEST_F(LiveReceiverTest, TheKeyStoreWaitsForTheBusWatchOffTheReceiversQueueAndFreeQueuesLetGoAtOnce) {
    auto receiver = started(longBound);
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(watch->until([&] { return watch->waited; }))
        << "the key store never waited for the bus watch";
    EXPECT_NE(watch->waiter, std::this_thread::get_id());
    {
        const std::lock_guard lock(watch->mutex);
        EXPECT_FALSE(watch->logged("key store: "))
            << "the key store was chosen before the bus watch was taken";
    }
    watch->take();
    ASSERT_TRUE(watch->until([&] { return watch->logged("key store: files in "); }));

    std::weak_ptr<int> token = std::exchange(alive, nullptr);
    const auto asked = std::chrono::steady_clock::now();
    // The key store's queue may still be storing the new key, which takes
    // what the disk takes; it is waited for, but not for the bound.
    receiver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, clearlyShort) << "the drop waited out its bound";
    EXPECT_TRUE(token.expired()) << "the receiver outlived its owner";
    const std::lock_guard lock(watch->mutex);
    EXPECT_FALSE(watch->logged("receiver: its queue is still busy"));
}

// A key store call held up (here its first use, waiting on the session bus;
// as a keyring that does not answer would) holds neither the receiver's stop
// at the program's end nor its queue. Dropping the receiver waits for the
// call at most the bound; the program's end is told, once, that it runs on.
TEST_F(LiveReceiverTest, AKeyringCallThatWaitsHoldsNeitherTheStopNorTheReceiverAndIsWaitedForAtMostTheBound) {
    const auto noted = [](const std::string& part) {
        const auto listed = dirida_zurudidor::leftRunning();
        return std::count(listed.begin(), listed.end(), part);
    };
    auto receiver = started(shortBound);
    ASSERT_TRUE(receiver);
    // The key store's queue now waits in its first use.
    ASSERT_TRUE(watch->until([&] { return watch->waited; }));
    const long stopNoted = noted("the receiver");
    const long callsNoted = noted("the keyring's calls");

    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(receiver->stopAndWait(longBound));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, clearlyShort) << "the stop waited for the keyring";
    EXPECT_EQ(noted("the receiver"), stopNoted);

    std::weak_ptr<int> token = std::exchange(alive, nullptr);
    asked = std::chrono::steady_clock::now();
    receiver.reset();
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, clearlyShort) << "dropping the receiver waited for the keyring's call";
    EXPECT_TRUE(token.expired()) << "the receiver itself went at once";
    {
        const std::lock_guard lock(watch->mutex);
        EXPECT_TRUE(watch->logged("receiver: a call to the keyring is still under way after 1000 ms; the "
                                  "program ends without waiting for it"));
        EXPECT_FALSE(watch->logged("receiver: its queue is still busy"));
    }
    // The program's end knows that the call runs on with what it uses.
    EXPECT_EQ(noted("the keyring's calls"), callsNoted + 1);
    watch->take();
}

// An end that keeps the receiver (an exit() inside a library, which ends the
// process right after the shutdown) waits for the keyring's call as letting
// go of the receiver does, at most the bound, and says and notes it once; the
// receiver let go of later does not wait for it again.
TEST_F(LiveReceiverTest, AnEndThatKeepsTheReceiverSaysTheKeyringCallItLeavesOnce) {
    const auto noted = [] {
        const auto listed = dirida_zurudidor::leftRunning();
        return std::count(listed.begin(), listed.end(), "the keyring's calls");
    };
    const auto stuckLines = [this] {
        const std::lock_guard lock(watch->mutex);
        return std::count_if(watch->lines.begin(), watch->lines.end(), [](const std::string& line) {
            return line.starts_with("receiver: a call to the keyring is still under way after 1000 ms");
        });
    };
    auto receiver = started(shortBound);
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(watch->until([&] { return watch->waited; }));
    ASSERT_TRUE(receiver->stopAndWait(longBound));
    const long before = noted();

    const auto asked = std::chrono::steady_clock::now();
    awaitKeyringCalls(receiver);
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, 1000ms);
    EXPECT_LT(waited, clearlyShort);
    EXPECT_EQ(noted(), before + 1);
    EXPECT_EQ(stuckLines(), 1);

    // A second wait for the call would run out its bound too, and say and
    // note it again.
    receiver.reset();
    EXPECT_EQ(noted(), before + 1);
    EXPECT_EQ(stuckLines(), 1) << "the keyring's call was waited for again";
    watch->take();
}

// The keyring's call that was left running goes on once the keyring answers:
// it chooses the key store and makes and stores the link key while the
// process ends through exit() (a test program's end, which has no end of its
// own like the application's). The exit handler registered first, so run
// last, waits for the key to be stored: libcrypto, started for the process,
// has not freed its state under the key's making by then, though it was in
// use before that handler's turn came.
TEST_F(LiveReceiverTest, AKeyMadeWhileTheProcessEndsFindsLibcryptoWhole) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child's own folder (its TearDown does not run).
            static std::filesystem::path childFolder;
            childFolder = folder;
            std::atexit([] {
                // The key and its certificate stored, and the note of the store that holds them.
                const auto data = childFolder / "data" / "vesk-xt";
                const std::string identity = data / "keys" / "com.ferrowgate.morvit.link.companion-identity@";
                const auto stored = [&] {
                    std::error_code error;
                    return std::filesystem::exists(identity + "private-key", error) &&
                           std::filesystem::exists(identity + "certificate", error) &&
                           std::filesystem::exists(data / "key-store", error);
                };
                const auto until = std::chrono::steady_clock::now() + 10s;
                while (!stored() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(10ms);
                }
                // What follows the store (the identity read back and checked) has its turn too.
                std::this_thread::sleep_for(300ms);
                std::fprintf(stderr, "key stored while ending: %s\n", stored() ? "yes" : "no");
                std::error_code ignored;
                std::filesystem::remove_all(childFolder, ignored);
            });
            // libcrypto in use from before, as an earlier test in the program would have it.
            (void)platform::crypto::sha256(platform::crypto::bytesOf("earlier"));
            auto receiver = started(base::Duration::milliseconds(100));
            if (!receiver || !watch->until([&] { return watch->waited; })) {
                std::_Exit(2);
            }
            receiver->stopAndWait(base::Duration::seconds(2));
            receiver.reset();
            // The key store's queue now chooses the store and makes the key.
            watch->take();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "key stored while ending: yes");
}

}  // namespace
}  // namespace dirida_zurudidor_app
