#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/KeyStore/KeyStore.h"

namespace platform::keystore {

// The key store chosen at start-up and why.
struct KeyStoreChoice {
    // Nothing when no backend can run (no Secret Service and no home folder).
    std::unique_ptr<KeyStore> store;
    std::optional<KeyStoreBackend> backend;
    // Why this backend runs, or why none can.
    std::string reason;
    // Where the key files are, when they are the store.
    std::optional<std::filesystem::path> folder;
    // Beside the Secret Service: the key files, where a new link identity goes
    // when the owner asks for one while the Secret Service refuses to store
    // it (or cannot be reached). Nothing when files are the store already, or
    // no folder is known.
    std::unique_ptr<KeyStore> fallback;
    // Beside key files chosen on a session with a bus: the Secret Service,
    // only looked at (a look never notes it) for a link identity of this
    // program other than the one in use, which the owner is offered: a key
    // made in the key files while no keyring answered (its note lost, the
    // keyring starting late) may stand in for the one the iPads know. It is
    // written, and noted, only once the owner chooses to use that identity.
    // Nothing where the Secret Service is the store, or there is no bus.
    std::unique_ptr<KeyStore> elsewhere;
    // Whether a session bus was found (the Secret Service was asked).
    bool sessionBus = false;

    // "key store: Secret Service (it answered on the session bus)",
    // "key store: files in /home/a/.local/share/vesk-xt/keys (no session bus: ...)".
    std::string logLine() const;
};

// What the choice looks at, so that tests can hand in their own.
struct KeyStoreProbes {
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    using Connect = std::function<std::expected<std::unique_ptr<KeyStore>, std::string>()>;
    using SocketCheck = std::function<bool(const std::string& path)>;
    using Watch = std::function<std::unique_ptr<KeyStoreWatch>(std::function<void()> changed)>;

    Lookup environment;
    // Opens the Secret Service; the reason when it does not answer.
    Connect connectSecretService;
    // Whether a Unix socket exists at the path ($XDG_RUNTIME_DIR/bus).
    SocketCheck socketExists;
    // Follows the Secret Service on the session bus while it does not answer
    // (SecretServiceKeyStore::watchService); absent: not followed.
    Watch watchSecretService = nullptr;
    // The daemon that owns the Secret Service's name on the session bus now,
    // asking the bus only, never the daemon; absent: not asked.
    std::function<std::optional<std::string>()> serviceOwner = nullptr;
    // Waits this long, while a keyring program that may be starting is
    // waited for; absent: not waited for.
    std::function<void(std::chrono::milliseconds)> pause = nullptr;

    // The process environment, libsecret and the file system.
    static KeyStoreProbes system();
};

// The Secret Service when one answers on the session bus, else files in
// $XDG_DATA_HOME/vesk-xt/keys. Without a session bus address the Secret
// Service is not tried, so that no bus is started on the user's behalf.
//
// Where the keys in use are wins. Which store holds them is noted beside the
// key folder ($XDG_DATA_HOME/vesk-xt/key-store, no secret) when an item is
// first stored in it or found there, never merely because it was chosen; the
// identity loaded or made there notes its public fingerprint under it
// (KeyStore::noteIdentity), so that a store answering with another identity
// is told from the one in use.
//
// - The store noted as holding the keys in use stands for them whatever its
//   state, so that no new identity is made anywhere without the owner's
//   word; a Secret Service noted so is not asked for its state here, as the
//   identity's load asks what it needs. The Secret Service that cannot be
//   reached is still the store: it
//   answers unavailable until it is reached again (by the owner's request
//   for approval, or a look after a watch's notice), and out of reach where
//   there is no session bus, which no later look can change. Locked and
//   showing none of its items, the owner's OK is asked for, as for a locked
//   keyring that shows them. Open and holding none of them (another keyring
//   answers in its place, or it was made anew), it is kept over older key
//   files, and nothing is made in it (keysInUseAreMissing); key files noted
//   and empty are kept likewise, with a warning.
// - A Secret Service that holds this program's items is kept even while it is
//   locked (the owner is asked), unless the key files hold items too and the
//   Secret Service is not noted: key files come to hold items beside the
//   Secret Service's only when it could not be used (a first start without it,
//   or a new key made while the keyring refused it), so theirs are the keys in
//   use then, whether or not the keyring is open now.
// - A Secret Service that holds none and cannot store now (locked, or no
//   collection to store in, as on an account that never made a login
//   keyring) is passed over for the files with a warning, so that pairing
//   works at once; so is one that does not answer while nothing is noted and
//   no keyring program owns its name for longer than one takes to start
//   again. One that owns the name but answers late is the store: it is
//   waited for, and nothing is made in the key files meanwhile.
//
// Beside the Secret Service the key files are the fallback for a new key. A
// note that cannot be written is logged as a warning (once), the note naming
// another store is removed where it can be, and the next store tries again.
// A note that names another store than the one that now stores or holds the
// keys in use is a warning too: every iPad must pair again. The choice is
// logged through log, with the reason.
KeyStoreChoice chooseKeyStore(const KeyStoreProbes& probes, const std::function<void(std::string_view)>& log);

// The stores of a choice made on first use.
struct DeferredKeyStores {
    // Stands for the choice's store.
    std::shared_ptr<KeyStore> store;
    // Stands for the choice's fallback (beside a Secret Service): where none
    // was chosen, its operations answer out of reach.
    std::shared_ptr<KeyStore> fallback;
    // Stands for the choice's Secret Service beside key files (elsewhere):
    // where there is none, its operations answer out of reach.
    std::shared_ptr<KeyStore> elsewhere;
};

// Hands out the stores of a choice that is made when either is first used,
// on the thread that uses it, and only once: choosing talks to the session
// bus and the Secret Service, which may take seconds to start, so the thread
// that asks for the stores (the window's) never waits for it. Where no store
// could be chosen, every operation answers out of reach with the reason.
// dismissPrompts never makes the choice, nor waits for one being made (no
// prompt is shown before it is made); it reaches the store and the fallback
// once they are chosen.
DeferredKeyStores chooseKeyStoreOnFirstUse(std::function<KeyStoreChoice()> choose);

}  // namespace platform::keystore
