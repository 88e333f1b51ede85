/*
 * Drives the virtual display manager with fakes and a hand-moved clock through making, reusing,
 * resizing, arranging, releasing and the check at launch. The fixture hands the manager a maker, a
 * ledger and callbacks that read the fixture's own fields, so a test changes a field and calls the
 * manager again. The outcome is read back from the maker's records, the ledger's flags and the
 * list of arranged ids. A last test pins the standard identity and the monitor name built from it.
 */
#include "MVVirtualDisplay/VirtualDisplayManager.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "MVVirtualDisplay/MVVirtualDisplay.h"
#include "Platform/Displays/X11Displays.h"

namespace mv_virtual_display {
namespace {

constexpr std::uint64_t second = 1'000'000'000;

// Shared by the maker and the handle, so a test can still read what happened to a display after
// the manager has destroyed its handle.
struct Made {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool hiDPI = false;
    bool invalidated = false;
    std::vector<bool> hiDPIChanges;
};

class FakeHandle final : public VirtualDisplayHandle {
public:
    FakeHandle(std::shared_ptr<Made> made, std::uint32_t id, bool hiDPIWorks)
        : made_(std::move(made)), id_(id), hiDPIWorks_(hiDPIWorks) {}
    std::uint32_t displayID() const override { return made_->invalidated ? 0 : id_; }
    bool setHiDPI(bool hiDPI) override {
        made_->hiDPIChanges.push_back(hiDPI);
        return hiDPIWorks_;
    }
    void invalidate() override { made_->invalidated = true; }

private:
    std::shared_ptr<Made> made_;
    std::uint32_t id_;
    bool hiDPIWorks_;
};

class FakeMaker final : public VirtualDisplayMaker {
public:
    bool isSupported() override { return supported; }
    std::unique_ptr<VirtualDisplayHandle> make(std::uint32_t w, std::uint32_t h, bool hiDPI,
                                               const VirtualDisplayIdentity& identity) override {
        EXPECT_EQ(identity, VirtualDisplayIdentity::standard());
        if (refuse) {
            return nullptr;
        }
        // The record is kept even when the handle will report id 0, so a test can check that the
        // manager invalidated it. A zero id leaves nextID alone: the first good display is 40, the
        // next 41.
        auto made = std::make_shared<Made>(Made{w, h, hiDPI, false, {}});
        displays.push_back(made);
        return std::make_unique<FakeHandle>(made, zeroID ? 0 : nextID++, hiDPIWorks);
    }

    bool supported = true;
    bool refuse = false;
    bool zeroID = false;
    bool hiDPIWorks = true;
    std::uint32_t nextID = 40;
    std::vector<std::shared_ptr<Made>> displays;
};

class FakeLedger final : public VirtualDisplayLedger {
public:
    bool live() override { return live_; }
    void setLive(bool live) override { live_ = live; }
    bool arranged() override { return arranged_; }
    void setArranged(bool arranged) override { arranged_ = arranged; }
    bool live_ = false;
    bool arranged_ = false;
};

class ManagerTest : public ::testing::Test {
protected:
    VirtualDisplayManager& manager() {
        // Built on the first call and kept, since reuse and the cool-down depend on state from
        // earlier calls. The callbacks capture this, so later changes to arrangeWorks_, online_
        // and now_ take effect at once.
        if (!manager_) {
            manager_.emplace(
                maker_, ledger_, VirtualDisplayIdentity::standard(),
                [this](std::uint32_t id) {
                    arranged_.push_back(id);
                    return arrangeWorks_;
                },
                [this] { return online_; }, [this] { return now_; });
        }
        return *manager_;
    }

