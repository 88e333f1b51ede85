/*
 * Runs RandrVirtualMonitors against a live X screen and checks that its area follows the monitors
 * set on it. One GrowableScreen serves the whole suite, while every test opens its own connection
 * in SetUp, so monitors left by one test would be visible to the next. TearDown therefore deletes
 * the added ones, and the tests start from a single 1280x800 monitor. The expected areas are the
 * smallest rectangle from 0,0 that covers the main display and the added monitor.
 */
#include "Platform/VirtualDisplay/RandrVirtualMonitors.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/GrowableScreen/GrowableScreen.h"

namespace platform::virtual_display {
namespace {

class RandrVirtualMonitorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { screen_ = new testing_fixtures::GrowableScreen(1280, 800); }
    static void TearDownTestSuite() {
        delete screen_;
        screen_ = nullptr;
    }
    void SetUp() override {
        // A screen that did not come up skips the test and gives its reason, so a missing server
        // is not reported as a failure.
        if (!screen_->ready()) {
            GTEST_SKIP() << screen_->failure();
        }
        auto opened = RandrVirtualMonitors::open(screen_->display().c_str());
        ASSERT_TRUE(opened) << opened.error();
        monitors_ = std::move(*opened);
    }
    // GoogleTest calls this even after SetUp skipped or failed, when monitors_ is still null.
    void TearDown() override {
        // Leave the server as the next test expects it: no monitor of ours.
        if (monitors_) {
            for (const MonitorInfo& m : monitors_->monitors()) {
                // Monitors made through setMonitor report no outputs, as the growth test asserts,
                // which tells them from the screen's own.
                if (m.outputs == 0) {
                    monitors_->deleteMonitor(m.id);
                }
            }
        }
    }

    // The pointer goes into listed_, which the next find() replaces, so a result must not be kept
    // across calls.
    const MonitorInfo* find(std::uint32_t id) {
        listed_ = monitors_->monitors();
        const auto it = std::find_if(listed_.begin(), listed_.end(), [id](const auto& m) { return m.id == id; });
        return it == listed_.end() ? nullptr : &*it;
    }

    static testing_fixtures::GrowableScreen* screen_;
    std::unique_ptr<RandrVirtualMonitors> monitors_;
    std::vector<MonitorInfo> listed_;
};
testing_fixtures::GrowableScreen* RandrVirtualMonitorsTest::screen_ = nullptr;

TEST_F(RandrVirtualMonitorsTest, ProbesMonitorsAndTheLargestScreen) {
    const Capabilities capabilities = monitors_->capabilities();
    EXPECT_TRUE(capabilities.monitors);
    // The limit cases in the tests below are chosen around this 4096x2304 maximum.
    EXPECT_EQ(capabilities.maxWidth, 4096U);
    EXPECT_EQ(capabilities.maxHeight, 2304U);
    const auto listed = monitors_->monitors();
    ASSERT_EQ(listed.size(), 1U);
    const MonitorInfo* main = mainMonitor(listed);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->area, (MonitorRect{0, 0, 1280, 800}));
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 800}));
}

TEST_F(RandrVirtualMonitorsTest, AMonitorRightOfTheMainOneGrowsTheScreenAndItsRemovalShrinksIt) {
    const auto id = monitors_->setMonitor("Extended 1", MonitorRect{1280, 0, 2732, 2048}, 263, 197);
    ASSERT_TRUE(id) << describe(id.error());
    // Width is 1280 + 2732 = 4012; height is the larger of 800 and 2048.
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 4012, 2048}));
    const MonitorInfo* added = find(*id);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->name, "Extended 1");
    EXPECT_EQ(added->area, (MonitorRect{1280, 0, 2732, 2048}));
    EXPECT_EQ(added->widthMM, 263U);
    EXPECT_EQ(added->heightMM, 197U);
    EXPECT_EQ(added->outputs, 0U);
    EXPECT_FALSE(added->primary);
    EXPECT_EQ(monitors_->monitors().size(), 2U);

    // Set again under the same name: replaced in place, the screen follows.
    const auto again = monitors_->setMonitor("Extended 1", MonitorRect{1280, 0, 1366, 1024}, 263, 197);
    ASSERT_TRUE(again);
    // The id must survive the replacement, as callers keep it to delete the monitor later.
    EXPECT_EQ(*again, *id);
    EXPECT_EQ(monitors_->monitors().size(), 2U);
    EXPECT_EQ(find(*id)->area, (MonitorRect{1280, 0, 1366, 1024}));
    // 1280 + 1366 = 2646 wide, and 1024 still exceeds the main display's 800.
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 2646, 1024}));

    EXPECT_TRUE(monitors_->deleteMonitor(*id));
    EXPECT_EQ(find(*id), nullptr);
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 800}));
    // Deleting an id that is already gone reports failure.
    EXPECT_FALSE(monitors_->deleteMonitor(*id));
}

