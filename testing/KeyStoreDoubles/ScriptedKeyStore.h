#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "testing/KeyStoreDoubles/KeyStoreNames.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/Notices.h"

namespace key_store_doubles {

// A key store in this process's memory for tests, which set how it behaves:
// failures injected per operation or item, a lock that stands for a Secret
// Service collection that needs the owner's approval (and the owner's answer
// to the prompt), items hidden while locked, change notices, and the start-up
// choice's note. Every call is counted.
class ScriptedKeyStore final : public KeyStore {
public:
    enum class Operation : std::uint8_t { load, save, erase, requestApproval };

    ScriptedKeyStore();

    KeyStoreBackend backend() const override { return KeyStoreBackend::memory; }
    std::string locate(const ItemName& name) const override { return items_.locate(name); }
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override;
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override;
    KeyStoreResult<void> erase(const ItemName& name) override;
    // Unlocks a locked store when the owner's answer (setApprovalAnswer) is yes.
    KeyStoreResult<void> requestApproval() override;
    // Blocked as locked while locked (or as blockedAs says), holding items when
    // any is stored (and shown).
    KeyStoreResult<KeyStoreState> inspect() override;
    // Notices come from the thread that changes the store: setLocked with a
    // new value (a keyring locked or unlocked by other means), and announce.
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override;
    // Counts the calls; the store has no prompt to withdraw.
    void dismissPrompts() override;
    // "memory" unless a test names another daemon (setAnswering); nothing
    // while none answers.
    std::optional<std::string> answering() override;
    // Writes held to another daemon than the one answering fail unavailable.
    void holdWritesTo(std::optional<std::string> answerer) override;
    std::optional<std::string> heldWritesTo() const;
    // Stands for the daemon that answers for the store; nothing: none answers,
    // and every operation fails unavailable, as with a keyring that left the bus.
    void setAnswering(std::optional<std::string> answerer);
    // As setNoted says; not noted by default.
    bool notedAsHoldingKeys() override;
    // Stands for the store that the start-up choice noted as holding the keys in use.
    void setNoted(bool noted);
    // Noted so from now on, where it holds an item: a real store answers a
    // read "locked" only for an item it holds, where this one, locked,
    // answers so for any.
    void noteHoldingKeys() override;
    // The identities noted by noteIdentity, whether or not the store is noted.
    std::optional<std::string> notedIdentity(std::string_view label) override;
    void noteIdentity(std::string_view label, std::string_view fingerprint) override;
    // How inspect names a lock: noCollection stands for a Secret Service
    // without a collection to store in.
    void setBlockedAs(KeyStoreState::Block block);

    // Every later call of operation fails with error, changing nothing, until
    // the failure is cleared.
    void failAlways(Operation operation, KeyStoreError error);
    // Only the next call of operation fails with error.
    void failNext(Operation operation, KeyStoreError error);
    // Every later load of the named item fails with error (a damaged file, a
    // keyring that refuses that item), until the failures are cleared.
    void failLoadsOf(const ItemName& name, KeyStoreError error);
    void clearFailures();

    // A locked store answers needsApproval to load, save and erase.
    void setLocked(bool locked);
    bool isLocked() const;
    // What the owner answers to the prompting pass; no by default.
    void setApprovalAnswer(bool approves);
    // While locked, the store shows none of its items, as some Secret Service
    // providers do: a load finds nothing and inspect says it holds none.
    void setHidesItemsWhileLocked(bool hides);
    // Sends every watch a notice, as a keyring service that takes its name
    // on the bus again does.
    void announce();
    // How many watches are held now.
    std::size_t watchers() const;
    std::size_t dismissals() const;

    // How often operation was called, failed calls included.
    std::size_t calls(Operation operation) const;
    std::size_t inspections() const;
    // The stored bytes, read without counting as a call.
    std::optional<std::vector<std::uint8_t>> peek(const ItemName& name) const;
    // The stored item with its stamp, read without counting as a call.
    std::optional<StoredItem> peekStored(const ItemName& name) const;

private:
    struct Failure {
        KeyStoreError error;
        bool once;
    };
    // Counts the call and gives the failure to report, if any. Holds mutex_.
    std::optional<KeyStoreError> enter(Operation operation, bool lockApplies, bool write = false,
                                       const ItemName* item = nullptr);

    mutable std::mutex mutex_;
    // Loaded, saved and erased only while mutex_ is held.
    mutable key_store_doubles::MemoryKeyStore items_;
    std::array<std::optional<Failure>, 4> failures_{};
    std::map<std::pair<std::string, std::string>, KeyStoreError> itemFailures_;
    std::array<std::size_t, 4> calls_{};
    bool locked_ = false;
    KeyStoreState::Block blockedAs_ = KeyStoreState::Block::locked;
    bool approves_ = false;
    bool hides_ = false;
    bool noted_ = false;
    std::optional<std::string> answerer_ = std::string("memory");
    std::optional<std::string> heldTo_;
    std::map<std::string, std::string, std::less<>> notedIdentities_;
    std::size_t inspections_ = 0;
    std::size_t dismissals_ = 0;

    Notices notices_;
};

}  // namespace key_store_doubles