    std::shared_ptr<FakeMaker> maker_ = std::make_shared<FakeMaker>();
    std::shared_ptr<FakeLedger> ledger_ = std::make_shared<FakeLedger>();
    std::vector<std::uint32_t> arranged_;
    bool arrangeWorks_ = true;
    std::int64_t online_ = 0;
    std::uint64_t now_ = 100 * second;
    std::optional<VirtualDisplayManager> manager_;
};

TEST_F(ManagerTest, TheSameSizeIsReusedAndOnlyHiDPIChangesInPlace) {
    const auto first = manager().ensure(1366, 1024, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 40U);
    EXPECT_TRUE(ledger_->live_);
    EXPECT_EQ(manager().lastOwnChange(), now_);
    now_ += second / 10;
    EXPECT_EQ(manager().ensure(1366, 1024, true), 40U);
    EXPECT_EQ(maker_->displays.size(), 1U);

    // Only 0.2 s have passed since the make, yet the change goes through: switching HiDPI on the
    // same display does not wait for the cool-down, but it does count as an own change.
    now_ += second / 10;
    EXPECT_EQ(manager().ensure(1366, 1024, false), 40U);
    EXPECT_EQ(maker_->displays.size(), 1U);
    EXPECT_EQ(maker_->displays[0]->hiDPIChanges, std::vector<bool>{false});
    EXPECT_EQ(manager().currentSpec(), (VirtualDisplaySpec{{1366, 1024}, false}));
    EXPECT_EQ(manager().lastOwnChange(), now_);
}

TEST_F(ManagerTest, AFailedHiDPIChangeRecreatesTheDisplayOnceTheCoolDownIsOver) {
    maker_->hiDPIWorks = false;
    ASSERT_TRUE(manager().ensure(1366, 1024, true));
    now_ += 2 * second;
    EXPECT_EQ(manager().ensure(1366, 1024, false), 41U);
    EXPECT_TRUE(maker_->displays[0]->invalidated);
    EXPECT_FALSE(maker_->displays[1]->hiDPI);
}

TEST_F(ManagerTest, ANewSizeWithinTwoSecondsKeepsTheOldDisplayOrIsTooSoon) {
    ASSERT_TRUE(manager().ensure(1366, 1024, true));
    now_ += 1'500'000'000;
    EXPECT_EQ(manager().ensure(1194, 834, true), 40U);
    EXPECT_EQ(maker_->displays.size(), 1U);

    manager().release();
    EXPECT_FALSE(ledger_->live_);
    EXPECT_TRUE(maker_->displays[0]->invalidated);
    // With the old display gone there is nothing to fall back on, so the same request that
    // returned 40 before now fails.
    const auto soon = manager().ensure(1194, 834, true);
    ASSERT_FALSE(soon);
    EXPECT_EQ(soon.error(), VirtualDisplayManager::Failure::tooSoon);

    // The wait runs from the make at 100 s; neither the release at 101.5 s nor the failed requests
    // start it again. At exactly coolDownNanos it is still too soon, one nanosecond later it is
    // not.
    now_ = 100 * second + VirtualDisplayManager::coolDownNanos;
    EXPECT_FALSE(manager().ensure(1194, 834, true));
    now_ += 1;
    EXPECT_EQ(manager().ensure(1194, 834, true), 41U);
    EXPECT_EQ(manager().currentSpec(), (VirtualDisplaySpec{{1194, 834}, true}));
}

TEST_F(ManagerTest, TwoSecondsAfterTheMakeTheOldDisplayIsReplaced) {
    ASSERT_TRUE(manager().ensure(1366, 1024, true));
    now_ += 2 * second;
    EXPECT_EQ(manager().ensure(1194, 834, false), 41U);
    EXPECT_TRUE(maker_->displays[0]->invalidated);
    EXPECT_TRUE(ledger_->live_);
}

TEST_F(ManagerTest, RefusedAndUnsupportedMakesLeaveNothingLive) {
    // A handle with id 0 is no display: the manager invalidates it and reports the same failure as
    // for a null handle.
    maker_->zeroID = true;
    auto result = manager().ensure(1366, 1024, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), VirtualDisplayManager::Failure::refused);
    EXPECT_TRUE(maker_->displays[0]->invalidated);
    EXPECT_FALSE(ledger_->live_);
    EXPECT_EQ(manager().currentDisplayID(), std::nullopt);

