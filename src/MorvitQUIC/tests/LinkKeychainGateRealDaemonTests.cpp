#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>

#include <string>
#include <vector>

#include "MorvitQUIC/LinkKeychainGate.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/SecretServiceKeyStore.h"

// The gate over a real Secret Service: scripts/with-secret-service starts one
// in a private session bus (ctest's MorvitQUICTests.realDaemon).
namespace morvit_quic {
namespace {

namespace keystore = platform::keystore;

std::shared_ptr<keystore::SecretServiceKeyStore> connect() {
    auto connected = keystore::SecretServiceKeyStore::connect();
    EXPECT_TRUE(connected.has_value()) << (connected ? "" : connected.error());
    return connected ? std::shared_ptr<keystore::SecretServiceKeyStore>(std::move(*connected)) : nullptr;
}

TEST(LinkKeychainGateRealDaemon, KeepsTheIdentityAndTheBookInTheSecretService) {
    if (::getenv("VESK_SECRET_SESSION_INSIDE") == nullptr) {
        GTEST_SKIP() << "needs the private Secret Service of scripts/with-secret-service";
    }
    const auto keys = connect();
    ASSERT_TRUE(keys);
    LinkKeychainGate gate("com.ferrowgate.morvit.link.mac-identity", "Morvit Mac test", "mac", keys,
                              std::make_shared<keystore::MemoryListNotes>());
    const auto opened = gate.open();
    ASSERT_TRUE(opened.has_value()) << LinkKeychainGate::describe(opened.error());
    const auto* ready = opened->as<LinkKeychainGate::Outcome::Ready>();
    ASSERT_NE(ready, nullptr);
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(0x5C);
    ASSERT_TRUE(ready->authority->pinWired(PeerFingerprint(ipad), "Cable iPad", false).has_value());

    // Another connection, as the next run of the program would open it.
    LinkKeychainGate again("com.ferrowgate.morvit.link.mac-identity", "Morvit Mac test", "mac", connect(),
                              std::make_shared<keystore::MemoryListNotes>());
    const auto reopened = again.open();
    ASSERT_TRUE(reopened.has_value() && reopened->isReady());
    const auto* second = reopened->as<LinkKeychainGate::Outcome::Ready>();
    EXPECT_EQ(second->identity.fingerprint(), ready->identity.fingerprint());
    EXPECT_TRUE(second->authority->isTrusted(PeerFingerprint(ipad)));

    // A locked collection is the owner's approval to ask for, not an error.
    ASSERT_TRUE(keys->lock().has_value());
    const auto locked = gate.open();
    ASSERT_TRUE(locked.has_value());
    EXPECT_FALSE(locked->isReady());
}

// Replaces the wrapper's keyring daemon (locked, unlocked, stopped, another).
::testing::AssertionResult restartDaemon(std::string_view how) {
    const char* restart = std::getenv("VESK_SECRET_SERVICE_RESTART");
    if (restart == nullptr) {
        return ::testing::AssertionFailure() << "VESK_SECRET_SERVICE_RESTART is not set";
    }
    const std::string command = std::string(restart) + " " + std::string(how);
    if (const int status = std::system(command.c_str()); status != 0) {
        return ::testing::AssertionFailure() << command << " exited with " << status;
    }
    return ::testing::AssertionSuccess();
}

// Three sessions as a new user meets them. The first keeps this computer's
// identity and trusted list in the unlocked keyring. In the second, another
// keyring daemon answers in its place, unlocked and empty: nothing is made
// there or in the key files, and the start and the gate say why. In the
// third, the first keyring is back with the same identity and list.
TEST(LinkKeychainGateRealDaemon, AnotherKeyringAnsweringEmptyGetsNoNewIdentity) {
    if (::getenv("VESK_SECRET_SESSION_INSIDE") == nullptr) {
        GTEST_SKIP() << "needs the private Secret Service of scripts/with-secret-service";
    }
    constexpr const char* label = "com.ferrowgate.morvit.link.companion-identity";
    struct Session {
        std::vector<std::string> lines;
        keystore::KeyStoreChoice choice;
        std::shared_ptr<keystore::KeyStore> keys;
        LinkKeychainGate::Result opened =
            std::unexpected(LinkKeychainGate::Error(LinkIdentityError::needsApproval()));
    };
    const auto session = [&](std::string_view daemon) {
        auto made = std::make_unique<Session>();
        EXPECT_TRUE(restartDaemon(daemon));
        made->choice =
            keystore::chooseKeyStore(keystore::KeyStoreProbes::system(),
                                     [&](std::string_view line) { made->lines.emplace_back(line); });
        made->keys = std::move(made->choice.store);
        LinkKeychainGate gate(label, "Morvit Mac test", "companion", made->keys,
                              std::make_shared<keystore::MemoryListNotes>());
        made->opened = gate.open();
        return made;
    };
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(0x6A);

    const auto first = session("unlocked");
    ASSERT_TRUE(first->opened.has_value()) << LinkKeychainGate::describe(first->opened.error());
    const auto* made = first->opened->as<LinkKeychainGate::Outcome::Ready>();
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->authority->pinWired(PeerFingerprint(ipad), "Cable iPad", false).has_value());

