#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "Platform/Executor/SerialQueue.h"
#include "Platform/Session/tests/LogindFixture.h"
#include "Platform/Signals/SessionBusLoss.h"
#include "Platform/Signals/StopSignals.h"
#include "Platform/Signals/tests/ProcessState.h"

namespace platform::signals {
namespace {

bool sigtermPending() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGTERM) == 1;
}

// GLib raises SIGTERM on the process when its shared session-bus connection
// closes. Blocked here, such a SIGTERM would stay pending instead of ending the test.
void reportsALostBusWithoutSigterm(session::testing::PrivateBus& bus) {
    const signal_tests::RestoredProcessState restored;
    ASSERT_TRUE(blockStopSignals());
    ASSERT_FALSE(sigtermPending());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    int reports = 0;
    std::string reason;
    auto watch = SessionBusLoss::watch([&](const std::string& why) {
        ++reports;
        reason = why;
    });
    ASSERT_NE(watch, nullptr);
    // Whoever asks GLib for the session bus now gets the watched connection.
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_FALSE(g_dbus_connection_get_exit_on_close(shared));

    bus.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reports == 0 && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Whatever GLib does after the report has had its turn.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(sigtermPending()) << "GLib raised SIGTERM for the lost bus";
    g_object_unref(shared);
}

TEST(SessionBusLoss, ALostSessionBusIsReportedWithItsReasonAndRaisesNoSigterm) {
    session::testing::PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    const auto before = signal_tests::ProcessState::now();
    reportsALostBusWithoutSigterm(bus);
    // The tests after this one find the stop signals and the bus address as they were.
    EXPECT_TRUE(signal_tests::ProcessState::now() == before);
}

TEST(SessionBusLoss, NoSessionBusNamedMeansNothingIsWatchedOrStarted) {
    const signal_tests::RestoredProcessState restored;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime != nullptr ? runtime : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-vesk-runtime", 1);
    EXPECT_EQ(SessionBusLoss::watch([](const std::string&) {}), nullptr);
    if (savedRuntime.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
    } else {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
}

// The watch is taken on a queue that may be busy (connecting waits on the
// bus); a user of GLib's session bus that waits for it first (libsecret on
// the receiver's queue) gets the watched connection, never one that would
// still end the process with a SIGTERM when the bus goes.
TEST(SessionBusLoss, AUserOfTheBusThatWaitsForTheWatchSharesTheWatchedConnection) {
    session::testing::PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    const signal_tests::RestoredProcessState restored;
    ASSERT_TRUE(blockStopSignals());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    executor::SerialQueue queue("bus-watch");
    std::promise<void> free;
    queue.post([busy = free.get_future().share()] { busy.wait(); });
    auto watch = SessionBusWatch::start(queue, [](const std::string&) {});

    std::atomic<bool> connected = false;
    bool exitOnClose = true;
    bool closed = true;
    std::thread user([&] {
        watch->waitUntilTaken();
        GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (shared != nullptr) {
            exitOnClose = g_dbus_connection_get_exit_on_close(shared) == TRUE;
            closed = g_dbus_connection_is_closed(shared) == TRUE;
            g_object_unref(shared);
        }
        connected = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(connected) << "the user reached the bus while the watch was still queued";
    EXPECT_FALSE(watch->taken());
    free.set_value();
    user.join();
    EXPECT_TRUE(watch->watching());
    EXPECT_FALSE(closed);
    EXPECT_FALSE(exitOnClose) << "the user got the session bus before the watch turned GLib's SIGTERM off";

    queue.shutdown();
    bus.stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_FALSE(sigtermPending()) << "GLib raised SIGTERM for the lost bus";
    watch.reset();
}

// A watch whose task the queue drops (it was shut down) settles all the same:
// nobody waits for it forever.
TEST(SessionBusLoss, AWatchTheQueueDroppedLetsItsWaitersGo) {
    executor::SerialQueue queue("bus-watch");
    queue.shutdown();
    auto watch = SessionBusWatch::start(queue, [](const std::string&) {});
    watch->waitUntilTaken();
    EXPECT_TRUE(watch->taken());
    EXPECT_FALSE(watch->watching());
}

}  // namespace
}  // namespace platform::signals
