#include <gtest/gtest.h>
#include <stdlib.h>

#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/SecretServiceKeyStore.h"

// These run against a real Secret Service: scripts/with-secret-service starts
// one in a private session bus (ctest's PlatformKeyStoreTests.realDaemon).
namespace platform::keystore {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SecretServiceRealDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getenv("VESK_SECRET_SESSION_INSIDE") == nullptr) {
            GTEST_SKIP() << "needs the private Secret Service of scripts/with-secret-service";
        }
        auto connected = SecretServiceKeyStore::connect();
        ASSERT_TRUE(connected.has_value()) << connected.error();
        store_ = std::move(*connected);
    }

    std::unique_ptr<SecretServiceKeyStore> store_;
};

TEST_F(SecretServiceRealDaemon, KeepsBinarySecretsAndReplacesThem) {
    const ItemName book{"com.ferrowgate.morvit.link.trust", "mac"};
    const ItemName other{"com.ferrowgate.morvit.link.trust", "companion"};
    EXPECT_EQ(store_->load(book).value(), std::nullopt);

    Bytes secret(256);
    for (std::size_t i = 0; i < secret.size(); ++i) {
        secret[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_TRUE(store_->save(book, secret).has_value());
    EXPECT_EQ(store_->load(book).value(), secret);
    EXPECT_EQ(store_->load(other).value(), std::nullopt) << "the account is part of the name";

    ASSERT_TRUE(store_->save(book, Bytes{2, 0}).has_value());
    EXPECT_EQ(store_->load(book).value(), (Bytes{2, 0}));

    // A second connection sees the same single item.
    auto again = SecretServiceKeyStore::connect();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->load(book).value(), (Bytes{2, 0}));

    EXPECT_TRUE(store_->erase(book).has_value());
    EXPECT_TRUE(store_->erase(book).has_value()) << "erasing twice";
    EXPECT_EQ(store_->load(book).value(), std::nullopt);
}

TEST_F(SecretServiceRealDaemon, IsChosenAtStartUp) {
    std::vector<std::string> logged;
    const auto choice =
        chooseKeyStore(KeyStoreProbes::system(), [&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(choice.backend, KeyStoreBackend::secretService);
    EXPECT_EQ(logged, std::vector<std::string>{"key store: Secret Service (it answered on the session bus)"});
}

// Locking needs no prompt; unlocking would, so this runs last and leaves the
// collection locked for the rest of the private session.
TEST_F(SecretServiceRealDaemon, ZZALockedCollectionNeedsApprovalAndLosesNothing) {
    const ItemName key{"com.ferrowgate.morvit.link.mac-identity", "private-key"};
    ASSERT_TRUE(store_->save(key, Bytes{7, 7, 7}).has_value());
    EXPECT_EQ(store_->inspect().value(), (KeyStoreState{.blocked = std::nullopt, .holdsItems = true}));
    ASSERT_TRUE(store_->lock().has_value());
    // Locked items still count as held: the owner is asked, not passed over.
    EXPECT_EQ(store_->inspect().value(),
              (KeyStoreState{.blocked = KeyStoreState::Block::locked, .holdsItems = true}));

    EXPECT_EQ(store_->load(key).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(store_->save(key, Bytes{8}).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(store_->erase(key).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(store_->load({"nothing", "here"}).value(), std::nullopt) << "no item, nothing locked";
}

}  // namespace
}  // namespace platform::keystore