    now_ += 2 * second;
    maker_->zeroID = false;
    maker_->refuse = true;
    result = manager().ensure(1366, 1024, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), VirtualDisplayManager::Failure::refused);

    now_ += 2 * second;
    maker_->refuse = false;
    ASSERT_TRUE(manager().ensure(1366, 1024, true));
    // No time passes here, so a mere size change would have kept the old display. Missing support
    // is decided first and takes the live display down.
    maker_->supported = false;
    result = manager().ensure(1194, 834, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), VirtualDisplayManager::Failure::unsupported);
    EXPECT_TRUE(maker_->displays.back()->invalidated);
    EXPECT_FALSE(ledger_->live_);
}

TEST_F(ManagerTest, TheFirstDisplayIsArrangedOncePerUser) {
    // A failed arrangement does not fail ensure and leaves the flag clear, so display 41 is tried
    // again. Its success sets the flag, and the third display is made without a call.
    arrangeWorks_ = false;
    ASSERT_TRUE(manager().ensure(1366, 1024, true));
    EXPECT_FALSE(ledger_->arranged_);
    now_ += 2 * second;
    arrangeWorks_ = true;
    ASSERT_TRUE(manager().ensure(1194, 834, true));
    EXPECT_TRUE(ledger_->arranged_);
    now_ += 2 * second;
    ASSERT_TRUE(manager().ensure(1366, 1024, true));
    EXPECT_EQ(arranged_, (std::vector<std::uint32_t>{40, 41}));
}

TEST_F(ManagerTest, TheLaunchCheckReadsAndClearsTheLedger) {
    using Check = VirtualDisplayManager::LaunchCheck;
    const struct {
        bool live;
        std::int64_t online;
        Check expected;
    } cases[] = {
        {true, 0, VirtualDisplayManager::AfterUncleanExit{0}},
        {false, 1, VirtualDisplayManager::AfterUncleanExit{1}},
        {false, 0, VirtualDisplayManager::Clean{}},
    };
    // One manager serves the three cases, so the check can be repeated. Either sign is enough, a
    // set flag or a display online, and the number reported is the online count, not the flag.
    for (const auto& c : cases) {
        ledger_->live_ = c.live;
        online_ = c.online;
        EXPECT_EQ(manager().launchCheck(), c.expected);
        EXPECT_FALSE(ledger_->live_);
    }
}

TEST_F(ManagerTest, ChangedRecentlyHoldsForExactlyTwoSeconds) {
    EXPECT_FALSE(manager().changedRecently(now_));
    ASSERT_TRUE(manager().ensure(1366, 1024, true));
    const std::uint64_t changed = now_;
    EXPECT_TRUE(manager().changedRecently(changed));
    // Both ends are included: with a change at 100 s, 102 s still counts and one nanosecond more
    // does not. A time before the change gives false, though the unsigned difference would wrap to
    // a huge value.
    EXPECT_TRUE(manager().changedRecently(changed + 2 * second));
    EXPECT_FALSE(manager().changedRecently(changed + 2 * second + 1));
    EXPECT_FALSE(manager().changedRecently(changed - 1));
}

}  // namespace
}  // namespace mv_virtual_display

namespace mv_virtual_display {
namespace {

// The numbers that tell this application's displays from every other one.
TEST(VirtualDisplayIdentity, TheStandardIdentity) {
    const auto standard = VirtualDisplayIdentity::standard();
    EXPECT_EQ(standard, (VirtualDisplayIdentity{"Vesk XT Display", 0x5650, 0x0E01, 1}));
    // The monitor it makes is the one every display list keeps from being the main display.
    EXPECT_EQ(
        MVVirtualDisplay::monitorName(standard.name, standard.vendorID, standard.productID, standard.serial),
        platform::displays::extendMonitorName);
}

}  // namespace
}  // namespace mv_virtual_display