    const auto second = session("another");
    EXPECT_EQ(second->choice.backend, keystore::KeyStoreBackend::secretService);
    EXPECT_EQ(second->lines, (std::vector<std::string>{"key store: Secret Service (the keys in use are kept "
                                                       "there, and it answered on the session bus)"}));
    ASSERT_FALSE(second->opened.has_value()) << "a new identity was made in the other keyring";
    EXPECT_EQ(std::get<LinkIdentityError>(second->opened.error()),
              LinkIdentityError::keysMissing(keystore::KeyStoreBackend::secretService));
    EXPECT_FALSE(second->keys->inspect().value().holdsItems) << "nothing is stored in the other keyring";
    ASSERT_TRUE(second->choice.fallback);
    EXPECT_FALSE(second->choice.fallback->inspect().value().holdsItems) << "nothing is stored in key files";

    const auto third = session("unlocked");
    ASSERT_TRUE(third->opened.has_value()) << LinkKeychainGate::describe(third->opened.error());
    const auto* back = third->opened->as<LinkKeychainGate::Outcome::Ready>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->identity.fingerprint(), made->identity.fingerprint());
    EXPECT_TRUE(back->authority->isTrusted(PeerFingerprint(ipad)));
    EXPECT_TRUE(LinkIdentityStore::deleteIdentity(*third->keys, label).has_value());
}

// Two keyring programs take turns owning the Secret Service's name. The first
// keeps this computer's identity; in the next session the other answers
// empty and the owner makes a new key there, which the session after finds
// again. When the first is back it answers with the identity of before: that
// one is not used (the iPads paired since know the new one) until the owner
// says so, and then the other keyring's is the one not used.
TEST(LinkKeychainGateRealDaemon, KeyringsTakingTurnsNeverSwitchTheIdentityUnasked) {
    if (::getenv("VESK_SECRET_SESSION_INSIDE") == nullptr || ::getenv("XDG_DATA_HOME") == nullptr) {
        GTEST_SKIP() << "needs the private Secret Service of scripts/with-secret-service";
    }
    constexpr const char* label = "com.ferrowgate.morvit.link.turns-identity";
    // A new account: no store is noted yet.
    std::filesystem::remove(std::filesystem::path(::getenv("XDG_DATA_HOME")) / "vesk-xt" / "key-store");
    struct Session {
        std::shared_ptr<keystore::KeyStore> keys;
        std::unique_ptr<LinkKeychainGate> gate;
        LinkKeychainGate::Result opened =
            std::unexpected(LinkKeychainGate::Error(LinkIdentityError::needsApproval()));
    };
    const auto session = [&](std::string_view daemon) {
        Session made;
        EXPECT_TRUE(restartDaemon(daemon));
        made.keys =
            keystore::chooseKeyStore(keystore::KeyStoreProbes::system(), [](std::string_view) {}).store;
        made.gate = std::make_unique<LinkKeychainGate>(label, "Morvit Mac test", "turns", made.keys,
                                                       std::make_shared<keystore::MemoryListNotes>());
        made.opened = made.gate->open();
        return made;
    };
    const auto inUse = [](const LinkKeychainGate::Result& opened) -> std::optional<PeerFingerprint> {
        if (!opened || !opened->isReady()) {
            return std::nullopt;
        }
        return opened->as<LinkKeychainGate::Outcome::Ready>()->identity.fingerprint();
    };
    const auto otherFound = [](const LinkKeychainGate::Result& opened) -> std::optional<PeerFingerprint> {
        const auto* identity = opened ? nullptr : std::get_if<LinkIdentityError>(&opened.error());
        const auto* other =
            identity != nullptr ? std::get_if<LinkIdentityError::OtherIdentity>(&identity->value()) : nullptr;
        if (other == nullptr) {
            return std::nullopt;
        }
        EXPECT_EQ(other->backend, keystore::KeyStoreBackend::secretService);
        return other->found;
    };

    auto first = session("unlocked");
    const auto key0 = inUse(first.opened);
    ASSERT_TRUE(key0);

    auto second = session("another");
    ASSERT_FALSE(inUse(second.opened)) << "an identity was made in the other keyring unasked";
    const auto key1 = inUse(second.gate->makeNew(std::nullopt, std::nullopt));
    ASSERT_TRUE(key1) << "the owner's new key";
    EXPECT_NE(*key1, *key0);

    EXPECT_EQ(inUse(session("another").opened), key1);

    auto back = session("unlocked");
    EXPECT_FALSE(inUse(back.opened)) << "the identity switched back unasked";
    EXPECT_EQ(otherFound(back.opened), key0);
    EXPECT_EQ(inUse(back.gate->useFound(*key0)), key0) << "the owner uses the key found";
    EXPECT_EQ(inUse(session("unlocked").opened), key0);

    auto turn = session("another");
    EXPECT_EQ(otherFound(turn.opened), key1);
    // The new key's list is kept where it was made, stamped above the one
    // before: each keyring is left empty for the tests after.
    const keystore::ItemName list{std::string(KeyStoreTrustBookStore::defaultService), "turns"};
    EXPECT_TRUE(LinkIdentityStore::deleteIdentity(*turn.keys, label).has_value());
    EXPECT_TRUE(turn.keys->erase(list).has_value());
    auto last = session("unlocked");
    EXPECT_TRUE(LinkIdentityStore::deleteIdentity(*last.keys, label).has_value());
    EXPECT_TRUE(last.keys->erase(list).has_value());
}

