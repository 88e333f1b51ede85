#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "MorvitQUIC/IdentityHome.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "Platform/KeyStore/KeyStore.h"

namespace morvit_quic {

// Opens what the computer needs from the key store before any iPad can
// connect: its link identity and the trust authority over the stored book.
// It never lets the key store prompt, except in the prompting pass the owner
// asks for; a locked store is reported as needsApproval instead of waiting.
//
// The gate keeps the identity's home (IdentityHome) for as long as it lives:
// each look reads the keyring that answers now, and the identity it finds
// there becomes the one in use and that keyring the one every write goes to;
// a look that finds anything else leaves writes where they were. Each call
// looks at what the keyring holds and writes in the same step, on what it
// found: nothing is written on what an earlier look saw. Every call may wait
// on the key store (another process): the receiver makes them off its queue,
// one at a time.
class LinkKeychainGate {
public:
    class Outcome {
    public:
        struct Ready {
            LinkIdentity identity;
            // Over the list stored beside the identity; nothing from check,
            // whose caller keeps the list it has.
            std::shared_ptr<TrustAuthority> authority;
            // How the identity was come by: one that got a new certificate
            // over its key is the same identity, and no iPad pairs again.
            LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::loaded;
            // The keyring that answered with it (IdentityHome::answerer).
            std::optional<std::string> answerer;
            // What check found of the list stored beside the identity, as the
            // list's owner weighed it; nothing from the other looks.
            std::optional<Reconciliation> reconciled;
        };
        struct NeedsApproval {
            // The locked keyrings that may hold a newer copy of the list,
            // where that is what waits for the owner (by name).
            std::vector<std::string> lockedCopies;
        };
        // The keyring that answers is not the one the owner's word was for:
        // nothing was read or written; it is to be looked at as it is.
        struct HandsChanged {};
        using Value = std::variant<Ready, NeedsApproval, HandsChanged>;

        static Outcome ready(Ready ready) { return Outcome{std::move(ready)}; }
        static Outcome needsApproval(std::vector<std::string> lockedCopies = {}) {
            return Outcome{NeedsApproval{std::move(lockedCopies)}};
        }
        static Outcome handsChanged() { return Outcome{HandsChanged{}}; }

        const Value& value() const { return value_; }
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        template <class C>
        C* as() {
            return std::get_if<C>(&value_);
        }
        bool isReady() const { return std::holds_alternative<Ready>(value_); }

    private:
        explicit Outcome(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // Any error but the owner's approval.
    using Error = std::variant<LinkIdentityError, TrustStoreError>;
    using Result = std::expected<Outcome, Error>;

    // The book is the item of service "com.ferrowgate.morvit.link.trust" and
    // the trust account, noted in notes; the identity lives under label.
    LinkKeychainGate(std::string label, std::string commonName, std::string trustAccount,
                     std::shared_ptr<platform::keystore::KeyStore> keyStore,
                     std::shared_ptr<platform::keystore::ListNotes> notes,
                     platform::crypto::RandomSource& random = platform::crypto::systemRandom());

    const std::string& label() const { return label_; }
    const std::string& commonName() const { return commonName_; }
    const std::shared_ptr<IdentityHome>& home() const { return home_; }

    // The identity and the authority over the book. An identity is made
    // where the store holds none, except where the store noted as holding the
    // keys in use holds none of them (LinkIdentityError::KeysMissing): only
    // the owner's word (makeNew) makes one there. Another identity than the
    // one noted as in use is not used (LinkIdentityError::OtherIdentity). The
    // identity and the book are asked for at once. A book whose records are
    // noted unsettled is stored without them before anything is trusted. A
    // damaged book fails unreadable, and an older copy of the book than the
    // one stored last fails olderCopy, each with the identity settled in its
    // home, so that startListOver reaches it.
    // passLocked: on the owner's word, a locked copy of the list that may be
    // newer is passed over, and the list in use is stored above it.
    Result open(bool passLocked = false);
    // Whether the keyring that answers now holds the identity in use (inUse),
    // making nothing: Ready with it (writes now go to that keyring), or why
    // not (keys missing, another identity, locked, away). What it holds of
    // the list is handed to the list's owner (TrustAuthority::reconcile),
    // which writes what is to be written there before anything else; a store
    // that refuses that write is why not.
    Result check(const PeerFingerprint& inUse, TrustAuthority& owner, bool passLocked = false);
    // On the owner's word: the identity found in the store, shown to the
    // owner as shown, becomes the one in use, with the book beside it; the
    // iPads paired with the one noted before must pair again. Another one
    // found now is OtherIdentity, to be shown in its turn.
    Result useFound(const PeerFingerprint& shown);
    // For a tool that works on the list while no receiver runs: whether the
    // keyring that answers now holds the identity in use, as check finds it
    // (making nothing; another identity than the one noted is OtherIdentity),
    // without reading the list or weighing it: Ready with the identity and no
    // authority, and writes from then on go to that keyring only (so that
    // startListOver stores there), or why not.
    Result findInUse();
    // Lets the key store ask the owner to unlock, then reads the identity and
    // the book once, ignoring every failure; makes nothing. The caller looks
    // again afterwards.
    void openAllowingPrompts();
    // On the owner's word: a new identity and an empty book in the store
    // that answers now, when it is the one the word was for (expected, as
    // answering() named it; nothing: whichever answers), HandsChanged
    // otherwise. Only the identity in use (inUse) is deleted to make room,
    // or a key that cannot be read where the word was for it
    // (replacesDamaged; without it, such a key is DamagedItem): a store that
    // holds another identity is OtherIdentity, and nothing is written. Every
    // iPad must pair again.
    Result makeNew(const std::optional<std::string>& expected, const std::optional<PeerFingerprint>& inUse,
                   bool replacesDamaged = false);
    // Forget all over a damaged book, or an older copy of it: the list's
    // owner stores an empty book of the identity in use in the keyring that
    // holds it, stamped above both the copy there and every stamp noted;
    // open then takes it.
    TrustStoreResult<void> startListOver();

    static std::string describe(const Error& error);

private:
    Result open(LinkIdentityStore::Making making, LinkIdentityStore::Found found,
                std::optional<PeerFingerprint> shown, bool passLocked);
    // The book of identity, written through the home.
    std::shared_ptr<KeyStoreTrustBookStore> bookOf(const PeerFingerprint& identity) const;
    // The book's item, for reading it whoever answers.
    std::shared_ptr<KeyStoreTrustBookStore> bookReader() const;
    // The failure, with writes held back to the identity in use.
    Result failed(Error error);

    std::string label_;
    std::string commonName_;
    std::string trustAccount_;
    std::shared_ptr<platform::keystore::KeyStore> keyStore_;
    std::shared_ptr<platform::keystore::ListNotes> notes_;
    std::shared_ptr<IdentityHome> home_;
    platform::crypto::RandomSource& random_;
};

}  // namespace morvit_quic
