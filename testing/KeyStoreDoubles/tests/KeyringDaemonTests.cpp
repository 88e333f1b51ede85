#include <gtest/gtest.h>

#include <atomic>

#include "Platform/KeyStore/SecretServiceKeyStore.h"
#include "testing/KeyStoreDoubles/KeyringDaemon.h"
#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"

namespace key_store_doubles {
namespace {

using Bytes = std::vector<std::uint8_t>;
using DaemonCall = KeyringDaemon::Operation;

const ItemName book{"com.ferrowgate.morvit.link.trust", "mac"};

KeyStoreError late() {
    return KeyStoreError::unavailable(std::string(platform::keystore::SecretServiceKeyStore::notInTime));
}

// A daemon answers from what it read at its start: a second daemon on the
// same folder, or one on a folder put back from a snapshot, answers with an
// older copy, and what it writes goes back to the folder over the newer one.
TEST(KeyringDaemon, ADaemonStartedOnAnOlderFolderAnswersWithTheOlderCopy) {
    const auto folder = std::make_shared<KeyringFolder>();
    KeyringDaemon first(folder, ":1.1");
    ASSERT_TRUE(first.write(book, Bytes{1}, 1).has_value());
    const KeyringFolder::Contents afterOne = folder->contents();

    KeyringDaemon second(folder, ":1.2");
    ASSERT_TRUE(first.write(book, Bytes{2}, 2).has_value());
    EXPECT_EQ(first.read(book).value(), (StoredItem{Bytes{2}, 2, std::nullopt, {}}));
    EXPECT_EQ(second.read(book).value(), (StoredItem{Bytes{1}, 1, std::nullopt, {}})) << "the copy it read at its start";
    EXPECT_EQ(KeyringDaemon(folder, ":1.3").read(book).value(), (StoredItem{Bytes{2}, 2, std::nullopt, {}}));

    folder->restore(afterOne);
    KeyringDaemon restored(folder, ":1.4");
    EXPECT_EQ(restored.read(book).value(), (StoredItem{Bytes{1}, 1, std::nullopt, {}}));
    EXPECT_EQ(first.read(book).value(), (StoredItem{Bytes{2}, 2, std::nullopt, {}})) << "a running daemon keeps its own";
    ASSERT_TRUE(second.write(book, Bytes{3}, 2).has_value()) << "it knows of no stamp 2";
    EXPECT_EQ(KeyringDaemon(folder, ":1.5").read(book).value(), (StoredItem{Bytes{3}, 2, std::nullopt, {}}));
}

// A keyring whose password is not given at the daemon's start is read
// locked and hides its items' stamps until the owner opens it: a read takes
// the open copy and names the locked one as one that may be newer, and a
// write stamped above the open copies is stored beside it. One locked after
// it was read keeps its stamps readable.
TEST(KeyringDaemon, ACollectionLockedAtTheStartHidesItsStampsUntilOpened) {
    const auto folder = std::make_shared<KeyringFolder>();
    folder->put("login", book, Bytes{3}, 3);
    folder->addCollection("older", false);
    folder->put("older", book, Bytes{4}, 4);
    KeyringDaemon daemon(folder, ":1.1");
    EXPECT_EQ(daemon.inspect().value(),
              (KeyStoreState{.blocked = std::nullopt, .holdsItems = true, .lockedItems = 1}));
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{3}, 3, std::nullopt, {"older"}}));
    EXPECT_EQ(daemon.write(book, Bytes{2}, 2).error(), KeyStoreError::newerCopy(3));
    EXPECT_EQ(daemon.erase(book).error(), KeyStoreError::needsApproval());
    ASSERT_TRUE(daemon.write(book, Bytes{5}, 5).has_value());
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{5}, 5, std::nullopt, {"older"}}))
        << "the locked copy stays beside it";
    ASSERT_TRUE(daemon.write(book, Bytes{3}, 3).error().is<KeyStoreError::NewerCopy>());

    EXPECT_EQ(daemon.requestApproval().error(), KeyStoreError::needsApproval()) << "the owner declined";
    daemon.setApprovalAnswer(true);
    ASSERT_TRUE(daemon.requestApproval().has_value());
    EXPECT_EQ(daemon.inspect().value().lockedItems, 0U);
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{5}, 5, std::nullopt, {}}));
    ASSERT_TRUE(daemon.write(book, Bytes{6}, 6).has_value());
    EXPECT_TRUE(daemon.holding().at("older").empty()) << "an older open copy is removed, in any collection";
    folder->put("older", book, Bytes{8}, 8);
    KeyringDaemon again(folder, ":1.2");
    again.setApprovalAnswer(true);
    ASSERT_TRUE(again.requestApproval().has_value());
    again.lock("older");
    EXPECT_EQ(again.read(book).value(), (StoredItem{Bytes{6}, 6, std::nullopt, {"older"}})) << "a higher locked copy";
    EXPECT_EQ(again.write(book, Bytes{9}, 8).error(), KeyStoreError::newerCopy(8)) << "its stamp shows";
    daemon.lock("login");
    EXPECT_EQ(daemon.inspect().value(),
              (KeyStoreState{.blocked = KeyStoreState::Block::locked, .holdsItems = true, .lockedItems = 1}));
}

