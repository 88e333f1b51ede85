/*
 * Runs the netlink monitor against the machine's real interfaces, with a manual executor so that
 * each test decides when queued work runs. The tests cover the first report, and its absence once
 * the monitor is stopped or destroyed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Network/PathMonitor.h"

namespace platform::network {
namespace {

TEST(PathMonitor, ReportsTheCurrentPathOnceAfterStartAndNothingAfterStop) {
    executor::ManualExecutor executor;
    auto monitor = makeNetlinkPathMonitor(executor);
    std::vector<Path> reports;
    monitor->start([&](const Path& path) { reports.push_back(path); });
    EXPECT_TRUE(reports.empty()) << "reports arrive on the executor, not inside start";
    executor.runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    // Compared with a fresh read, so the interfaces must not change while the test runs.
    EXPECT_EQ(reports.front(), readCurrentPath());

    // Every machine here has the loopback interface up; it never makes the
    // path satisfied on its own.
    bool sawLoopback = false;
    for (const Interface& interface : reports.front().interfaces) {
        if (interface.name == "lo") {
            sawLoopback = true;
            EXPECT_EQ(interface.kind, Interface::Kind::loopback);
        }
    }
    EXPECT_TRUE(sawLoopback);
    bool anyOther = false;
    for (const Interface& interface : reports.front().interfaces) {
        anyOther = anyOther || interface.kind != Interface::Kind::loopback;
    }
    EXPECT_EQ(reports.front().status, anyOther ? Path::Status::satisfied : Path::Status::unsatisfied);

    monitor->stop();
    // This start queues a report, but stop drops the handler before the executor runs, so the
    // count stays at 1.
    monitor->start([&](const Path& path) { reports.push_back(path); });
    monitor->stop();
    executor.runUntilIdle();
    EXPECT_EQ(reports.size(), 1u);
}

TEST(PathMonitor, AStoppedMonitorDestroyedBeforeItsFirstReportIsSafe) {
    executor::ManualExecutor executor;
    int calls = 0;
    {
        auto monitor = makeNetlinkPathMonitor(executor);
        // The destructor does the stopping here; the queued callback must then find its handler
        // gone before it touches the monitor.
        monitor->start([&](const Path&) { ++calls; });
    }
    executor.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace platform::network
