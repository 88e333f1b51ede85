#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "MorvitLink/PeerFingerprint.h"
#include "Platform/KeyStore/KeyStore.h"

namespace morvit_quic {

// Where this computer's link identity lives while the program runs: the key
// store, the keyring in it that answered with the identity in use (a keyring
// program on the session bus; another may take its place at any time), and
// that identity. Every write of the key store passes through here: the
// store's writes are held to that keyring, so nothing is written into a
// keyring that was not found holding the identity in use, and a trusted list
// is written only while its identity is the one in use.
//
// The program makes its looks and its writes one at a time, on the key
// store's own queue: a look moves the hold (lookAgain, then settle or
// unsettle) between writes, never during one. Every member takes the home's
// lock, so a reader on another thread sees one state or the next; the key
// store's calls made under it may wait.
class IdentityHome {
public:
    explicit IdentityHome(std::shared_ptr<platform::keystore::KeyStore> store) : store_(std::move(store)) {}

    const std::shared_ptr<platform::keystore::KeyStore>& store() const { return store_; }

    // Before the identity is read (or made, or made again on the owner's
    // word): writes go to the keyring that answers now, which is returned;
    // while none answers, to none.
    std::optional<std::string> lookAgain();
    // It answered with identity, which is the one in use from now on; writes
    // stay with that keyring.
    void settle(const std::optional<std::string>& answerer, const morvit_link::PeerFingerprint& identity);
    // Nothing came of the look: writes go back to the keyring that holds the
    // identity in use (to none while none is settled but one was; to
    // whichever answers before the first identity is settled, as a first
    // start makes its identity where the store answers).
    void unsettle();
    // Whether a trusted list kept for identity may be written now.
    bool keepsBookOf(const morvit_link::PeerFingerprint& identity) const;
    // Runs write (a step on this computer's own files that never waits on
    // the key store: a note of the list's) while a trusted list kept for
    // identity may be written, with no look settling another identity
    // meanwhile; nothing when it may not. The note's writes run on a queue
    // of their own, beside the looks.
    void whileKeeping(const morvit_link::PeerFingerprint& identity, const std::function<void()>& write);

    std::optional<morvit_link::PeerFingerprint> identity() const;
    std::optional<std::string> answerer() const;

private:
    // The hold while answerer answers; a keyring name no daemon ever has
    // while none does.
    void holdTo(const std::optional<std::string>& answerer);

    std::shared_ptr<platform::keystore::KeyStore> store_;
    mutable std::mutex mutex_;
    std::optional<std::string> answerer_;
    // Changed under both locks: whileKeeping takes this one alone, and so
    // never waits on a key store call made under the other.
    std::mutex keepingMutex_;
    std::optional<morvit_link::PeerFingerprint> identity_;
    bool settled_ = false;
};

}  // namespace morvit_quic