// A keyring opened by other means than this program (the desktop's unlock
// dialog) shows its stamps from then on, also once locked again.
TEST(KeyringDaemon, AKeyringOpenedByOtherMeansShowsItsStampsFromThenOn) {
    const auto folder = std::make_shared<KeyringFolder>();
    folder->addCollection("older", false);
    folder->put("older", book, Bytes{4}, 4);
    KeyringDaemon daemon(folder, ":1.1");
    daemon.unlock("none such");
    daemon.lock("none such");
    EXPECT_EQ(daemon.read(book).error(), KeyStoreError::needsApproval()) << "every copy locked";
    daemon.unlock("older");
    daemon.lock("older");
    EXPECT_EQ(daemon.write(book, Bytes{4}, 4).error(), KeyStoreError::newerCopy(4));
}

// The prompting pass opens the default collection and each one holding a
// locked item when the owner says yes; with nothing locked it asks nothing;
// after the program's end it shows no prompt.
TEST(KeyringDaemon, TheOwnersApprovalOpensWhatIsLocked) {
    const auto folder = std::make_shared<KeyringFolder>();
    folder->addCollection("older", false);
    folder->put("older", book, Bytes{4}, 4);
    folder->addCollection("spare", false);
    KeyringDaemon daemon(folder, ":1.1");
    daemon.lock("login");
    EXPECT_EQ(daemon.requestApproval().error(), KeyStoreError::needsApproval());
    daemon.setApprovalAnswer(true);
    ASSERT_TRUE(daemon.requestApproval().has_value());
    EXPECT_EQ(daemon.inspect().value(), (KeyStoreState{.blocked = std::nullopt, .holdsItems = true}));
    daemon.makeDefault("spare");
    EXPECT_EQ(daemon.inspect().value().blocked, KeyStoreState::Block::locked) << "it holds nothing of ours";
    daemon.makeDefault("login");

    KeyringDaemon open(std::make_shared<KeyringFolder>(), ":1.2");
    EXPECT_TRUE(open.requestApproval().has_value()) << "nothing to open, no prompt";
    open.makeDefault(std::nullopt);
    EXPECT_EQ(open.requestApproval().error(),
              KeyStoreError::unavailable("the Secret Service has no default collection"));

    daemon.lock("older");
    daemon.dismissPrompts();
    EXPECT_EQ(daemon.requestApproval().error(), KeyStoreError::needsApproval()) << "after the program's end";
}

// Writes held to another daemon (the one that kept the keys before it left)
// reach none; held to this one, they are stored and written to the folder.
TEST(KeyringDaemon, WritesHeldToAnotherDaemonReachNone) {
    const auto folder = std::make_shared<KeyringFolder>();
    KeyringDaemon daemon(folder, ":1.1");
    daemon.holdWritesTo(":1.9");
    EXPECT_TRUE(daemon.write(book, Bytes{1}, 1).error().is<KeyStoreError::Unavailable>());
    EXPECT_TRUE(daemon.save(book, Bytes{1}).error().is<KeyStoreError::Unavailable>());
    EXPECT_TRUE(daemon.erase(book).error().is<KeyStoreError::Unavailable>());
    EXPECT_TRUE(daemon.requestApproval().has_value()) << "a prompt is not a write";
    EXPECT_EQ(daemon.holding().at("login"), std::vector<KeyringFolder::Item>{});

    daemon.holdWritesTo(":1.1");
    ASSERT_TRUE(daemon.save(book, Bytes{1}).has_value());
    EXPECT_EQ(KeyringDaemon(folder, ":1.2").read(book).value(), (StoredItem{Bytes{1}, std::nullopt, std::nullopt, {}}));
    ASSERT_TRUE(daemon.erase(book).has_value());
    EXPECT_EQ(KeyringDaemon(folder, ":1.3").read(book).value(), std::nullopt);
}

