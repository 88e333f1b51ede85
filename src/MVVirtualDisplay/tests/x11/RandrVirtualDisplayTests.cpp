/*
 * Runs the virtual display classes against the RandR monitors of an X server, from a single
 * display's size and modes up to the manager with its ledger in preferences and the extend
 * controller. A display becomes a named monitor to the right of the main one; the screen grows to
 * hold it and shrinks back when it goes. The tests on the server share one screen, so each ends by
 * checking that it is 1280 x 800 again. The last test needs no server and checks refused sizes
 * against in-memory monitors.
 */
#include "MVVirtualDisplay/RandrVirtualDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "MVVirtualDisplay/ExtendController.h"
#include "Platform/Capture/X11Screen.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "Platform/VirtualDisplay/MemoryVirtualMonitors.h"
#include "Platform/VirtualDisplay/RandrVirtualMonitors.h"
#include "testing/GrowableScreen/GrowableScreen.h"

namespace mv_virtual_display {
namespace {

using platform::virtual_display::MonitorInfo;
using platform::virtual_display::MonitorRect;
using platform::virtual_display::RandrVirtualMonitors;

class RandrVirtualDisplayTest : public ::testing::Test {
protected:
    // One screen serves the whole suite, so a monitor left behind by one test would show up in the
    // next.
    static void SetUpTestSuite() { screen_ = new testing_fixtures::GrowableScreen(1280, 800); }
    static void TearDownTestSuite() {
        delete screen_;
        screen_ = nullptr;
    }
    void SetUp() override {
        // Without a usable screen the test is skipped, not failed, and monitors_ stays null; a
        // skip in SetUp keeps the test body from running.
        if (!screen_->ready()) {
            GTEST_SKIP() << screen_->failure();
        }
        auto opened = RandrVirtualMonitors::open(screen_->display().c_str());
        ASSERT_TRUE(opened) << opened.error();
        monitors_ = std::shared_ptr<RandrVirtualMonitors>(std::move(*opened));
    }

    std::optional<MonitorInfo> monitor(std::uint32_t id) {
        for (const auto& m : monitors_->monitors()) {
            if (m.id == id) {
                return m;
            }
        }
        return std::nullopt;
    }

