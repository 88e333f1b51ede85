#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "MorvitQUIC/LinkKeychainGate.h"
#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"

namespace morvit_quic {
namespace link_keychain_gate_tests {
namespace {

namespace keystore = platform::keystore;
using Outcome = LinkKeychainGate::Outcome;

constexpr const char* label = "com.ferrowgate.morvit.link.mac-identity";

LinkKeychainGate gateOver(
    std::shared_ptr<keystore::KeyStore> keys,
    std::shared_ptr<keystore::ListNotes> notes = std::make_shared<keystore::MemoryListNotes>()) {
    return LinkKeychainGate(label, "Morvit Mac studio", "mac", std::move(keys), std::move(notes));
}

// The trusted list's item, read and written whoever answers.
const keystore::ItemName bookItem{std::string(KeyStoreTrustBookStore::defaultService), "mac"};

std::shared_ptr<KeyStoreTrustBookStore> bookIn(std::shared_ptr<keystore::KeyStore> keys) {
    return std::make_shared<KeyStoreTrustBookStore>(bookItem.service, bookItem.account, std::move(keys));
}

const Outcome::Ready& ready(const LinkKeychainGate::Result& result) {
    EXPECT_TRUE(result.has_value()) << (result ? "" : LinkKeychainGate::describe(result.error()));
    EXPECT_TRUE(result && result->isReady());
    return *result->as<Outcome::Ready>();
}

// Locks only the trusted-iPad book's item, as a key store might for one item.
class BookLockedKeyStore final : public keystore::KeyStore {
public:
    keystore::KeyStoreBackend backend() const override { return keystore::KeyStoreBackend::memory; }
    std::string locate(const keystore::ItemName& name) const override { return inner.locate(name); }
    keystore::KeyStoreResult<std::optional<keystore::StoredItem>> read(
        const keystore::ItemName& name) override {
        if (name.service == KeyStoreTrustBookStore::defaultService && locked) {
            return std::unexpected(keystore::KeyStoreError::needsApproval());
        }
        return inner.read(name);
    }
    keystore::KeyStoreResult<void> write(const keystore::ItemName& name, std::span<const std::uint8_t> b,
                                         std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        return inner.write(name, b, stamp, marks);
    }
    keystore::KeyStoreResult<void> erase(const keystore::ItemName& name) override {
        if (name.service == KeyStoreTrustBookStore::defaultService && locked) {
            return std::unexpected(keystore::KeyStoreError::needsApproval());
        }
        return inner.erase(name);
    }
    keystore::KeyStoreResult<void> requestApproval() override {
        locked = false;
        return {};
    }
    keystore::KeyStoreResult<keystore::KeyStoreState> inspect() override { return inner.inspect(); }
    std::optional<std::string> answering() override { return inner.answering(); }
    void holdWritesTo(std::optional<std::string> answerer) override {
        inner.holdWritesTo(std::move(answerer));
    }
    key_store_doubles::ScriptedKeyStore inner;
    bool locked = true;
};

TEST(LinkKeychainGate, OpensAnEmptyStoreAndFindsTheSameIdentityAgain) {
    auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    auto gate = gateOver(keys);
    const auto first = gate.open();
    const auto& opened = ready(first);
    EXPECT_TRUE(opened.authority->records().empty());
    EXPECT_EQ(opened.identity.commonName(), "Morvit Mac studio");
    EXPECT_EQ(opened.source, LinkIdentityStore::IdentitySource::created);
    const auto second = gate.open();
    EXPECT_EQ(ready(second).identity.fingerprint(), opened.identity.fingerprint());
    EXPECT_EQ(ready(second).reconciled, std::nullopt) << "only a check weighs a copy";
    EXPECT_EQ(ready(second).source, LinkIdentityStore::IdentitySource::loaded);
    EXPECT_NE(ready(second).authority, opened.authority) << "each open reads the store again";
}

// Reads of a store that answers one call at a time, in the order made: each
// on the caller's thread, with the thread it came on.
class ReadsInTurn final : public keystore::KeyStore {
public:
    explicit ReadsInTurn(std::shared_ptr<keystore::KeyStore> inner) : inner_(std::move(inner)) {}
    keystore::KeyStoreBackend backend() const override { return inner_->backend(); }
    std::string locate(const keystore::ItemName& name) const override { return inner_->locate(name); }
    keystore::KeyStoreResult<std::optional<keystore::StoredItem>> read(
        const keystore::ItemName& name) override {
        const std::lock_guard lock(mutex_);
        reads.emplace_back(name, std::this_thread::get_id());
        return inner_->read(name);
    }
    keystore::KeyStoreResult<void> write(const keystore::ItemName& name, std::span<const std::uint8_t> bytes,
                                         std::optional<std::uint64_t> stamp,
                                         const std::optional<keystore::ItemMarks>& marks) override {
        return inner_->write(name, bytes, stamp, marks);
    }
    keystore::KeyStoreResult<void> erase(const keystore::ItemName& name) override {
        return inner_->erase(name);
    }
    keystore::KeyStoreResult<void> requestApproval() override { return inner_->requestApproval(); }
    keystore::KeyStoreResult<keystore::KeyStoreState> inspect() override { return inner_->inspect(); }
    bool takesCallsAtOnce() const override { return false; }