// A stamped write goes to the default collection, leaving the one copy of
// ours among the open collections, with its marks; an older copy in another
// open collection goes too. An unstamped write replaces a copy of the
// default collection, as earlier versions' writes did.
TEST(KeyringDaemon, WritesGoToTheDefaultCollection) {
    const auto folder = std::make_shared<KeyringFolder>();
    folder->put("login", book, Bytes{0}, std::nullopt);
    folder->put("other", book, Bytes{1}, 1);
    KeyringDaemon daemon(folder, ":1.1");
    const platform::keystore::ItemMarks marks{{"aa"}, {}};
    ASSERT_TRUE(daemon.write(book, Bytes{2}, 2, marks).has_value());
    EXPECT_EQ(folder->contents().collections.at("login").items.size(), 1U);
    EXPECT_EQ(folder->contents().collections.at("other").items.size(), 0U);
    EXPECT_EQ(KeyringDaemon(folder, ":1.2").read(book).value(), (StoredItem{Bytes{2}, 2, marks, {}}));
    daemon.makeDefault("other");
    ASSERT_TRUE(daemon.save(book, Bytes{4}).has_value());
    const auto other = daemon.holding().at("other");
    ASSERT_EQ(other.size(), 1U);
    EXPECT_EQ(other[0].bytes, Bytes{4});
    EXPECT_EQ(other[0].stamp, std::nullopt);
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{2}, 2, marks, {}})) << "the highest stamp";
    EXPECT_EQ(folder->contents().defaultCollection, "other") << "the default is kept in the folder";

    daemon.makeDefault(std::nullopt);
    EXPECT_EQ(daemon.write(book, Bytes{5}, 5).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(daemon.inspect().value().blocked, KeyStoreState::Block::noCollection);
}

// A call that times out fails unavailable; one that times out applied was
// done all the same, as a daemon that answers after the bus gave up.
TEST(KeyringDaemon, ATimedOutCallMayHaveBeenDone) {
    const auto folder = std::make_shared<KeyringFolder>();
    KeyringDaemon daemon(folder, ":1.1");
    std::atomic<int> notices = 0;
    const auto watch = daemon.watch([&] { ++notices; });
    daemon.timeOutNext(false);
    EXPECT_EQ(daemon.write(book, Bytes{1}, 1).error(), late());
    EXPECT_EQ(daemon.read(book).value(), std::nullopt);
    EXPECT_EQ(notices, 0);
    daemon.timeOutNext(true);
    EXPECT_EQ(daemon.write(book, Bytes{1}, 1).error(), late());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{1}, 1, std::nullopt, {}}));
    EXPECT_EQ(daemon.write(book, Bytes{1}, 1).error(), KeyStoreError::newerCopy(1));
    daemon.timeOutNext(false);
    EXPECT_EQ(daemon.inspect().error(), late());
    daemon.timeOutNext(true);
    EXPECT_EQ(daemon.erase(book).error(), late());
    EXPECT_EQ(daemon.read(book).value(), std::nullopt);
    EXPECT_EQ(daemon.calls(DaemonCall::write), 3U);
    EXPECT_EQ(daemon.calls(DaemonCall::read), 3U);
    EXPECT_EQ(daemon.calls(DaemonCall::inspect), 1U);
    EXPECT_EQ(daemon.calls(DaemonCall::erase), 1U);
}

// A write held is checked as it is asked and answered late, and done only
// when it lands: over the copy of the default collection with its stamp
// (the same attributes), beside any other, into a collection open by then.
TEST(KeyringDaemon, AHeldWriteLandsLaterReplacingOnlyTheCopyWithItsStamp) {
    const auto folder = std::make_shared<KeyringFolder>();
    KeyringDaemon daemon(folder, ":1.1");
    ASSERT_TRUE(daemon.write(book, Bytes{2}, 2).has_value());
    daemon.holdNextWrite();
    EXPECT_EQ(daemon.write(book, Bytes{1}, 1).error(), KeyStoreError::newerCopy(2)) << "refused as asked";
    EXPECT_EQ(daemon.held(), 0U);
    daemon.holdNextWrite();
    EXPECT_EQ(daemon.write(book, Bytes{3}, 3).error(), late());
    daemon.holdNextWrite();
    EXPECT_EQ(daemon.write(book, Bytes{30}, 3).error(), late()) << "checked against what is stored";
    EXPECT_EQ(daemon.held(), 2U);
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{2}, 2})) << "nothing done yet";
    ASSERT_TRUE(daemon.write(book, Bytes{4}, 3).has_value());
    std::atomic<int> notices = 0;
    const auto watch = daemon.watch([&] { ++notices; });
    EXPECT_EQ(daemon.landHeld(), 2U);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(daemon.held(), 0U);
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{30}, 3})) << "the last landed over the stamp 3";
    EXPECT_EQ(daemon.holding().at("login").size(), 1U);
    EXPECT_EQ(KeyringDaemon(folder, ":1.9").read(book).value(), (StoredItem{Bytes{30}, 3})) << "on disk too";
    EXPECT_EQ(daemon.landHeld(), 0U);
    EXPECT_EQ(notices, 1) << "nothing landed, nothing said";

    ASSERT_TRUE(daemon.write(book, Bytes{5}, 5).has_value());
    daemon.holdNextWrite();
    EXPECT_EQ(daemon.write(book, Bytes{6}, 6).error(), late());
    daemon.holdNextWrite();
    daemon.timeOutNext(false);
    daemon.calm();
    ASSERT_TRUE(daemon.write(book, Bytes{7}, 7).has_value()) << "calmed: done at once";
    EXPECT_EQ(daemon.landHeld(), 1U);
    EXPECT_EQ(daemon.holding().at("login").size(), 2U) << "stamped 6 beside the 7";
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{7}, 7}));

    daemon.holdWritesTo(":1.2");
    daemon.holdNextWrite();
    EXPECT_TRUE(daemon.write(book, Bytes{8}, 8).error().is<KeyStoreError::Unavailable>());
    EXPECT_EQ(daemon.held(), 0U) << "a write held to another daemon reaches none";
    daemon.holdWritesTo(std::nullopt);
    daemon.holdNextWrite();
    EXPECT_EQ(daemon.write(book, Bytes{8}, 8).error(), late());
    daemon.lock("login");
    EXPECT_EQ(daemon.landHeld(), 0U) << "a locked collection takes nothing";
    daemon.unlock("login");
    EXPECT_EQ(daemon.read(book).value(), (StoredItem{Bytes{7}, 7}));
    EXPECT_FALSE(daemon.cannotKeepItems());
    daemon.lock("login");
    EXPECT_TRUE(daemon.cannotKeepItems());
}

