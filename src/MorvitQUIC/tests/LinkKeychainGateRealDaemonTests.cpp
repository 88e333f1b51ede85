#include <gtest/gtest.h>
#include <stdlib.h>

#include "MorvitQUIC/LinkKeychainGate.h"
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
    LinkKeychainGate gate("com.ferrowgate.morvit.link.mac-identity", "Morvit Mac test", "mac", keys);
    const auto opened = gate.open();
    ASSERT_TRUE(opened.has_value()) << LinkKeychainGate::describe(opened.error());
    const auto* ready = opened->as<LinkKeychainGate::Outcome::Ready>();
    ASSERT_NE(ready, nullptr);
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(0x5C);
    ASSERT_TRUE(ready->authority->pinWired(PeerFingerprint(ipad), "Cable iPad", false).has_value());

    // Another connection, as the next run of the program would open it.
    LinkKeychainGate again("com.ferrowgate.morvit.link.mac-identity", "Morvit Mac test", "mac", connect());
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

}  // namespace
}  // namespace morvit_quic
