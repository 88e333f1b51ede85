#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/KeyStoreDoubles/UnsettledNotes.h"

namespace key_store_doubles {

// Keyrings that take turns answering for one store, as keyring programs take
// turns owning the Secret Service's name on a session bus: the one that
// answers now gets every call, and writes held to another (holdWritesTo)
// fail unavailable, as the real store's do. Each keyring is a ScriptedKeyStore
// a test fills, locks or makes fail; the note of the identity in use is this
// program's, so it is kept here, whichever keyring answers. Watches hear each
// change of hands and each keyring's own notices.
class SwitchingKeyStore final : public KeyStore {
public:
    explicit SwitchingKeyStore(KeyStoreBackend backend = KeyStoreBackend::secretService);

    // Adds a keyring that answers as name; the first one added answers.
    std::shared_ptr<ScriptedKeyStore> add(const std::string& name);
    std::shared_ptr<ScriptedKeyStore> keyring(const std::string& name) const;
    // The keyring named so answers from now on; nothing: none does (every
    // call fails unavailable). Watches are told.
    void answer(std::optional<std::string> name);

    KeyStoreBackend backend() const override { return backend_; }
    std::string locate(const ItemName& name) const override;
    KeyStoreResult<std::optional<std::vector<std::uint8_t>>> load(const ItemName& name) override;
    KeyStoreResult<void> save(const ItemName& name, std::span<const std::uint8_t> bytes) override;
    KeyStoreResult<void> erase(const ItemName& name) override;
    KeyStoreResult<void> requestApproval() override;
    KeyStoreResult<KeyStoreState> inspect() override;
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override;
    std::optional<std::string> answering() override;
    void holdWritesTo(std::optional<std::string> answerer) override;
    std::optional<std::string> heldWritesTo() const;
    // Noted once an item is stored in, or read from, any keyring.
    bool notedAsHoldingKeys() override;
    std::optional<std::string> notedIdentity(std::string_view label) override;
    void noteIdentity(std::string_view label, std::string_view fingerprint) override;
    std::vector<std::string> unsettledRecords(std::string_view account) override {
        return unsettled_.of(account);
    }
    void noteUnsettledRecords(std::string_view account,
                              const std::vector<std::string>& fingerprints) override {
        unsettled_.set(account, fingerprints);
    }

private:
    // The keyring that answers now; nothing when none does.
    std::shared_ptr<ScriptedKeyStore> current() const;
    // The keyring a write goes to: the one that answers, while writes are
    // held to none or to it.
    KeyStoreResult<std::shared_ptr<ScriptedKeyStore>> writable() const;
    void announce();

    KeyStoreBackend backend_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ScriptedKeyStore>> keyrings_;
    std::optional<std::string> answering_;
    std::optional<std::string> heldTo_;
    bool noted_ = false;
    std::map<std::string, std::string, std::less<>> identities_;
    UnsettledNotes unsettled_;
    struct Watchers;
    std::shared_ptr<Watchers> watchers_;
};

}  // namespace key_store_doubles