TEST_F(RandrVirtualMonitorsTest, AnAreaBeyondTheServersLimitIsRefusedAndChangesNothing) {
    // Right edge 1280 + 2900 = 4180 passes 4096, and 2400 passes 2304. The negative case would fit
    // by size (-10 + 1366 = 1356), so its x alone is the reason; the last has zero width.
    const struct {
        const char* name;
        MonitorRect area;
    } cases[] = {
        {"too wide", MonitorRect{1280, 0, 2900, 1024}},
        {"too high", MonitorRect{1280, 0, 1366, 2400}},
        {"negative", MonitorRect{-10, 0, 1366, 1024}},
        {"empty", MonitorRect{1280, 0, 0, 1024}},
    };
    for (const auto& c : cases) {
        const auto result = monitors_->setMonitor("Extended 2", c.area, 100, 100);
        ASSERT_FALSE(result) << c.name;
        // Negative and empty areas share the error code of the oversized ones.
        EXPECT_EQ(result.error(), MonitorError::tooLarge) << c.name;
        EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 800})) << c.name;
        EXPECT_EQ(monitors_->monitors().size(), 1U) << c.name;
    }
}

TEST_F(RandrVirtualMonitorsTest, TheLimitsAreExactAndTheScreenFollowsEitherSide) {
    // As high as the server allows, at the screen's left edge below nothing.
    const auto tall = monitors_->setMonitor("Extended 3", MonitorRect{1280, 0, 1366, 2304}, 263, 444);
    // 2304 equals the maximum height, so the bound itself is accepted.
    ASSERT_TRUE(tall);
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 2646, 2304}));
    // The same width, less height: only the height gives back.
    ASSERT_TRUE(monitors_->setMonitor("Extended 3", MonitorRect{1280, 0, 1366, 900}, 263, 173));
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 2646, 900}));
    EXPECT_TRUE(monitors_->deleteMonitor(*tall));
    // Below the main display, at x 0.
    const auto below = monitors_->setMonitor("Extended 4", MonitorRect{0, 800, 1280, 720}, 246, 138);
    ASSERT_TRUE(below);
    // Stacked vertically the heights add up, 800 + 720 = 1520, and the width stays 1280.
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 1520}));
    EXPECT_TRUE(monitors_->deleteMonitor(*below));
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 800}));
}

TEST_F(RandrVirtualMonitorsTest, AMonitorLeftByAnotherConnectionIsRemovedAndTheScreenGivenBack) {
    // Declared outside the block because the connection that sets the monitor is destroyed at its
    // end, and the id is needed afterwards.
    std::uint32_t id = 0;
    {
        auto other = RandrVirtualMonitors::open(screen_->display().c_str());
        ASSERT_TRUE(other);
        const auto set = (*other)->setMonitor("Left over", MonitorRect{1280, 0, 1366, 1024}, 263, 197);
        ASSERT_TRUE(set);
        id = *set;
    }
    ASSERT_NE(find(id), nullptr) << "RandR monitors outlive the client that set them";
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 2646, 1024}));
    // Deletion needs the id alone, not the connection that created the monitor.
    EXPECT_TRUE(monitors_->deleteMonitor(id));
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 800}));
}

}  // namespace
}  // namespace platform::virtual_display