// One running session while the keyring under it changes: another keyring
// takes the name (empty), the same keyring comes back locked, or none
// answers. Pairing, Forget and Forget all are refused meanwhile and nothing
// reaches the keyring that answers; once the keyring holding the identity is
// back and looked at again, the same identity and book go on, and none of
// the refused changes appears in it.
TEST(LinkKeychainGateRealDaemon, WritesWaitForTheKeyringThatHoldsTheIdentityInUse) {
    if (::getenv("VESK_SECRET_SESSION_INSIDE") == nullptr) {
        GTEST_SKIP() << "needs the private Secret Service of scripts/with-secret-service";
    }
    constexpr const char* label = "com.ferrowgate.morvit.link.midsession-identity";
    ASSERT_TRUE(restartDaemon("unlocked"));
    const std::shared_ptr<keystore::KeyStore> keys =
        keystore::chooseKeyStore(keystore::KeyStoreProbes::system(), [](std::string_view) {}).store;
    LinkKeychainGate gate(label, "Morvit Mac test", "midsession", keys,
                              std::make_shared<keystore::MemoryListNotes>());
    const auto opened = gate.open();
    ASSERT_TRUE(opened.has_value() && opened->isReady());
    const auto* ready = opened->as<LinkKeychainGate::Outcome::Ready>();
    const auto identity = ready->identity.fingerprint();
    const auto authority = ready->authority;
    const auto fingerprint = [](std::uint8_t fill) {
        std::array<std::uint8_t, 32> bytes{};
        bytes.fill(fill);
        return PeerFingerprint(bytes);
    };
    ASSERT_TRUE(authority->pinWired(fingerprint(0x11), "Kept iPad", false).has_value());

    for (const char* change : {"another", "locked", "stopped"}) {
        SCOPED_TRACE(change);
        ASSERT_TRUE(restartDaemon(change));
        EXPECT_FALSE(authority->pinWired(fingerprint(0x22), "New iPad", false).has_value());
        EXPECT_FALSE(authority->forget(fingerprint(0x11)).has_value());
        EXPECT_FALSE(authority->forgetAll().has_value());
        EXPECT_TRUE(authority->isTrusted(fingerprint(0x11))) << "the book in memory is the stored one";
        EXPECT_FALSE(authority->isTrusted(fingerprint(0x22)));
        const auto looked = gate.check(identity, *authority);
        EXPECT_FALSE(looked.has_value() && looked->isReady())
            << "the keyring answering now holds no identity in use";
        if (std::string_view(change) == "another") {
            const auto state = keys->inspect();
            ASSERT_TRUE(state.has_value());
            EXPECT_FALSE(state->holdsItems) << "nothing was written into the other keyring";
        }
        ASSERT_TRUE(restartDaemon("unlocked"));
        const auto back = gate.check(identity, *authority);
        ASSERT_TRUE(back.has_value() && back->isReady())
            << (back ? "not ready" : LinkKeychainGate::describe(back.error()));
        EXPECT_EQ(back->as<LinkKeychainGate::Outcome::Ready>()->identity.fingerprint(), identity);
    }

    // Writes go on with the keyring that holds the identity once it is back.
    ASSERT_TRUE(authority->pinWired(fingerprint(0x33), "Later iPad", false).has_value());
    LinkKeychainGate next(label, "Morvit Mac test", "midsession", connect(),
                              std::make_shared<keystore::MemoryListNotes>());
    const auto reopened = next.open();
    ASSERT_TRUE(reopened.has_value() && reopened->isReady());
    const auto* again = reopened->as<LinkKeychainGate::Outcome::Ready>();
    EXPECT_EQ(again->identity.fingerprint(), identity);
    EXPECT_TRUE(again->authority->isTrusted(fingerprint(0x11)));
    EXPECT_FALSE(again->authority->isTrusted(fingerprint(0x22)));
    EXPECT_TRUE(again->authority->isTrusted(fingerprint(0x33)));
    EXPECT_TRUE(LinkIdentityStore::deleteIdentity(*keys, label).has_value());
}