    static testing_fixtures::GrowableScreen* screen_;
    std::shared_ptr<RandrVirtualMonitors> monitors_;
};
testing_fixtures::GrowableScreen* RandrVirtualDisplayTest::screen_ = nullptr;

TEST_F(RandrVirtualDisplayTest, ADisplayIsAMonitorRightOfTheMainOneUntilInvalidated) {
    ASSERT_TRUE(MVVirtualDisplay::isSupported(*monitors_));
    auto display = MVVirtualDisplay::make(*monitors_, "Vesk XT Display", 0x5650, 0x0E01, 1, 1366, 1024, true, 60,
                                          {262.85, 197.04});
    ASSERT_NE(display, nullptr);
    // HiDPI doubles both sides: 1366 x 1024 points become 2732 x 2048 pixels.
    EXPECT_EQ(display->maxPixels(), (std::pair<std::uint32_t, std::uint32_t>{2732, 2048}));
    const auto shown = monitor(display->displayID());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name, "Vesk XT Display 5650:0E01:1");
    EXPECT_EQ(shown->area, (MonitorRect{1280, 0, 2732, 2048}));
    EXPECT_EQ(shown->widthMM, 263U);
    // The monitor starts at the main one's right edge, so the screen is 1280 + 2732 = 4012 wide,
    // and as high as the taller of the two, 2048.
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 4012, 2048}));

    RandrVirtualDisplayModes modes(monitors_);
    // The first pair is the size in points, the second the size in pixels; they differ only at
    // double density.
    EXPECT_EQ(modes.current(display->displayID()), (DisplayModeInfo{1366, 1024, 2732, 2048}));
    EXPECT_TRUE(display->setHiDPI(false));
    EXPECT_EQ(monitor(display->displayID())->area, (MonitorRect{1280, 0, 1366, 1024}));
    EXPECT_EQ(modes.current(display->displayID()), (DisplayModeInfo{1366, 1024, 1366, 1024}));
    EXPECT_TRUE(modes.apply(display->displayID(), 1366, 1024, true));
    EXPECT_EQ(modes.current(display->displayID()), (DisplayModeInfo{1366, 1024, 2732, 2048}));
    // A mode applied keeps the panel's physical size, which tells single from double density.
    EXPECT_TRUE(modes.apply(display->displayID(), 1024, 768, false));
    EXPECT_EQ(modes.current(display->displayID()), (DisplayModeInfo{1024, 768, 1024, 768}));
    // The physical size shrinks along with the points, so the density holds: 262.85 x 1024 / 1366
    // = 197.04 mm, rounded to 197, and 197.04 x 768 / 1024 = 147.78 mm, rounded to 148.
    EXPECT_EQ(monitor(display->displayID())->widthMM, 197U);
    EXPECT_EQ(monitor(display->displayID())->heightMM, 148U);
    // A refused mode must change nothing; the area checked after the loop is still that of the
    // last good mode.
    for (const auto& [width, height] : {std::pair{0, 834}, std::pair{1194, 0}, std::pair{8193, 834}}) {
        EXPECT_FALSE(modes.apply(display->displayID(), width, height, false)) << width << "x" << height;
    }
    EXPECT_EQ(monitor(display->displayID())->area, (MonitorRect{1280, 0, 1024, 768}));
    // Back to double density, since the capture below expects a width of 2732.
    EXPECT_TRUE(modes.apply(display->displayID(), 1366, 1024, true));

    // What capture sees: a monitor of its own, and the screen's pixels there.
    auto capture = platform::capture::X11Screen::open(screen_->display().c_str());
    ASSERT_TRUE(capture) << capture.error();
    const auto captured = (*capture)->monitors();
    const auto seen = std::find_if(captured.begin(), captured.end(),
                                   [&](const auto& m) { return m.id == display->displayID(); });
    ASSERT_NE(seen, captured.end());
    EXPECT_EQ(seen->area.x, 1280);
    EXPECT_EQ(seen->area.width, 2732);
    EXPECT_TRUE((*capture)->grab(seen->area));

    // Kept beforehand, because an invalidated display answers 0 and the lookup needs the old id.
    const std::uint32_t id = display->displayID();
    display->invalidate();
    EXPECT_EQ(display->displayID(), 0U);
    EXPECT_FALSE(display->setHiDPI(true));
    EXPECT_FALSE(monitor(id));
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 800}));
}

TEST_F(RandrVirtualDisplayTest, ADisplayObjectThatGoesAwayTakesItsMonitorWithIt) {
    std::uint32_t id = 0;
    {
        auto display = MVVirtualDisplay::make(*monitors_, "Vesk XT Display", 0x5650, 0x0E01, 1, 1194, 834, false,
                                              60, {230, 160});
        ASSERT_NE(display, nullptr);
        id = display->displayID();
        ASSERT_TRUE(monitor(id));
    }
    // No invalidate call is made: leaving the scope destroyed the object, and that alone removed
    // the monitor and shrank the screen.
    EXPECT_FALSE(monitor(id));
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 800}));
}

