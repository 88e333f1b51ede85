#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "MorvitLink/LinkWireError.h"
#include "MorvitLink/PeerFingerprint.h"
#include "MorvitLink/UsbAuthMessage.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/KeyStore/KeyStore.h"

namespace morvit_quic {

using morvit_link::Bytes;
using morvit_link::ByteView;
using morvit_link::PeerFingerprint;

// Why the link identity could not be found, made, read or used.
class LinkIdentityError {
public:
    // A key store operation failed (operation: "find key", "add certificate", ...).
    struct KeyStore {
        platform::keystore::KeyStoreError error;
        std::string operation;
        bool operator==(const KeyStore&) const = default;
    };
    struct KeyGeneration {
        std::string reason;
        bool operator==(const KeyGeneration&) const = default;
    };
    struct Certificate {
        std::string reason;
        bool operator==(const Certificate&) const = default;
    };
    // A certificate whose key is not an uncompressed P-256 key.
    struct UnsupportedPeerKey {
        bool operator==(const UnsupportedPeerKey&) const = default;
    };
    // The key store is locked: the owner must approve before the key is used.
    // lockedCopies: where an open copy of the key stands beside locked ones
    // that may hold another identity, the keyrings (by name) to open.
    struct NeedsApproval {
        std::vector<std::string> lockedCopies;
        bool operator==(const NeedsApproval&) const = default;
    };
    // The stored key is there but cannot be read: its bytes are not a key,
    // or its key file does not hold a whole item. It is left as it is; only
    // the owner's word for a new key replaces it. item names where it is
    // (its file, or its name in the keyring), for the log.
    struct DamagedItem {
        platform::keystore::KeyStoreBackend backend;
        std::string item;
        std::string reason;
        bool operator==(const DamagedItem&) const = default;
    };
    // The certificate could not be written (its fields broke a rule).
    struct Wire {
        morvit_link::LinkWireError error;
        bool operator==(const Wire&) const = default;
    };
    // The private key did not sign, or its signature did not verify.
    struct SigningCheck {
        std::string reason;
        bool operator==(const SigningCheck&) const = default;
    };
    // The store noted as holding the keys in use answers, open, but holds
    // none of them: nothing new was made there (the owner decides).
    struct KeysMissing {
        platform::keystore::KeyStoreBackend backend;
        bool operator==(const KeysMissing&) const = default;
    };
    // The store noted as holding the identity in use answers with another
    // one (found) under the label: it was not used (the owner decides).
    struct OtherIdentity {
        platform::keystore::KeyStoreBackend backend;
        PeerFingerprint found;
        bool operator==(const OtherIdentity&) const = default;
    };
    using Value = std::variant<KeyStore, KeyGeneration, Certificate, UnsupportedPeerKey, NeedsApproval,
                               DamagedItem, Wire, SigningCheck, KeysMissing, OtherIdentity>;

    static LinkIdentityError keyStore(platform::keystore::KeyStoreError error, std::string operation);
    static LinkIdentityError keyGeneration(std::string reason) {
        return LinkIdentityError{KeyGeneration{std::move(reason)}};
    }
    static LinkIdentityError certificate(std::string reason) {
        return LinkIdentityError{Certificate{std::move(reason)}};
    }
    static LinkIdentityError unsupportedPeerKey() { return LinkIdentityError{UnsupportedPeerKey{}}; }
    static LinkIdentityError needsApproval(std::vector<std::string> lockedCopies = {}) {
        return LinkIdentityError{NeedsApproval{std::move(lockedCopies)}};
    }
    static LinkIdentityError damagedItem(platform::keystore::KeyStoreBackend backend, std::string item,
                                         std::string reason) {
        return LinkIdentityError{DamagedItem{backend, std::move(item), std::move(reason)}};
    }
    static LinkIdentityError wire(morvit_link::LinkWireError error) {
        return LinkIdentityError{Wire{std::move(error)}};
    }
    static LinkIdentityError signingCheck(std::string reason) {
        return LinkIdentityError{SigningCheck{std::move(reason)}};
    }
    static LinkIdentityError keysMissing(platform::keystore::KeyStoreBackend backend) {
        return LinkIdentityError{KeysMissing{backend}};
    }
    static LinkIdentityError otherIdentity(platform::keystore::KeyStoreBackend backend,
                                           PeerFingerprint found) {
        return LinkIdentityError{OtherIdentity{backend, found}};
    }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    std::string describe() const;
    bool operator==(const LinkIdentityError&) const = default;

private:
    explicit LinkIdentityError(Value value) : value_(std::move(value)) {}
    Value value_;
};

template <class T>
using LinkIdentityResult = std::expected<T, LinkIdentityError>;

// This computer's long-lived link identity: a P-256 key and the self-signed
// certificate over its public half. The certificate is what the QUIC server
// presents; its fingerprint is what iPads pin; the key signs cable proofs.
class LinkIdentity {
public:
    LinkIdentity(platform::crypto::P256PrivateKey key, Bytes certificate, PeerFingerprint fingerprint,
                 std::string commonName);

