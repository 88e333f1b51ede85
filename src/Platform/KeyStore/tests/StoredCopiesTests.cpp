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

// Which copy a read takes, or that the owner's OK comes first.
TEST(StoredCopies, AReadTakesTheHighestOpenStampUnlessALockedCopyMayBeNewer) {
    const auto needsApproval = std::unexpected(KeyStoreError::needsApproval());
    const struct {
        const char* what;
        std::vector<ItemCopy> copies;
        KeyStoreResult<std::optional<std::size_t>> read;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"one", {open(Stamp::shown, 3, 10)}, 0},
        {"the higher stamp, though written before",
         {open(Stamp::shown, 2, 20), open(Stamp::shown, 3, 10), open(Stamp::shown, 1, 30)},
         1},
        {"a stamped copy over an unstamped one written later",
         {open(Stamp::none, 0, 20), open(Stamp::shown, 1, 10)},
         1},
        {"of unstamped copies, the one written last",
         {open(Stamp::none, 0, 10), open(Stamp::none, 0, 20)},
         1},
        {"of copies stamped alike, the one written last",
         {open(Stamp::shown, 4, 20), open(Stamp::shown, 4, 10)},
         0},
        {"all locked", {locked(Stamp::shown, 1, 10)}, needsApproval},
        {"a locked copy whose stamp is hidden",
         {open(Stamp::shown, 9, 10), locked(Stamp::hidden, 0, 0)},
         needsApproval},
        {"a locked copy stamped higher",
         {open(Stamp::shown, 4, 20), locked(Stamp::shown, 5, 0)},
         needsApproval},
        {"a locked copy stamped alike", {open(Stamp::shown, 4, 10), locked(Stamp::shown, 4, 30)}, 0},
        {"a locked copy stamped lower", {locked(Stamp::shown, 3, 30), open(Stamp::shown, 4, 10)}, 1},
        {"a locked unstamped copy beside a stamped one",
         {open(Stamp::shown, 1, 10), locked(Stamp::none, 0, 30)},
         0},
        {"a locked unstamped copy written as late",
         {open(Stamp::none, 0, 10), locked(Stamp::none, 0, 10)},
         needsApproval},
        {"a locked unstamped copy written before", {open(Stamp::none, 0, 10), locked(Stamp::none, 0, 9)}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copyToRead(c.copies), c.read) << c.what;
    }
}

// What a write stamped so meets among the copies stored.
TEST(StoredCopies, AStampedWriteIsRefusedOverACopyAsHighOrOneItCannotWeigh) {
    const struct {
        const char* what;
        std::vector<ItemCopy> copies;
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
        {"a hidden stamp",
         {open(Stamp::shown, 4, 0), locked(Stamp::hidden, 0, 0)},
         5,
         KeyStoreError::needsApproval()},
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