// Watches hear a collection locked or unlocked and an item written or
// removed; a call that changes nothing says nothing.
TEST(KeyringDaemon, WatchesHearLocksAndItemChanges) {
    const auto folder = std::make_shared<KeyringFolder>();
    KeyringDaemon daemon(folder, ":1.1");
    std::atomic<int> notices = 0;
    // A notice may look at the daemon at once.
    std::optional<KeyStoreState> seen;
    auto watch = daemon.watch([&] {
        ++notices;
        seen = daemon.inspect().value();
    });
    ASSERT_TRUE(daemon.write(book, Bytes{1}, 1).has_value());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(seen, (KeyStoreState{.blocked = std::nullopt, .holdsItems = true}));
    daemon.lock("login");
    daemon.lock("login");
    EXPECT_EQ(notices, 2);
    EXPECT_FALSE(daemon.write(book, Bytes{2}, 2).has_value());
    EXPECT_EQ(notices, 2);
    daemon.unlock("login");
    daemon.unlock("login");
    EXPECT_EQ(notices, 3);
    ASSERT_TRUE(daemon.erase(book).has_value());
    EXPECT_EQ(notices, 4);
    watch.reset();
    daemon.lock("login");
    EXPECT_EQ(notices, 4);
}

// Daemons take turns on the bus: the one that answers gets each call, writes
// held to another reach none, and a daemon added after a watch was made is
// heard too.
TEST(SwitchingKeyStore, DaemonsTakeTurnsAnswering) {
    const auto folder = std::make_shared<KeyringFolder>();
    SwitchingKeyStore bus;
    const auto first = std::make_shared<KeyringDaemon>(folder, ":1.1");
    bus.add(":1.1", first);
    std::atomic<int> notices = 0;
    const auto watch = bus.watch([&] { ++notices; });
    ASSERT_TRUE(bus.write(book, Bytes{1}, 1).has_value());
    bus.holdWritesTo(bus.answering());

    const auto second = std::make_shared<KeyringDaemon>(folder, ":1.2");
    bus.add(":1.2", second);
    EXPECT_EQ(bus.keyring<KeyringDaemon>(":1.2"), second);
    EXPECT_EQ(bus.keyring(":1.2"), nullptr) << "not a scripted keyring";
    bus.answer(":1.2");
    EXPECT_EQ(bus.answering(), ":1.2");
    EXPECT_EQ(bus.read(book).value(), (StoredItem{Bytes{1}, 1, std::nullopt, {}}));
    EXPECT_TRUE(bus.write(book, Bytes{2}, 2).error().is<KeyStoreError::Unavailable>());
    EXPECT_EQ(second->read(book).value(), (StoredItem{Bytes{1}, 1, std::nullopt, {}}));

    const int before = notices;
    second->lock("login");
    EXPECT_EQ(notices, before + 1) << "the later daemon's own notice";
    EXPECT_EQ(bus.read(book).error(), KeyStoreError::needsApproval());
    bus.answer(":1.1");
    EXPECT_EQ(bus.read(book).value(), (StoredItem{Bytes{1}, 1, std::nullopt, {}}));
}

}  // namespace
}  // namespace key_store_doubles