    // The DER certificate.
    const Bytes& certificate() const { return certificate_; }
    const PeerFingerprint& fingerprint() const { return fingerprint_; }
    // The name the identity was opened with (the certificate holds its cleaned form).
    const std::string& commonName() const { return commonName_; }
    // The private key as PKCS#8 DER, for the TLS layer. A secret.
    Bytes privateKeyPkcs8() const;

    // The certificate's public key in X9.63 form; nothing when it has none.
    std::optional<morvit_link::UsbAuthKey> publicKeyBytes() const;
    // DER ECDSA P-256 over SHA-256 of the whole message; nothing when signing fails.
    std::optional<Bytes> sign(ByteView message) const;
    // Signs a fixed text and verifies it with the certificate's key.
    LinkIdentityResult<void> checkSigning() const;

    // The fingerprint and name; never the key.
    std::string describe() const;

private:
    platform::crypto::P256PrivateKey key_;
    Bytes certificate_;
    PeerFingerprint fingerprint_;
    std::string commonName_;
};

// The fingerprint of any certificate (ours or a peer's): SHA-256 of its
// 65-byte P-256 public key.
namespace LinkFingerprint {
LinkIdentityResult<PeerFingerprint> of(ByteView certificate);
}  // namespace LinkFingerprint

// Where the identity lives in the key store: under its label, the private key
// (PKCS#8 DER, account "private-key") and the certificate (DER, account
// "certificate"). A key without a certificate of its own public key is an
// identity whose making was cut short, or whose certificate was lost: its
// fingerprint is its key's, and a new certificate makes it whole.
namespace LinkIdentityStore {

platform::keystore::ItemName keyItem(std::string_view label);
platform::keystore::ItemName certificateItem(std::string_view label);

// The stored private key; nothing when none is stored.
LinkIdentityResult<std::optional<platform::crypto::P256PrivateKey>> findKey(
    platform::keystore::KeyStore& store, std::string_view label);
// The stored certificate when it carries exactly this key's public half.
LinkIdentityResult<std::optional<Bytes>> findIdentity(platform::keystore::KeyStore& store,
                                                      std::string_view label,
                                                      const platform::crypto::P256PrivateKey& key);
// The fingerprint of the identity stored under label: its key's, whatever
// its certificate; nothing when no key is stored. Reads only.
LinkIdentityResult<std::optional<PeerFingerprint>> storedFingerprint(platform::keystore::KeyStore& store,
                                                                     std::string_view label);
// Removes certificate and key; removing what is not there succeeds.
LinkIdentityResult<void> deleteIdentity(platform::keystore::KeyStore& store, std::string_view label);
// A new key (stored first) and its certificate with a random 16-byte serial.
LinkIdentityResult<LinkIdentity> create(platform::keystore::KeyStore& store, std::string_view label,
                                        std::string_view commonName, platform::crypto::RandomSource& random);
// How loadOrCreate came by the identity: read back; made where none was; or
// read back with a new certificate over its key, whose certificate was lost
// or named another key (as when a start ends between storing the key and its
// certificate): the fingerprint is the key's, so every iPad stays paired.
enum class IdentitySource : std::uint8_t { loaded, created, recertified };
// Whether loadOrCreate may make an identity where the store holds no key.
enum class Making : std::uint8_t {
    // Unless the store is noted as holding the keys in use (they are lost, or
    // another store answers in place of theirs, and a new identity would make
    // every iPad pair again): keysMissing then.
    unlessLost,
    // The owner asked for a new identity.
    ownersWord,
    // Never: a look at whether the store still holds the identity in use.
    never,
};
// Which identity found in the store loadOrCreate takes.
enum class Found : std::uint8_t {
    // Only the one noted as in use there (KeyStore::notedIdentity), or any
    // where none is noted: another one is otherIdentity.
    inUse,
    // The owner chose the one found, which becomes the one in use: the one
    // shown to the owner, when one was (another found now is otherIdentity).
    ownersWord,
};
// The stored identity, or a new one when there is none (as making allows).
// Nothing stored is ever deleted here: a key whose certificate is missing or
// names another key gets a new certificate when the key is the one in use
// (or none is noted, or the owner chose it), and is otherIdentity otherwise.
// The identity loaded or made is noted as the one in use in the store. The
// key and its certificate are asked for at once. Where locked copies of the
// key stand beside the open one, the open one is taken only when it is the
// one noted in use (or the one the owner chose, or passLocked: the owner's
// word to go on without them); otherwise needsApproval names them.
LinkIdentityResult<LinkIdentity> loadOrCreate(platform::keystore::KeyStore& store, std::string_view label,
                                              std::string_view commonName,
                                              platform::crypto::RandomSource& random,
                                              IdentitySource* source = nullptr,
                                              Making making = Making::unlessLost, Found found = Found::inUse,
                                              std::optional<PeerFingerprint> shown = std::nullopt,
                                              bool passLocked = false);
LinkIdentityResult<void> checkSigning(const LinkIdentity& identity);
// The certificate's subject common name, cleaned to 64 bytes; empty when it has none.
std::string subjectSummary(ByteView certificate);

}  // namespace LinkIdentityStore

}  // namespace morvit_quic
