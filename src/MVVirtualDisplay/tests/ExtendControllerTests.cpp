/*
 * Tests how the extend controller prepares a display, waits for it to become active with the right
 * mode, and releases it. A real VirtualDisplayManager runs over fakes for the maker, the ledger
 * and the modes, so its reuse and cool-down rules take part in the results. Time comes from two
 * separate sources: the executor drives the controller's waiting, while clock_ drives the
 * manager's cool-down and moves only when a test changes it.
 */
#include "MVVirtualDisplay/ExtendController.h"

#include <gtest/gtest.h>

#include "Platform/Executor/ManualExecutor.h"

namespace mv_virtual_display {
namespace {

using display_core::DisplaySource;
using display_core::DisplayStopReason;

// A display that accepts every hiDPI change and reports id 0 after invalidate(), which is how the
// manager sees that a display is gone.
class CountingHandle final : public VirtualDisplayHandle {
public:
    explicit CountingHandle(std::uint32_t id) : id_(id) {}
    std::uint32_t displayID() const override { return id_; }
    bool setHiDPI(bool) override { return true; }
    void invalidate() override { id_ = 0; }

private:
    std::uint32_t id_;
};

// Notes each size it is asked for, so a test can tell a display newly made from one reused or
// refused earlier. Every display gets id 7, the only id the fixture's activity check accepts.
class RecordingMaker final : public VirtualDisplayMaker {
public:
    bool isSupported() override { return supported; }
    std::unique_ptr<VirtualDisplayHandle> make(std::uint32_t w, std::uint32_t h, bool hiDPI,
                                               const VirtualDisplayIdentity&) override {
        asked.push_back(VirtualDisplaySpec{{w, h}, hiDPI});
        return std::make_unique<CountingHandle>(7);
    }
    bool supported = true;
    std::vector<VirtualDisplaySpec> asked;
};

// Always reports the display as arranged, so the manager never calls the fixture's arrange
// function.
class MemoryLedger final : public VirtualDisplayLedger {
public:
    bool live() override { return live_; }
    void setLive(bool live) override { live_ = live; }
    bool arranged() override { return true; }
    void setArranged(bool) override {}
    bool live_ = false;
};

// Holds one mode whatever display is asked about. A successful apply() takes effect at once, a
// failing one leaves the mode as it was, and both are counted.
class ScriptedModes final : public VirtualDisplayModes {
public:
    std::optional<DisplayModeInfo> current(std::uint32_t) override { return mode; }
    bool apply(std::uint32_t, std::int64_t w, std::int64_t h, bool hiDPI) override {
        ++applies;
        if (applyWorks) {
            const std::int64_t scale = hiDPI ? 2 : 1;
            mode = DisplayModeInfo{w, h, w * scale, h * scale};
        }
        return applyWorks;
    }
    std::optional<DisplayModeInfo> mode;
    bool applyWorks = true;
    int applies = 0;
};

class ExtendControllerTest : public ::testing::Test {
protected:
    ExtendControllerTest() {
        manager_ = std::make_shared<VirtualDisplayManager>(
            maker_, std::make_shared<MemoryLedger>(), VirtualDisplayIdentity::standard(),
            [](std::uint32_t) { return true; }, [] { return std::int64_t{0}; }, [this] { return clock_; });
        // The check counts its calls, which lets tests work out the polling interval and the time
        // limit. Display 7 turns active when the executor's time reaches activeAt_; other ids
        // never do.
        extend_.emplace(
            manager_,
            [this](std::uint32_t id) {
                ++activeTests_;
                return id == 7 && executor_.now() >= activeAt_;
            },
            modes_, executor_);
    }

    std::optional<bool> wait(std::uint32_t display) {
        std::optional<bool> answer;
        extend_->waitUntilActive(display, [&answer](bool active) { answer = active; });
        // Ten seconds outlast the waits tested here, so an empty answer would mean that the
        // callback was never called.
        executor_.advanceBy(base::Duration::seconds(10));
        return answer;
    }

