#include <gtest/gtest.h>

#include "Platform/KeyStore/MemoryListNotes.h"
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitReceiver/KeysKeeper.h"
#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "testing/KeyStoreDoubles/SharedKeyStore.h"
#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace receiver_peers {
namespace {

// A keyring that takes its time over every item it reads: each read waits
// until `together` reads are under way at once, or a generous bound has
// passed, and the most that ever were is kept. A start that asks one item
// after another waits the whole bound for each.
class SlowReads final : public platform::keystore::KeyStore {
public:
    SlowReads(std::shared_ptr<key_store_doubles::ScriptedKeyStore> items, std::size_t together)
        : items_(std::move(items)), together_(together) {}

    platform::keystore::KeyStoreBackend backend() const override {
        return platform::keystore::KeyStoreBackend::secretService;
    }
    std::string locate(const platform::keystore::ItemName& name) const override {
        return items_->locate(name);
    }
    platform::keystore::KeyStoreResult<std::optional<platform::keystore::StoredItem>> read(
        const platform::keystore::ItemName& name) override {
        std::unique_lock lock(mutex_);
        ++reading_;
        most_ = std::max(most_, reading_);
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(3), [this] { return most_ >= together_; });
        --reading_;
        lock.unlock();
        return items_->read(name);
    }
    platform::keystore::KeyStoreResult<void> write(const platform::keystore::ItemName& name,
                                                  std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        return items_->write(name, bytes, stamp, marks);
    }
    platform::keystore::KeyStoreResult<void> erase(const platform::keystore::ItemName& name) override {
        return items_->erase(name);
    }
    platform::keystore::KeyStoreResult<void> requestApproval() override { return items_->requestApproval(); }
    platform::keystore::KeyStoreResult<platform::keystore::KeyStoreState> inspect() override {
        return items_->inspect();
    }

    std::size_t most() const {
        const std::lock_guard lock(mutex_);
        return most_;
    }

private:
    std::shared_ptr<key_store_doubles::ScriptedKeyStore> items_;
    std::size_t together_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t reading_ = 0;
    std::size_t most_ = 0;
};

// A keyring that answers every call late holds the start (and pairing) back
// for as long as the start asks it, one call after another. The start asks
// only what it needs: the keyring noted as holding the keys in use is chosen
// without being asked for its state, and the key, its certificate and the
// trusted list, which do not depend on one another, are asked for at once.
TEST(ReceiverKeyringStart, AStartAsksTheKeyringOnlyWhatItNeedsAndTheItemsAtOnce) {
    namespace fs = std::filesystem;
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    char pattern[] = "/tmp/vesk-keyring-start-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const auto items = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    // An earlier start kept this computer's identity and trusted list there.
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    const auto made =
        morvit_quic::LinkKeychainGate(names.identityLabel, "Morvit Mac test", names.trustAccount,
                                      std::make_shared<key_store_doubles::SharedKeyStore>(items),
        std::make_shared<platform::keystore::MemoryListNotes>())
            .open();
    ASSERT_TRUE(made && made->isReady());
    fs::create_directories(root / "vesk-xt");
    std::ofstream(root / "vesk-xt" / "key-store") << "Secret Service\n";

    auto slow = std::make_shared<SlowReads>(items, 3);
    int connects = 0;
    auto stores = platform::keystore::chooseKeyStoreOnFirstUse([&] {
        const platform::keystore::KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                if (name == "DBUS_SESSION_BUS_ADDRESS") {
                    return "unix:path=/run/bus";
                }
                return name == "XDG_DATA_HOME" ? std::optional(root.string()) : std::nullopt;
            },
            .connectSecretService =
                [&]() -> std::expected<std::unique_ptr<platform::keystore::KeyStore>, std::string> {
                ++connects;
                return std::make_unique<key_store_doubles::SharedKeyStore>(slow);
            },
            .socketExists = [](const std::string&) { return false; },
        };
        return platform::keystore::chooseKeyStore(probes, [](std::string_view) {});
    });
    ReceiverRig rig;
    rig.keys = items;
    rig.keyStore = stores.store;
    rig.fallbackKeys = stores.fallback;
    const auto before = items->calls(Operation::load);
    ASSERT_TRUE(rig.make(rig.configuration(true, false)));
    rig.start();
    const auto status = rig.lastStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->macFingerprint,
              made->as<morvit_quic::LinkKeychainGate::Outcome::Ready>()->identity.fingerprint().shortText());
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(items->inspections(), 0U) << "the keyring was asked for its state";
    EXPECT_EQ(items->calls(Operation::load) - before, 3U) << "the key, its certificate and the trusted list";
    EXPECT_EQ(slow->most(), 3U) << "the items were asked for one after another";
    fs::remove_all(root);
}