TEST_F(RandrVirtualDisplayTest, TheManagerKeepsItsLedgerInThePreferencesAndCleansUpAfterACrash) {
    auto preferences = std::make_shared<platform::preferences::MemoryPreferences>();
    auto ledger = std::make_shared<PreferencesVirtualDisplayLedger>(preferences);
    const auto identity = VirtualDisplayIdentity::standard();
    std::uint64_t clock = 10'000'000'000;
    auto manager = std::make_shared<VirtualDisplayManager>(
        std::make_shared<RandrVirtualDisplayMaker>(monitors_), ledger, identity,
        [this](std::uint32_t id) { return VirtualDisplayArrangement::placeRightOfMain(*monitors_, id); },
        [this, identity] { return VirtualDisplayArrangement::onlineCount(*monitors_, identity); },
        [&clock] { return clock; });
    EXPECT_EQ(manager->launchCheck(), (VirtualDisplayManager::LaunchCheck{VirtualDisplayManager::Clean{}}));

    platform::executor::ManualExecutor executor;
    ExtendController extend(
        manager,
        [this](std::uint32_t id) { return monitor(id).has_value(); }, std::make_shared<RandrVirtualDisplayModes>(monitors_),
        executor);
    const auto prepared = extend.prepare(display_core::DisplaySource::virtualDisplay(), 2732, 2048, true);
    ASSERT_TRUE(std::holds_alternative<ExtendController::Ready>(prepared)) << describe(prepared);
    const std::uint32_t id = std::get<ExtendController::Ready>(prepared).display;
    std::optional<bool> active;
    extend.waitUntilActive(id, [&](bool answer) { active = answer; });
    // Moves the executor's manual clock on without really waiting; the answer is checked only
    // after this.
    executor.advanceBy(base::Duration::seconds(4));
    EXPECT_EQ(active, true);
    EXPECT_TRUE(extend.modeInForce());
    EXPECT_EQ(preferences->boolean(PreferencesVirtualDisplayLedger::liveKey), true);
    EXPECT_EQ(preferences->boolean(PreferencesVirtualDisplayLedger::arrangedKey), true);
    EXPECT_EQ(VirtualDisplayArrangement::ourDisplays(*monitors_, identity), std::vector<std::uint32_t>{id});

    // A crash: the monitor stays on the server and the ledger says live.
    auto left = RandrVirtualMonitors::open(screen_->display().c_str());
    ASSERT_TRUE(left);
    // The name matches the one the identity gives, which is how a later run recognises the monitor
    // as its own. It replaces the monitor made above, so the count below is 1, not 2.
    ASSERT_TRUE((*left)->setMonitor("Vesk XT Display 5650:0E01:1", MonitorRect{1280, 0, 1366, 1024}, 263, 197));
    // A second manager plays the next run. The first never released its display, so the shared
    // ledger still says live.
    auto restarted = VirtualDisplayManager(
        std::make_shared<RandrVirtualDisplayMaker>(monitors_), ledger, identity, [](std::uint32_t) { return true; },
        [this, identity] { return VirtualDisplayArrangement::onlineCount(*monitors_, identity); },
        [&clock] { return clock; });
    EXPECT_EQ(restarted.launchCheck(),
              (VirtualDisplayManager::LaunchCheck{VirtualDisplayManager::AfterUncleanExit{1}}));
    EXPECT_EQ(preferences->boolean(PreferencesVirtualDisplayLedger::liveKey), false);
    // The launch check only cleared the flag and counted; taking the monitor off the server is
    // this separate step.
    EXPECT_EQ(VirtualDisplayArrangement::removeLeftovers(*monitors_, identity), 1);
    EXPECT_EQ(VirtualDisplayArrangement::onlineCount(*monitors_, identity), 0);
    EXPECT_EQ(monitors_->screenArea(), (MonitorRect{0, 0, 1280, 800}));
}

TEST(MVVirtualDisplayDouble, ASideOfZeroNeverReachesTheServer) {
    platform::virtual_display::MemoryVirtualMonitors monitors(1280, 800, {true, 4096, 2304});
    EXPECT_EQ(MVVirtualDisplay::make(monitors, "Vesk XT Display", 1, 2, 3, 0, 834, true, 60, {1, 1}), nullptr);
    EXPECT_EQ(MVVirtualDisplay::make(monitors, "Vesk XT Display", 1, 2, 3, 1194, 0, true, 60, {1, 1}), nullptr);
    EXPECT_EQ(monitors.sets(), 0);
    platform::virtual_display::MemoryVirtualMonitors old(1280, 800, {false, 0, 0});
    EXPECT_FALSE(MVVirtualDisplay::isSupported(old));
    EXPECT_EQ(MVVirtualDisplay::make(old, "Vesk XT Display", 1, 2, 3, 1194, 834, true, 60, {1, 1}), nullptr);
    // 1194 x 834 would fit in 2000 x 1000, but HiDPI doubles it to 2388 x 1668, which does not.
    platform::virtual_display::MemoryVirtualMonitors small(1280, 800, {true, 2000, 1000});
    EXPECT_EQ(MVVirtualDisplay::make(small, "Vesk XT Display", 1, 2, 3, 1194, 834, true, 60, {1, 1}), nullptr);
}

}  // namespace
}  // namespace mv_virtual_display
