/*
 * Two tables of small cases fix how stored copies are weighed against each other. The first runs
 * copyToRead, which gives the index of the copy to read and the locked copies that may be newer;
 * the second runs refusalOfWrite, which says whether a write with a given stamp must be turned
 * away. Each row builds its copies with the helpers open and locked, and its text is printed when
 * it fails.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/KeyStore/StoredCopies.h"

namespace platform::keystore {
namespace {

using Stamp = ItemCopy::Stamp;

ItemCopy open(Stamp stamp, std::uint64_t value, std::uint64_t modified) {
    return ItemCopy{.locked = false, .stamp = stamp, .value = value, .modified = modified};
}
ItemCopy locked(Stamp stamp, std::uint64_t value, std::uint64_t modified) {
    return ItemCopy{.locked = true, .stamp = stamp, .value = value, .modified = modified};
}

// Which copy a read takes, which locked copies may be newer, or that every
// copy is locked.
TEST(StoredCopies, AReadTakesTheHighestOpenStampAndNamesTheLockedCopiesThatMayBeNewer) {
    // Expected only when there are copies and all are locked. A list with no copies gives an empty
    // optional instead, so a caller can tell nothing stored from nothing readable.
    const auto needsApproval = std::unexpected(KeyStoreError::needsApproval());
    // Both arguments are positions in the row's copies; the locked ones are expected in list
    // order, as in take(1, {0, 3}).
    const auto take = [](std::size_t at, std::vector<std::size_t> lockedNewer = {}) {
        return KeyStoreResult<std::optional<CopyChoice>>(CopyChoice{at, std::move(lockedNewer)});
    };
    // The stamp decides before the time of writing: stamps 2, 3, 1 written at 20, 10, 30 give
    // index 1. Time breaks ties between equal stamps and between unstamped copies. A locked copy
    // is named when its stamp is hidden or higher, but not when it is equal, even if written
    // later. Between unstamped copies an equal time is enough: locked at 10 beside open at 10 is
    // named, at 9 it is not.
    const struct {
        const char* what;
        std::vector<ItemCopy> copies;
        KeyStoreResult<std::optional<CopyChoice>> read;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"one", {open(Stamp::shown, 3, 10)}, take(0)},
        {"the higher stamp, though written before",
         {open(Stamp::shown, 2, 20), open(Stamp::shown, 3, 10), open(Stamp::shown, 1, 30)},
         take(1)},
        {"a stamped copy over an unstamped one written later",
         {open(Stamp::none, 0, 20), open(Stamp::shown, 1, 10)},
         take(1)},
        {"of unstamped copies, the one written last",
         {open(Stamp::none, 0, 10), open(Stamp::none, 0, 20)},
         take(1)},
        {"of copies stamped alike, the one written last",
         {open(Stamp::shown, 4, 20), open(Stamp::shown, 4, 10)},
         take(0)},
        {"all locked", {locked(Stamp::shown, 1, 10)}, needsApproval},
        {"a locked copy whose stamp is hidden",
         {open(Stamp::shown, 9, 10), locked(Stamp::hidden, 0, 0)},
         take(0, {1})},
        {"a locked copy stamped higher",
         {open(Stamp::shown, 4, 20), locked(Stamp::shown, 5, 0)},
         take(0, {1})},
        {"a locked copy stamped alike", {open(Stamp::shown, 4, 10), locked(Stamp::shown, 4, 30)}, take(0)},
        {"a locked copy stamped lower", {locked(Stamp::shown, 3, 30), open(Stamp::shown, 4, 10)}, take(1)},
        {"a locked unstamped copy beside a stamped one",
         {open(Stamp::shown, 1, 10), locked(Stamp::none, 0, 30)},
         take(0)},
        {"a locked unstamped copy written as late",
         {open(Stamp::none, 0, 10), locked(Stamp::none, 0, 10)},
         take(0, {1})},
        {"a locked unstamped copy written before", {open(Stamp::none, 0, 10), locked(Stamp::none, 0, 9)}, take(0)},
        {"every locked copy that may be newer is named",
         {locked(Stamp::hidden, 0, 0), open(Stamp::shown, 2, 10), locked(Stamp::shown, 1, 0),
          locked(Stamp::shown, 3, 0)},
         take(1, {0, 3})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copyToRead(c.copies), c.read) << c.what;
    }
}

// What a write stamped so meets among the copies stored.
TEST(StoredCopies, AStampedWriteIsRefusedOnlyOverACopyShowingAStampAsHigh) {
    // Locked copies count as long as their stamp shows: a write stamped 5 over 6, 8 (locked) and 7
    // is refused with 8. An equal stamp is refused too, so a write must go strictly higher.
    const struct {
        const char* what;
        std::vector<ItemCopy> copies;
        // Without a stamp the write is let through, even over a copy stamped 6.
        std::optional<std::uint64_t> stamp;
        std::optional<KeyStoreError> refusal;
    } cases[] = {
        {"none stored", {}, 1, std::nullopt},
        {"lower and unstamped copies",
         {open(Stamp::shown, 4, 0), locked(Stamp::none, 0, 0)},
         5,
         std::nullopt},
        {"one as high", {open(Stamp::shown, 5, 0)}, 5, KeyStoreError::newerCopy(5)},
        {"the highest is told",
         {open(Stamp::shown, 6, 0), locked(Stamp::shown, 8, 0), open(Stamp::shown, 7, 0)},
         5,
         KeyStoreError::newerCopy(8)},
        {"a hidden stamp does not hold it back",
         {open(Stamp::shown, 4, 0), locked(Stamp::hidden, 0, 0)},
         5,
         std::nullopt},
        {"a newer copy is told before a hidden stamp",
         {locked(Stamp::hidden, 0, 0), open(Stamp::shown, 6, 0)},
         5,
         KeyStoreError::newerCopy(6)},
        {"an unstamped write looks at nothing",
         {open(Stamp::shown, 6, 0), locked(Stamp::hidden, 0, 0)},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalOfWrite(c.copies, c.stamp), c.refusal) << c.what;
    }
}

}  // namespace
}  // namespace platform::keystore