    std::mutex mutex_;
    std::vector<std::pair<keystore::ItemName, std::thread::id>> reads;

private:
    std::shared_ptr<keystore::KeyStore> inner_;
};

// A store that takes one call at a time is asked for the identity's key,
// its certificate and the list one after the other, on the caller's thread,
// in that order at every look: a scripted answer of a test's keyring reaches
// the call it is meant for.
TEST(LinkKeychainGate, AStoreThatTakesOneCallAtATimeIsReadInTurnOnTheCallersThread) {
    auto keys = std::make_shared<ReadsInTurn>(std::make_shared<key_store_doubles::ScriptedKeyStore>());
    auto gate = gateOver(keys);
    const auto made = gate.open();
    const auto inUse = ready(made).identity.fingerprint();
    keys->reads.clear();
    ASSERT_TRUE(ready(gate.open()).authority);
    ASSERT_TRUE(gate.check(inUse, *ready(made).authority).has_value());
    const std::vector<keystore::ItemName> look{LinkIdentityStore::keyItem(label),
                                               LinkIdentityStore::certificateItem(label), bookItem};
    std::vector<keystore::ItemName> read;
    for (const auto& [name, thread] : keys->reads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
        read.push_back(name);
    }
    std::vector<keystore::ItemName> twice = look;
    twice.insert(twice.end(), look.begin(), look.end());
    EXPECT_EQ(read, twice);
}

// A key stored without a certificate of its own (its certificate lost, or
// naming another key, or never stored as a start ended between the two) is
// never deleted. It is the same identity, by its key's fingerprint: when it is
// the one in use, or none is noted, it gets a new certificate and every iPad
// stays paired. Another identity's key is held back with the question, and
// taken, with a new certificate, only on the owner's word for that one.
TEST(LinkKeychainGate, AKeyWithoutItsCertificateIsCertifiedAgainWhenItIsTheOneInUse) {
    enum class Certificate { erased, anotherKeys };
    enum class Note { inUse, none, another };
    struct Case {
        const char* what;
        Certificate certificate;
        Note note;
        bool heldBack;
    };
    const Case cases[] = {
        {"the key in use, its certificate lost", Certificate::erased, Note::inUse, false},
        {"the key in use, another key's certificate", Certificate::anotherKeys, Note::inUse, false},
        {"a first start cut short, nothing noted", Certificate::erased, Note::none, false},
        {"another identity's key, no certificate", Certificate::erased, Note::another, true},
        {"another identity's key, another key's certificate", Certificate::anotherKeys, Note::another, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
        auto notes = std::make_shared<keystore::MemoryListNotes>();
        auto gate = gateOver(keys, notes);
        const PeerFingerprint key = ready(gate.open()).identity.fingerprint();
        const auto storedKey = keys->peek(LinkIdentityStore::keyItem(label));
        if (each.certificate == Certificate::anotherKeys) {
            key_store_doubles::ScriptedKeyStore elsewhere;
            const auto stranger =
                LinkIdentityStore::create(elsewhere, label, "x", platform::crypto::systemRandom()).value();
            ASSERT_TRUE(
                keys->save(LinkIdentityStore::certificateItem(label), stranger.certificate()).has_value());
        } else {
            ASSERT_TRUE(keys->erase(LinkIdentityStore::certificateItem(label)).has_value());
        }
        if (each.note == Note::none) {
            keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
            ASSERT_TRUE(keys->save(LinkIdentityStore::keyItem(label), *storedKey).has_value());
        } else if (each.note == Note::another) {
            keys->noteIdentity(label, std::string(64, 'a'));
        }
        auto again = gateOver(keys, notes);
        const auto second = again.open();
        EXPECT_EQ(keys->peek(LinkIdentityStore::keyItem(label)), storedKey) << "the key is kept";
        if (!each.heldBack) {
            EXPECT_EQ(ready(second).identity.fingerprint(), key);
            EXPECT_EQ(ready(second).source, LinkIdentityStore::IdentitySource::recertified);
            EXPECT_EQ(keys->notedIdentity(label), key.hex());
            EXPECT_EQ(ready(again.open()).source, LinkIdentityStore::IdentitySource::loaded);
            continue;
        }
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(std::get<LinkIdentityError>(second.error()),
                  LinkIdentityError::otherIdentity(keystore::KeyStoreBackend::memory, key));
        // The owner's word for another key than the one shown changes nothing.
        const auto wrong = again.useFound(PeerFingerprint(std::array<std::uint8_t, 32>{}));
        ASSERT_FALSE(wrong.has_value());
        EXPECT_EQ(keys->notedIdentity(label), std::string(64, 'a'));
        // An iPad trusted beside the key found, noted unsettled by the identity
        // used before it: that note was for the other list, and is dropped.
        const PeerFingerprint ipad(std::array<std::uint8_t, 32>{7});
        ASSERT_TRUE(TrustAuthority::make(bookIn(keys)).value()->pinWired(ipad, "iPad", false));
        ASSERT_TRUE(notes->write("mac", keystore::ListNote{std::nullopt, 0, {ipad.hex()}, 0, {}}));
        const auto taken = again.useFound(key);
        ASSERT_EQ(ready(taken).authority->records().size(), 1U);
        EXPECT_EQ(ready(taken).authority->records()[0].fingerprint(), ipad);
        EXPECT_TRUE(notes->read("mac").unsettled.empty());
        EXPECT_EQ(ready(taken).identity.fingerprint(), key);
        EXPECT_EQ(ready(taken).source, LinkIdentityStore::IdentitySource::recertified);
        EXPECT_EQ(keys->notedIdentity(label), key.hex());
    }
}

TEST(LinkKeychainGate, ALockedStoreNeedsApprovalUntilTheOwnerGivesIt) {
    auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    keys->setLocked(true);
    auto gate = gateOver(keys);
    const auto locked = gate.open();
    ASSERT_TRUE(locked.has_value());
    EXPECT_FALSE(locked->isReady());
    EXPECT_EQ(keys->calls(key_store_doubles::ScriptedKeyStore::Operation::requestApproval), 0U)
        << "open never prompts";

    gate.openAllowingPrompts();  // the owner declines
    EXPECT_FALSE(gate.open()->isReady());
    keys->setApprovalAnswer(true);
    gate.openAllowingPrompts();
    ready(gate.open());

    auto bookLocked = std::make_shared<BookLockedKeyStore>();
    auto bookGate = gateOver(bookLocked);
    EXPECT_FALSE(bookGate.open()->isReady()) << "the book's item needs approval";
    EXPECT_TRUE(bookLocked->inner.peek(LinkIdentityStore::keyItem(label)).has_value());
    bookGate.openAllowingPrompts();
    ready(bookGate.open());
}

TEST(LinkKeychainGate, OtherFailuresAreErrors) {
    auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    auto gate = gateOver(keys);
    ASSERT_TRUE(keys->save(bookItem, Bytes{7}).has_value());
    const auto damaged = gate.open();
    ASSERT_FALSE(damaged.has_value());
    ASSERT_TRUE(std::holds_alternative<TrustStoreError>(damaged.error()));
    EXPECT_TRUE(std::get<TrustStoreError>(damaged.error()).is<TrustStoreError::Unreadable>());
    EXPECT_EQ(keys->peek(bookItem), Bytes{7}) << "the damaged book is kept for the owner";
    // Forget all starts it over where the identity in use is kept, with an
    // empty list stamped above it.
    ASSERT_TRUE(gate.startListOver().has_value());
    EXPECT_EQ(keys->peek(bookItem), TrustBook{}.encode());
    EXPECT_EQ(bookIn(keys)->load().value().stamp, 1U);
    EXPECT_TRUE(ready(gate.open()).authority->records().empty());

    keys->failAlways(key_store_doubles::ScriptedKeyStore::Operation::load,
                     keystore::KeyStoreError::unavailable("gone"));
    const auto failing = gate.open();
    ASSERT_FALSE(failing.has_value());
    EXPECT_EQ(std::get<LinkIdentityError>(failing.error()),
              LinkIdentityError::keyStore(keystore::KeyStoreError::unavailable("gone"), "find key"));
}

// A new key on the owner's word replaces the identity in use (and its list)
// in the keyring the word was for, and nothing else: a keyring that answers
// with another identity, or another keyring than the one expected, gets
// nothing written and nothing deleted.
TEST(LinkKeychainGate, ANewKeyReplacesOnlyTheIdentityInUseWhereTheOwnerSaid) {
    auto empty = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    auto emptyGate = gateOver(empty);
    ready(emptyGate.makeNew(std::nullopt, std::nullopt));

    auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    auto notes = std::make_shared<keystore::MemoryListNotes>();
    auto gate = gateOver(keys, notes);
    const auto first = gate.open();
    const auto& opened = ready(first);
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(9);
    ASSERT_TRUE(opened.authority->pinWired(PeerFingerprint(ipad), "iPad", false).has_value());
    const auto kept = std::vector{keys->peek(LinkIdentityStore::keyItem(label)), keys->peek(bookItem)};
    const auto unchanged = [&] {
        return std::vector{keys->peek(LinkIdentityStore::keyItem(label)), keys->peek(bookItem)} == kept;
    };

    // Another keyring answers than the one the owner's word was for.
    const auto elsewhere = gate.makeNew(std::string("another"), opened.identity.fingerprint());
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_NE(elsewhere->as<Outcome::HandsChanged>(), nullptr);
    EXPECT_TRUE(unchanged());
    // The keyring holds another identity than the one in use.
    const auto other = gate.makeNew(std::nullopt, PeerFingerprint(ipad));
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(
        std::get<LinkIdentityError>(other.error()),
        LinkIdentityError::otherIdentity(keystore::KeyStoreBackend::memory, opened.identity.fingerprint()));
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(keys->calls(key_store_doubles::ScriptedKeyStore::Operation::erase), 0U);

    ASSERT_TRUE(notes->write("mac", keystore::ListNote{std::nullopt, 0, {PeerFingerprint(ipad).hex()}, 0, {}}));
    const auto stampBefore = bookIn(keys)->load().value().stamp;
    const auto renewed = gate.makeNew(std::string("memory"), opened.identity.fingerprint());
    EXPECT_NE(ready(renewed).identity.fingerprint(), opened.identity.fingerprint());
    EXPECT_TRUE(ready(renewed).authority->records().empty());
    // The list of the identity deleted starts over, stamped above it: the
    // new identity's starts from it, and no start takes that one for newer.
    EXPECT_EQ(bookIn(keys)->load().value().book, TrustBook{});
    EXPECT_EQ(bookIn(keys)->load().value().stamp, stampBefore + 1);
    EXPECT_EQ(keys->notedIdentity(label), ready(renewed).identity.fingerprint().hex());
    EXPECT_TRUE(notes->read("mac").unsettled.empty()) << "the notes were of the list deleted";
    // The new identity's list is written where it was made, stamped above the
    // list deleted: no copy of that one is taken for newer.
    ASSERT_TRUE(ready(renewed).authority->pinWired(PeerFingerprint(ipad), "iPad", false).has_value());
    EXPECT_NE(keys->peek(bookItem), std::nullopt);
    EXPECT_GT(bookIn(keys)->load().value().stamp, stampBefore);
}

// A note lost beside an identity found (a new data folder, the keyring kept)
// is made again as after a loss, though no list is there yet: a copy that
// answers later may hold it, and is merged. A first start's, beside the
// identity it made, is not.
TEST(LinkKeychainGate, ANoteIsMadeAgainAsAfterALossOnlyBesideAnIdentityFound) {
    auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    auto notes = std::make_shared<keystore::MemoryListNotes>();
    auto first = gateOver(keys, notes);
    EXPECT_EQ(ready(first.open()).source, LinkIdentityStore::IdentitySource::created);
    EXPECT_FALSE(notes->read("mac").rebuilt);
    ASSERT_EQ(keys->peek(bookItem), std::nullopt);

    auto lost = std::make_shared<keystore::MemoryListNotes>();
    auto again = gateOver(keys, lost);
    EXPECT_EQ(ready(again.open()).source, LinkIdentityStore::IdentitySource::loaded);
    EXPECT_TRUE(lost->read("mac").rebuilt);
}

// A new key's list gets a note of its own, of one sequence with the empty
// list it starts from, not one made again as after a loss; and the list's
// owner of the key used before writes nothing of it from then on: neither
// a change, nor its note, nor a stamp's reservation. The next start finds
// the note as the new key's run left it.
TEST(LinkKeychainGate, ANewKeysListIsNotedAsItsOwnAndTheOwnerOfTheKeyBeforeNeverWritesIt) {
    const auto ipad = [](std::uint8_t fill) {
        std::array<std::uint8_t, 32> bytes{};
        bytes.fill(fill);
        return PeerFingerprint(bytes);
    };
    auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    auto notes = std::make_shared<keystore::MemoryListNotes>();
    auto gate = gateOver(keys, notes);
    const auto first = gate.open();
    const auto& before = ready(first);
    ASSERT_TRUE(before.authority->pinWired(ipad(9), "iPad", false).has_value());
    const auto listBefore = keys->peekStored(bookItem);
    ASSERT_TRUE(listBefore);
    const auto renewed = gate.makeNew(std::nullopt, before.identity.fingerprint());
    const auto& made = ready(renewed);
    const auto startedFrom = bookIn(keys)->load().value();
    const auto noted = notes->read("mac");
    EXPECT_EQ(noted.identity, made.identity.fingerprint().hex());
    EXPECT_EQ(noted.stamp, startedFrom.stamp);
    EXPECT_EQ(noted.stored, TrustBook{}.encode());
    EXPECT_FALSE(noted.rebuilt) << "nothing was lost";
    EXPECT_GT(noted.ceiling, noted.stamp);

    EXPECT_EQ(before.authority->pinWired(ipad(7), "Late iPad", false),
              std::unexpected(TrustStoreError::identityReplaced()));
    EXPECT_EQ(before.authority->forget(ipad(9)), std::unexpected(TrustStoreError::identityReplaced()));
    KeyStoreTrustBookStore old(bookItem.service, bookItem.account, gate.home(), before.identity.fingerprint(),
                               notes);
    BookNote oldNote;
    oldNote.stamp = noted.stamp + 5;
    oldNote.unsettled = {ipad(7)};
    EXPECT_FALSE(old.writeNote(oldNote).has_value());
    EXPECT_TRUE(old.reserve(noted.stamp + 5).failure.has_value());
    EXPECT_EQ(old.refusal(), TrustStoreError::identityReplaced());
    EXPECT_EQ(notes->read("mac"), noted) << "the new key's note stands";
    EXPECT_EQ(bookIn(keys)->load().value(), startedFrom);

    // A copy of the list of the key used before, stamped below the new
    // key's (another keyring's, say): older, and written over; none of its
    // iPads comes back for the new key.
    ASSERT_TRUE(keys->erase(bookItem).has_value());
    ASSERT_TRUE(keys->write(bookItem, listBefore->bytes, listBefore->stamp, listBefore->marks).has_value());
    const auto checked = gate.check(made.identity.fingerprint(), *made.authority);
    ASSERT_TRUE(ready(checked).reconciled);
    EXPECT_EQ(ready(checked).reconciled->kind, Reconciled::olderCopy);
    EXPECT_TRUE(made.authority->records().empty());
    EXPECT_EQ(bookIn(keys)->load().value().book, TrustBook{});

    auto next = gateOver(keys, notes);
    const auto started = next.open();
    EXPECT_EQ(ready(started).identity.fingerprint(), made.identity.fingerprint());
    EXPECT_FALSE(notes->read("mac").rebuilt) << "the next start takes nothing for lost";
    ASSERT_TRUE(ready(started).authority->pinWired(ipad(7), "iPad", false).has_value());
    EXPECT_GT(bookIn(keys)->load().value().stamp, startedFrom.stamp);
}

// A check hands what the keyring holding the identity in use holds of the
// list to the list's owner, which writes the list in use there when the copy
// is older (or missing); the same list is not written again. A keyring that
// refuses that write holds the keys back, and writes stay where they were.
TEST(LinkKeychainGate, ACheckHandsWhatTheKeyringHoldsToTheListsOwner) {
    auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    auto gate = gateOver(keys);
    const auto first = gate.open();
    const auto& opened = ready(first);
    const PeerFingerprint inUse = opened.identity.fingerprint();
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(3);
    const TrustBook before = opened.authority->book();
    ASSERT_TRUE(opened.authority->pinWired(PeerFingerprint(bytes), "Newer iPad", false).has_value());
    const TrustBook current = opened.authority->book();
    const auto saves = keys->calls(key_store_doubles::ScriptedKeyStore::Operation::save);
    EXPECT_EQ(ready(gate.check(inUse, *opened.authority)).reconciled->kind, Reconciled::same);
    EXPECT_EQ(keys->calls(key_store_doubles::ScriptedKeyStore::Operation::save), saves);

    // The older copy: the same identity, the list before the pin.
    ASSERT_TRUE(keys->erase(bookItem).has_value());
    ASSERT_TRUE(keys->write(bookItem, before.encode(), opened.authority->stamp() - 1).has_value());
    const auto checked = gate.check(inUse, *opened.authority);
    EXPECT_EQ(ready(checked).reconciled->kind, Reconciled::olderCopy);
    EXPECT_EQ(ready(checked).authority, nullptr) << "the owner keeps the list";
    EXPECT_EQ(bookIn(keys)->load().value().book, current);

    // Refused there (locked): held back, and writes stay where they were.
    ASSERT_TRUE(keys->erase(bookItem).has_value());
    keys->setAnswering("older copy");
    keys->failNext(key_store_doubles::ScriptedKeyStore::Operation::save,
                   keystore::KeyStoreError::needsApproval());
    const auto refused = gate.check(inUse, *opened.authority);
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->isReady());
    EXPECT_EQ(keys->heldWritesTo(), "memory");
    EXPECT_EQ(opened.authority->book(), current);
}

// Keyrings that change hands while the identity's certificate is read: the
// one named next answers from then on.
class HandsChangeWhileRead final : public keystore::KeyStore {
public:
    HandsChangeWhileRead(std::shared_ptr<key_store_doubles::SwitchingKeyStore> keys, std::string next)
        : keys_(std::move(keys)), next_(std::move(next)) {}
    keystore::KeyStoreBackend backend() const override { return keys_->backend(); }
    std::string locate(const keystore::ItemName& name) const override { return keys_->locate(name); }
    keystore::KeyStoreResult<std::optional<keystore::StoredItem>> read(
        const keystore::ItemName& name) override {
        auto read = keys_->read(name);
        if (name == LinkIdentityStore::certificateItem(label) && next_) {
            keys_->answer(std::exchange(next_, std::nullopt));
        }
        return read;
    }
    keystore::KeyStoreResult<void> write(const keystore::ItemName& name, std::span<const std::uint8_t> bytes,
                                         std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        return keys_->write(name, bytes, stamp, marks);
    }
    keystore::KeyStoreResult<void> erase(const keystore::ItemName& name) override {
        return keys_->erase(name);
    }
    keystore::KeyStoreResult<void> requestApproval() override { return keys_->requestApproval(); }
    keystore::KeyStoreResult<keystore::KeyStoreState> inspect() override { return keys_->inspect(); }
    std::optional<std::string> answering() override { return keys_->answering(); }
    void holdWritesTo(std::optional<std::string> answerer) override {
        keys_->holdWritesTo(std::move(answerer));
    }
    std::optional<std::string> notedIdentity(std::string_view l) override { return keys_->notedIdentity(l); }
    void noteIdentity(std::string_view l, std::string_view f) override { keys_->noteIdentity(l, f); }

private:
    std::shared_ptr<key_store_doubles::SwitchingKeyStore> keys_;
    std::optional<std::string> next_;
};

// A tool that starts the list over apart from the program finds the identity
// in use first, making nothing: only the keyring that holds it gets the empty
// list. Another identity, no identity, a locked keyring or none answering
// each leave every keyring as it was.
TEST(LinkKeychainGate, FindingTheIdentityInUseHoldsTheListsWritesToItsKeyring) {
    auto keys = std::make_shared<key_store_doubles::SwitchingKeyStore>();
    auto mine = keys->add("mine");
    const auto opened = gateOver(keys).open();
    const PeerFingerprint inUse = ready(opened).identity.fingerprint();
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(4);
    ASSERT_TRUE(ready(opened).authority->pinWired(PeerFingerprint(ipad), "iPad", false).has_value());
    const std::uint64_t stored = bookIn(mine)->load().value().stamp;

    auto theirs = keys->add("theirs");
    const auto stranger =
        LinkIdentityStore::create(*theirs, label, "x", platform::crypto::systemRandom()).value();
    TrustBook theirBook;
    ASSERT_TRUE(theirBook.upsert(morvit_link::TrustRecord(
        PeerFingerprint(ipad), morvit_link::TrustOrigin::code, "Their iPad", false)));
    ASSERT_TRUE(bookIn(theirs)->save(theirBook, 3, {}).has_value());
    auto fresh = keys->add("fresh");
    auto locked = keys->add("locked");
    ASSERT_TRUE(locked->write(LinkIdentityStore::keyItem(label),
                              *mine->peek(LinkIdentityStore::keyItem(label)), std::nullopt));
    locked->setLocked(true);
    const auto everything = [&] {
        std::vector<std::optional<Bytes>> items;
        for (const auto& keyring : {mine, theirs, fresh, locked}) {
            for (const auto& item :
                 {LinkIdentityStore::keyItem(label), LinkIdentityStore::certificateItem(label), bookItem}) {
                items.push_back(keyring->peek(item));
            }
        }
        return items;
    };
    const auto before = everything();

    // Each refusal, as the identity's error; none: the owner's OK is needed.
    struct Case {
        std::optional<std::string> answering;
        std::optional<LinkIdentityError> error;
    };
    const Case refusals[] = {
        {"theirs", LinkIdentityError::otherIdentity(keys->backend(), stranger.fingerprint())},
        {"fresh", LinkIdentityError::keysMissing(keys->backend())},
        {"locked", std::nullopt},
        {std::nullopt,
         LinkIdentityError::keyStore(keystore::KeyStoreError::unavailable("no keyring answers"), "find key")},
    };
    for (const Case& each : refusals) {
        SCOPED_TRACE(each.answering.value_or("none"));
        keys->answer(each.answering);
        auto gate = gateOver(keys);
        const auto found = gate.findInUse();
        if (each.error) {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(std::get<LinkIdentityError>(found.error()), *each.error);
        } else {
            ASSERT_TRUE(found.has_value());
            EXPECT_NE(found->as<Outcome::NeedsApproval>(), nullptr);
        }
        EXPECT_FALSE(gate.startListOver().has_value());
        EXPECT_EQ(everything(), before) << "nothing written, nothing made";
    }

    // A look during which another keyring took over (one holding a copy of
    // the same keys) is no answer.
    auto copy = keys->add("copy");
    for (const auto& item : {LinkIdentityStore::keyItem(label), LinkIdentityStore::certificateItem(label)}) {
        ASSERT_TRUE(copy->write(item, *mine->peek(item), std::nullopt));
    }
    keys->answer("mine");
    auto changing = gateOver(std::make_shared<HandsChangeWhileRead>(keys, "copy"));
    const auto changed = changing.findInUse();
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(std::get<LinkIdentityError>(changed.error()),
              LinkIdentityError::keyStore(
                  keystore::KeyStoreError::unavailable("another keyring took over while the keys were read"),
                  "open"));

    keys->answer("mine");
    auto gate = gateOver(keys);
    const auto found = gate.findInUse();
    EXPECT_EQ(ready(found).identity.fingerprint(), inUse);
    EXPECT_EQ(ready(found).authority, nullptr);
    EXPECT_EQ(keys->heldWritesTo(), "mine");
    ASSERT_TRUE(gate.startListOver().has_value());
    EXPECT_EQ(bookIn(mine)->load().value().book, TrustBook{});
    EXPECT_EQ(bookIn(mine)->load().value().stamp, stored + 1);
    EXPECT_EQ(theirs->peek(bookItem), theirBook.encode());
}

// The store noted as holding the keys in use that answers, open, with none of
// them (another keyring in its place, or one made anew) gets no new identity,
// neither when opened nor when the owner lets it prompt: every iPad would
// have to pair again. The owner's word (reset) makes one there. A store not
// noted (a first start), one that holds another item of ours, and a locked
// one (the owner's OK comes first) are as before.
TEST(LinkKeychainGate, AStoreThatLostTheKeysInUseGetsANewIdentityOnlyOnTheOwnersWord) {
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    enum class Then : std::uint8_t { made, missing, needsApproval };
    struct Case {
        const char* name;
        bool noted;
        // Another item of ours is stored (the trusted list).
        bool holdsBook;
        // Locked, showing none of its items.
        bool lockedHiding;
        Then then;
    };
    const std::vector<Case> cases{
        {"not noted: a first start", false, false, false, Then::made},
        {"noted, open and empty", true, false, false, Then::missing},
        {"noted, holding the trusted list only", true, true, false, Then::made},
        {"noted, locked and hiding its items", true, false, true, Then::needsApproval},
    };
    const auto key = LinkIdentityStore::keyItem(label);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
        keys->setNoted(c.noted);
        auto gate = gateOver(keys);
        if (c.holdsBook) {
            ASSERT_TRUE(TrustAuthority::make(bookIn(keys))
                            .value()
                            ->pinWired(PeerFingerprint(std::array<std::uint8_t, 32>{1}), "iPad", false));
        }
        keys->setLocked(c.lockedHiding);
        keys->setHidesItemsWhileLocked(c.lockedHiding);
        const auto opened = gate.open();
        switch (c.then) {
            case Then::made:
                ready(opened);
                continue;
            case Then::needsApproval:
                ASSERT_TRUE(opened.has_value());
                EXPECT_FALSE(opened->isReady());
                continue;
            case Then::missing:
                break;
        }
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(std::get<LinkIdentityError>(opened.error()),
                  LinkIdentityError::keysMissing(keystore::KeyStoreBackend::memory));
        EXPECT_EQ(
            LinkKeychainGate::describe(opened.error()),
            "the keys in use were kept in this key store, which now holds none of them; nothing new was "
            "made");
        gate.openAllowingPrompts();
        EXPECT_EQ(keys->calls(Operation::requestApproval), 1U);
        EXPECT_FALSE(gate.open().has_value());
        EXPECT_EQ(keys->calls(Operation::save), 0U) << "nothing is made";
        EXPECT_FALSE(keys->inspect()->holdsItems);

        const auto renewed = gate.makeNew(std::nullopt, std::nullopt);
        ready(renewed);
        EXPECT_TRUE(keys->peek(key).has_value());
        EXPECT_EQ(ready(gate.open()).identity.fingerprint(), ready(renewed).identity.fingerprint());
    }
}

// A keyring found holding the identity's key locked holds the keys in use,
// whatever the note said before (here nothing: the note was lost): another
// keyring that answers empty in its place gets no new identity without the
// owner's word, which would have every iPad pair again.
TEST(LinkKeychainGate, AKeyFoundLockedKeepsANewIdentityOutOfAnEmptyKeyringInItsPlace) {
    auto keys = std::make_shared<key_store_doubles::SwitchingKeyStore>();
    auto login = keys->add("login");
    ASSERT_TRUE(LinkIdentityStore::create(*login, label, "x", platform::crypto::systemRandom()).has_value());
    login->setLocked(true);
    auto gate = gateOver(keys);
    const auto held = gate.open();
    ASSERT_TRUE(held.has_value());
    EXPECT_NE(held->as<Outcome::NeedsApproval>(), nullptr);

    auto empty = keys->add("empty");
    keys->answer("empty");
    const auto opened = gate.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(std::get<LinkIdentityError>(opened.error()), LinkIdentityError::keysMissing(keys->backend()));
    EXPECT_FALSE(empty->inspect()->holdsItems) << "nothing is made there";
    ready(gate.makeNew("empty", std::nullopt));
    EXPECT_TRUE(empty->inspect()->holdsItems) << "on the owner's word";
}

// Writes go to the keyring the identity in use was found in. A look that
// comes to nothing, in whichever step of open, check or a new key it fails,
// leaves them there (nowhere before any identity was found); the owner's new
// key moves them, with the new identity, to the keyring that answers now.
TEST(LinkKeychainGate, WritesStayWithTheKeyringThatHoldsTheIdentityInUse) {
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    const auto gone = keystore::KeyStoreError::unavailable("gone");
    auto keys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    keys->setAnswering("first");
    auto gate = gateOver(keys);
    keys->failNext(Operation::load, gone);
    ASSERT_FALSE(gate.open().has_value());
    EXPECT_EQ(keys->heldWritesTo(), std::nullopt) << "no identity was found yet";
    const auto opened = gate.open();
    const PeerFingerprint first = ready(opened).identity.fingerprint();
    EXPECT_EQ(keys->heldWritesTo(), "first");

    keys->setAnswering("second");
    keys->failNext(Operation::load, gone);
    ASSERT_FALSE(gate.check(first, *ready(opened).authority).has_value());
    EXPECT_EQ(keys->heldWritesTo(), "first") << "a failed look";
    keys->failNext(Operation::erase, gone);
    ASSERT_FALSE(gate.makeNew(std::nullopt, first).has_value());
    EXPECT_EQ(keys->heldWritesTo(), "first") << "a new key that could not delete the identity";

    ASSERT_NE(gate.makeNew(std::string("third"), first)->as<Outcome::HandsChanged>(), nullptr);
    EXPECT_EQ(keys->heldWritesTo(), "first") << "a new key for another keyring than the one answering";
    const auto renewed = gate.makeNew(std::nullopt, first);
    EXPECT_NE(ready(renewed).identity.fingerprint(), first);
    EXPECT_EQ(keys->heldWritesTo(), "second");
    // A check that finds the identity in use where another keyring answers
    // moves the writes there for good: a later look that fails leaves them.
    const PeerFingerprint second = ready(renewed).identity.fingerprint();
    keys->setAnswering("third");
    ready(gate.check(second, *ready(renewed).authority));
    EXPECT_EQ(keys->heldWritesTo(), "third");
    keys->failNext(Operation::load, gone);
    ASSERT_FALSE(gate.check(second, *ready(renewed).authority).has_value());
    EXPECT_EQ(keys->heldWritesTo(), "third");

    auto bookLocked = std::make_shared<BookLockedKeyStore>();
    bookLocked->locked = false;
    bookLocked->inner.setAnswering("first");
    auto bookGate = gateOver(bookLocked);
    const PeerFingerprint inUse = ready(bookGate.open()).identity.fingerprint();
    bookLocked->inner.setAnswering("second");
    bookLocked->locked = true;
    const auto held = bookGate.makeNew(std::nullopt, inUse);
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(held->isReady()) << "the book's item needs approval";
    EXPECT_EQ(bookLocked->inner.heldWritesTo(), "first") << "a new key that could not erase the book";
}

// A key store that runs a step of the test's right after one of its calls:
// what another process does to the keyring between two of ours.
class StepAfter final : public keystore::KeyStore {
public:
    explicit StepAfter(std::shared_ptr<key_store_doubles::ScriptedKeyStore> inner)
        : inner(std::move(inner)) {}
    keystore::KeyStoreBackend backend() const override { return inner->backend(); }
    std::string locate(const keystore::ItemName& name) const override { return inner->locate(name); }
    keystore::KeyStoreResult<std::optional<keystore::StoredItem>> read(
        const keystore::ItemName& name) override {
        return inner->read(name);
    }
    keystore::KeyStoreResult<void> write(const keystore::ItemName& name, std::span<const std::uint8_t> b,
                                         std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        if (beforeSave) {
            std::exchange(beforeSave, nullptr)(name);
        }
        return inner->write(name, b, stamp, marks);
    }
    keystore::KeyStoreResult<void> erase(const keystore::ItemName& name) override {
        return inner->erase(name);
    }
    keystore::KeyStoreResult<void> requestApproval() override { return inner->requestApproval(); }
    keystore::KeyStoreResult<keystore::KeyStoreState> inspect() override {
        auto state = inner->inspect();
        if (afterInspect) {
            std::exchange(afterInspect, nullptr)();
        }
        return state;
    }
    std::optional<std::string> answering() override { return inner->answering(); }
    void holdWritesTo(std::optional<std::string> answerer) override {
        inner->holdWritesTo(std::move(answerer));
    }
    bool notedAsHoldingKeys() override { return inner->notedAsHoldingKeys(); }
    std::optional<std::string> notedIdentity(std::string_view l) override { return inner->notedIdentity(l); }
    void noteIdentity(std::string_view l, std::string_view f) override { inner->noteIdentity(l, f); }

