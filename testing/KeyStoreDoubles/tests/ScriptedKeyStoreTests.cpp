/*
 * Drives a scripted key store through injected failures and a locked state, and checks after a
 * refused call that the stored bytes are what they were before it. Stored contents are read
 * through peek where a load would change the call counts under test.
 */
#include <gtest/gtest.h>

#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"

namespace key_store_doubles {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Operation = ScriptedKeyStore::Operation;

const ItemName item{"service", "account"};

TEST(ScriptedKeyStore, InjectedFailuresChangeNothing) {
    ScriptedKeyStore store;
    ASSERT_TRUE(store.save(item, Bytes{1}).has_value());

    // The failure is used up by one save: the refused 2 leaves the 1 in place, and the 3 then goes
    // in.
    store.failNext(Operation::save, KeyStoreError::unavailable("disk full"));
    EXPECT_EQ(store.save(item, Bytes{2}).error(), KeyStoreError::unavailable("disk full"));
    EXPECT_EQ(store.peek(item), Bytes{1});
    EXPECT_TRUE(store.save(item, Bytes{3}).has_value()) << "failNext fails one call only";

    store.failAlways(Operation::erase, KeyStoreError::unavailable("busy"));
    EXPECT_FALSE(store.erase(item).has_value());
    EXPECT_FALSE(store.erase(item).has_value());
    EXPECT_EQ(store.peek(item), Bytes{3});
    store.clearFailures();
    EXPECT_TRUE(store.erase(item).has_value());
    EXPECT_EQ(store.peek(item), std::nullopt);
    // Refused calls count as well: two failed erases and one that worked make 3.
    EXPECT_EQ(store.calls(Operation::erase), 3U);
    EXPECT_EQ(store.calls(Operation::save), 3U);
    EXPECT_EQ(store.calls(Operation::load), 0U) << "peek is not a call";
}

TEST(ScriptedKeyStore, ALockedStoreWaitsForTheOwnersApproval) {
    ScriptedKeyStore store;
    ASSERT_TRUE(store.save(item, Bytes{1}).has_value());
    store.setLocked(true);
    EXPECT_EQ(store.load(item).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(store.save(item, Bytes{2}).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(store.erase(item).error(), KeyStoreError::needsApproval());

    EXPECT_EQ(store.requestApproval().error(), KeyStoreError::needsApproval()) << "the owner declined";
    EXPECT_TRUE(store.isLocked());
    store.setApprovalAnswer(true);
    EXPECT_TRUE(store.requestApproval().has_value());
    EXPECT_FALSE(store.isLocked());
    // Reading 1 here also shows that the save of 2 tried while locked left nothing behind.
    EXPECT_EQ(store.load(item).value(), Bytes{1});
}

}  // namespace
}  // namespace key_store_doubles
