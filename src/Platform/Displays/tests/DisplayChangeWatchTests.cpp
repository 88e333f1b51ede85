/*
 * Drives a display watch through a series of screen changes and checks that each one reaches its
 * callback with the new arrangement already readable. The watch works through a ManualExecutor, so
 * the test has to call runUntilIdle itself while it waits. The callback and the test body share a
 * report count and the main display read at the last report. A second test covers a display that
 * cannot be reached.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Displays/DisplayChangeWatch.h"
#include "Platform/Displays/X11Displays.h"
#include "Platform/Executor/ManualExecutor.h"
#include "testing/GrowableScreen/GrowableScreen.h"

namespace platform::displays {
namespace {

// A resolution change and a moved output each reach the watch, and the
// displays read afterwards are the new arrangement: the area the pen maps onto moves.
TEST(DisplayChangeWatch, AModeChangeAndAMovedOutputAreReportedWithTheNewArrangement) {
    testing_fixtures::GrowableScreen screen(1920, 1080);
    if (!screen.ready()) {
        GTEST_SKIP() << screen.failure();
    }
    executor::ManualExecutor executor;
    int reports = 0;
    std::optional<X11Display> mainAtReport;
    // Captures by reference, so the count, the display and the screen are declared before the
    // watch and outlive it. A failed read still counts as a report but leaves the earlier display
    // in place.
    auto watch = DisplayChangeWatch::start(executor, screen.display().c_str(), [&] {
        ++reports;
        if (auto list = activeDisplays(screen.display().c_str())) {
            mainAtReport = list->displays.front();
        }
    });
    ASSERT_TRUE(watch.has_value()) << watch.error();
    executor.runUntilIdle();
    EXPECT_EQ(reports, 0) << "nothing changed yet";

    // Compares against a count taken before the change, so a report that arrives early is not
    // missed: with before at 1, a count of 2 or more passes. The 30 seconds are spent only when no
    // report comes.
    const auto reportedAfter = [&](int before) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            executor.runUntilIdle();
            if (reports > before) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };

    struct Step {
        const char* what;
        int width, height, x;
    };
    // Every step differs from the state before it, the second only in x (0 to 200), so each must
    // cause a report.
    for (const Step step : {Step{"mode 1280x720", 1280, 720, 0}, Step{"moved right by 200", 1280, 720, 200},
                            Step{"mode 1600x900", 1600, 900, 0}}) {
        SCOPED_TRACE(step.what);
        const int before = reports;
        ASSERT_TRUE(screen.setMode(step.width, step.height, step.x));
        ASSERT_TRUE(reportedAfter(before));
        ASSERT_TRUE(mainAtReport.has_value());
        // Notices of one change may come in more than one read: the last report sees it all.
        executor.runUntilIdle();
        const auto list = activeDisplays(screen.display().c_str());
        ASSERT_TRUE(list.has_value());
        const X11Display& main = list->displays.front();
        EXPECT_EQ(main.x, step.x);
        EXPECT_EQ(main.width, static_cast<std::uint32_t>(step.width));
        EXPECT_EQ(main.height, static_cast<std::uint32_t>(step.height));
        EXPECT_EQ(*mainAtReport, main) << "the last report already saw the new arrangement";
    }
    EXPECT_TRUE((*watch)->isWatching());
}

TEST(DisplayChangeWatch, NoServerIsAnError) {
    executor::ManualExecutor executor;
    auto watch = DisplayChangeWatch::start(executor, ":987654", [] {});
    ASSERT_FALSE(watch.has_value());
    EXPECT_EQ(watch.error(), "cannot connect to the X server");
}

}  // namespace
}  // namespace platform::displays