// Keys found in the key files at a start, where a keyring could have kept
// them (the session has a bus), are kept there because none could: the
// windows say so after a start as after the new key was made there. Without
// a bus the key files are simply the store, and nothing is said.
TEST(ReceiverKeyringStart, KeysFoundInTheKeyFilesAreSaidToBeThereAfterAStart) {
    for (const bool keyringExpected : {true, false}) {
        SCOPED_TRACE(keyringExpected ? "a session bus" : "no session bus");
        ReceiverRig rig;
        auto files = std::make_shared<key_store_doubles::SwitchingKeyStore>(platform::keystore::KeyStoreBackend::files);
        (void)files->add("files");
        rig.keyStore = files;
        rig.keyringExpected = keyringExpected;
        ASSERT_TRUE(rig.make(rig.configuration(true, false)));
        rig.start();
        const auto status = rig.lastStatus();
        ASSERT_TRUE(status && status->macFingerprint);
        EXPECT_EQ(status->keysInKeyFiles, keyringExpected);
    }
}

// A pairing key file overwritten with a line of text, in the key files chosen
// as the program chooses them: the start holds the key back in the owner's
// words, with Try again and Make a new key, and no path on screen; the log
// says where and what. Nothing is written over the damaged file until the
// owner's Make a new key for it: not by Forget all, nor by a new key asked
// for another question. On that word Wi-Fi listens with a new key, which the
// next start reads back.
TEST(ReceiverKeyringStart, ADamagedKeyFileIsHeldBackUntilTheOwnersNewKeyForIt) {
    namespace fs = std::filesystem;
    using morvit_receiver::ReceiverStatus;
    using Lock = ReceiverStatus::KeychainLock;
    char pattern[] = "/tmp/vesk-damaged-key-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const auto choose = [&] {
        const platform::keystore::KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                return name == "XDG_DATA_HOME" ? std::optional(root.string()) : std::nullopt;
            },
            .connectSecretService =
                []() -> std::expected<std::unique_ptr<platform::keystore::KeyStore>, std::string> {
                return std::unexpected(std::string("no session bus"));
            },
            .socketExists = [](const std::string&) { return false; },
        };
        auto choice = platform::keystore::chooseKeyStore(probes, [](std::string_view) {});
        EXPECT_EQ(choice.backend, platform::keystore::KeyStoreBackend::files);
        return std::shared_ptr<platform::keystore::KeyStore>(std::move(choice.store));
    };
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    std::string first;
    {
        ReceiverRig rig;
        rig.keyStore = choose();
        ASSERT_TRUE(rig.make(rig.configuration(true, false)));
        rig.start();
        ASSERT_TRUE(rig.lastStatus()->macFingerprint);
        first = *rig.lastStatus()->macFingerprint;
    }
    const std::string keyFile = platform::keystore::FileKeyStore(root / "vesk-xt" / "keys")
                                    .locate(morvit_quic::LinkIdentityStore::keyItem(names.identityLabel));
    std::ofstream(keyFile, std::ios::trunc | std::ios::binary) << "one line of text\n";
    const auto keyFileNow = [&] {
        std::ifstream in(keyFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    ReceiverRig rig;
    rig.keyStore = choose();
    ASSERT_TRUE(rig.make(rig.configuration(true, false)));
    rig.start();
    auto status = rig.lastStatus();
    ASSERT_TRUE(status);
    const std::string damaged(morvit_receiver::KeysFinding::damagedKey);
    EXPECT_EQ(status->keychainApproval, ReceiverStatus::KeychainApproval::needed);
    EXPECT_EQ(status->keychainLock, Lock::keyFilesKeyDamaged);
    EXPECT_EQ(status->trustProblem, damaged);
    EXPECT_EQ(status->wifi, ReceiverStatus::Transport::failed(damaged));
    EXPECT_FALSE(status->macFingerprint);
    EXPECT_TRUE(rig.logged("Wi-Fi: " + damaged)) << testing::PrintToString(rig.logs());
    EXPECT_TRUE(rig.logged("Wi-Fi: this computer's pairing key, " + keyFile +
                           ", is damaged: the file does not begin with the key file magic."))
        << testing::PrintToString(rig.logs());

    rig.on([&] { rig.receiver->forgetAllTrusted(); });
    ASSERT_TRUE(rig.lastStatus()->refusal);
    EXPECT_EQ(rig.lastStatus()->refusal->reason, damaged);
    rig.on([&] { rig.receiver->renewPairingKey(Lock::keyFilesEmpty); });
    rig.settle();
    EXPECT_EQ(rig.lastStatus()->keychainLock, Lock::keyFilesKeyDamaged);
    EXPECT_EQ(keyFileNow(), "one line of text\n") << "nothing was written over it";

    rig.on([&] { rig.receiver->renewPairingKey(Lock::keyFilesKeyDamaged); });
    rig.advance(1_s);
    status = rig.lastStatus();
    EXPECT_FALSE(status->keychainApproval);
    EXPECT_FALSE(status->trustProblem);
    EXPECT_FALSE(status->refusal) << "what the hold refused goes with it";
    ASSERT_TRUE(status->macFingerprint);
    EXPECT_NE(*status->macFingerprint, first);
    EXPECT_TRUE(rig.logged("Made a new pairing key; every iPad pairs again."));
    const std::string made = *status->macFingerprint;
    // Wi-Fi listens with the new key's certificate.
    ASSERT_FALSE(rig.transport.listeners.empty());
    const auto& listener = rig.transport.listeners.back();
    EXPECT_TRUE(listener->started);
    EXPECT_FALSE(listener->cancelled);
    ASSERT_TRUE(listener->config.tls.identity);
    const auto presented = morvit_quic::LinkFingerprint::of(listener->config.tls.identity->certificateDer);
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->shortText(), made);
    rig.on([&] { listener->reportState(platform::quic::ListenerState::ready); });
    EXPECT_TRUE(rig.lastStatus()->wifi.is<ReceiverStatus::Transport::Ready>())
        << rig.lastStatus()->wifi.describe();

    ReceiverRig next;
    next.keyStore = choose();
    ASSERT_TRUE(next.make(next.configuration(true, false)));
    next.start();
    EXPECT_FALSE(next.lastStatus()->keychainApproval);
    EXPECT_EQ(next.lastStatus()->macFingerprint, made);
    fs::remove_all(root);
}

}  // namespace
// A key made in the key files while the keyring that holds the one the
// iPads know had not answered yet (its note lost, the keyring starting late)
// is never kept in silence: the keyring is looked at, without a word written
// or noted there, and the identity found is offered. The owner uses it (the
// keyring becomes the store, and the key files the fallback), or keeps the
// key in use, after which it is not offered again.
TEST(ReceiverKeyringStart, AKeyFoundInTheKeyringBesideTheKeyFilesIsOffered) {
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    for (const bool use : {true, false}) {
        SCOPED_TRACE(use ? "the owner uses the key found" : "the owner keeps the key in use");
        auto keyring = std::make_shared<key_store_doubles::ScriptedKeyStore>();
        const auto known = morvit_quic::LinkIdentityStore::create(*keyring, names.identityLabel, "Morvit Mac test",
                                                                  platform::crypto::systemRandom());
        ASSERT_TRUE(known);
        const auto keyringItems = [&] {
            return std::vector{keyring->peek(morvit_quic::LinkIdentityStore::keyItem(names.identityLabel)),
                               keyring->peek(morvit_quic::LinkIdentityStore::certificateItem(names.identityLabel)),
                               keyring->peek({std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
                                              names.trustAccount})};
        };
        const auto before = keyringItems();
        auto files = std::make_shared<key_store_doubles::SwitchingKeyStore>(platform::keystore::KeyStoreBackend::files);
        (void)files->add("files");
        ReceiverRig rig;
        rig.keyStore = files;
        rig.elsewhereKeys = keyring;
        rig.keyringExpected = true;
        ASSERT_TRUE(rig.make(rig.configuration(true, false)));
        rig.start();
        auto status = rig.lastStatus();
        ASSERT_TRUE(status && status->macFingerprint);
        EXPECT_NE(status->macFingerprintHex, known->fingerprint().hex()) << "a new key in the key files";
        EXPECT_EQ(status->keyFoundElsewhere, known->fingerprint().hex());
        EXPECT_FALSE(status->keychainApproval) << "an offer holds nothing back";
        EXPECT_EQ(keyringItems(), before) << "nothing written there by a look";
        if (use) {
            rig.on([&] { rig.receiver->useKeyFoundElsewhere(); });
            status = rig.lastStatus();
            EXPECT_EQ(status->macFingerprintHex, known->fingerprint().hex());
            EXPECT_FALSE(status->keyFoundElsewhere);
            EXPECT_FALSE(status->keysInKeyFiles);
            // Writes go to the keyring now: a Forget all stores the list there.
            rig.on([&] { rig.receiver->forgetAllTrusted(); });
            EXPECT_NE(keyringItems()[2], std::nullopt);
        } else {
            rig.on([&] { rig.receiver->keepKeyInUse(); });
            EXPECT_FALSE(rig.lastStatus()->keyFoundElsewhere);
            EXPECT_EQ(files->passedIdentity(names.identityLabel), known->fingerprint().hex()) << "noted";
            EXPECT_EQ(keyringItems(), before);
            // The next start does not offer it again.
            ReceiverRig next;
            next.keyStore = files;
            next.elsewhereKeys = keyring;
            next.keyringExpected = true;
            ASSERT_TRUE(next.make(next.configuration(true, false)));
            next.start();
            ASSERT_TRUE(next.lastStatus() && next.lastStatus()->macFingerprint);
            EXPECT_EQ(next.lastStatus()->macFingerprintHex, status->macFingerprintHex);
            EXPECT_FALSE(next.lastStatus()->keyFoundElsewhere);
        }
    }
}

}  // namespace receiver_peers
