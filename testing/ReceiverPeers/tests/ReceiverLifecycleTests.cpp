#include <gtest/gtest.h>

#include "Platform/KeyStore/MemoryListNotes.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "testing/KeyStoreDoubles/KeyringDaemon.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace receiver_peers {
namespace {

using morvit_receiver::ReceiverStatus;

TEST(ReceiverLifecycle, CreationFailsWithoutADisplayServerAndSaysSo) {
    ReceiverRig rig;
    rig.displays.geometry.reset();
    EXPECT_FALSE(rig.make(rig.configuration(false, false)));
}

TEST(ReceiverLifecycle, SuspensionEpochsGateResumeAndStartIsRefusedWhileSuspended) {
    ReceiverRig rig;
    ASSERT_TRUE(rig.make(rig.configuration(false, false)));
    rig.start();
    std::size_t started = rig.diagnostics().size();
    rig.start();
    EXPECT_EQ(rig.diagnostics().size(), started) << "a second start does nothing";

    const std::uint64_t first = rig.receiver->suspend(link_framing::MacAway::Reason::asleep);
    const std::uint64_t second = rig.receiver->suspend(std::nullopt);
    EXPECT_EQ(first, 1U);
    EXPECT_EQ(second, 2U);
    rig.start();
    rig.on([&] { EXPECT_FALSE(rig.receiver->isRunning()); });
    bool resumed = true;
    rig.on([&] { resumed = rig.receiver->resume(first); });
    EXPECT_FALSE(resumed);
    rig.on([&] { resumed = rig.receiver->resume(second); });
    EXPECT_TRUE(resumed);
    EXPECT_EQ(rig.diagnostics().back(), "receiver: started");
    // No iPad asked to be told: no goodbye line.
    EXPECT_EQ(rig.countLogs("Told "), 0U);
}

// A resume asked under epoch 1 still waits on the receiver's queue when the
// next suspension is asked: the suspension waits behind it on the same queue,
// and the old resume must not start the receiver in that moment.
TEST(ReceiverLifecycle, AResumeQueuedAheadOfANewerSuspensionStartsNothing) {
    for (int round = 0; round < 3; ++round) {
        ReceiverRig rig;
        ASSERT_TRUE(rig.make(rig.configuration(true, false)));
        rig.start();
        const std::uint64_t first = rig.receiver->suspend(link_framing::MacAway::Reason::locked);
        const std::size_t diagnosticsBefore = rig.diagnostics().size();
        const std::size_t listensBefore = rig.transport.listeners.size();

        bool resumed = true;
        rig.executor.post([&] { resumed = rig.receiver->resume(first); });
        const std::uint64_t second = rig.receiver->suspend(link_framing::MacAway::Reason::locked);

        EXPECT_EQ(second, first + 1);
        EXPECT_FALSE(resumed) << "the resume for epoch " << first << " ran after suspension " << second
                              << " was asked";
        EXPECT_EQ(rig.transport.listeners.size(), listensBefore) << "the Wi-Fi listener opened for a moment";
        const auto diagnostics = rig.diagnostics();
        EXPECT_EQ(std::count(diagnostics.begin() + static_cast<std::ptrdiff_t>(diagnosticsBefore),
                             diagnostics.end(), "receiver: started"),
                  0);
        rig.on([&] { EXPECT_FALSE(rig.receiver->isRunning()); });

        // The newest epoch still resumes.
        rig.on([&] { resumed = rig.receiver->resume(second); });
        EXPECT_TRUE(resumed);
    }
}

// The stop of an end that cannot wait long: while the queue is busy (here:
// nobody runs it) it gives up at the bound, and the stop still runs once the
// queue gets to it; with the queue running it returns once the stop ran.
TEST(ReceiverLifecycle, AStopThatMayNotWaitLongGivesUpAtItsBound) {
    ReceiverRig rig;
    ASSERT_TRUE(rig.make(rig.configuration(false, false)));
    rig.start();
    const auto stops = [&] {
        const auto lines = rig.diagnostics();
        return std::count(lines.begin(), lines.end(), "receiver: stopped; everything released");
    };
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(rig.receiver->stopAndWait(50_ms));
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(stops(), 0);
    rig.settle();
    EXPECT_EQ(stops(), 1);

    rig.start();
    std::atomic<bool> done = false;
    std::thread queue([&] {
        while (!done) {
            rig.executor.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto freeAsked = std::chrono::steady_clock::now();
    // A bound far above what a busy machine takes to run the stop.
    const bool stopped = rig.receiver->stopAndWait(30_s);
    const auto freeWaited = std::chrono::steady_clock::now() - freeAsked;
    done = true;
    queue.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(freeWaited, std::chrono::seconds(15)) << "the stop was done long before the bound";
    EXPECT_EQ(stops(), 2);
}

TEST(ReceiverLifecycle, StoppingANeverStartedReceiverPublishesWithoutTheStopLine) {
    ReceiverRig rig;
    ASSERT_TRUE(rig.make(rig.configuration(false, false)));
    rig.on([&] { rig.receiver->stop(); });
    EXPECT_TRUE(rig.diagnostics().empty());
    ASSERT_TRUE(rig.lastStatus());
    EXPECT_FALSE(rig.lastStatus()->running);
}

// Hands every call to another store, telling first that it was asked.
class AskedKeyStore final : public platform::keystore::KeyStore {
public:
    AskedKeyStore(std::shared_ptr<platform::keystore::KeyStore> inner, std::function<void()> asked)
        : inner_(std::move(inner)), asked_(std::move(asked)) {}
    platform::keystore::KeyStoreBackend backend() const override { return inner_->backend(); }
    std::string locate(const platform::keystore::ItemName& name) const override {
        return inner_->locate(name);
    }
    platform::keystore::KeyStoreResult<std::optional<platform::keystore::StoredItem>> read(
        const platform::keystore::ItemName& name) override {
        asked_();
        return inner_->read(name);
    }
    platform::keystore::KeyStoreResult<void> write(const platform::keystore::ItemName& name,
                                                  std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        asked_();
        return inner_->write(name, bytes, stamp, marks);
    }
    platform::keystore::KeyStoreResult<void> erase(const platform::keystore::ItemName& name) override {
        asked_();
        return inner_->erase(name);
    }
    platform::keystore::KeyStoreResult<void> requestApproval() override {
        asked_();
        return inner_->requestApproval();
    }
    platform::keystore::KeyStoreResult<platform::keystore::KeyStoreState> inspect() override {
        asked_();
        return inner_->inspect();
    }

private:
    std::shared_ptr<platform::keystore::KeyStore> inner_;
    std::function<void()> asked_;
};

// A keyring may hold the start for as long as it takes to answer: before the receiver asks
// it anything, it reports that its routes wait for the keyring (not that they are off), and
// once the keys are open the wait is over and its trusted list read. A start with the keys
// open already (a resume) waits for nothing.
TEST(ReceiverLifecycle, AStartSaysItWaitsForTheKeyringBeforeAskingIt) {
    ReceiverRig rig;
    std::optional<std::optional<ReceiverStatus>> whenAsked;
    // Asked from more than one thread at once: the items are asked for together.
    std::mutex asking;
    rig.keyStore = std::make_shared<AskedKeyStore>(rig.keys, [&] {
        const std::lock_guard lock(asking);
        if (!whenAsked) {
            whenAsked = rig.lastStatus();
        }
    });
    ASSERT_TRUE(rig.make(rig.configuration(true, false)));
    rig.start();
    ASSERT_TRUE(whenAsked);
    ASSERT_TRUE(*whenAsked) << "a status before the first question to the keyring";
    const ReceiverStatus& waiting = **whenAsked;
    EXPECT_EQ(waiting.startWait, ReceiverStatus::StartWait::keyring);
    EXPECT_EQ(waiting.wifi, ReceiverStatus::Transport::starting());
    EXPECT_EQ(waiting.usb, ReceiverStatus::Transport::off()) << "the cable is off here";
    EXPECT_FALSE(waiting.macFingerprint);
    EXPECT_FALSE(waiting.trustedListRead) << "its empty list says nothing yet";
    const auto started = rig.lastStatus();
    EXPECT_FALSE(started->startWait);
    EXPECT_TRUE(started->macFingerprint);
    EXPECT_TRUE(started->trustedListRead);
    EXPECT_FALSE(started->wifi.is<ReceiverStatus::Transport::Off>());

    const std::uint64_t epoch = rig.receiver->suspend(std::nullopt);
    const std::size_t before = rig.events.size();
    rig.on([&] { EXPECT_TRUE(rig.receiver->resume(epoch)); });
    for (std::size_t i = before; i < rig.events.size(); ++i) {
        if (const auto* status = rig.events[i].as<morvit_receiver::ReceiverEvent::Status>()) {
            EXPECT_FALSE(status->status.startWait) << "the keys were open already";
        }
    }
}

TEST(ReceiverLifecycle, InputFollowsThePermissionAndTheOwnersPause) {
    ReceiverRig rig;
    rig.permitted = false;
    ASSERT_TRUE(rig.make(rig.configuration(false, false)));
    rig.start();
    EXPECT_FALSE(rig.lastStatus()->inputEnabled);
    rig.permitted = true;
    rig.advance(600_ms, 100_ms);
    EXPECT_TRUE(rig.logged("Input resumed."));
    EXPECT_TRUE(rig.lastStatus()->inputEnabled);
    rig.on([&] { rig.receiver->setOwnerEnabled(false); });
    EXPECT_TRUE(rig.logged("Input off (paused by the owner)."));
    rig.permitted = false;
    rig.on([&] { rig.receiver->setPostingAllowed(false); });
    rig.on([&] { rig.receiver->setOwnerEnabled(true); });
    EXPECT_FALSE(rig.lastStatus()->inputEnabled);
}

// A key store that will not hand over the key says why (a locked keyring, or
// none to keep it in), never that another copy made it; "Make a new key" then
// makes one in the key files, which need no approval, and Wi-Fi starts with a
// pairing code. The store that refused keeps nothing new.
TEST(ReceiverLifecycle, ARefusingKeyStoreSaysWhyAndANewKeyGoesToTheKeyFiles) {
    using Block = platform::keystore::KeyStoreState::Block;
    const struct {
        Block block;
        ReceiverStatus::KeychainLock lock;
        const char* line;
    } cases[] = {
        {Block::locked, ReceiverStatus::KeychainLock::locked,
         "Wi-Fi: the pairing key needs the owner's OK (the keyring is locked)."},
        {Block::noCollection, ReceiverStatus::KeychainLock::noKeyring,
         "Wi-Fi: the pairing key needs the owner's OK (the keyring has no collection to keep it in)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ReceiverRig rig;
        rig.keys->setLocked(true);
        rig.keys->setBlockedAs(c.block);
        rig.fallbackKeys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
        auto config = rig.configuration(true, false);
        config.opensPairingWhenEmpty = true;
        ASSERT_TRUE(rig.make(config));
        rig.start();
        auto status = rig.lastStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->keychainApproval, ReceiverStatus::KeychainApproval::needed);
        EXPECT_EQ(status->keychainLock, c.lock);
        EXPECT_EQ(status->wifi, ReceiverStatus::Transport::failed("The pairing key needs your OK."));
        EXPECT_TRUE(rig.logged(c.line)) << testing::PrintToString(rig.logs());
        EXPECT_EQ(rig.countLogs("Wi-Fi: the pairing key needs the owner's OK (made by another copy"), 0U);

        rig.on([&] { rig.receiver->renewPairingKey(); });
        status = rig.lastStatus();
        EXPECT_FALSE(status->keychainApproval);
        EXPECT_FALSE(status->keychainLock);
        EXPECT_TRUE(status->macFingerprint);
        EXPECT_TRUE(status->pairingCode) << "nothing is trusted, so pairing opens";
        EXPECT_FALSE(status->wifi.is<ReceiverStatus::Transport::Failed>()) << status->wifi.describe();
        EXPECT_EQ(rig.countLogs("Wi-Fi: the keyring cannot keep a new pairing key; it is kept in key files "
                                "instead."),
                  1U);
        EXPECT_EQ(rig.countLogs("Made a new pairing key; every iPad pairs again."), 1U);
        EXPECT_TRUE(rig.fallbackKeys->inspect()->holdsItems);
        rig.keys->setLocked(false);
        EXPECT_FALSE(rig.keys->inspect()->holdsItems);
    }
}

// With no session bus no keyring can ever answer: a new key goes straight to
// the key files, nothing is asked of the keyring first, and the only lines
// are what happened, none of them an error; the windows say where it is kept.
TEST(ReceiverLifecycle, ANewKeyWithNoSessionBusGoesToTheKeyFilesWithoutAnError) {
    using platform::keystore::KeyStoreError;
    using Lacking = KeyStoreError::OutOfReach::Lacking;
    ReceiverRig rig;
    const auto key =
        morvit_quic::LinkIdentityStore::keyItem(morvit_receiver::MacLinkKeychain::companion().identityLabel);
    rig.keys->failLoadsOf(key, KeyStoreError::outOfReach(Lacking::sessionBus, "no session bus"));
    rig.fallbackKeys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    ASSERT_TRUE(rig.make(rig.configuration(true, false)));
    rig.start();
    ASSERT_EQ(rig.lastStatus()->keychainLock, ReceiverStatus::KeychainLock::noSessionBus);
    const std::size_t from = rig.events.size();
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    const auto keyringCalls = [&] {
        return rig.keys->calls(Operation::load) + rig.keys->calls(Operation::save) +
               rig.keys->calls(Operation::erase) + rig.keys->inspections();
    };
    const std::size_t callsBefore = keyringCalls();

    rig.on([&] { rig.receiver->renewPairingKey(); });
    const auto status = rig.lastStatus();
    EXPECT_FALSE(status->keychainApproval);
    EXPECT_TRUE(status->keysInKeyFiles);
    EXPECT_TRUE(rig.fallbackKeys->inspect()->holdsItems);
    EXPECT_EQ(keyringCalls(), callsBefore) << "nothing was asked of the keyring";
    EXPECT_EQ(rig.countLogs("Made a new pairing key; every iPad pairs again."), 1U);
    for (std::size_t i = from; i < rig.events.size(); ++i) {
        if (const auto* log = rig.events[i].as<morvit_receiver::ReceiverEvent::Log>()) {
            EXPECT_NE(log->level, morvit_receiver::ReceiverLogLevel::error) << log->text;
        }
    }
}

// A new pairing key is announced only once it is ready.
TEST(ReceiverLifecycle, RenewingThePairingKeyLogsOnlyWhenTheNewKeyIsReady) {
    ReceiverRig rig;
    // The store refuses the key without the owner's OK (and without a change
    // of its lock, which the receiver would follow).
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    rig.keys->failAlways(Operation::load, platform::keystore::KeyStoreError::needsApproval());
    ASSERT_TRUE(rig.make(rig.configuration(false, false)));
    rig.start();
    ASSERT_EQ(rig.lastStatus()->keychainApproval, ReceiverStatus::KeychainApproval::needed);
    rig.on([&] { rig.receiver->renewPairingKey(); });
    EXPECT_EQ(rig.countLogs("Made a new pairing key"), 0U);

    rig.keys->clearFailures();
    rig.on([&] { rig.receiver->renewPairingKey(); });
    EXPECT_EQ(rig.countLogs("Made a new pairing key; every iPad pairs again."), 1U);
    EXPECT_FALSE(rig.lastStatus()->keychainApproval);
    EXPECT_TRUE(rig.lastStatus()->macFingerprint);
    // Without a pending approval renewing does nothing at all.
    const std::size_t before = rig.events.size();
    rig.on([&] { rig.receiver->renewPairingKey(); });
    EXPECT_EQ(rig.events.size(), before);
}

// A keyring that is locked when the session starts but holds this computer's
// identity is the owner's OK to wait for, never a new identity: "Allow access"
// turned down says the key is still locked and changes nothing stored; once
// the owner unlocks, the same identity is back.
TEST(ReceiverLifecycle, ALockedKeyringHoldingTheIdentityWaitsForTheOwnersOk) {
    ReceiverRig rig;
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    morvit_quic::LinkKeychainGate earlier(names.identityLabel, "Morvit Mac test", names.trustAccount,
                                          rig.keys,
        std::make_shared<platform::keystore::MemoryListNotes>());
    const auto opened = earlier.open();
    ASSERT_TRUE(opened && opened->isReady());
    const std::string fingerprint =
        opened->as<morvit_quic::LinkKeychainGate::Outcome::Ready>()->identity.fingerprint().shortText();
    const auto keyItem = morvit_quic::LinkIdentityStore::keyItem(names.identityLabel);
    const auto storedKey = rig.keys->peek(keyItem);
    ASSERT_TRUE(storedKey);

    rig.keys->setLocked(true);
    rig.fallbackKeys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    ASSERT_TRUE(rig.make(rig.configuration(false, false)));
    rig.start();
    EXPECT_EQ(rig.lastStatus()->keychainApproval, ReceiverStatus::KeychainApproval::needed);
    EXPECT_FALSE(rig.lastStatus()->macFingerprint);

    rig.on([&] { rig.receiver->retryKeychain(); });
    EXPECT_EQ(rig.keys->calls(key_store_doubles::ScriptedKeyStore::Operation::requestApproval), 1U)
        << "Allow access asks the keyring to unlock";
    EXPECT_EQ(rig.lastStatus()->keychainApproval, ReceiverStatus::KeychainApproval::stillRefused);
    EXPECT_FALSE(rig.lastStatus()->macFingerprint);
    EXPECT_EQ(rig.keys->peek(keyItem), storedKey);
    EXPECT_FALSE(rig.fallbackKeys->inspect()->holdsItems) << "no identity is made anywhere else";

    rig.keys->setApprovalAnswer(true);
    rig.on([&] { rig.receiver->retryKeychain(); });
    EXPECT_FALSE(rig.lastStatus()->keychainApproval);
    EXPECT_EQ(rig.lastStatus()->macFingerprint, fingerprint);
    EXPECT_EQ(rig.keys->peek(keyItem), storedKey);
    EXPECT_EQ(rig.countLogs("Made a new pairing key"), 0U);
}

// The key store items of this computer's identity: its key, then its certificate.
std::vector<platform::keystore::ItemName> identityItems() {
    const auto& label = morvit_receiver::MacLinkKeychain::companion().identityLabel;
    return {morvit_quic::LinkIdentityStore::keyItem(label),
            morvit_quic::LinkIdentityStore::certificateItem(label)};
}

// This computer's identity made and stored in the rig's key store before the
// receiver starts, as an earlier run left it; its short fingerprint.
std::string storeEarlierIdentity(ReceiverRig& rig) {
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    morvit_quic::LinkKeychainGate earlier(names.identityLabel, "Morvit Mac test", names.trustAccount,
                                          rig.keys,
        std::make_shared<platform::keystore::MemoryListNotes>());
    const auto opened = earlier.open();
    EXPECT_TRUE(opened && opened->isReady());
    if (!opened || !opened->isReady()) {
        return "";
    }
    return opened->as<morvit_quic::LinkKeychainGate::Outcome::Ready>()->identity.fingerprint().shortText();
}

// Starts the receiver with Wi-Fi on (pairing opens while nothing is trusted)
// while the key store holds this computer's identity back, and checks what
// every such start shows: the receiver runs, Wi-Fi fails with the trust
// problem, the owner is offered the ways forward for lock, nothing is made
// in the key files, and the key store is followed. The configuration started.
morvit_receiver::ReceiverConfiguration startHeldBack(ReceiverRig& rig, const std::string& problem,
                                                     ReceiverStatus::KeychainLock lock) {
    auto config = rig.configuration(true, false);
    config.opensPairingWhenEmpty = true;
    EXPECT_TRUE(rig.make(config));
    rig.start();
    const auto status = rig.lastStatus();
    EXPECT_TRUE(status);
    if (!status) {
        return config;
    }
    EXPECT_TRUE(status->running);
    EXPECT_EQ(status->trustProblem, problem);
    EXPECT_EQ(status->wifi, ReceiverStatus::Transport::failed(problem));
    EXPECT_EQ(status->keychainApproval, ReceiverStatus::KeychainApproval::needed);
    EXPECT_EQ(status->keychainLock, lock);
    EXPECT_FALSE(status->macFingerprint);
    EXPECT_TRUE(rig.logged("Wi-Fi: " + problem)) << testing::PrintToString(rig.logs());
    EXPECT_FALSE(rig.fallbackKeys->inspect()->holdsItems) << "no identity is made in the key files";
    EXPECT_EQ(rig.keys->watchers(), 1U) << "the key store is followed while the key is held back";
    return config;
}

// After a way forward: an identity is in use (the earlier one, or not), Wi-Fi
// listens with pairing open, the owner was asked for approval as often as
// said, and nothing waits on the key store.
void expectUnheld(ReceiverRig& rig, const std::string& earlierFingerprint, bool earlier,
                  std::size_t approvalRequests) {
    const auto status = rig.lastStatus();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->keychainApproval);
    EXPECT_FALSE(status->keychainLock);
    EXPECT_FALSE(status->trustProblem);
    EXPECT_FALSE(status->wifi.is<ReceiverStatus::Transport::Failed>()) << status->wifi.describe();
    EXPECT_FALSE(status->wifi.is<ReceiverStatus::Transport::Off>()) << "Wi-Fi listens again";
    EXPECT_TRUE(status->pairingCode) << "nothing is trusted, so pairing opens";
    ASSERT_TRUE(status->macFingerprint);
    EXPECT_EQ(*status->macFingerprint == earlierFingerprint, earlier);
    EXPECT_EQ(rig.keys->calls(key_store_doubles::ScriptedKeyStore::Operation::requestApproval),
              approvalRequests);
    // The keyring is still followed, as another may take over, unless the key went to the key files.
    const bool inFiles = rig.fallbackKeys && rig.fallbackKeys->inspect()->holdsItems;
    EXPECT_EQ(rig.keys->watchers(), inFiles ? 0U : 1U);
}

// A keyring that holds this computer's identity but does not answer (none
// owns the name on the bus: not running yet, or gone) is the key store
// failing, not a new identity: the trust problem says why, Wi-Fi fails with
// it, the receiver keeps running, nothing is made in the key files, and the
// owner is offered what the locked case offers. Each way forward then ends
// with the identity it should: the old one once the keyring answers (by
// itself, or when the owner tries again), a new one in the key files when the
// owner asks for it and no keyring has answered for longer than a restart.
TEST(ReceiverLifecycle, AKeyringThatDoesNotAnswerKeepsTheIdentityAndOffersTheWaysForward) {
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    const std::string problem =
        "Link identity unavailable (key store (find key): the key store is unavailable: the Secret Service "
        "did "
        "not answer on the session bus: Timeout was reached).";
    struct Case {
        const char* name;
        std::function<void(ReceiverRig&)> forward;
        // The identity afterwards: the one stored before, or a new one in the key files.
        bool earlierIdentity;
        std::size_t approvalRequests;
    };
    const std::vector<Case> cases{
        {"the keyring answers again",
         [](ReceiverRig& rig) {
             rig.keys->clearFailures();
             rig.keys->setAnswering("memory");
             rig.settle();
         },
         true, 0},
        {"Allow access while it does not answer, then it answers",
         [&](ReceiverRig& rig) {
             rig.on([&] { rig.receiver->retryKeychain(); });
             const auto status = rig.lastStatus();
             EXPECT_EQ(status->keychainApproval, ReceiverStatus::KeychainApproval::stillRefused);
             EXPECT_EQ(status->keychainLock, ReceiverStatus::KeychainLock::unreachable);
             EXPECT_EQ(status->trustProblem, problem);
             EXPECT_FALSE(status->macFingerprint);
             EXPECT_FALSE(rig.fallbackKeys->inspect()->holdsItems);
             rig.keys->clearFailures();
             rig.keys->setAnswering("memory");
             rig.settle();
         },
         true, 1},
        {"Make a new key",
         [](ReceiverRig& rig) {
             rig.on([&] { rig.receiver->renewPairingKey(); });
             EXPECT_FALSE(rig.fallbackKeys->inspect()->holdsItems)
                 << "a keyring starting again is waited for";
             rig.advance(6_s, 250_ms);
         },
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverRig rig;
        const std::string fingerprint = storeEarlierIdentity(rig);
        rig.keys->failAlways(Operation::load, platform::keystore::KeyStoreError::unavailable(
                                                  "the Secret Service did not answer on the session bus: "
                                                  "Timeout was reached"));
        rig.keys->setAnswering(std::nullopt);
        rig.fallbackKeys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
        const auto config = startHeldBack(rig, problem, ReceiverStatus::KeychainLock::unreachable);
        // Starting Wi-Fi again does not knock on a keyring that did not answer.
        const auto loads = rig.keys->calls(Operation::load);
        rig.on([&] { rig.receiver->setConfiguration(config); });
        EXPECT_EQ(rig.keys->calls(Operation::load), loads);

        c.forward(rig);
        expectUnheld(rig, fingerprint, c.earlierIdentity, c.approvalRequests);
        EXPECT_EQ(rig.fallbackKeys->inspect()->holdsItems, !c.earlierIdentity);
    }
}

// The keyring noted as holding this computer's identity answers, open, with
// none of its keys (another keyring answers in its place, or it was made
// anew): nothing is made, in it or in the key files. The trust problem says
// so, Wi-Fi fails with it, the receiver keeps running, and the owner may try
// again or make a new key. Each way forward ends with the identity it should:
// the old one once the keyring holds it again (by itself, or when the owner
// tries again), a new one in the keyring that answers on the owner's word.
TEST(ReceiverLifecycle, AKeyringThatAnswersWithoutTheKeysMakesNothingAndOffersTheWaysForward) {
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    const std::string problem =
        "Link identity unavailable (the keys in use were kept in this key store, which now holds none of "
        "them; nothing new was made).";
    const auto items = identityItems();
    struct Case {
        const char* name;
        // Puts the earlier identity's items back into the keyring.
        std::function<void(ReceiverRig&, const std::function<void()>&)> forward;
        bool earlierIdentity;
        std::size_t approvalRequests;
    };
    const std::vector<Case> cases{
        {"the first keyring back",
         [](ReceiverRig& rig, const std::function<void()>& putBack) {
             putBack();
             rig.keys->announce();
             rig.settle();
         },
         true, 0},
        {"Try again while it is empty, then once it holds the key",
         [](ReceiverRig& rig, const std::function<void()>& putBack) {
             rig.on([&] { rig.receiver->retryKeychain(); });
             EXPECT_EQ(rig.lastStatus()->keychainLock, ReceiverStatus::KeychainLock::keyringEmpty);
             EXPECT_FALSE(rig.keys->inspect()->holdsItems) << "trying again makes nothing";
             putBack();
             rig.on([&] { rig.receiver->retryKeychain(); });
         },
         true, 2},
        {"Make a new key",
         [](ReceiverRig& rig, const std::function<void()>&) {
             rig.on([&] { rig.receiver->renewPairingKey(); });
             EXPECT_EQ(rig.countLogs("Made a new pairing key; every iPad pairs again."), 1U);
         },
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverRig rig;
        const std::string fingerprint = storeEarlierIdentity(rig);
        std::vector<std::vector<std::uint8_t>> earlier;
        for (const auto& item : items) {
            earlier.push_back(rig.keys->peek(item).value());
            ASSERT_TRUE(rig.keys->erase(item));
        }
        const auto putBack = [&] {
            for (std::size_t index = 0; index < items.size(); ++index) {
                ASSERT_TRUE(rig.keys->save(items[index], earlier[index]));
            }
        };
        rig.keys->setNoted(true);
        rig.fallbackKeys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
        startHeldBack(rig, problem, ReceiverStatus::KeychainLock::keyringEmpty);
        EXPECT_FALSE(rig.keys->inspect()->holdsItems) << "nothing is made in the keyring";
        // A notice that changes nothing opens nothing.
        const auto loads = rig.keys->calls(Operation::load);
        rig.keys->announce();
        rig.settle();
        EXPECT_EQ(rig.keys->calls(Operation::load), loads);

        c.forward(rig, putBack);
        expectUnheld(rig, fingerprint, c.earlierIdentity, c.approvalRequests);
        EXPECT_FALSE(rig.fallbackKeys->inspect()->holdsItems) << "the keyring that answers keeps the key";
    }
}

// The keyring noted as holding this computer's identity answers with another
// one (another keyring program that took the Secret Service's name, which
// holds an identity of an earlier time): it is not used, nothing is made,
// and the owner may try again or use the key found. Each way forward ends
// with the identity it should: the one in use once the keyring holds it
// again, the one found on the owner's word; trying again meanwhile changes
// nothing.
TEST(ReceiverLifecycle, AKeyringThatAnswersWithAnotherIdentityUsesItOnlyOnTheOwnersWord) {
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    const auto items = identityItems();
    struct Case {
        const char* name;
        std::function<void(ReceiverRig&, const std::function<void()>&)> forward;
        // The identity afterwards: the one found (or the one in use).
        bool foundIdentity;
        std::size_t approvalRequests;
    };
    const std::vector<Case> cases{
        {"Use the key found",
         [](ReceiverRig& rig, const std::function<void()>&) {
             rig.on([&] { rig.receiver->useFoundPairingKey(); });
         },
         true, 0},
        {"Try again, then the keyring of the identity in use is back",
         [](ReceiverRig& rig, const std::function<void()>& inUseBack) {
             rig.on([&] { rig.receiver->retryKeychain(); });
             EXPECT_EQ(rig.lastStatus()->keychainLock, ReceiverStatus::KeychainLock::keyringOtherKey);
             EXPECT_EQ(rig.lastStatus()->keychainApproval, ReceiverStatus::KeychainApproval::stillRefused);
             inUseBack();
             rig.keys->announce();
             rig.settle();
         },
         false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverRig rig;
        const std::string found = storeEarlierIdentity(rig);
        const std::string foundHex = rig.keys->notedIdentity(names.identityLabel).value_or("");
        // The identity in use was made in another keyring, and noted.
        key_store_doubles::ScriptedKeyStore elsewhere;
        morvit_quic::LinkKeychainGate gate(
            names.identityLabel, "Morvit Mac test", names.trustAccount,
            std::shared_ptr<platform::keystore::KeyStore>(&elsewhere, [](platform::keystore::KeyStore*) {}),
        std::make_shared<platform::keystore::MemoryListNotes>());
        const auto made = gate.open();
        ASSERT_TRUE(made && made->isReady());
        const auto& inUse = made->as<morvit_quic::LinkKeychainGate::Outcome::Ready>()->identity.fingerprint();
        rig.keys->noteIdentity(names.identityLabel, inUse.hex());
        const auto inUseBack = [&] {
            for (const auto& item : items) {
                ASSERT_TRUE(rig.keys->save(item, elsewhere.peek(item).value()));
            }
        };
        rig.keys->setNoted(true);
        rig.fallbackKeys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
        const auto saves = rig.keys->calls(Operation::save);
        startHeldBack(
            rig,
            "Link identity unavailable (the keys in use were kept in this key store, which now holds "
            "another link identity (" +
                found + ") than the one in use; it was not used).",
            ReceiverStatus::KeychainLock::keyringOtherKey);
        EXPECT_EQ(rig.keys->calls(Operation::save), saves) << "nothing is made";

        c.forward(rig, inUseBack);
        expectUnheld(rig, found, c.foundIdentity, c.approvalRequests);
        EXPECT_EQ(rig.keys->notedIdentity(names.identityLabel), c.foundIdentity ? foundHex : inUse.hex());
        EXPECT_EQ(rig.countLogs("Using the pairing key found, " + found +
                                "; iPads paired with the key used before pair again."),
                  c.foundIdentity ? 1U : 0U);
        // Once a key is in use, using the key found does nothing.
        rig.on([&] { rig.receiver->useFoundPairingKey(); });
        EXPECT_EQ(rig.countLogs("Using the pairing key found"), c.foundIdentity ? 1U : 0U);
    }
}

// A keyring that did not answer at the start comes back, but it is another
// one, open and empty: neither the notice that it answers nor the owner's
// "Allow access" makes an identity in it; the owner is told the key is missing.
TEST(ReceiverLifecycle, AKeyringThatComesBackEmptyGetsNoNewIdentity) {
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    ReceiverRig rig;
    (void)storeEarlierIdentity(rig);
    for (const auto& item : {morvit_quic::LinkIdentityStore::keyItem(names.identityLabel),
                             morvit_quic::LinkIdentityStore::certificateItem(names.identityLabel)}) {
        ASSERT_TRUE(rig.keys->erase(item));
    }
    rig.keys->setNoted(true);
    const auto saves = rig.keys->calls(Operation::save);
    rig.keys->setAnswering(std::nullopt);
    rig.fallbackKeys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    ASSERT_TRUE(rig.make(rig.configuration(true, false)));
    rig.start();
    ASSERT_EQ(rig.lastStatus()->keychainLock, ReceiverStatus::KeychainLock::unreachable);

    rig.keys->setAnswering("another keyring");
    rig.settle();
    EXPECT_EQ(rig.lastStatus()->keychainLock, ReceiverStatus::KeychainLock::keyringEmpty);
    rig.on([&] { rig.receiver->retryKeychain(); });
    const auto status = rig.lastStatus();
    EXPECT_EQ(status->keychainLock, ReceiverStatus::KeychainLock::keyringEmpty);
    EXPECT_EQ(status->keychainApproval, ReceiverStatus::KeychainApproval::stillRefused);
    EXPECT_FALSE(status->macFingerprint);
    EXPECT_EQ(rig.keys->calls(Operation::save), saves) << "nothing is made in the keyring that came back";
    EXPECT_FALSE(rig.fallbackKeys->inspect()->holdsItems);
    EXPECT_EQ(rig.countLogs("Made a new pairing key"), 0U);
}

// Where the open keyring holds the keys and a locked one only may hold a
// newer list, the row offers no "Make a new key" (a new key would lose every
// paired iPad for nothing). A click on it all the same, while the keyring's
// calls time out, makes nothing anywhere, says so, and leaves the row as it
// was.
TEST(ReceiverLifecycle, ANewKeyTheRowInForceDoesNotOfferIsNotMade) {
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    const platform::keystore::ItemName list{std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
                                            names.trustAccount};
    auto folder = std::make_shared<key_store_doubles::KeyringFolder>();
    folder->put("login", list, morvit_link::TrustBook{}.encode(), 3);
    folder->addCollection("Old keys", false);
    folder->put("Old keys", list, morvit_link::TrustBook{}.encode(), 7);
    auto keyring = std::make_shared<key_store_doubles::KeyringDaemon>(folder, "A");
    ReceiverRig rig;
    rig.keyStore = keyring;
    auto files = std::make_shared<key_store_doubles::ScriptedKeyStore>();
    rig.fallbackKeys = files;
    ASSERT_TRUE(rig.make(rig.configuration(true, false)));
    rig.start();
    const auto shown = rig.lastStatus();
    ASSERT_EQ(shown->keychainLock, ReceiverStatus::KeychainLock::locked);
    ASSERT_EQ(shown->keychainLockedCopies, std::vector<std::string>{"Old keys"});
    const auto held = keyring->holding();

    keyring->timeOutNext(false);
    rig.on([&] { rig.receiver->renewPairingKey(ReceiverStatus::KeychainLock::locked); });
    rig.advance(10_s);
    keyring->calm();
    const auto status = rig.lastStatus();
    EXPECT_EQ(status->keychainApproval, shown->keychainApproval);
    EXPECT_EQ(status->keychainLock, shown->keychainLock);
    EXPECT_EQ(status->keychainLockedCopies, shown->keychainLockedCopies);
    EXPECT_EQ(status->macFingerprint, shown->macFingerprint);
    EXPECT_FALSE(status->keysInKeyFiles);
    EXPECT_FALSE(files->inspect()->holdsItems) << "no key in the key files";
    EXPECT_EQ(keyring->holding(), held) << "nor anything in the keyring";
    EXPECT_EQ(rig.countLogs("No new pairing key was made: the question shown does not offer one."), 1U)
        << testing::PrintToString(rig.logs());
    EXPECT_EQ(rig.countLogs("Made a new pairing key"), 0U);
}

// Where no key files can take a new key (no folder for them), the owner's
// "Make a new key" leaves the keyring's state as it was and says why; the
// windows never say that the keyring does not answer.
TEST(ReceiverLifecycle, ANewKeyWithNoKeyFilesToKeepItSaysWhy) {
    using platform::keystore::KeyStoreError;
    ReceiverRig rig;
    (void)storeEarlierIdentity(rig);
    rig.keys->setLocked(true);
    auto nowhere = platform::keystore::chooseKeyStoreOnFirstUse([] {
        platform::keystore::KeyStoreChoice choice;
        choice.reason = "no folder";
        return choice;
    });
    rig.fallbackKeys = nowhere.fallback;
    ASSERT_TRUE(rig.make(rig.configuration(true, false)));
    rig.start();
    ASSERT_EQ(rig.lastStatus()->keychainLock, ReceiverStatus::KeychainLock::locked);
    rig.on([&] { rig.receiver->renewPairingKey(); });
    const auto status = rig.lastStatus();
    EXPECT_EQ(status->keychainLock, ReceiverStatus::KeychainLock::locked);
    EXPECT_EQ(status->keychainApproval, ReceiverStatus::KeychainApproval::needed);
    EXPECT_FALSE(status->trustProblem);
    EXPECT_EQ(status->wifi, ReceiverStatus::Transport::failed("The pairing key needs your OK."));
    EXPECT_TRUE(
        rig.logged("Wi-Fi: the keyring cannot keep a new pairing key, and there are no key files to "
                   "keep it in (the key store cannot be reached: no key files beside the Secret Service)."))
        << testing::PrintToString(rig.logs());
    EXPECT_EQ(rig.countLogs("Made a new pairing key"), 0U);
}

// A keyring unlocked by other means than the program (the desktop's own
// dialog, a login) is followed: the pairing key is used as soon as the store
// says it changed, with no prompt, whether the locked keyring showed its items
// or hid them. A notice that changes nothing opens nothing.
TEST(ReceiverLifecycle, AKeyringUnlockedByOtherMeansIsFollowed) {
    using Operation = key_store_doubles::ScriptedKeyStore::Operation;
    for (const bool hides : {false, true}) {
        SCOPED_TRACE(hides ? "hides its items while locked" : "shows its items while locked");
        ReceiverRig rig;
        const std::string fingerprint = storeEarlierIdentity(rig);
        rig.keys->setLocked(true);
        rig.keys->setHidesItemsWhileLocked(hides);
        auto config = rig.configuration(true, false);
        config.opensPairingWhenEmpty = true;
        ASSERT_TRUE(rig.make(config));
        rig.start();
        ASSERT_EQ(rig.lastStatus()->keychainApproval, ReceiverStatus::KeychainApproval::needed);
        ASSERT_EQ(rig.lastStatus()->keychainLock, ReceiverStatus::KeychainLock::locked);
        EXPECT_EQ(rig.keys->watchers(), 1U);

        const auto loads = rig.keys->calls(Operation::load);
        rig.keys->announce();
        rig.settle();
        EXPECT_EQ(rig.keys->calls(Operation::load), loads) << "nothing changed, nothing is opened";
        EXPECT_EQ(rig.countLogs("Wi-Fi: the pairing key needs the owner's OK"), 1U);

        rig.keys->setLocked(false);
        rig.settle();
        const auto status = rig.lastStatus();
        EXPECT_FALSE(status->keychainApproval);
        EXPECT_EQ(status->macFingerprint, fingerprint);
        EXPECT_TRUE(rig.logged("This computer's link fingerprint: " + fingerprint));
        EXPECT_FALSE(status->wifi.is<ReceiverStatus::Transport::Failed>()) << status->wifi.describe();
        EXPECT_FALSE(status->wifi.is<ReceiverStatus::Transport::Off>()) << "Wi-Fi listens";
        EXPECT_TRUE(status->pairingCode) << "nothing is trusted, so pairing opens";
        EXPECT_EQ(rig.keys->calls(Operation::requestApproval), 0U) << "no prompt";
        EXPECT_EQ(rig.keys->watchers(), 1U) << "still followed, as another keyring may take over";
        EXPECT_EQ(rig.countLogs("Made a new pairing key"), 0U);
        // A notice that changes nothing about the keyring in use reads no key.
        const auto events = rig.events.size();
        const auto loadsNow = rig.keys->calls(Operation::load);
        rig.on([&] { rig.receiver->keyStoreChanged(); });
        EXPECT_EQ(rig.events.size(), events);
        EXPECT_EQ(rig.keys->calls(Operation::load), loadsNow);
    }
}

// Each key store failure at start is told as it is; a keyring that does not
// answer is waited for (and followed) with the ways forward of a locked one,
// a damaged key is held back with a new key offered, and a damaged trusted
// list is a problem that trying again cannot mend.
TEST(ReceiverLifecycle, EachKeyStoreFailureIsToldAndOnlyAKeyringThatDoesNotAnswerIsWaitedFor) {
    using platform::keystore::KeyStoreError;
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    const auto key = morvit_quic::LinkIdentityStore::keyItem(names.identityLabel);
    const platform::keystore::ItemName book{std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
                                            names.trustAccount};
    using Lock = ReceiverStatus::KeychainLock;
    using Lacking = KeyStoreError::OutOfReach::Lacking;
    struct Case {
        const char* name;
        platform::keystore::ItemName item;
        // How its load fails; nothing: its bytes are not an item of its kind.
        std::optional<KeyStoreError> error;
        std::string problem;
        // What the owner is told holds the key back while it is waited for; nothing: not waited for.
        std::optional<Lock> waits;
    };
    const std::vector<Case> cases{
        {"the key, from a keyring that does not answer", key, KeyStoreError::unavailable("no answer"),
         "Link identity unavailable (key store (find key): the key store is unavailable: no answer).",
         Lock::unreachable},
        // In the owner's words: where it is and what is wrong are for the log.
        {"the key, from a damaged key file", key, KeyStoreError::corrupt("/k/key", "bad CRC"),
         std::string(morvit_receiver::KeysFinding::damagedKey), Lock::keyringKeyDamaged},
        {"the trusted list, damaged", book, std::nullopt,
         std::string(morvit_receiver::KeysFinding::damagedList), std::nullopt},
        // The identity is whole: the list's file is what is damaged, and the
        // windows say so in the owner's words; its path is for the log.
        {"the trusted list, from a damaged key file", book,
         KeyStoreError::corrupt("/k/book", "the file does not begin with the key file magic"),
         std::string(morvit_receiver::KeysFinding::damagedList), std::nullopt},
        {"the key, from a keyring this process has no bus to reach", key,
         KeyStoreError::outOfReach(Lacking::sessionBus, "no session bus"),
         "Link identity unavailable (key store (find key): the key store cannot be reached: no session bus).",
         Lock::noSessionBus},
        {"the key, with no store at all", key, KeyStoreError::outOfReach(Lacking::keyFolder, "no key store"),
         "Link identity unavailable (key store (find key): the key store cannot be reached: no key store).",
         Lock::noStore},
        {"the key, with no store chosen: the keyring did not answer, and no key files", key,
         KeyStoreError::outOfReach(Lacking::keyFolderAndKeyring, "no key store"),
         "Link identity unavailable (key store (find key): the key store cannot be reached: no key store).",
         Lock::noStoreKeyringAway},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverRig rig;
        (void)storeEarlierIdentity(rig);
        if (c.error) {
            rig.keys->failLoadsOf(c.item, *c.error);
            if (c.waits == Lock::unreachable) {
                // No keyring owns the name: it does not answer, rather than answering late.
                rig.keys->setAnswering(std::nullopt);
            }
        } else {
            ASSERT_TRUE(rig.keys->save(c.item, std::vector<std::uint8_t>{0xFF, 0x00, 0x13}));
        }
        rig.fallbackKeys = std::make_shared<key_store_doubles::ScriptedKeyStore>();
        ASSERT_TRUE(rig.make(rig.configuration(true, false)));
        rig.start();
        const auto status = rig.lastStatus();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->trustProblem, c.problem);
        EXPECT_EQ(status->wifi, ReceiverStatus::Transport::failed(c.problem));
        EXPECT_EQ(status->keychainApproval,
                  c.waits ? std::optional(ReceiverStatus::KeychainApproval::needed) : std::nullopt);
        EXPECT_EQ(status->keychainLock, c.waits);
        if (c.error && c.error->is<KeyStoreError::Corrupt>()) {
            const std::string place = c.item == book ? "/k/book" : "/k/key";
            const std::string cause = c.item == book ? "key file magic" : "bad CRC";
            EXPECT_TRUE(std::ranges::any_of(rig.logs(), [&](const std::string& line) {
                return line.find(place) != std::string::npos && line.find(cause) != std::string::npos;
            })) << testing::PrintToString(rig.logs());
        }
        EXPECT_EQ(rig.keys->watchers(), 1U);
        EXPECT_FALSE(rig.fallbackKeys->inspect()->holdsItems);
    }
}

// A keyring that did not answer is taken as it is once it answers: locked, the
// owner's OK is asked for as for any locked keyring (no trust problem left);
// with a damaged key, that is what holds the key back now.
TEST(ReceiverLifecycle, AKeyringThatAnswersAgainIsTakenAsItIs) {
    using platform::keystore::KeyStoreError;
    const auto key =
        morvit_quic::LinkIdentityStore::keyItem(morvit_receiver::MacLinkKeychain::companion().identityLabel);
    struct Case {
        const char* name;
        std::function<void(key_store_doubles::ScriptedKeyStore&)> answers;
        std::optional<ReceiverStatus::KeychainLock> lock;
        std::optional<std::string> problem;
        ReceiverStatus::Transport wifi;
    };
    const std::string damaged(morvit_receiver::KeysFinding::damagedKey);
    const std::vector<Case> cases{
        {"locked",
         [](key_store_doubles::ScriptedKeyStore& keys) {
             keys.clearFailures();
             keys.setLocked(true);
             keys.setAnswering("memory");
         },
         ReceiverStatus::KeychainLock::locked, std::nullopt,
         ReceiverStatus::Transport::failed("The pairing key needs your OK.")},
        {"with a damaged key",
         [&](key_store_doubles::ScriptedKeyStore& keys) {
             keys.clearFailures();
             keys.failLoadsOf(key, KeyStoreError::corrupt("/k/key", "bad CRC"));
             keys.setAnswering("memory");
         },
         ReceiverStatus::KeychainLock::keyringKeyDamaged, damaged,
         ReceiverStatus::Transport::failed(damaged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverRig rig;
        (void)storeEarlierIdentity(rig);
        rig.keys->failLoadsOf(key, KeyStoreError::unavailable("no answer"));
        rig.keys->setAnswering(std::nullopt);
        ASSERT_TRUE(rig.make(rig.configuration(true, false)));
        rig.start();
        ASSERT_EQ(rig.lastStatus()->keychainLock, ReceiverStatus::KeychainLock::unreachable);

        c.answers(*rig.keys);
        rig.settle();
        const auto status = rig.lastStatus();
        EXPECT_EQ(status->keychainLock, c.lock);
        EXPECT_EQ(status->keychainApproval.has_value(), c.lock.has_value());
        EXPECT_EQ(status->trustProblem, c.problem);
        EXPECT_EQ(status->wifi, c.wifi);
        EXPECT_FALSE(status->macFingerprint);
        EXPECT_EQ(rig.keys->watchers(), 1U);
    }
}

}  // namespace
}  // namespace receiver_peers
