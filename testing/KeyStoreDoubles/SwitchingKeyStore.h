#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"

namespace key_store_doubles {

// Keyrings that take turns answering for one store, as keyring programs take
// turns owning the Secret Service's name on a session bus: the one that
// answers now gets every call, and writes held to another (holdWritesTo)
// fail unavailable, as the real store's do. Each keyring is a store of its
// own: a ScriptedKeyStore a test fills, locks or makes fail, a KeyringDaemon
// over a keyrings folder, or any other; the note of the identity in use is
// this program's, so it is kept here, whichever keyring answers. Watches hear
// each change of hands and each keyring's own notices, those of keyrings
// added after the watch too.
class SwitchingKeyStore final : public KeyStore {
public:
    explicit SwitchingKeyStore(KeyStoreBackend backend = KeyStoreBackend::secretService);

    // Adds a ScriptedKeyStore that answers as name; the first keyring added answers.
    std::shared_ptr<ScriptedKeyStore> add(const std::string& name);
    // Adds keyring under name (as which its answering() should name it); one
    // added before under that name is let go (another daemon took the name
    // over).
    void add(const std::string& name, std::shared_ptr<KeyStore> keyring);
    // The keyring added under name, as the kind of store it is; nothing when
    // there is none, or it is of another kind.
    template <class Keyring = ScriptedKeyStore>
    std::shared_ptr<Keyring> keyring(const std::string& name) const {
        return std::dynamic_pointer_cast<Keyring>(anyKeyring(name));
    }
    // The keyring named so answers from now on; nothing: none does (every
    // call fails unavailable). Watches are told.
    void answer(std::optional<std::string> name);

    KeyStoreBackend backend() const override { return backend_; }
    std::string locate(const ItemName& name) const override;
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override;
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override;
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
    void noteHoldingKeys() override;
    void noteIdentity(std::string_view label, std::string_view fingerprint) override;
    std::optional<std::string> passedIdentity(std::string_view label) override {
        const std::lock_guard lock(mutex_);
        const auto found = passed_.find(label);
        return found != passed_.end() ? std::optional(found->second) : std::nullopt;
    }
    void notePassedIdentity(std::string_view label, std::string_view fingerprint) override {
        const std::lock_guard lock(mutex_);
        passed_.insert_or_assign(std::string(label), std::string(fingerprint));
    }
    // What was noted of the store and the identities in use is gone (the
    // note beside the keys lost, as with a reset data folder).
    void forgetNotes();

private:
    std::shared_ptr<KeyStore> anyKeyring(const std::string& name) const;
    // The keyring that answers now; nothing when none does.
    std::shared_ptr<KeyStore> current() const;
    // The keyring a write goes to: the one that answers, while writes are
    // held to none or to it.
    KeyStoreResult<std::shared_ptr<KeyStore>> writable() const;
    void announce();

    KeyStoreBackend backend_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<KeyStore>> keyrings_;
    std::optional<std::string> answering_;
    std::optional<std::string> heldTo_;
    bool noted_ = false;
    std::map<std::string, std::string, std::less<>> identities_;
    std::map<std::string, std::string, std::less<>> passed_;
    struct Watchers;
    class Watch;
    std::shared_ptr<Watchers> watchers_;
};

}  // namespace key_store_doubles