    platform::executor::ManualExecutor executor_;
    std::shared_ptr<RecordingMaker> maker_ = std::make_shared<RecordingMaker>();
    std::shared_ptr<ScriptedModes> modes_ = std::make_shared<ScriptedModes>();
    std::shared_ptr<VirtualDisplayManager> manager_;
    std::optional<ExtendController> extend_;
    std::uint64_t clock_ = 50'000'000'000;
    base::Instant activeAt_;
    int activeTests_ = 0;
};

// The panel's size comes in pixels and the display asked for has half of them as points, with the
// longer side as the width. Panels outside the accepted range end with a reason before the maker
// is asked.
TEST_F(ExtendControllerTest, PreparesALandscapeDisplayOfHalfThePanel) {
    using P = ExtendController::Preparation;
    // 1668x2388 is turned and halved to 1194x834. The odd side 4097 halves to 2048, rounded down.
    // Sides of 1280 and 4097 are still accepted, while 1279 and 4098 are not.
    const struct {
        std::int64_t width;
        std::int64_t height;
        bool hiDPI;
        P expected;
        std::optional<VirtualDisplaySpec> asked;
    } cases[] = {
        {2732, 2048, true, ExtendController::Ready{7}, VirtualDisplaySpec{{1366, 1024}, true}},
        {2388, 1668, false, ExtendController::Ready{7}, VirtualDisplaySpec{{1194, 834}, false}},
        {1668, 2388, true, ExtendController::Ready{7}, VirtualDisplaySpec{{1194, 834}, true}},
        {1280, 4097, true, ExtendController::Ready{7}, VirtualDisplaySpec{{2048, 640}, true}},
        {1279, 2048, true, ExtendController::End{DisplayStopReason::extendUnavailable}, std::nullopt},
        {2732, 4098, true, ExtendController::End{DisplayStopReason::extendUnavailable}, std::nullopt},
    };
    for (const auto& c : cases) {
        maker_->asked.clear();
        // Each case needs a fresh display: the release prevents reuse, and the 3 s step passes the
        // manager's 2 s cool-down, which would otherwise answer tooSoon.
        manager_->release();
        clock_ += 3'000'000'000;
        EXPECT_EQ(extend_->prepare(DisplaySource::virtualDisplay(), c.width, c.height, c.hiDPI), c.expected)
            << c.width << "x" << c.height;
        if (c.asked) {
            EXPECT_EQ(maker_->asked, std::vector<VirtualDisplaySpec>{*c.asked}) << c.width << "x" << c.height;
        } else {
            EXPECT_TRUE(maker_->asked.empty());
        }
    }
}

// Sources other than the virtual display leave the maker alone. The manager's failures come back
// as stop reasons: tooSoon as displayChanged, unsupported as extendUnavailable.
TEST_F(ExtendControllerTest, OtherSourcesAreNotExtendAndFailuresBecomeReasons) {
    EXPECT_EQ(extend_->prepare(DisplaySource::display(3), 2732, 2048, true), (ExtendController::Preparation{
                                                                                 ExtendController::NotExtend{}}));
    EXPECT_EQ(extend_->prepare(DisplaySource::mainDisplay(), 2732, 2048, true),
              (ExtendController::Preparation{ExtendController::NotExtend{}}));
    EXPECT_TRUE(maker_->asked.empty());

    ASSERT_EQ(extend_->prepare(DisplaySource::virtualDisplay(), 2732, 2048, true),
              (ExtendController::Preparation{ExtendController::Ready{7}}));
    // clock_ stands still here, so the next request falls within the cool-down. It fails only
    // because end() gave the display up; a live one would have been answered with its id.
    extend_->end();
    EXPECT_EQ(extend_->prepare(DisplaySource::virtualDisplay(), 2388, 1668, true),
              (ExtendController::Preparation{ExtendController::End{DisplayStopReason::displayChanged}}));
    // The manager tests for support before the cool-down, so this reason wins although no time has
    // passed.
    maker_->supported = false;
    EXPECT_EQ(extend_->prepare(DisplaySource::virtualDisplay(), 2388, 1668, true),
              (ExtendController::Preparation{ExtendController::End{DisplayStopReason::extendUnavailable}}));
    EXPECT_EQ(describe(ExtendController::Preparation{ExtendController::End{DisplayStopReason::displayChanged}}),
              "end(displayChanged)");
    EXPECT_EQ(describe(ExtendController::Preparation{ExtendController::Ready{7}}), "ready(7)");
}

TEST_F(ExtendControllerTest, WaitsForTheDisplayInFiftyMillisecondSteps) {
    ASSERT_EQ(extend_->prepare(DisplaySource::virtualDisplay(), 2732, 2048, true),
              (ExtendController::Preparation{ExtendController::Ready{7}}));
    // The mode already matches the prepared 1366x1024 points at two pixels each, so no switch is
    // expected.
    modes_->mode = DisplayModeInfo{1366, 1024, 2732, 2048};
    activeAt_ = executor_.now() + base::Duration::milliseconds(120);
    EXPECT_EQ(wait(7), true);
    // Checks at 0, 50, 100 and 150 ms: the fourth is the first one after the display turns active
    // at 120 ms.
    EXPECT_EQ(activeTests_, 4);
    EXPECT_EQ(modes_->applies, 0);
    EXPECT_TRUE(extend_->modeInForce());

    activeTests_ = 0;
    EXPECT_EQ(wait(8), false);
    // One check at once and 30 more at 50 ms steps, so the wait gives up after 1.5 s.
    EXPECT_EQ(activeTests_, 31);
}

// Nothing was prepared, so the manager has no settings to compare a mode with. The answer comes
// within the call itself, without the executor moving, and no mode is switched even though none
// can be read.
TEST_F(ExtendControllerTest, ADisplayThatIsNotTheManagersOwnCountsOnceActive) {
    modes_->mode.reset();
    std::optional<bool> answer;
    activeAt_ = executor_.now();
    extend_->waitUntilActive(7, [&](bool active) { answer = active; });
    EXPECT_EQ(answer, true);
    EXPECT_EQ(modes_->applies, 0);
}

TEST_F(ExtendControllerTest, AWaitEndsQuietlyWhenTheControllerGoes) {
    std::optional<bool> answer;
    extend_->waitUntilActive(8, [&](bool active) { answer = active; });
    // Display 8 never turns active, so a surviving wait would answer false after 1.5 s. The 3 s
    // below go past that point, and the answer must still be empty.
    extend_.reset();
    executor_.advanceBy(base::Duration::seconds(3));
    EXPECT_EQ(answer, std::nullopt);
}

// An active display in the wrong mode gets repeated switch attempts, but a mode that never takes
// hold does not turn the answer into a failure.
TEST_F(ExtendControllerTest, AFailingModeSwitchIsRetriedAndTheDisplayStillCounts) {
    ASSERT_TRUE(std::holds_alternative<ExtendController::Ready>(
        extend_->prepare(DisplaySource::virtualDisplay(), 2732, 2048, true)));
    // One pixel a point, while two were prepared, so the controller has something to switch.
    modes_->mode = DisplayModeInfo{1366, 1024, 1366, 1024};
    modes_->applyWorks = false;
    const base::Instant start = executor_.now();
    std::optional<bool> answer;
    extend_->waitUntilActive(7, [&](bool active) { answer = active; });
    executor_.advanceBy(base::Duration::milliseconds(50));
    // One attempt at once and a second after 50 ms.
    EXPECT_EQ(modes_->applies, 2);
    executor_.advanceBy(base::Duration::seconds(10));
    EXPECT_EQ(answer, true);
    EXPECT_FALSE(extend_->modeInForce());
    // The count stops at 60 although ten seconds pass, so the retries are bounded.
    EXPECT_EQ(modes_->applies, 60);
    (void)start;

    // A switch that reports success is not repeated while the mode catches up.
    modes_->applyWorks = true;
    modes_->applies = 0;
    modes_->mode = DisplayModeInfo{1366, 1024, 1366, 1024};
    EXPECT_EQ(wait(7), true);
    // The fake takes on the new mode during the first apply(), so a single attempt is enough.
    EXPECT_EQ(modes_->applies, 1);
    EXPECT_TRUE(extend_->modeInForce());
}

// Reads a list of effects as a whole: a stop followed by a start of the same extend session keeps
// the display, and so does a stop of a session with another source. Only a stop of the extend
// session with no new start gives it up.
TEST_F(ExtendControllerTest, ReleaseEndsTheDisplayOnlyWhenItsSessionStopsForGood) {
    using Core = display_core::DisplayHostCore<int>;
    ASSERT_TRUE(std::holds_alternative<ExtendController::Ready>(
        extend_->prepare(DisplaySource::virtualDisplay(), 2732, 2048, true)));
    Core::Session extendSession;
    extendSession.source = DisplaySource::virtualDisplay();
    Core::Session other;
    const std::vector<Core::Effect> restart{Core::Stop{extendSession, DisplayStopReason::iPadStopped},
                                            Core::Start{extendSession}};
    extend_->release<int>(restart);
    // Still the same display after the restart, so a viewer coming back does not cause it to be
    // removed and made again.
    EXPECT_EQ(manager_->currentDisplayID(), 7U);
    const std::vector<Core::Effect> elsewhere{Core::Stop{other, DisplayStopReason::iPadStopped}};
    extend_->release<int>(elsewhere);
    EXPECT_EQ(manager_->currentDisplayID(), 7U);
    const std::vector<Core::Effect> stop{Core::Stop{extendSession, DisplayStopReason::iPadStopped}};
    extend_->release<int>(stop);
    EXPECT_EQ(manager_->currentDisplayID(), std::nullopt);
}

}  // namespace
}  // namespace mv_virtual_display
