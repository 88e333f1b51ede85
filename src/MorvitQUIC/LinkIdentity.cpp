#include "MorvitQUIC/LinkIdentity.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <future>
#include <memory>

#include "Base/Overloaded.h"
#include "MorvitLink/LinkText.h"
#include "MorvitQUIC/Pkcs8.h"
#include "MorvitQUIC/SelfSignedCertificate.h"
#include "Platform/KeyStore/KeyStoreNote.h"

namespace morvit_quic {

namespace crypto = platform::crypto;
namespace keystore = platform::keystore;

namespace {

constexpr std::string_view signingCheckText = "morvit.link.signing-check";

// "key files, which now hold", "the Secret Service, which now holds".
std::string storeWhichNowHolds(keystore::KeyStoreBackend backend) {
    switch (backend) {
        case keystore::KeyStoreBackend::files:
            return "key files, which now hold";
        case keystore::KeyStoreBackend::secretService:
            return "the Secret Service, which now holds";
        case keystore::KeyStoreBackend::memory:
            break;
    }
    return "this key store, which now holds";
}

}  // namespace

LinkIdentityError LinkIdentityError::keyStore(keystore::KeyStoreError error, std::string operation) {
    // A locked store is the owner's approval to ask for, whatever the step.
    if (error.is<keystore::KeyStoreError::NeedsApproval>()) {
        return needsApproval();
    }
    return LinkIdentityError{KeyStore{std::move(error), std::move(operation)}};
}

std::string LinkIdentityError::describe() const {
    return std::visit(
        base::Overloaded{
            [](const KeyStore& e) { return "key store (" + e.operation + "): " + e.error.describe(); },
            [](const KeyGeneration& e) { return "key generation failed: " + e.reason; },
            [](const Certificate& e) { return "certificate: " + e.reason; },
            [](const UnsupportedPeerKey&) {
                return std::string("the certificate's key is not an uncompressed P-256 key");
            },
            [](const NeedsApproval&) { return std::string("the key store needs the owner's approval"); },
            [](const DamagedItem& e) {
                return "this computer's pairing key, " + e.item + ", is damaged: " + e.reason;
            },
            [](const Wire& e) { return "certificate field: " + e.error.describe(); },
            [](const SigningCheck& e) { return "signing check: " + e.reason; },
            [](const KeysMissing& e) {
                return "the keys in use were kept in " + storeWhichNowHolds(e.backend) +
                       " none of them; nothing new was made";
            },
            [](const OtherIdentity& e) {
                return "the keys in use were kept in " + storeWhichNowHolds(e.backend) +
                       " another link identity (" + e.found.shortText() +
                       ") than the one in use; it was not used";
            },
        },
        value_);
}

LinkIdentity::LinkIdentity(crypto::P256PrivateKey key, Bytes certificate, PeerFingerprint fingerprint,
                           std::string commonName)
    : key_(std::move(key)),
      certificate_(std::move(certificate)),
      fingerprint_(fingerprint),
      commonName_(std::move(commonName)) {}

Bytes LinkIdentity::privateKeyPkcs8() const {
    return Pkcs8::encode(key_);
}

std::optional<morvit_link::UsbAuthKey> LinkIdentity::publicKeyBytes() const {
    const auto key = crypto::certificatePublicKey(certificate_);
    if (!key) {
        return std::nullopt;
    }
    return key->x963();
}

std::optional<Bytes> LinkIdentity::sign(ByteView message) const {
    auto signature = key_.sign(message);
    if (!signature) {
        return std::nullopt;
    }
    return std::move(*signature);
}

LinkIdentityResult<void> LinkIdentity::checkSigning() const {
    return LinkIdentityStore::checkSigning(*this);
}

std::string LinkIdentity::describe() const {
    return "link identity " + fingerprint_.shortText() + " \"" + commonName_ + "\"";
}

LinkIdentityResult<PeerFingerprint> LinkFingerprint::of(ByteView certificate) {
    const auto key = crypto::certificatePublicKey(certificate);
    if (!key) {
        return std::unexpected(LinkIdentityError::unsupportedPeerKey());
    }
    return PeerFingerprint::of(*key);
}

namespace LinkIdentityStore {

keystore::ItemName keyItem(std::string_view label) {
    return {std::string(label), "private-key"};
}

keystore::ItemName certificateItem(std::string_view label) {
    return {std::string(label), "certificate"};
}

namespace {

// The key stored under label, and whether a locked copy of it may be newer.
LinkIdentityResult<std::optional<crypto::P256PrivateKey>> readKey(keystore::KeyStore& store, std::string_view label,
                                                                  std::vector<std::string>* lockedNewer) {
    const auto item = keyItem(label);
    auto stored = store.read(item);
    if (!stored && stored.error().is<keystore::KeyStoreError::Corrupt>()) {
        // A key file that does not hold a whole item is a key that cannot be
        // read, as one whose bytes are not a key.
        const auto& corrupt = stored.error().as<keystore::KeyStoreError::Corrupt>();
        return std::unexpected(LinkIdentityError::damagedItem(store.backend(), corrupt.path, corrupt.reason));
    }
    if (!stored) {
        return std::unexpected(LinkIdentityError::keyStore(stored.error(), "find key"));
    }
    if (!*stored) {
        return std::nullopt;
    }
    if (lockedNewer != nullptr) {
        *lockedNewer = (*stored)->lockedNewer;
    }
    auto key = Pkcs8::decode((*stored)->bytes);
    explicit_bzero((*stored)->bytes.data(), (*stored)->bytes.size());
    if (!key) {
        return std::unexpected(
            LinkIdentityError::damagedItem(store.backend(), store.locate(item), key.error()));
    }
    return std::move(*key);
}

}  // namespace

LinkIdentityResult<std::optional<crypto::P256PrivateKey>> findKey(keystore::KeyStore& store,
                                                                  std::string_view label) {
    return readKey(store, label, nullptr);
}

namespace {

// The stored certificate when it carries exactly this key's public half. A
// certificate that does not parse or names another key pairs with nothing.
std::optional<Bytes> certificateOf(const crypto::P256PrivateKey& key, std::optional<Bytes> stored) {
    if (!stored) {
        return std::nullopt;
    }
    const auto certified = crypto::certificatePublicKey(*stored);
    if (!certified || !(*certified == key.publicKey())) {
        return std::nullopt;
    }
    return stored;
}

}  // namespace

LinkIdentityResult<std::optional<Bytes>> findIdentity(keystore::KeyStore& store, std::string_view label,
                                                      const crypto::P256PrivateKey& key) {
    auto stored = store.load(certificateItem(label));
    if (!stored) {
        return std::unexpected(LinkIdentityError::keyStore(stored.error(), "find identity"));
    }
    return certificateOf(key, std::move(*stored));
}

LinkIdentityResult<std::optional<PeerFingerprint>> storedFingerprint(keystore::KeyStore& store,
                                                                     std::string_view label) {
    auto key = findKey(store, label);
    if (!key) {
        return std::unexpected(key.error());
    }
    if (!*key) {
        return std::nullopt;
    }
    // The identity is its key's, with or without a certificate of its own.
    return PeerFingerprint::of((**key).publicKey());
}

LinkIdentityResult<void> deleteIdentity(keystore::KeyStore& store, std::string_view label) {
    if (auto erased = store.erase(certificateItem(label)); !erased) {
        return std::unexpected(LinkIdentityError::keyStore(erased.error(), "delete certificate"));
    }
    if (auto erased = store.erase(keyItem(label)); !erased) {
        return std::unexpected(LinkIdentityError::keyStore(erased.error(), "delete key"));
    }
    return {};
}

namespace {

// What a key stored without a certificate of its own stands for: its
// fingerprint is its public key's, as its certificate's would be.
PeerFingerprint fingerprintOfKey(const crypto::P256PrivateKey& key) {
    return PeerFingerprint::of(key.publicKey());
}

// A self-signed certificate over key, stored under label and read back: the
// identity whole. With keyToo, the key is read back beside it: another
// program storing its own identity under the label at the same time (a copy
// on another account sharing the keyring) leaves its key there, and the
// identity is then another one, not this one.
LinkIdentityResult<LinkIdentity> certify(keystore::KeyStore& store, std::string_view label,
                                         std::string_view commonName, crypto::P256PrivateKey key,
                                         crypto::RandomSource& random, bool keyToo = false) {
    // A positive serial whose first byte is odd and non-zero: 02 10 and 16 bytes.
    auto serial = crypto::randomArray<16>(random);
    if (!serial) {
        return std::unexpected(LinkIdentityError::certificate("random serial"));
    }
    (*serial)[0] = static_cast<std::uint8_t>(((*serial)[0] & 0x7E) | 0x01);
    const auto tbs = SelfSignedCertificate::tbsCertificate(*serial, commonName, key.publicKey().x963());
    if (!tbs) {
        return std::unexpected(LinkIdentityError::wire(tbs.error()));
    }
    const auto signature = key.sign(*tbs);
    if (!signature) {
        return std::unexpected(LinkIdentityError::certificate(crypto::describe(signature.error())));
    }
    auto der = SelfSignedCertificate::certificate(*tbs, *signature);
    if (!der) {
        return std::unexpected(LinkIdentityError::wire(der.error()));
    }
    if (!crypto::certificatePublicKey(*der)) {
        return std::unexpected(LinkIdentityError::certificate("the certificate written does not parse"));
    }
    if (auto added = store.save(certificateItem(label), *der); !added) {
        return std::unexpected(LinkIdentityError::keyStore(added.error(), "add certificate"));
    }
    std::future<LinkIdentityResult<std::optional<crypto::P256PrivateKey>>> storedKey;
    if (keyToo) {
        storedKey = keystore::callBeside(store, [&store, label] { return findKey(store, label); });
    }
    auto paired = findIdentity(store, label, key);
    if (keyToo) {
        auto found = storedKey.get();
        if (!found) {
            return std::unexpected(found.error());
        }
        if (*found && !((*found)->publicKey() == key.publicKey())) {
            return std::unexpected(
                LinkIdentityError::otherIdentity(store.backend(), fingerprintOfKey(**found)));
        }
    }
    if (!paired) {
        return std::unexpected(paired.error());
    }
    if (!*paired) {
        return std::unexpected(LinkIdentityError::keyStore(
            keystore::KeyStoreError::unavailable("the certificate just stored did not read back"),
            "identity after create"));
    }
    auto fingerprint = LinkFingerprint::of(**paired);
    if (!fingerprint) {
        return std::unexpected(fingerprint.error());
    }
    return LinkIdentity(std::move(key), std::move(**paired), *fingerprint, std::string(commonName));
}

}  // namespace

LinkIdentityResult<LinkIdentity> create(keystore::KeyStore& store, std::string_view label,
                                        std::string_view commonName, crypto::RandomSource& random) {
    auto key = crypto::P256PrivateKey::generate(random);
    if (!key) {
        return std::unexpected(LinkIdentityError::keyGeneration(crypto::describe(key.error())));
    }
    Bytes keyBytes = Pkcs8::encode(*key);
    const auto saved = store.save(keyItem(label), keyBytes);
    explicit_bzero(keyBytes.data(), keyBytes.size());
    if (!saved) {
        return std::unexpected(LinkIdentityError::keyStore(saved.error(), "add key"));
    }
    return certify(store, label, commonName, std::move(*key), random, true);
}

LinkIdentityResult<LinkIdentity> loadOrCreate(keystore::KeyStore& store, std::string_view label,
                                              std::string_view commonName, crypto::RandomSource& random,
                                              IdentitySource* source, Making making, Found found,
                                              std::optional<PeerFingerprint> shown, bool passLocked) {
    const auto tell = [source](IdentitySource value) {
        if (source != nullptr) {
            *source = value;
        }
    };
    tell(IdentitySource::created);
    // The key and its certificate do not depend on each other: a store that
    // answers slowly is asked for both at once.
    auto certificateLoad =
        keystore::callBeside(store, [&store, item = certificateItem(label)] { return store.load(item); });
    std::vector<std::string> keyLockedNewer;
    auto key = readKey(store, label, &keyLockedNewer);
    auto storedCertificate = certificateLoad.get();
    if (!key) {
        // Our key is there, locked: this store holds the keys in use, whatever
        // was noted before (the note may have been lost). Another store that
        // answers empty in its place later gets nothing new without the
        // owner's word.
        if (key.error().is<LinkIdentityError::NeedsApproval>()) {
            store.noteHoldingKeys();
        }
        return std::unexpected(key.error());
    }
    if (*key) {
        // A certificate file that does not hold a whole item pairs with no
        // key, as one whose bytes do not parse: the key gets a new one.
        if (!storedCertificate && storedCertificate.error().is<keystore::KeyStoreError::Corrupt>()) {
            storedCertificate = std::optional<Bytes>();
        }
        if (!storedCertificate) {
            return std::unexpected(LinkIdentityError::keyStore(storedCertificate.error(), "find identity"));
        }
        auto certificate = certificateOf(**key, std::move(*storedCertificate));
        std::optional<PeerFingerprint> fingerprint;
        if (certificate) {
            auto read = LinkFingerprint::of(*certificate);
            if (!read) {
                return std::unexpected(read.error());
            }
            fingerprint = *read;
        } else {
            fingerprint = fingerprintOfKey(**key);
        }
        const std::string hex = fingerprint->hex();
        const auto noted = store.notedIdentity(label);
        const auto standing = keystore::standing(noted, hex);
        // A locked copy of the key may hold another identity: the open one
        // is taken only where it is the one noted in use (or the one the
        // owner chose); otherwise the owner's OK comes first.
        if (!passLocked && !keyLockedNewer.empty() && !(found == Found::ownersWord ? shown == *fingerprint
                                                                    : standing == keystore::IdentityStanding::inUse)) {
            return std::unexpected(LinkIdentityError::needsApproval(keyLockedNewer));
        }
        const bool other = found == Found::ownersWord ? shown && *shown != *fingerprint
                                                      : standing == keystore::IdentityStanding::other;
        if (other) {
            return std::unexpected(LinkIdentityError::otherIdentity(store.backend(), *fingerprint));
        }
        if (!certificate) {
            auto whole = certify(store, label, commonName, std::move(**key), random);
            if (!whole) {
                return whole;
            }
            tell(IdentitySource::recertified);
            if (noted != hex) {
                store.noteIdentity(label, hex);
            }
            return whole;
        }
        if (noted != hex) {
            store.noteIdentity(label, hex);
        }
        tell(IdentitySource::loaded);
        return LinkIdentity(std::move(**key), std::move(*certificate), *fingerprint, std::string(commonName));
    }
    if (making == Making::never) {
        // The identity in use is not here: gone, or another store answers in
        // place of the one that holds it. A store locked, or hiding its items
        // while locked, waits for the owner's OK first.
        auto state = store.inspect();
        if (!state) {
            return std::unexpected(LinkIdentityError::keyStore(state.error(), "inspect"));
        }
        if (state->blocked == keystore::KeyStoreState::Block::locked) {
            return std::unexpected(LinkIdentityError::needsApproval());
        }
        return std::unexpected(LinkIdentityError::keysMissing(store.backend()));
    }
    if (making == Making::unlessLost) {
        const auto missing = keystore::keysInUseAreMissing(store, label);
        if (!missing) {
            return std::unexpected(LinkIdentityError::keyStore(missing.error(), "inspect"));
        }
        if (*missing) {
            return std::unexpected(LinkIdentityError::keysMissing(store.backend()));
        }
    }
    auto made = create(store, label, commonName, random);
    if (made) {
        store.noteIdentity(label, made->fingerprint().hex());
    }
    return made;
}

LinkIdentityResult<void> checkSigning(const LinkIdentity& identity) {
    const auto message = crypto::bytesOf(signingCheckText);
    const auto signature = identity.sign(message);
    if (!signature) {
        return std::unexpected(LinkIdentityError::signingCheck("the private key did not sign"));
    }
    const auto publicKey = identity.publicKeyBytes();
    if (!publicKey || !crypto::ecdsaVerify(*publicKey, message, *signature)) {
        return std::unexpected(
            LinkIdentityError::signingCheck("the signature does not match the certificate"));
    }
    return {};
}

std::string subjectSummary(ByteView certificate) {
    const unsigned char* cursor = certificate.data();
    const std::unique_ptr<X509, decltype(&X509_free)> parsed(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())), &X509_free);
    std::string summary;
    if (parsed) {
        const X509_NAME* subject = X509_get_subject_name(parsed.get());
        const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        const X509_NAME_ENTRY* entry = index >= 0 ? X509_NAME_get_entry(subject, index) : nullptr;
        unsigned char* utf8 = nullptr;
        const int length =
            entry != nullptr ? ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry)) : -1;
        if (length >= 0) {
            summary.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        }
        OPENSSL_free(utf8);
    }
    ERR_clear_error();
    return morvit_link::LinkText::clean(summary, morvit_link::LinkText::maxBytes);
}

}  // namespace LinkIdentityStore

}  // namespace morvit_quic
