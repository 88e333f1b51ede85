/*
 * Exercises how a link identity, a private key with a certificate over it, is made, found again,
 * given a new certificate, refused and deleted. A test opens the identity through loadOrCreate or
 * create on a key store of its own, then reads the stored items back with peek and counts writes
 * with calls, so no state passes between tests. Key and certificate are two items under one label,
 * the key saved first, and the fingerprint comes from the public key; that is why a lost
 * certificate can be replaced while a damaged key cannot. The last two tests hand the pair to
 * GnuTLS and keep it in real key files.
 */
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/Pkcs8.h"
#include "Platform/KeyStore/FileKeyStore.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"

namespace morvit_quic {
namespace link_identity_tests {
namespace {

namespace crypto = platform::crypto;
namespace keystore = platform::keystore;
using Operation = key_store_doubles::ScriptedKeyStore::Operation;

// Names both stored items, the key and the certificate. The damaged-key test below spells this
// text out inside its expected error, so the two must change together.
constexpr std::string_view label = "com.ferrowgate.morvit.link.mac-identity";
constexpr std::string_view commonName = "Morvit Mac studio";

TEST(LinkIdentityStore, CreatesOnceAndFindsItAgain) {
    key_store_doubles::ScriptedKeyStore store;
    const auto first = LinkIdentityStore::loadOrCreate(store, label, commonName, crypto::systemRandom());
    ASSERT_TRUE(first.has_value()) << first.error().describe();
    EXPECT_EQ(first->commonName(), commonName);
    EXPECT_TRUE(store.peek(LinkIdentityStore::keyItem(label)).has_value());
    // peek gives an optional, so this fails both when the certificate is absent and when its bytes
    // differ from those handed back.
    EXPECT_EQ(store.peek(LinkIdentityStore::certificateItem(label)), first->certificate());
    // The fingerprint is taken over the public key inside the certificate, not over the
    // certificate's bytes. A new certificate for the same key therefore leaves it unchanged.
    EXPECT_EQ(first->fingerprint(),
              PeerFingerprint::of(crypto::certificatePublicKey(first->certificate()).value()));
    EXPECT_TRUE(first->checkSigning().has_value());
    EXPECT_EQ(LinkIdentityStore::subjectSummary(first->certificate()), commonName);

    // The different name shows that items are looked up by label alone: the same key and
    // certificate must come back whatever name is passed.
    const auto second = LinkIdentityStore::loadOrCreate(store, label, "another name", crypto::systemRandom());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->fingerprint(), first->fingerprint());
    EXPECT_EQ(second->certificate(), first->certificate());
    EXPECT_EQ(second->commonName(), "another name") << "the caller's name, not the certificate's";