// A certificate lost while its key is noted as the one in use: the next start
// certifies the key again, and the identity, its fingerprint and its trusted
// list are the same.
TEST(LinkKeychainGateRealDaemon, ALostCertificateIsMadeAgainOverTheNotedKey) {
    if (::getenv("VESK_SECRET_SESSION_INSIDE") == nullptr) {
        GTEST_SKIP() << "needs the private Secret Service of scripts/with-secret-service";
    }
    constexpr const char* label = "com.ferrowgate.morvit.link.lostcert-identity";
    ASSERT_TRUE(restartDaemon("unlocked"));
    const auto session = [&]() -> std::shared_ptr<keystore::KeyStore> {
        return keystore::chooseKeyStore(keystore::KeyStoreProbes::system(), [](std::string_view) {}).store;
    };
    const auto keys = session();
    LinkKeychainGate gate(label, "Morvit Mac test", "lostcert", keys,
                              std::make_shared<keystore::MemoryListNotes>());
    const auto opened = gate.open();
    ASSERT_TRUE(opened.has_value() && opened->isReady());
    const auto identity = opened->as<LinkKeychainGate::Outcome::Ready>()->identity.fingerprint();
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(0x44);
    ASSERT_TRUE(opened->as<LinkKeychainGate::Outcome::Ready>()
                    ->authority->pinWired(PeerFingerprint(ipad), "Cable iPad", false)
                    .has_value());
    ASSERT_TRUE(keys->erase(LinkIdentityStore::certificateItem(label)).has_value());

    const auto later = session();
    LinkKeychainGate next(label, "Morvit Mac test", "lostcert", later,
                              std::make_shared<keystore::MemoryListNotes>());
    const auto reopened = next.open();
    ASSERT_TRUE(reopened.has_value() && reopened->isReady())
        << (reopened ? "not ready" : LinkKeychainGate::describe(reopened.error()));
    const auto* ready = reopened->as<LinkKeychainGate::Outcome::Ready>();
    EXPECT_EQ(ready->source, LinkIdentityStore::IdentitySource::recertified);
    EXPECT_EQ(ready->identity.fingerprint(), identity);
    EXPECT_TRUE(ready->authority->isTrusted(PeerFingerprint(ipad)));
    const auto key = LinkIdentityStore::findKey(*later, label);
    ASSERT_TRUE(key.has_value() && key->has_value());
    EXPECT_TRUE(LinkIdentityStore::deleteIdentity(*later, label).has_value());
}

}  // namespace
}  // namespace morvit_quic
