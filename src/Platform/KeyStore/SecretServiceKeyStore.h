#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "Platform/KeyStore/KeyStore.h"

namespace platform::keystore {

// Secrets kept by the desktop's Secret Service (gnome-keyring, KWallet's
// bridge, KeePassXC, ...) through libsecret, as items of the default
// collection with the attributes "service" and "account", and "stamp" (its
// decimal text) for an item written with a stamp. Items are found whatever
// their collection's lock, also when the service shows a locked collection's
// items only by hashes of their attributes (which hides their stamps).
//
// No operation but requestApproval ever lets the service prompt: a locked
// collection or item answers needsApproval, and the owner decides when the
// prompting pass runs.
//
// Each session with the service is bound to one daemon by its unique bus
// name, so a call never reaches a daemon it was not meant for. A read talks
// to the daemon that owns the service's name when it runs: a session bound to
// a daemon that has left the name (the keyring ended and started again, or
// another provider took the name) is dropped for a new one, and a read that
// fails because its session is gone is repeated once with a new one. Writes
// held to a daemon (holdWritesTo) reach that daemon or none; the unlock
// prompt is asked for once per request, and never after dismissPrompts.
class SecretServiceKeyStore final : public KeyStore {
public:
    // Opens a session with the Secret Service on the session bus; the reason
    // when none answers.
    static std::expected<std::unique_ptr<SecretServiceKeyStore>, std::string> connect();
    ~SecretServiceKeyStore() override;

    // The item's name in the service, for messages.
    static std::string itemText(const ItemName& name) {
        return "Secret Service item " + name.service + " (" + name.account + ")";
    }
    // Follows the Secret Service on the session bus, whether or not it answers
    // now: calls changed when a keyring is locked, unlocked, made or removed,
    // and whenever the name on the bus changes hands (a service takes it, or
    // the one that held it lets it go). Nothing when there is no session bus
    // to follow.
    static std::unique_ptr<KeyStoreWatch> watchService(std::function<void()> changed);
    // The unique bus name of the daemon that owns the service's name on the
    // session bus now, asking the bus, never the daemon; nothing while none
    // does, or with no session bus.
    static std::optional<std::string> ownerOnBus();
    // Why connect failed, where the reason says what to do next: no keyring
    // program owns the name (one may be starting again), or the one that
    // does took longer than the bus waits for an answer (it is late).
    static constexpr std::string_view notRunning =
        "no keyring program runs on the session bus, and none is set up to start for it";
    static constexpr std::string_view notInTime = KeyStoreError::notInTime;

    KeyStoreBackend backend() const override { return KeyStoreBackend::secretService; }
    std::string locate(const ItemName& name) const override { return itemText(name); }
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override;
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override;
    KeyStoreResult<void> erase(const ItemName& name) override;
    // Asks the service to unlock the default collection and every collection
    // that holds a locked item of ours, which may show the desktop's unlock
    // prompt; needsApproval when the owner declines (or no prompt can be shown),
    // or when the program ends while it is shown (dismissPrompts).
    KeyStoreResult<void> requestApproval() override;
    // The default collection's state (missing, locked or open), whether any
    // item of this program's schema is stored in any collection, locked or
    // not, and how many of them are locked.
    KeyStoreResult<KeyStoreState> inspect() override;
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override {
        return watchService(std::move(changed));
    }
    // The unique bus name of the daemon that owns the service's name now.
    std::optional<std::string> answering() override;
    void holdWritesTo(std::optional<std::string> answerer) override;
    // Stops waiting on the unlock prompt that requestApproval shows, if one
    // is shown, and lets it show no other: this is for the program's end. The
    // prompt itself stays with the service, for the owner to answer or close:
    // gnome-keyring 42 aborts when an unlock prompt on screen is dismissed
    // (an assertion in its unlock queue), which would take the keyring away
    // from every program of the desktop.
    void dismissPrompts() override;

    // Locks the default collection again (the service never prompts for this).
    KeyStoreResult<void> lock();

private:
    struct Session;
    explicit SecretServiceKeyStore(std::unique_ptr<Session> session);

    std::unique_ptr<Session> session_;
};

}  // namespace platform::keystore