    std::shared_ptr<key_store_doubles::ScriptedKeyStore> inner;
    std::function<void()> afterInspect;
    std::function<void(const keystore::ItemName&)> beforeSave;
};

// A store noted as holding the keys in use that is locked when looked at is
// not judged until the owner unlocks it: unlocked before the key would be
// stored, it still gets no new identity unasked, and once open it is found
// without the keys.
TEST(LinkKeychainGate, ALockedStoreIsJudgedOnlyAfterTheUnlock) {
    auto inner = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    inner->setNoted(true);
    inner->noteIdentity(label, std::string(64, 'A'));
    inner->setLocked(true);
    inner->setHidesItemsWhileLocked(true);
    auto keys = std::make_shared<StepAfter>(inner);
    keys->afterInspect = [&] { inner->setLocked(false); };
    auto gate = gateOver(keys);
    const auto opened = gate.open();
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->isReady()) << "the owner's OK first";
    EXPECT_FALSE(inner->peek(LinkIdentityStore::keyItem(label))) << "no identity was made there";
    const auto open = gate.open();
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(std::get<LinkIdentityError>(open.error()),
              LinkIdentityError::keysMissing(keystore::KeyStoreBackend::memory));
}

// Two copies of the program (two accounts on one keyring) make their first
// identity at the same time: the one whose key the keyring kept uses it; the
// other finds another identity when it reads its own back, holds it back
// with the question, and notes nothing.
TEST(LinkKeychainGate, AnIdentityReadBackAsAnotherOneIsHeldBack) {
    auto inner = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    auto keys = std::make_shared<StepAfter>(inner);
    std::optional<PeerFingerprint> theirs;
    keys->beforeSave = [&](const keystore::ItemName& name) {
        ASSERT_EQ(name, LinkIdentityStore::keyItem(label));
        // The other copy stores its key and certificate just before ours.
        keys->beforeSave = [&](const keystore::ItemName&) {
            key_store_doubles::ScriptedKeyStore elsewhere;
            auto made =
                LinkIdentityStore::create(elsewhere, label, "other", platform::crypto::systemRandom());
            ASSERT_TRUE(made.has_value());
            theirs = made->fingerprint();
            ASSERT_TRUE(inner->save(LinkIdentityStore::keyItem(label),
                                    *elsewhere.peek(LinkIdentityStore::keyItem(label))));
        };
    };
    auto gate = gateOver(keys);
    const auto opened = gate.open();
    ASSERT_FALSE(opened.has_value());
    ASSERT_TRUE(theirs);
    EXPECT_EQ(std::get<LinkIdentityError>(opened.error()),
              LinkIdentityError::otherIdentity(keystore::KeyStoreBackend::memory, *theirs));
    EXPECT_EQ(inner->notedIdentity(label), std::nullopt) << "nothing noted as in use";
}

TEST(LinkKeychainGate, KeepsEverythingInPrivateKeyFilesAcrossRuns) {
    char pattern[] = "/tmp/vesk-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const auto folder = std::filesystem::path(pattern) / "vesk-xt" / "keys";
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(3);
    std::optional<PeerFingerprint> fingerprint;
    {
        auto gate = gateOver(std::make_shared<keystore::FileKeyStore>(folder));
        const auto opened = gate.open();
        fingerprint = ready(opened).identity.fingerprint();
        ASSERT_TRUE(
            ready(opened).authority->pinWired(PeerFingerprint(ipad), "Cable iPad", false).has_value());
    }
    auto gate = gateOver(std::make_shared<keystore::FileKeyStore>(folder));
    const auto reopened = gate.open();
    EXPECT_EQ(ready(reopened).identity.fingerprint(), fingerprint);
    EXPECT_TRUE(ready(reopened).authority->isTrusted(PeerFingerprint(ipad)));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(std::filesystem::status(entry).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 3U) << "the key, the certificate and the book";
    std::filesystem::remove_all(pattern);
}

// A list key file that is not a key file at all is a damaged list like one
// whose bytes do not decode: the identity beside it is the one in use, a
// check mends the file with the list in use, and Forget all starts it over.
TEST(LinkKeychainGate, AListKeyFileThatIsNotOneIsADamagedList) {
    char pattern[] = "/tmp/vesk-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const auto folder = std::filesystem::path(pattern) / "vesk-xt" / "keys";
    const auto keys = std::make_shared<keystore::FileKeyStore>(folder);
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(5);
    const std::string bookFile = keys->locate(bookItem);
    const auto spoil = [&] {
        std::ofstream(bookFile, std::ios::trunc | std::ios::binary) << "not a key file";
    };
    auto gate = gateOver(keys);
    const auto opened = gate.open();
    const auto inUse = ready(opened).identity.fingerprint();
    ASSERT_TRUE(ready(opened).authority->pinWired(PeerFingerprint(ipad), "Cable iPad", false).has_value());

    spoil();
    const auto checked = gate.check(inUse, *ready(opened).authority);
    EXPECT_EQ(ready(checked).reconciled->kind, Reconciled::damaged);
    const auto mended = bookIn(keys)->load();
    ASSERT_TRUE(mended.has_value()) << mended.error().describe();
    EXPECT_NE(mended->book.value().record(PeerFingerprint(ipad)), nullptr) << "the list in use is written over it";

    spoil();
    auto later = gateOver(keys);
    const auto damaged = later.open();
    ASSERT_FALSE(damaged.has_value());
    const auto& error = std::get<TrustStoreError>(damaged.error());
    EXPECT_EQ(error.damagedStamp(), 0U) << error.describe();
    ASSERT_TRUE(later.startListOver().has_value());
    const auto reopened = later.open();
    EXPECT_EQ(ready(reopened).identity.fingerprint(), inUse) << "the identity was whole and is kept";
    EXPECT_TRUE(ready(reopened).authority->records().empty());
    std::filesystem::remove_all(pattern);
}

// A key that cannot be read (its key file overwritten with a line of text, or
// its bytes not a key) is damaged, where it is, for the log. Nothing makes a
// new key over it but the owner's word for it: a look, and a new key asked
// for another question, leave every file as it was. On that word its
// identity goes, its list starts over, and the new key opens the next time.
TEST(LinkKeychainGate, ADamagedKeyIsReplacedOnlyOnTheOwnersWordForIt) {
    for (const bool fileDamaged : {true, false}) {
        SCOPED_TRACE(fileDamaged ? "the key file is not one" : "the key's bytes are not a key");
        char pattern[] = "/tmp/vesk-gate-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const auto folder = std::filesystem::path(pattern) / "vesk-xt" / "keys";
        const auto keys = std::make_shared<keystore::FileKeyStore>(folder);
        auto notes = std::make_shared<keystore::MemoryListNotes>();
        std::array<std::uint8_t, 32> ipad{};
        ipad.fill(6);
        std::optional<PeerFingerprint> before;
        {
            auto gate = gateOver(keys, notes);
            const auto opened = gate.open();
            before = ready(opened).identity.fingerprint();
            ASSERT_TRUE(ready(opened).authority->pinWired(PeerFingerprint(ipad), "Cable iPad", false));
        }
        const std::string keyFile = keys->locate(LinkIdentityStore::keyItem(label));
        if (fileDamaged) {
            std::ofstream(keyFile, std::ios::trunc | std::ios::binary) << "one line of text\n";
        } else {
            ASSERT_TRUE(keys->save(LinkIdentityStore::keyItem(label), Bytes{0x30, 0x03, 0x02, 0x01, 0x00}));
        }
        const auto files = [&] {
            std::vector<std::string> read;
            for (const auto& item :
                 {LinkIdentityStore::keyItem(label), LinkIdentityStore::certificateItem(label), bookItem}) {
                std::ifstream in(keys->locate(item), std::ios::binary);
                read.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            return read;
        };
        const auto damagedFiles = files();

        auto gate = gateOver(keys, notes);
        const auto looked = gate.open();
        ASSERT_FALSE(looked.has_value());
        const auto& error = std::get<LinkIdentityError>(looked.error());
        ASSERT_TRUE(error.is<LinkIdentityError::DamagedItem>()) << error.describe();
        const auto& damaged = std::get<LinkIdentityError::DamagedItem>(error.value());
        EXPECT_EQ(damaged.backend, keystore::KeyStoreBackend::files);
        EXPECT_EQ(damaged.item, keyFile);
        EXPECT_NE(error.describe().find(keyFile), std::string::npos) << error.describe();
        EXPECT_EQ(files(), damagedFiles);

        // A new key asked for without the word for the damaged key makes nothing.
        const auto refused = gate.makeNew(std::string("files"), std::nullopt);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(std::get<LinkIdentityError>(refused.error()), error);
        EXPECT_EQ(files(), damagedFiles);

        const auto renewed = gate.makeNew(std::string("files"), std::nullopt, true);
        const auto made = ready(renewed).identity.fingerprint();
        EXPECT_NE(made, before);
        EXPECT_TRUE(ready(renewed).authority->records().empty()) << "the damaged key's iPads are forgotten";
        EXPECT_EQ(bookIn(keys)->load().value().book, TrustBook{});
        auto next = gateOver(keys, notes);
        const auto reopened = next.open();
        EXPECT_EQ(ready(reopened).identity.fingerprint(), made);
        EXPECT_EQ(ready(reopened).source, LinkIdentityStore::IdentitySource::loaded);
        std::filesystem::remove_all(pattern);
    }
}

// A certificate file that is not a key file pairs with no key, as one whose
// bytes do not parse: the key in use gets a new certificate, and keeps its
// fingerprint, so every iPad stays paired.
TEST(LinkKeychainGate, ADamagedCertificateFileIsMadeAgainOverTheSameKey) {
    char pattern[] = "/tmp/vesk-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const auto folder = std::filesystem::path(pattern) / "vesk-xt" / "keys";
    const auto keys = std::make_shared<keystore::FileKeyStore>(folder);
    auto notes = std::make_shared<keystore::MemoryListNotes>();
    std::optional<PeerFingerprint> inUse;
    {
        auto gate = gateOver(keys, notes);
        inUse = ready(gate.open()).identity.fingerprint();
    }
    const auto key = keys->load(LinkIdentityStore::keyItem(label)).value();
    std::ofstream(keys->locate(LinkIdentityStore::certificateItem(label)), std::ios::trunc | std::ios::binary)
        << "one line of text\n";
    auto gate = gateOver(keys, notes);
    const auto opened = gate.open();
    EXPECT_EQ(ready(opened).identity.fingerprint(), inUse);
    EXPECT_EQ(ready(opened).source, LinkIdentityStore::IdentitySource::recertified);
    EXPECT_EQ(keys->load(LinkIdentityStore::keyItem(label)).value(), key) << "the key is kept";
    EXPECT_EQ(ready(gateOver(keys, notes).open()).source, LinkIdentityStore::IdentitySource::loaded);
    std::filesystem::remove_all(pattern);
}

TEST(LinkKeychainGate, AKeyFileOthersCanReadIsRefusedAndKept) {
    char pattern[] = "/tmp/vesk-gate-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const auto folder = std::filesystem::path(pattern) / "vesk-xt" / "keys";
    const auto keys = std::make_shared<keystore::FileKeyStore>(folder);
    auto gate = gateOver(keys);
    ready(gate.open());
    const std::string keyFile = keys->locate(LinkIdentityStore::keyItem(label));
    const auto before = keys->load(LinkIdentityStore::keyItem(label)).value();
    std::filesystem::permissions(keyFile, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);

    const auto refused = gate.open();
    ASSERT_FALSE(refused.has_value());
    const auto& error = std::get<LinkIdentityError>(refused.error());
    EXPECT_EQ(error, LinkIdentityError::keyStore(keystore::KeyStoreError::insecurePermissions(keyFile, 0640),
                                                 "find key"));
    EXPECT_NE(error.describe().find(keyFile), std::string::npos) << error.describe();

    std::filesystem::permissions(keyFile,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(keys->load(LinkIdentityStore::keyItem(label)).value(), before) << "the key was not replaced";
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace link_keychain_gate_tests
}  // namespace morvit_quic
