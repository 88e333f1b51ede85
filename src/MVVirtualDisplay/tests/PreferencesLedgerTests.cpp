/*
 * Checks that a display ledger kept in preferences reports a failing store once and stays usable.
 * The ledger writes to an in-memory store whose writes can be made to fail, while a callback
 * collects its log lines; a manager's launch check then makes the first failing write.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MVVirtualDisplay/RandrVirtualDisplay.h"
#include "Platform/Preferences/MemoryPreferences.h"

namespace mv_virtual_display {
namespace {

using platform::preferences::MemoryPreferences;

TEST(PreferencesVirtualDisplayLedger, AWriteThatFailsIsLoggedOncePerCause) {
    auto preferences = std::make_shared<MemoryPreferences>();
    std::vector<std::string> logged;
    auto ledger = std::make_shared<PreferencesVirtualDisplayLedger>(
        preferences, [&](const std::string& line) { logged.push_back(line); });
    ledger->setLive(true);
    ledger->setArranged(true);
    EXPECT_TRUE(ledger->live());
    EXPECT_TRUE(ledger->arranged());
    EXPECT_TRUE(logged.empty());

    // The launch check's write is the first of the run.
    preferences->failWrites(true);
    VirtualDisplayManager manager(
        nullptr, ledger, VirtualDisplayIdentity::standard(), [](std::uint32_t) { return false; },
        [] { return std::int64_t{0}; }, [] { return std::uint64_t{0}; });
    EXPECT_EQ(manager.launchCheck(),
              (VirtualDisplayManager::LaunchCheck{VirtualDisplayManager::AfterUncleanExit{0}}));
    ledger->setArranged(false);
    ledger->setLive(false);
    // Three writes failed, but one line is logged: the launch check tried to clear the live flag
    // first, so its key is named, and the setArranged and setLive failures after it have the same
    // cause.
    EXPECT_EQ(logged,
              std::vector<std::string>{"display: Extend screen ledger not saved (display.extend.live.v1): "
                                       "writeFailed(write: injected failure)"});
    EXPECT_TRUE(ledger->live()) << "nothing was stored";

    preferences->failWrites(false);
    ledger->setLive(false);
    EXPECT_FALSE(ledger->live());
    EXPECT_EQ(logged.size(), 1U);
}

}  // namespace
}  // namespace mv_virtual_display