    // The cable proof: the public key and a signature that verifies under it.
    const Bytes message{1, 2, 3};
    const auto publicKey = second->publicKeyBytes();
    ASSERT_TRUE(publicKey);
    // The wired transcript computes its fingerprint from the raw public key, and it must agree
    // with the one derived from the certificate, or one peer would appear under two identities.
    EXPECT_EQ(*morvit_link::UsbAuthTranscript::fingerprint(*publicKey), first->fingerprint());
    EXPECT_TRUE(crypto::ecdsaVerify(*publicKey, message, second->sign(message).value()));
}

// A key without a certificate of its own is the same identity, by its key:
// it gets a new certificate and keeps its fingerprint.
TEST(LinkIdentityStore, AKeyWithoutItsCertificateKeepsItsFingerprint) {
    // false erases the certificate; true puts a well-formed certificate of a different key in its
    // place. Both must end in the same recertified result.
    for (const bool otherCertificate : {false, true}) {
        key_store_doubles::ScriptedKeyStore store;
        const auto old =
            LinkIdentityStore::loadOrCreate(store, label, commonName, crypto::systemRandom()).value();
        if (otherCertificate) {
            // A separate store is needed because the label is the same: creating the stranger in
            // the first store would touch the very key under test.
            key_store_doubles::ScriptedKeyStore elsewhere;
            const auto stranger =
                LinkIdentityStore::create(elsewhere, label, "x", crypto::systemRandom()).value();
            ASSERT_TRUE(
                store.save(LinkIdentityStore::certificateItem(label), stranger.certificate()).has_value());
        } else {
            ASSERT_TRUE(store.erase(LinkIdentityStore::certificateItem(label)).has_value());
        }
        LinkIdentityStore::IdentitySource source{};
        const auto fresh =
            LinkIdentityStore::loadOrCreate(store, label, commonName, crypto::systemRandom(), &source);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_EQ(fresh->fingerprint(), old.fingerprint());
        EXPECT_EQ(source, LinkIdentityStore::IdentitySource::recertified);
        EXPECT_TRUE(fresh->checkSigning().has_value()) << "the certificate carries the key it is opened with";
        // The result wraps an optional, so this asks whether an identity was found for the stored
        // key, not just whether the lookup ran without error. It proves the new certificate was
        // saved, not merely returned.
        EXPECT_TRUE(LinkIdentityStore::findIdentity(
                        store, label, Pkcs8::decode(*store.peek(LinkIdentityStore::keyItem(label))).value())
                        ->has_value());
    }
}

TEST(LinkIdentityStore, TheSerialIsPositiveWithAnOddFirstByte) {
    // The three values cover both ends and the sign bit. As a DER integer, a leading 0x00 could be
    // dropped and a leading byte of 0x80 or more would need an extra zero before it.
    for (const int first : {0x00, 0x80, 0xFF}) {
        key_store_doubles::ScriptedKeyStore store;
        crypto::ScriptedRandom random;
        // Scripted bytes are handed out in the order they are queued, so the key's 32 bytes must
        // come before the serial's 16. If create drew them in another order, this test would have
        // to follow.
        random.script(Bytes(32, 0x11));  // the key's scalar
        Bytes serial(16, 0xA5);
        serial[0] = static_cast<std::uint8_t>(first);
        random.script(serial);
        const auto identity = LinkIdentityStore::create(store, label, commonName, random);
        ASSERT_TRUE(identity.has_value()) << identity.error().describe();
        // After the version: INTEGER of 16 bytes, never shortened or given a leading zero.
        const Bytes head{0xA0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x10};
        const Bytes& der = identity->certificate();
        // The last two bytes of the pattern are the integer tag and the length 16. A shortened or
        // padded serial would carry another length, and the search would reach the end.
        const auto at = std::search(der.begin(), der.end(), head.begin(), head.end());
        ASSERT_NE(at, der.end()) << "first serial byte " << first;
        const auto value = at + static_cast<std::ptrdiff_t>(head.size());
        // The mask clears the top bit, keeping the number positive, and the OR sets the lowest,
        // keeping the byte from being zero: 0x00 and 0x80 both give 0x01, and 0xFF gives 0x7F.
        EXPECT_EQ(*value, static_cast<std::uint8_t>((first & 0x7E) | 0x01));
        // The other 15 bytes must be the random ones untouched; only the first is adjusted.
        EXPECT_EQ(Bytes(value + 1, value + 16), Bytes(15, 0xA5));
    }
}

TEST(LinkIdentityStore, ADamagedKeyIsReportedAndKept) {
    key_store_doubles::ScriptedKeyStore store;
    // Well-formed DER, a sequence holding the integer 0, but with no algorithm or key in it. The
    // refusal has to come from reading it as a private key.
    const Bytes damaged{0x30, 0x03, 0x02, 0x01, 0x00};
    ASSERT_TRUE(store.save(LinkIdentityStore::keyItem(label), damaged).has_value());
    const auto opened = LinkIdentityStore::loadOrCreate(store, label, commonName, crypto::systemRandom());
    ASSERT_FALSE(opened.has_value());
    ASSERT_TRUE(opened.error().is<LinkIdentityError::DamagedItem>()) << opened.error().describe();
    EXPECT_EQ(std::get<LinkIdentityError::DamagedItem>(opened.error().value()).item,
              "memory item com.ferrowgate.morvit.link.mac-identity (private-key)");
    EXPECT_EQ(store.peek(LinkIdentityStore::keyItem(label)), damaged);
    // The one save counted is the test's own, made above to plant the damaged bytes.
    EXPECT_EQ(store.calls(Operation::save), 1U) << "nothing was written over it";
}

TEST(LinkIdentityStore, StoreFailuresAreTypedAndALockedStoreNeedsApproval) {
    key_store_doubles::ScriptedKeyStore locked;
    locked.setLocked(true);
    EXPECT_EQ(LinkIdentityStore::loadOrCreate(locked, label, commonName, crypto::systemRandom()).error(),
              LinkIdentityError::needsApproval());

    key_store_doubles::ScriptedKeyStore failing;
    // Unlike a lock, this failure is passed on as the store's own error, together with the step
    // that met it, here the search for the key.
    failing.failAlways(Operation::load, keystore::KeyStoreError::unavailable("bus gone"));
    EXPECT_EQ(LinkIdentityStore::loadOrCreate(failing, label, commonName, crypto::systemRandom()).error(),
              LinkIdentityError::keyStore(keystore::KeyStoreError::unavailable("bus gone"), "find key"));

    // A read that fails when the key has no certificate replaces nothing.
    key_store_doubles::ScriptedKeyStore store;
    ASSERT_TRUE(LinkIdentityStore::create(store, label, commonName, crypto::systemRandom()).has_value());
    const Bytes firstKey = *store.peek(LinkIdentityStore::keyItem(label));
    ASSERT_TRUE(store.erase(LinkIdentityStore::certificateItem(label)).has_value());
    store.failAlways(Operation::load, keystore::KeyStoreError::unavailable("later"));
    EXPECT_FALSE(
        LinkIdentityStore::loadOrCreate(store, label, commonName, crypto::systemRandom()).has_value());
    // peek still answers while loads are set to fail, which lets the test see that the first key
    // was not overwritten.
    EXPECT_EQ(store.peek(LinkIdentityStore::keyItem(label)), firstKey);
}

// A look that may make nothing: an identity not found is missing, unless the
// store is locked and hides it, which waits for the owner's OK. Nothing is written.
TEST(LinkIdentityStore, ALookThatMakesNothingTellsMissingFromLocked) {
    key_store_doubles::ScriptedKeyStore empty;
    // The null argument is the optional source output, which this call does not need; it is passed
    // to reach the making mode after it.
    EXPECT_EQ(LinkIdentityStore::loadOrCreate(empty, label, commonName, crypto::systemRandom(), nullptr,
                                              LinkIdentityStore::Making::never)
                  .error(),
              LinkIdentityError::keysMissing(empty.backend()));
    EXPECT_EQ(empty.calls(Operation::save), 0U);

    key_store_doubles::ScriptedKeyStore hiding;
    ASSERT_TRUE(LinkIdentityStore::create(hiding, label, commonName, crypto::systemRandom()).has_value());
    // With its items hidden, the locked store looks as empty as the one above. The lock is then
    // the sole sign that an identity may exist, and reporting it missing would mislead the owner.
    hiding.setHidesItemsWhileLocked(true);
    hiding.setLocked(true);
    // Creating the identity has already saved items, so the count is compared with this value and
    // not with zero.
    const auto savesBefore = hiding.calls(Operation::save);
    EXPECT_EQ(LinkIdentityStore::loadOrCreate(hiding, label, commonName, crypto::systemRandom(), nullptr,
                                              LinkIdentityStore::Making::never)
                  .error(),
              LinkIdentityError::needsApproval());
    EXPECT_EQ(hiding.calls(Operation::save), savesBefore);
}

TEST(LinkIdentityStore, ACertificateThatCannotBeStoredLeavesTheKeyForTheNextOpen) {
    // Saves: the key, then the certificate, which fails.
    class FailingCertificate final : public keystore::KeyStore {
    public:
        keystore::KeyStoreBackend backend() const override { return keystore::KeyStoreBackend::memory; }
        std::string locate(const keystore::ItemName& name) const override { return inner.locate(name); }
        keystore::KeyStoreResult<std::optional<keystore::StoredItem>> read(
            const keystore::ItemName& name) override {
            return inner.read(name);
        }
        keystore::KeyStoreResult<void> write(const keystore::ItemName& name,
                                            std::span<const std::uint8_t> b, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
            // The account part of the item name tells the two saves apart. It must match the one
            // certificateItem uses, or the certificate would be stored and the expected error
            // would not appear.
            if (name.account == "certificate" && failCertificate) {
                return std::unexpected(keystore::KeyStoreError::unavailable("no room"));
            }
            return inner.write(name, b, stamp, marks);
        }
        keystore::KeyStoreResult<void> erase(const keystore::ItemName& name) override {
            return inner.erase(name);
        }
        keystore::KeyStoreResult<void> requestApproval() override { return {}; }
        keystore::KeyStoreResult<keystore::KeyStoreState> inspect() override { return inner.inspect(); }
        // Left public so the test can peek at the stored items without passing through the failing
        // write.
        key_store_doubles::ScriptedKeyStore inner;
        bool failCertificate = true;
    } store;
    EXPECT_EQ(
        LinkIdentityStore::loadOrCreate(store, label, commonName, crypto::systemRandom()).error(),
        LinkIdentityError::keyStore(keystore::KeyStoreError::unavailable("no room"), "add certificate"));
    // The key saved before the failure is not rolled back; the next open builds on it.
    const auto orphan = store.inner.peek(LinkIdentityStore::keyItem(label));
    ASSERT_TRUE(orphan);
    store.failCertificate = false;
    const auto opened = LinkIdentityStore::loadOrCreate(store, label, commonName, crypto::systemRandom());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(store.inner.peek(LinkIdentityStore::keyItem(label)), orphan) << "the key is certified, not replaced";
}

TEST(LinkIdentityStore, RandomFailureMakesNoIdentity) {
    key_store_doubles::ScriptedKeyStore store;
    crypto::ScriptedRandom random;
    random.setFailing(true);
    EXPECT_TRUE(LinkIdentityStore::create(store, label, commonName, random)
                    .error()
                    .is<LinkIdentityError::KeyGeneration>());
    // Checked before the second create below, so it speaks for the failed random source alone.
    EXPECT_EQ(store.calls(Operation::save), 0U);
    // Here the random source works and the name is at fault: a control character is refused as a
    // common name when the certificate is built.
    EXPECT_TRUE(LinkIdentityStore::create(store, label, "\x01", crypto::systemRandom())
                    .error()
                    .is<LinkIdentityError::Wire>());
}

TEST(LinkIdentityStore, DeletingWhatIsNotThereSucceeds) {
    key_store_doubles::ScriptedKeyStore store;
    // Nothing has been stored yet, so deletion can be repeated or run on a fresh store without
    // first checking what is there.
    EXPECT_TRUE(LinkIdentityStore::deleteIdentity(store, label).has_value());
    ASSERT_TRUE(LinkIdentityStore::create(store, label, commonName, crypto::systemRandom()).has_value());
    EXPECT_TRUE(LinkIdentityStore::deleteIdentity(store, label).has_value());
    EXPECT_EQ(store.peek(LinkIdentityStore::keyItem(label)), std::nullopt);
    EXPECT_EQ(store.peek(LinkIdentityStore::certificateItem(label)), std::nullopt);
}

TEST(LinkFingerprint, OnlyForP256Certificates) {
    // An empty sequence holds no key to read, and it gets the same error as a key of an
    // unsupported kind.
    EXPECT_EQ(LinkFingerprint::of(Bytes{0x30, 0x00}).error(), LinkIdentityError::unsupportedPeerKey());
    // Bytes that are no certificate give an empty summary and no error, so callers cannot tell
    // them from a certificate without a name.
    EXPECT_EQ(LinkIdentityStore::subjectSummary(Bytes{1, 2, 3}), "");
}

TEST(LinkIdentity, GnuTlsTakesTheKeyAndCertificateAsOnePair) {
    key_store_doubles::ScriptedKeyStore store;
    const auto identity = LinkIdentityStore::create(store, label, commonName, crypto::systemRandom()).value();
    gnutls_certificate_credentials_t credentials = nullptr;
    ASSERT_EQ(gnutls_certificate_allocate_credentials(&credentials), 0);
    // Held in a local because a GnuTLS datum only points at bytes and does not own them; the
    // buffer has to outlive the call that reads it.
    const Bytes key = identity.privateKeyPkcs8();
    // The cast is there because the datum's pointer type is not const, though the bytes are only
    // input here.
    const gnutls_datum_t certificateDatum{const_cast<unsigned char*>(identity.certificate().data()),
                                          static_cast<unsigned int>(identity.certificate().size())};
    const gnutls_datum_t keyDatum{const_cast<unsigned char*>(key.data()),
                                  static_cast<unsigned int>(key.size())};
    // GnuTLS refuses a key that does not belong to the certificate.
    EXPECT_GE(
        gnutls_certificate_set_x509_key_mem(credentials, &certificateDatum, &keyDatum, GNUTLS_X509_FMT_DER),
        0);
    key_store_doubles::ScriptedKeyStore elsewhere;
    const Bytes otherKey =
        LinkIdentityStore::create(elsewhere, label, commonName, crypto::systemRandom())->privateKeyPkcs8();
    const gnutls_datum_t otherDatum{const_cast<unsigned char*>(otherKey.data()),
                                    static_cast<unsigned int>(otherKey.size())};
    // GnuTLS reports errors as negative codes. The certificate is the same as before, so the
    // foreign key is the one thing that can cause the refusal.
    EXPECT_LT(
        gnutls_certificate_set_x509_key_mem(credentials, &certificateDatum, &otherDatum, GNUTLS_X509_FMT_DER),
        0);
    gnutls_certificate_free_credentials(credentials);
}

TEST(LinkIdentity, PersistsInKeyFilesAcrossRuns) {
    // Must be a writable array: mkdtemp replaces the X characters in place, and the result is the
    // real folder name used below and in the cleanup.
    char pattern[] = "/tmp/vesk-identity-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Neither subfolder exists yet, so the store has to create them itself.
    const std::filesystem::path folder = std::filesystem::path(pattern) / "vesk-xt" / "keys";
    // A placeholder, needed because the value is set inside the block but compared after it.
    PeerFingerprint first = PeerFingerprint(std::array<std::uint8_t, 32>{});
    {
        // The block ends this store's life before the next one opens, so nothing but the files can
        // carry the identity over.
        keystore::FileKeyStore store(folder);
        first =
            LinkIdentityStore::loadOrCreate(store, label, commonName, crypto::systemRandom())->fingerprint();
    }
    keystore::FileKeyStore again(folder);
    EXPECT_EQ(
        LinkIdentityStore::loadOrCreate(again, label, commonName, crypto::systemRandom())->fingerprint(),
        first);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions, which must be read and
        // write for the owner and nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600U) << entry.path();
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace link_identity_tests
}  // namespace morvit_quic
