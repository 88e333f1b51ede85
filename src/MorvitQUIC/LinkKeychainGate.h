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
// each open looks at the keyring that answers now, and the identity it finds
// there becomes the one in use and that keyring the one every write goes to;
// a look that finds anything else leaves writes where they were. Every call
// may wait on the key store (another process): the receiver makes them off
// its queue, one at a time.
class LinkKeychainGate {
public:
    class Outcome {
    public:
        struct Ready {
            LinkIdentity identity;
            std::shared_ptr<TrustAuthority> authority;
            // How the identity was come by: one that got a new certificate
            // over its key is the same identity, and no iPad pairs again.
            LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::loaded;
        };
        struct NeedsApproval {};
        using Value = std::variant<Ready, NeedsApproval>;

        static Outcome ready(
            LinkIdentity identity, std::shared_ptr<TrustAuthority> authority,
            LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::loaded) {
            return Outcome{Ready{std::move(identity), std::move(authority), source}};
        }
        static Outcome needsApproval() { return Outcome{NeedsApproval{}}; }

        const Value& value() const { return value_; }
        template <class C>
        const C* as() const {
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
    // the trust account; the identity lives under label.
    LinkKeychainGate(std::string label, std::string commonName, std::string trustAccount,
                     std::shared_ptr<platform::keystore::KeyStore> keyStore,
                     platform::crypto::RandomSource& random = platform::crypto::systemRandom());

    const std::string& label() const { return label_; }
    const std::string& commonName() const { return commonName_; }
    const std::shared_ptr<IdentityHome>& home() const { return home_; }
    // The book's item, for reading or erasing it without an identity.
    std::shared_ptr<KeyStoreTrustBookStore> store() const;

    // The identity and the authority over the book. An identity is made
    // where the store holds none, except where the store noted as holding the
    // keys in use holds none of them (LinkIdentityError::KeysMissing): only
    // the owner's word (reset) makes one there. Another identity than the one
    // noted as in use is not used (LinkIdentityError::OtherIdentity). The
    // identity and the book are asked for at once.
    Result open();
    // Whether the keyring that answers now holds the identity in use: open,
    // making nothing. Ready with that identity (writes now go to that
    // keyring), or why not (keys missing, another identity, locked, away).
    Result lookAgain();
    // On the owner's word: the identity found in the store, shown to the
    // owner as shown, becomes the one in use, with the book beside it; the
    // iPads paired with the one noted before must pair again. Another one
    // found now is OtherIdentity, to be shown in its turn.
    Result useFound(const PeerFingerprint& shown);
    // Lets the key store ask the owner to unlock, then reads the identity and
    // the book once, ignoring every failure; makes nothing. The caller runs
    // open afterwards.
    void openAllowingPrompts();
    // On the owner's word: a new identity and an empty book in the keyring
    // that answers now; every iPad must pair again.
    Result reset();

    static std::string describe(const Error& error);

private:
    Result open(LinkIdentityStore::Making making, LinkIdentityStore::Found found,
                std::optional<PeerFingerprint> shown);

    std::string label_;
    std::string commonName_;
    std::string trustAccount_;
    std::shared_ptr<platform::keystore::KeyStore> keyStore_;
    std::shared_ptr<IdentityHome> home_;
    platform::crypto::RandomSource& random_;
};

}  // namespace morvit_quic
