#include <gtest/gtest.h>

#include "Platform/KeyStore/MemoryListNotes.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MorvitQUIC/LinkKeychainGate.h"
#include "testing/KeyStoreDoubles/ScriptedListNotes.h"
#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"
#include "testing/ReceiverPeers/KeyringCalls.h"
#include "testing/ReceiverPeers/WifiLoopback.h"
#include "testing/RecordingSink/RecordingSink.h"

// The receiver and the keyring while the program runs: the keyring is another
// process, which may answer late, freeze, or be replaced by another keyring
// program, and none of that may touch the pen's road or put a write where it
// does not belong.
namespace receiver_peers {
namespace keyring_tests {
namespace {

using namespace base::literals;
using key_store_doubles::ScriptedKeyStore;
using key_store_doubles::SwitchingKeyStore;
using morvit_receiver::ReceiverStatus;
using Lock = ReceiverStatus::KeychainLock;
using KeyOperation = ScriptedKeyStore::Operation;

const auto& keychainNames = morvit_receiver::MacLinkKeychain::companion();

// The receiver on Wi-Fi in virtual time over keyrings that take turns: "A"
// holds this computer's identity once the receiver has started.
struct Keyrings {
    Keyrings() {
        a = switching->add("A");
        road.keyStore = switching;
    }
    bool start() {
        if (!road.start()) {
            return false;
        }
        return road.await([&] { return road.status() && road.status()->macFingerprint.has_value(); });
    }
    // An iPad pairs with the code on screen, and is known by its fingerprint.
    std::optional<morvit_link::PeerFingerprint> pairOne() {
        road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.openPairing(); });
        if (!road.await([&] { return road.status() && road.status()->pairingCode.has_value(); })) {
            return std::nullopt;
        }
        road.clearPhases();
        road.nextIPad();
        if (!road.dial(*road.status()->pairingCode) || !road.await([&] { return road.established(); })) {
            return std::nullopt;
        }
        const auto paired = road.padFingerprint();
        road.hangUp();
        return paired;
    }
    std::optional<ReceiverStatus> settled() {
        road.advance(50_ms);
        return road.status();
    }
    // Keyring "A" started again under another name over the same identity
    // (its key and certificate, and with list its trusted list as it is
    // now); nothing when they could not be copied.
    std::shared_ptr<ScriptedKeyStore> startedAgain(const std::string& name, bool list = false) {
        auto again = switching->add(name);
        std::vector<platform::keystore::ItemName> copied{
            morvit_quic::LinkIdentityStore::keyItem(keychainNames.identityLabel),
            morvit_quic::LinkIdentityStore::certificateItem(keychainNames.identityLabel)};
        if (list) {
            copied.push_back(bookItem());
        }
        for (const auto& item : copied) {
            const auto stored = a->read(item);
            if (!stored || !*stored || !again->write(item, (*stored)->bytes, (*stored)->stamp)) {
                return nullptr;
            }
        }
        return again;
    }
    static platform::keystore::ItemName bookItem() {
        return {std::string(morvit_quic::KeyStoreTrustBookStore::defaultService), keychainNames.trustAccount};
    }
    // The iPads the list a keyring keeps trusts, as the next start reads it.
    static std::vector<morvit_link::PeerFingerprint> listIn(const ScriptedKeyStore& keyring) {
        std::vector<morvit_link::PeerFingerprint> trusted;
        if (const auto bytes = keyring.peek(bookItem())) {
            if (auto book = morvit_link::TrustBook::decode(*bytes)) {
                for (const auto& record : book->records()) {
                    trusted.push_back(record.fingerprint());
                }
            }
        }
        return trusted;
    }
    bool trusted(const morvit_link::PeerFingerprint& ipad) {
        bool found = false;
        road.onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
            found = receiver.trust() && receiver.trust()->isTrusted(ipad);
        });
        return found;
    }
    // What a keyring keeps: its items' bytes, read without counting.
    static std::vector<std::optional<std::vector<std::uint8_t>>> items(const ScriptedKeyStore& keyring) {
        return {keyring.peek(morvit_quic::LinkIdentityStore::keyItem(keychainNames.identityLabel)),
                keyring.peek(morvit_quic::LinkIdentityStore::certificateItem(keychainNames.identityLabel)),
                keyring.peek({std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
                              keychainNames.trustAccount})};
    }

    recording_sink::RecordingSink sink;
    VirtualWifiLoopback road{sink};
    std::shared_ptr<SwitchingKeyStore> switching = std::make_shared<SwitchingKeyStore>();
    std::shared_ptr<ScriptedKeyStore> a;
};

// Another account's keyring: its own identity and trusted list, with an iPad of its own.
std::shared_ptr<ScriptedKeyStore> anotherAccountsKeyring(SwitchingKeyStore& switching,
                                                         const std::string& name) {
    auto keyring = switching.add(name);
    morvit_quic::LinkKeychainGate theirs(keychainNames.identityLabel, "Morvit Mac theirs",
                                         keychainNames.trustAccount, keyring,
        std::make_shared<platform::keystore::MemoryListNotes>());
    const auto opened = theirs.open();
    EXPECT_TRUE(opened && opened->isReady());
    std::array<std::uint8_t, 32> ipad{};
    ipad.fill(0x5C);
    EXPECT_TRUE(opened->as<morvit_quic::LinkKeychainGate::Outcome::Ready>()
                    ->authority->pinWired(morvit_link::PeerFingerprint(ipad), "Their iPad", false)
                    .has_value());
    return keyring;
}

// No call of the key store is ever made on the receiver's queue: not at the
// start, nor when an iPad pairs, is forgotten, nor when the keyring changes
// hands, is locked, is asked again or makes a new key.
TEST(ReceiverKeyring, NoKeyStoreCallIsMadeOnThePenRoad) {
    Keyrings rig;
    auto watched = std::make_shared<receiver_peers::KeyringCalls>(rig.switching);
    watched->onRoad([&] { return rig.road.onReceiverQueue(); });
    rig.road.keyStore = watched;
    ASSERT_TRUE(rig.start());
    const auto ipad = rig.pairOne();
    ASSERT_TRUE(ipad);
    ASSERT_TRUE(rig.trusted(*ipad));
    const auto hex = ipad->hex();
    rig.road.onReceiver([&](morvit_receiver::TabletReceiver& receiver) { receiver.forgetTrusted(hex); });
    ASSERT_TRUE(rig.road.await([&] { return !rig.trusted(*ipad); }));
    ASSERT_TRUE(rig.pairOne());
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.forgetAllTrusted(); });
    ASSERT_TRUE(rig.road.await([&] { return rig.road.logged("Forgot every trusted iPad."); }));
    rig.switching->add("B");
    rig.switching->answer("B");
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainLock == Lock::keyringEmpty; }));
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.retryKeychain(); });
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.renewPairingKey(); });
    ASSERT_TRUE(rig.road.await([&] { return !rig.road.status()->keychainApproval; }));
    rig.a->setLocked(true);
    rig.switching->answer("A");
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainApproval.has_value(); }));
    EXPECT_GT(watched->calls(), 20U) << "the scenes above asked the key store";
    EXPECT_EQ(watched->callsOnTheRoad(), std::vector<std::string>{}) << "called on the pen's road";
}

// While the key store works on a change (here held from running at all), the
// receiver's queue goes on: a trusted iPad's pen samples are posted, the
// pairing iPad waits for its answer, and readers see the list stored last.
TEST(ReceiverKeyring, PenSamplesArePostedWhileThePairingWaitsOnTheKeyring) {
    Keyrings rig;
    ASSERT_TRUE(rig.start());
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.openPairing(); });
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->pairingCode.has_value(); }));
    rig.road.keyringRuns = false;
    ASSERT_TRUE(rig.road.dial(*rig.road.status()->pairingCode));
    ASSERT_TRUE(rig.road.await([&] { return rig.road.keyring().pendingTaskCount() > 0; }));
    const auto waiting = rig.road.padFingerprint();
    rig.road.advance(2_s);
    EXPECT_FALSE(rig.road.established()) << "the answer waits for the store";
    EXPECT_FALSE(rig.trusted(waiting)) << "readers see the list stored last";
    // The receiver's queue is free meanwhile: its timers and status go on.
    const auto before = rig.road.status()->pairingSecondsLeft;
    rig.road.advance(2_s);
    ASSERT_TRUE(before && rig.road.status()->pairingSecondsLeft);
    EXPECT_LT(*rig.road.status()->pairingSecondsLeft, *before);
    rig.road.keyringRuns = true;
    ASSERT_TRUE(rig.road.await([&] { return rig.road.established(); }));
    EXPECT_TRUE(rig.trusted(waiting));
}

// Another keyring takes the name while the program runs with its keys
// loaded. Whatever answers in place of the one that holds the identity in use
// (an empty stand-in, another account's keyring, the same keyring started
// again locked, or none) gets nothing written and nothing deleted: pairing,
// Forget and Forget all are refused with the reason, which the windows show
// with the ways forward. When the first keyring answers again, everything
// goes on there, and what was paired before is still paired.
TEST(ReceiverKeyring, WritesGoOnlyToTheKeyringThatHoldsTheIdentityInUse) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<ScriptedKeyStore>(Keyrings&)> takeOver;
        Lock lock;
    };
    const std::vector<Case> cases{
        {"an empty stand-in", [](Keyrings& rig) { return rig.switching->add("stand-in"); },
         Lock::keyringEmpty},
        {"another account's keyring",
         [](Keyrings& rig) { return anotherAccountsKeyring(*rig.switching, "theirs"); },
         Lock::keyringOtherKey},
        {"the same keyring started again, locked",
         [](Keyrings& rig) {
             auto again = rig.switching->add("A again");
             for (const auto& item :
                  {morvit_quic::LinkIdentityStore::keyItem(keychainNames.identityLabel),
                   morvit_quic::LinkIdentityStore::certificateItem(keychainNames.identityLabel),
                   platform::keystore::ItemName{
                       std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
                       keychainNames.trustAccount}}) {
                 if (auto bytes = rig.a->peek(item)) {
                     EXPECT_TRUE(again->save(item, *bytes));
                 }
             }
             again->setLocked(true);
             return again;
         },
         Lock::locked},
        {"no keyring at all", [](Keyrings&) { return std::shared_ptr<ScriptedKeyStore>(); },
         Lock::unreachable},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        Keyrings rig;
        ASSERT_TRUE(rig.start());
        const auto paired = rig.pairOne();
        ASSERT_TRUE(paired);
        const auto inUse = rig.road.status()->macFingerprint;
        const auto kept = Keyrings::items(*rig.a);
        auto other = each.takeOver(rig);
        const auto theirs = other ? Keyrings::items(*other) : decltype(kept){};
        rig.switching->answer(other ? std::optional<std::string>(*other->answering()) : std::nullopt);
        // A keyring gone is waited for as long as one takes to start again.
        ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainLock == each.lock; }, 10_s))
            << "the windows show what holds the key back";
        auto status = rig.settled();
        EXPECT_EQ(status->keychainApproval, ReceiverStatus::KeychainApproval::needed);
        EXPECT_EQ(status->trustProblem.has_value(), each.lock != Lock::locked);
        const std::string reason = status->trustProblem.value_or("the pairing key needs the owner's OK");
        EXPECT_EQ(status->macFingerprint, inUse) << "the identity in use stays";
        EXPECT_FALSE(status->pairingCode);

        rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.openPairing(); });
        rig.road.onReceiver(
            [&](morvit_receiver::TabletReceiver& receiver) { receiver.forgetTrusted(paired->hex()); });
        rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.forgetAllTrusted(); });
        status = rig.settled();
        EXPECT_FALSE(status->pairingCode) << "no pairing while the key is held back";
        EXPECT_TRUE(rig.trusted(*paired));
        EXPECT_TRUE(rig.road.logged("Could not forget trusted iPads: " + reason))
            << testing::PrintToString(rig.road.logs());
        EXPECT_EQ(Keyrings::items(*rig.a), kept) << "nothing changed where the keys are";
        if (other) {
            other->setLocked(false);
            EXPECT_EQ(Keyrings::items(*other), theirs) << "nothing written into the keyring that answered";
        }

        // The first keyring answers again: the identity in use is there, and
        // everything goes on with it.
        rig.switching->answer("A");
        ASSERT_TRUE(rig.road.await([&] { return !rig.road.status()->keychainApproval; }));
        EXPECT_EQ(rig.road.status()->macFingerprint, inUse);
        const auto second = rig.pairOne();
        ASSERT_TRUE(second);
        EXPECT_TRUE(rig.trusted(*paired));
        EXPECT_TRUE(rig.trusted(*second));
        EXPECT_NE(Keyrings::items(*rig.a)[2], kept[2]) << "the new iPad is kept in the first keyring";
        if (other) {
            EXPECT_EQ(Keyrings::items(*other), theirs);
        }
    }
}

// Forget all clicked while the start's look still waits on the keyring: the
// look takes the list in before the empty one is stored beside it, so the
// list in force is emptied too before the owner hears every iPad is
// forgotten, and no iPad of it is let in afterwards.
TEST(ReceiverKeyring, ForgetAllClickedBeforeTheListIsInForceForgetsTheListTheStartTakes) {
    Keyrings rig;
    auto notes = std::make_shared<platform::keystore::MemoryListNotes>();
    rig.road.listNotes = notes;
    ASSERT_TRUE(rig.start());
    const auto paired = rig.pairOne();
    ASSERT_TRUE(paired);
    rig.road.stop();

    recording_sink::RecordingSink sink;
    VirtualWifiLoopback next{sink};
    next.keyStore = rig.switching;
    next.listNotes = notes;
    next.keyringRuns = false;
    ASSERT_TRUE(next.start(false));
    next.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.forgetAllTrusted(); });
    next.keyringRuns = true;
    ASSERT_TRUE(next.await([&] { return next.logged("Forgot every trusted iPad."); }));
    bool trusted = true;
    next.onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
        trusted = receiver.trust() == nullptr || receiver.trust()->isTrusted(*paired);
    });
    EXPECT_FALSE(trusted) << "the list in force holds no iPad";
    EXPECT_TRUE(Keyrings::listIn(*rig.a).empty());
}

// "Make a new key" on a locked keyring is for the key files while that
// keyring cannot take it: unlocked by the time the click is taken, no key is
// made, and the keys in use go on there.
TEST(ReceiverKeyring, ANewKeyAskedWhileLockedIsNotMadeOnceTheKeyringIsUnlocked) {
    Keyrings rig;
    auto files = std::make_shared<ScriptedKeyStore>();
    rig.road.fallbackKeyStore = files;
    ASSERT_TRUE(rig.start());
    const auto inUse = rig.road.status()->macFingerprint;
    rig.a->setLocked(true);
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainLock == Lock::locked; }));
    rig.road.keyringRuns = false;
    rig.road.onReceiver(
        [](morvit_receiver::TabletReceiver& receiver) { receiver.renewPairingKey(Lock::locked); });
    rig.a->setLocked(false);
    rig.road.keyringRuns = true;
    ASSERT_TRUE(rig.road.await([&] { return !rig.road.status()->keychainLock; }, 2_s));
    EXPECT_EQ(rig.road.status()->macFingerprint, inUse);
    EXPECT_FALSE(rig.road.status()->keysInKeyFiles);
    EXPECT_FALSE(files->inspect()->holdsItems) << "no key made in the key files";
    EXPECT_TRUE(rig.road.logged(
        "No new pairing key was made: the keyring can keep the keys now; the windows say what it holds."));
}

// A pairing under way when another keyring takes over is refused: its record
// is not written into the keyring that answers now, and the pairing iPad
// hears it was not kept.
TEST(ReceiverKeyring, APairingUnderWayWhenAnotherKeyringTakesOverIsNotStoredThere) {
    Keyrings rig;
    ASSERT_TRUE(rig.start());
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.openPairing(); });
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->pairingCode.has_value(); }));
    auto standIn = rig.switching->add("stand-in");
    rig.road.keyringRuns = false;
    ASSERT_TRUE(rig.road.dial(*rig.road.status()->pairingCode));
    ASSERT_TRUE(rig.road.await([&] { return rig.road.keyring().pendingTaskCount() > 0; }));
    const auto pairing = rig.road.padFingerprint();
    rig.switching->answer("stand-in");
    rig.road.keyringRuns = true;
    ASSERT_TRUE(rig.road.await([&] { return rig.road.closed(); }));
    EXPECT_EQ(rig.road.closeReason(),
              morvit_link::LinkCloseReason::pairingRefused(morvit_link::PairResult::storageFailed()));
    EXPECT_FALSE(rig.trusted(pairing));
    EXPECT_FALSE(standIn->inspect()->holdsItems) << "the stand-in got nothing";
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainLock == Lock::keyringEmpty; }));
}

// "Use the key found" takes the identity shown with the question and no
// other: one that answers in its place by the time the click is taken is
// shown in its turn, and the identity in use stays.
TEST(ReceiverKeyring, UseTheKeyFoundTakesTheOneShown) {
    Keyrings rig;
    ASSERT_TRUE(rig.start());
    const auto inUse = rig.road.status()->macFingerprint;
    auto theirs = anotherAccountsKeyring(*rig.switching, "theirs");
    auto later = anotherAccountsKeyring(*rig.switching, "later");
    rig.switching->answer("theirs");
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainLock == Lock::keyringOtherKey; }));
    const auto shown = rig.road.status()->trustProblem;
    // Another answers, and the click comes before the windows could show it.
    rig.road.keyringRuns = false;
    rig.switching->answer("later");
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.useFoundPairingKey(); });
    rig.road.keyringRuns = true;
    const auto status = rig.settled();
    EXPECT_EQ(status->macFingerprint, inUse) << "the identity answering at the click was not taken";
    EXPECT_EQ(status->keychainLock, Lock::keyringOtherKey);
    EXPECT_NE(status->trustProblem, shown) << "the one answering now is shown";
    EXPECT_EQ(rig.switching->notedIdentity(keychainNames.identityLabel).has_value(), true);
    // Clicked again, with the one now shown: it is taken.
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.useFoundPairingKey(); });
    ASSERT_TRUE(rig.road.await([&] { return !rig.road.status()->keychainApproval; }));
    EXPECT_NE(rig.road.status()->macFingerprint, inUse);
    EXPECT_TRUE(rig.road.logged("Using the pairing key found, " + *rig.road.status()->macFingerprint +
                                "; iPads paired with the key used before pair again."));
    (void)theirs;
    (void)later;
}

// The keyrings of a Keyrings rig, with a change of hands made once, right
// after the next look has read who answers: as when another keyring takes
// the name while the receiver is looking at the keys.
class ChangesDuringALook final : public platform::keystore::KeyStore {
public:
    explicit ChangesDuringALook(std::shared_ptr<SwitchingKeyStore> inner) : inner_(std::move(inner)) {}
    // The keyring named so answers right after the next answering() has been read.
    void handOverAtNextLook(std::string name) { next_ = std::move(name); }

    platform::keystore::KeyStoreBackend backend() const override { return inner_->backend(); }
    std::string locate(const platform::keystore::ItemName& name) const override {
        return inner_->locate(name);
    }
    platform::keystore::KeyStoreResult<std::optional<platform::keystore::StoredItem>> read(
        const platform::keystore::ItemName& name) override {
        return inner_->read(name);
    }
    platform::keystore::KeyStoreResult<void> write(const platform::keystore::ItemName& name,
                                                  std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        return inner_->write(name, bytes, stamp, marks);
    }
    platform::keystore::KeyStoreResult<void> erase(const platform::keystore::ItemName& name) override {
        return inner_->erase(name);
    }
    platform::keystore::KeyStoreResult<void> requestApproval() override { return inner_->requestApproval(); }
    platform::keystore::KeyStoreResult<platform::keystore::KeyStoreState> inspect() override {
        return inner_->inspect();
    }
    std::unique_ptr<platform::keystore::KeyStoreWatch> watch(std::function<void()> changed) override {
        return inner_->watch(std::move(changed));
    }
    std::optional<std::string> answering() override {
        auto now = inner_->answering();
        if (auto name = std::exchange(next_, std::nullopt)) {
            inner_->answer(*name);
        }
        return now;
    }
    void holdWritesTo(std::optional<std::string> answerer) override {
        inner_->holdWritesTo(std::move(answerer));
    }
    void dismissPrompts() override { inner_->dismissPrompts(); }
    bool notedAsHoldingKeys() override { return inner_->notedAsHoldingKeys(); }
    std::optional<std::string> notedIdentity(std::string_view label) override {
        return inner_->notedIdentity(label);
    }
    void noteIdentity(std::string_view label, std::string_view fingerprint) override {
        inner_->noteIdentity(label, fingerprint);
    }

private:
    std::shared_ptr<SwitchingKeyStore> inner_;
    std::optional<std::string> next_;
};

// A change of hands told while the receiver looks at the keys is looked at
// in its turn: the look under way read the keyring that answered before it.
TEST(ReceiverKeyring, AChangeToldDuringALookIsLookedAtAfterIt) {
    Keyrings rig;
    auto changing = std::make_shared<ChangesDuringALook>(rig.switching);
    rig.road.keyStore = changing;
    ASSERT_TRUE(rig.start());
    ASSERT_FALSE(rig.settled()->keychainLock);
    rig.switching->add("stand-in");
    // The keyring in use says something changed; as the look reads who
    // answers (still the same one), an empty stand-in takes over.
    changing->handOverAtNextLook("stand-in");
    rig.a->announce();
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainLock == Lock::keyringEmpty; }, 10_s))
        << "the stand-in that answers now holds the keys back";

    // The keyring ends, and while the look finds none answering, it is back
    // (started again over the same keys): writes go to it at once, with no
    // wait for a restart's grace and no refused write first.
    auto again = rig.startedAgain("A again");
    ASSERT_TRUE(again);
    rig.switching->answer("A");
    ASSERT_TRUE(rig.road.await([&] { return !rig.road.status()->keychainLock; }));
    changing->handOverAtNextLook("A again");
    rig.switching->answer(std::nullopt);
    const auto status = rig.settled();
    EXPECT_FALSE(status->keychainLock);
    EXPECT_EQ(rig.switching->heldWritesTo(), std::optional<std::string>("A again"))
        << "writes follow the keyring that came back";
}

// The Wi-Fi listener serves the identity in use: the same keyring started
// again with the same identity leaves it listening as it was, and taking
// another identity (the owner's "Use the key found") starts it again with that one.
TEST(ReceiverKeyring, TheWifiListenerStartsAgainOnlyForAnotherIdentity) {
    Keyrings rig;
    ASSERT_TRUE(rig.start());
    const auto listenings = [&] {
        const auto all = rig.road.logs();
        return std::count_if(all.begin(), all.end(), [](const std::string& line) {
            return line.starts_with("Wi-Fi: listening on port ");
        });
    };
    ASSERT_TRUE(rig.road.await([&] { return listenings() == 1; }));
    const auto inUse = rig.road.status()->macFingerprint;

    auto again = rig.startedAgain("A again");
    ASSERT_TRUE(again);
    rig.switching->answer("A again");
    auto status = rig.settled();
    EXPECT_EQ(status->macFingerprint, inUse);
    EXPECT_FALSE(status->keychainApproval);
    EXPECT_EQ(listenings(), 1) << "the same identity keeps the listener it has";

    auto theirs = anotherAccountsKeyring(*rig.switching, "theirs");
    rig.switching->answer("theirs");
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainLock == Lock::keyringOtherKey; }));
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.useFoundPairingKey(); });
    ASSERT_TRUE(rig.road.await([&] { return !rig.road.status()->keychainApproval; }));
    ASSERT_NE(rig.road.status()->macFingerprint, inUse);
    EXPECT_TRUE(rig.road.await([&] { return listenings() == 2; }))
        << "the listener starts again with the key found";
    (void)theirs;
}

// A start whose keyring answers late (a call waited out the bus's time-out)
// is not held back: the windows say it waits for the keyring, which is asked
// again by itself, and Wi-Fi listens once it answers, with no click. One that
// keeps everything waiting a long while is then said not to answer, with the
// ways forward, and is still asked again.
TEST(ReceiverKeyring, AStartWhoseKeyringAnswersLateTriesAgainByItself) {
    for (const bool answersSoon : {true, false}) {
        SCOPED_TRACE(answersSoon ? "answers at the next try" : "keeps everything waiting");
        Keyrings rig;
        const auto timedOut =
            platform::keystore::KeyStoreError::unavailable("the keyring did not answer in time");
        rig.a->failAlways(KeyOperation::load, timedOut);
        ASSERT_TRUE(rig.road.start(false));
        auto status = rig.settled();
        EXPECT_EQ(status->startWait, ReceiverStatus::StartWait::keyring);
        EXPECT_FALSE(status->keychainApproval) << "no way forward is asked of the owner yet";
        EXPECT_TRUE(status->wifi.is<ReceiverStatus::Transport::Starting>()) << status->wifi.describe();
        EXPECT_TRUE(
            rig.road.logged("Wi-Fi: your keyring answered late (key store (find key): the key store is "
                            "unavailable: the keyring did not answer in time); asking it again."));
        if (answersSoon) {
            // The first try again comes 1 s after the late answer, not before.
            const auto loads = rig.a->calls(KeyOperation::load);
            rig.road.advance(900_ms, 100_ms);
            EXPECT_EQ(rig.a->calls(KeyOperation::load), loads);
            rig.a->clearFailures();
            rig.road.advance(300_ms, 100_ms);
            EXPECT_TRUE(rig.road.status()->wifi.is<ReceiverStatus::Transport::Ready>())
                << rig.road.status()->wifi.describe();
        } else {
            rig.road.advance(80_s, 100_ms);
            status = rig.road.status();
            EXPECT_EQ(status->keychainLock, Lock::unreachable);
            EXPECT_FALSE(status->startWait);
            EXPECT_EQ(status->keychainApproval, ReceiverStatus::KeychainApproval::needed)
                << "the ways forward";
        }
        rig.a->clearFailures();
        rig.road.advance(31_s, 100_ms);
        status = rig.road.status();
        EXPECT_FALSE(status->keychainApproval);
        EXPECT_FALSE(status->startWait);
        EXPECT_TRUE(status->macFingerprint);
        EXPECT_TRUE(status->wifi.is<ReceiverStatus::Transport::Ready>()) << status->wifi.describe();
    }
}

// A Forget whose keyring call did not answer in time, and a second Forget
// clicked while it waited: the look that follows the first one's refusal
// weighs what the keyring holds against the list in force when it runs,
// after the second Forget, never against a copy taken when it was asked:
// the second iPad stays forgotten.
TEST(ReceiverKeyring, AForgetIsNeverUndoneByTheLookThatFollowsAnotherForgetsTimeOut) {
    Keyrings rig;
    ASSERT_TRUE(rig.start());
    const auto first = rig.pairOne();
    const auto second = rig.pairOne();
    ASSERT_TRUE(first && second);
    rig.road.keyringRuns = false;
    rig.a->failNext(KeyOperation::save,
                    platform::keystore::KeyStoreError::unavailable("the keyring did not answer in time"));
    const auto forget = [&](const morvit_link::PeerFingerprint& ipad) {
        rig.road.onReceiver(
            [hex = ipad.hex()](morvit_receiver::TabletReceiver& receiver) { receiver.forgetTrusted(hex); });
    };
    forget(*first);
    forget(*second);
    // The first Forget's call comes back refused; the receiver hears it (and
    // asks for a look) before the second Forget has run.
    ASSERT_TRUE(rig.road.keyring().runOne());
    rig.road.onReceiver([](morvit_receiver::TabletReceiver&) {});
    rig.road.keyringRuns = true;
    rig.road.advance(2_s);
    EXPECT_TRUE(rig.trusted(*first)) << "its Forget was refused";
    EXPECT_FALSE(rig.trusted(*second));
    EXPECT_EQ(Keyrings::listIn(*rig.a), std::vector{*first});
    EXPECT_FALSE(std::ranges::any_of(rig.road.logs(), [](const std::string& line) {
        return line.find("was written over it") != std::string::npos;
    })) << testing::PrintToString(rig.road.logs());
    // The refusal under the first row stays: the second row's success is not its answer.
    const auto refusal = rig.road.status()->refusal;
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->fingerprintHex, first->hex());
}

// A keyring in front of another that can take the next write late: it does
// the write (or not), and the caller hears it did not answer in time.
class LateWrites final : public platform::keystore::KeyStore {
public:
    explicit LateWrites(std::shared_ptr<platform::keystore::KeyStore> inner) : inner_(std::move(inner)) {}
    void nextWriteTimesOut(bool applied) { late_ = applied; }
    // The next write is refused at once, with the keyring's own reason (as
    // gnome-keyring does on a full disk): nothing is written.
    void nextWriteRefused(std::string reason) { refused_ = std::move(reason); }

    platform::keystore::KeyStoreBackend backend() const override { return inner_->backend(); }
    std::string locate(const platform::keystore::ItemName& name) const override { return inner_->locate(name); }
    platform::keystore::KeyStoreResult<std::optional<platform::keystore::StoredItem>> read(
        const platform::keystore::ItemName& name) override {
        return inner_->read(name);
    }
    platform::keystore::KeyStoreResult<void> write(
        const platform::keystore::ItemName& name, std::span<const std::uint8_t> bytes,
        std::optional<std::uint64_t> stamp,
        const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        if (auto refused = std::exchange(refused_, std::nullopt)) {
            return std::unexpected(platform::keystore::KeyStoreError::unavailable(*refused));
        }
        const auto late = std::exchange(late_, std::nullopt);
        if (!late) {
            return inner_->write(name, bytes, stamp, marks);
        }
        if (*late) {
            (void)inner_->write(name, bytes, stamp, marks);
        }
        return std::unexpected(platform::keystore::KeyStoreError::unavailable("the keyring did not answer in time"));
    }
    platform::keystore::KeyStoreResult<void> erase(const platform::keystore::ItemName& name) override {
        return inner_->erase(name);
    }
    platform::keystore::KeyStoreResult<void> requestApproval() override { return inner_->requestApproval(); }
    platform::keystore::KeyStoreResult<platform::keystore::KeyStoreState> inspect() override {
        return inner_->inspect();
    }
    std::unique_ptr<platform::keystore::KeyStoreWatch> watch(std::function<void()> changed) override {
        return inner_->watch(std::move(changed));
    }
    std::optional<std::string> answering() override { return inner_->answering(); }
    void holdWritesTo(std::optional<std::string> answerer) override { inner_->holdWritesTo(std::move(answerer)); }
    bool notedAsHoldingKeys() override { return inner_->notedAsHoldingKeys(); }
    std::optional<std::string> notedIdentity(std::string_view label) override { return inner_->notedIdentity(label); }
    void noteIdentity(std::string_view label, std::string_view fingerprint) override {
        inner_->noteIdentity(label, fingerprint);
    }

private:
    std::shared_ptr<platform::keystore::KeyStore> inner_;
    std::optional<bool> late_;
    std::optional<std::string> refused_;
};

// A Forget the keyring did not answer in time has not failed: its outcome is
// unknown, and the row says so. The next look at the keyring says, by name,
// whether it was kept: the row then goes, or says it was not.
TEST(ReceiverKeyring, AForgetTheKeyringDidNotAnswerInTimeIsLookedAtAndSaidByName) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the keyring kept it" : "the keyring did not keep it");
        Keyrings rig;
        auto late = std::make_shared<LateWrites>(rig.switching);
        rig.road.keyStore = late;
        ASSERT_TRUE(rig.start());
        const auto ipad = rig.pairOne();
        ASSERT_TRUE(ipad);
        late->nextWriteTimesOut(kept);
        rig.road.onReceiver(
            [hex = ipad->hex()](morvit_receiver::TabletReceiver& receiver) { receiver.forgetTrusted(hex); });
        const auto name = "\"Drawing iPad\" " + ipad->shortText();
        ASSERT_TRUE(rig.road.await([&] {
            return std::ranges::any_of(rig.road.logs(), [&](const std::string& line) {
                return line.starts_with("Forgot Drawing iPad " + ipad->shortText() + ": your keyring kept") ||
                       line == name + " was not forgotten: your keyring did not keep the change. Choose Forget again.";
            });
        })) << testing::PrintToString(rig.road.logs());
        EXPECT_TRUE(rig.road.logged("Could not forget Drawing iPad " + ipad->shortText() +
                                    " for certain: your keyring did not answer in time, so it may have been "
                                    "forgotten all the same; Vesk XT checks once your keyring answers."))
            << testing::PrintToString(rig.road.logs());
        EXPECT_EQ(rig.trusted(*ipad), !kept);
        EXPECT_EQ(Keyrings::listIn(*rig.a).empty(), kept);
        const auto refusal = rig.road.status()->refusal;
        if (kept) {
            EXPECT_FALSE(refusal) << "the row is gone, and so is what was said under it";
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->reason, morvit_receiver::ReceiverStatus::Refusal::forgetNotKept);
            EXPECT_FALSE(refusal->unknown);
        }
    }
}

// A keyring that refuses a Forget's write at once with a reason of its own (a
// full disk) is not said to have been late: the log and the row give its
// reason, and the next look says the Forget was not kept.
TEST(ReceiverKeyring, AForgetTheKeyringRefusedAtOnceIsNotSaidToBeLate) {
    Keyrings rig;
    auto late = std::make_shared<LateWrites>(rig.switching);
    rig.road.keyStore = late;
    ASSERT_TRUE(rig.start());
    const auto ipad = rig.pairOne();
    ASSERT_TRUE(ipad);
    late->nextWriteRefused("Couldn't write the keyring: No space left on device");
    rig.road.onReceiver(
        [hex = ipad->hex()](morvit_receiver::TabletReceiver& receiver) { receiver.forgetTrusted(hex); });
    const auto name = "\"Drawing iPad\" " + ipad->shortText();
    ASSERT_TRUE(rig.road.await([&] {
        return rig.road.logged(
            name + " was not forgotten: your keyring did not keep the change. Choose Forget again.");
    })) << testing::PrintToString(rig.road.logs());
    EXPECT_TRUE(
        rig.road.logged("Could not forget Drawing iPad " + ipad->shortText() +
                        " for certain: the key store is unavailable: Couldn't write the keyring: No space "
                        "left on device; Vesk XT looks at your keyring again to see whether it kept the "
                        "change."))
        << testing::PrintToString(rig.road.logs());
    EXPECT_FALSE(std::ranges::any_of(rig.road.logs(), [](const std::string& line) {
        return line.find("did not answer in time") != std::string::npos;
    })) << testing::PrintToString(rig.road.logs());
    EXPECT_TRUE(rig.trusted(*ipad));
    const auto refusal = rig.road.status()->refusal;
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, morvit_receiver::ReceiverStatus::Refusal::forgetNotKept);
}

// The same for Forget all (Remove all iPads): the row says the iPads may not
// have been forgotten, and the next look says whether they were.
TEST(ReceiverKeyring, AForgetAllTheKeyringDidNotAnswerInTimeIsLookedAtAndSaid) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "the keyring kept it" : "the keyring did not keep it");
        Keyrings rig;
        auto late = std::make_shared<LateWrites>(rig.switching);
        rig.road.keyStore = late;
        ASSERT_TRUE(rig.start());
        const auto ipad = rig.pairOne();
        ASSERT_TRUE(ipad);
        late->nextWriteTimesOut(kept);
        rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.forgetAllTrusted(); });
        const std::string keptLine = "Forgot every trusted iPad: your keyring kept the change after all.";
        const std::string notKeptLine =
            "The trusted iPads were not forgotten: your keyring did not keep the change. Choose Remove all "
            "iPads again.";
        ASSERT_TRUE(rig.road.await([&] { return rig.road.logged(keptLine) || rig.road.logged(notKeptLine); }))
            << testing::PrintToString(rig.road.logs());
        EXPECT_TRUE(
            rig.road.logged("Could not forget every trusted iPad for certain: your keyring did not answer in "
                            "time, so they may "
                            "have been forgotten all the same; Vesk XT checks once your keyring answers."))
            << testing::PrintToString(rig.road.logs());
        EXPECT_FALSE(std::ranges::any_of(rig.road.logs(), [](const std::string& line) {
            return line.starts_with("Could not forget trusted iPads");
        })) << "not said as a failure";
        EXPECT_EQ(rig.road.logged(keptLine), kept);
        EXPECT_EQ(rig.trusted(*ipad), !kept);
        EXPECT_EQ(Keyrings::listIn(*rig.a).empty(), kept);
        const auto refusal = rig.road.status()->refusal;
        if (kept) {
            EXPECT_FALSE(refusal);
        } else {
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->what, morvit_receiver::ReceiverStatus::Refusal::What::forgetAll);
            EXPECT_EQ(refusal->reason, morvit_receiver::ReceiverStatus::Refusal::forgetAllNotKept);
            EXPECT_FALSE(refusal->unknown);
        }
    }
}

// A code shown before the keys were held back is no longer open: an iPad
// that scans it is refused, and the owner hears it where pairing was asked
// and in the log, with why.
TEST(ReceiverKeyring, AScanOfACodeEndedByAHoldSaysSoWherePairingWasAsked) {
    Keyrings rig;
    ASSERT_TRUE(rig.start());
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.openPairing(); });
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->pairingCode.has_value(); }));
    const auto kept = *rig.road.status()->pairingCode;
    (void)anotherAccountsKeyring(*rig.switching, "theirs");
    rig.switching->answer("theirs");
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->keychainApproval.has_value(); }));
    ASSERT_FALSE(rig.road.status()->pairingCode) << "the invitation ended with the hold";
    // Listening for iPads that ask to be allowed lets a newcomer reach the
    // pairing request.
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.setAllowListening(true); });

    rig.road.nextIPad();
    rig.road.clearPhases();
    ASSERT_TRUE(rig.road.dial(kept));
    ASSERT_TRUE(rig.road.await([&] { return rig.road.closed(); }));
    EXPECT_EQ(rig.road.closeReason(),
              morvit_link::LinkCloseReason::pairingRefused(morvit_link::PairResult::noOffer()))
        << rig.road.closeReason()->describe() << testing::PrintToString(rig.road.logs());
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->refusal.has_value(); }));
    const auto refusal = *rig.road.status()->refusal;
    EXPECT_EQ(refusal.what, ReceiverStatus::Refusal::What::pairing);
    // Whole, in the words the key's row uses, with one full stop; the program's own words
    // for what holds the key back (the other identity found) go to the log only.
    EXPECT_EQ(refusal.reason,
              "The code it used is no longer open: it closed when the pairing key was held back.");
    EXPECT_EQ(refusal.fingerprintHex, rig.road.padFingerprint().hex());
    const std::string logged = "Pairing refused for \"Drawing iPad\" " +
                               rig.road.padFingerprint().shortText() + ": " + refusal.reason +
                               " What holds it back: Link identity unavailable (";
    EXPECT_TRUE(std::ranges::any_of(rig.road.logs(), [&](const std::string& line) {
        return line.starts_with(logged) && line.find("another link identity") != std::string::npos &&
               line.ends_with(").") && !line.ends_with("..");
    })) << testing::PrintToString(rig.road.logs());
}

// The program ends while the keyring stores a Forget: the receiver is gone
// when the keyring answers, and the owner still hears that it was done.
TEST(ReceiverKeyring, AForgetTheEndCutShortIsLoggedOnceTheKeyringDoesIt) {
    Keyrings rig;
    auto calls = std::make_shared<KeyringCalls>(rig.switching);
    rig.road.keyStore = calls;
    std::vector<std::string> ended;
    rig.road.endLog = [&](std::string_view line) { ended.emplace_back(line); };
    ASSERT_TRUE(rig.start());
    const auto ipad = rig.pairOne();
    ASSERT_TRUE(ipad);
    calls->duringNextWrite([&] { rig.road.stop(); });
    rig.road.onReceiver([hex = ipad->hex()](morvit_receiver::TabletReceiver& receiver) {
        receiver.forgetTrusted(hex);
    });
    rig.road.advance(1_s);
    EXPECT_EQ(ended, std::vector<std::string>{"Forgot Drawing iPad " + ipad->shortText() + "."});
    EXPECT_TRUE(Keyrings::listIn(*rig.a).empty()) << "the keyring did it";
}

// The disk fills once a pairing is noted as under way, and stays full: the
// note never says its iPad heard it was paired. The program ends right after
// telling it, before any other store of the list; the list is stored at the
// end saying so, and the next start trusts the iPad.
TEST(ReceiverKeyring, AnIPadToldItIsPairedWhileTheNoteCannotBeWrittenIsTrustedAfterTheEnd) {
    Keyrings rig;
    auto notes = std::make_shared<key_store_doubles::ScriptedListNotes>();
    rig.road.listNotes = notes;
    ASSERT_TRUE(rig.start());
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.openPairing(); });
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->pairingCode.has_value(); }));
    notes->failAfter(1);
    rig.road.nextIPad();
    ASSERT_TRUE(rig.road.dial(*rig.road.status()->pairingCode));
    ASSERT_TRUE(rig.road.await([&] { return rig.road.padPaired(); }));
    const auto ipad = rig.road.padFingerprint();
    // The end comes before the keyring is asked anything more.
    rig.road.keyringRuns = false;
    rig.road.advance(50_ms);
    rig.road.stop();
    rig.road.keyringRuns = true;
    rig.road.advance(100_ms);

    recording_sink::RecordingSink sink;
    VirtualWifiLoopback next{sink};
    next.keyStore = rig.switching;
    next.listNotes = notes;
    ASSERT_TRUE(next.start());
    bool trusted = false;
    next.onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
        trusted = receiver.trust() && receiver.trust()->isTrusted(ipad);
    });
    EXPECT_TRUE(trusted) << testing::PrintToString(next.logs());
}

// After a lost data folder the note is made again over the list the keyring
// that answered held. A later start finds another copy of the list, newer
// than that one, and must store their merge while the disk is full: the
// windows say what is wrong, nothing is stored unnoted, and once space is
// made the keys are looked at again by themselves: Wi-Fi listens with the
// merged list, with no restart.
TEST(ReceiverKeyring, AStartThatCannotNoteItsMergeGoesOnOnceSpaceIsMade) {
    Keyrings rig;
    auto notes = std::make_shared<key_store_doubles::ScriptedListNotes>();
    rig.road.listNotes = notes;
    ASSERT_TRUE(rig.start());
    const auto first = rig.pairOne();
    ASSERT_TRUE(first);
    ASSERT_TRUE(rig.startedAgain("copy", true));
    const auto second = rig.pairOne();
    ASSERT_TRUE(second);
    rig.road.stop();

    notes->lose();
    rig.switching->answer("copy");
    {
        recording_sink::RecordingSink sink;
        VirtualWifiLoopback afterTheLoss{sink};
        afterTheLoss.keyStore = rig.switching;
        afterTheLoss.listNotes = notes;
        ASSERT_TRUE(afterTheLoss.start());
        ASSERT_TRUE(notes->read(keychainNames.trustAccount).rebuilt);
    }
    notes->failWrites(true);
    rig.switching->answer("A");
    const auto storesBefore = rig.a->calls(KeyOperation::save);
    recording_sink::RecordingSink sink;
    VirtualWifiLoopback next{sink};
    next.keyStore = rig.switching;
    next.listNotes = notes;
    ASSERT_TRUE(next.start(false));
    next.advance(20_s, 100_ms);
    auto status = next.status();
    ASSERT_TRUE(status->trustProblem);
    EXPECT_NE(status->trustProblem->find(key_store_doubles::ScriptedListNotes::full), std::string::npos)
        << *status->trustProblem;
    EXPECT_TRUE(status->trustProblem->ends_with("Vesk XT tries again by itself.")) << *status->trustProblem;
    EXPECT_EQ(status->wifi, ReceiverStatus::Transport::failed(*status->trustProblem));
    EXPECT_FALSE(status->startWait);
    EXPECT_EQ(rig.a->calls(KeyOperation::save), storesBefore) << "nothing stored that could not be noted";

    notes->failWrites(false);
    ASSERT_TRUE(next.await([&] { return next.port().has_value(); }, 40_s, 100_ms))
        << testing::PrintToString(next.logs());
    status = next.status();
    EXPECT_FALSE(status->trustProblem);
    std::vector<std::string> trusted;
    for (const auto& each : status->trustedIPads) {
        trusted.push_back(each.fingerprintHex);
    }
    EXPECT_EQ(trusted, (std::vector{first->hex(), second->hex()})) << "the merge";
}

// A copy of the account's keyring taken after the first iPad paired (the
// same identity, an older list) takes the name: the list in use is written
// there before anything else, so the pairing and the forgetting that follow
// land on it; when the account's keyring answers again it gets the list in
// use too. What the next start reads is what the owner left: the forgotten
// iPad is never trusted again in silence.
TEST(ReceiverKeyring, AnOlderCopyOfTheKeyringGetsTheListInUseBeforeAnyOtherWrite) {
    Keyrings rig;
    ASSERT_TRUE(rig.start());
    const auto first = rig.pairOne();
    ASSERT_TRUE(first);
    auto copy = rig.startedAgain("copy", true);
    ASSERT_TRUE(copy);
    const auto second = rig.pairOne();
    ASSERT_TRUE(second);
    const std::string rewritten =
        "Wi-Fi: the keyring that answers now held an older copy of the list of trusted iPads beside this "
        "computer's pairing key; the list in use was written over it.";
    rig.switching->answer("copy");
    ASSERT_TRUE(rig.road.await([&] { return rig.road.logged(rewritten); }));
    EXPECT_EQ(Keyrings::listIn(*copy), (std::vector{*first, *second}));
    EXPECT_FALSE(rig.road.status()->keychainApproval) << "the same identity: nothing to ask";
    const auto third = rig.pairOne();
    ASSERT_TRUE(third);
    const auto hex = first->hex();
    rig.road.onReceiver([&](morvit_receiver::TabletReceiver& receiver) { receiver.forgetTrusted(hex); });
    ASSERT_TRUE(rig.road.await([&] { return !rig.trusted(*first); }));
    EXPECT_EQ(Keyrings::listIn(*copy), (std::vector{*second, *third}));
    EXPECT_EQ(Keyrings::listIn(*rig.a), (std::vector{*first, *second})) << "nothing reached the keyring away";

    rig.switching->answer("A");
    ASSERT_TRUE(rig.road.await([&] {
        return Keyrings::listIn(*rig.a) == std::vector{*second, *third};
    })) << testing::PrintToString(rig.road.logs());
    EXPECT_FALSE(rig.road.status()->keychainApproval);
    EXPECT_TRUE(rig.trusted(*third));
    EXPECT_FALSE(rig.trusted(*first));
}

// "Make a new key" while no keyring answers is for the key files, as the row
// says, and waits for a keyring longer than one takes to start again. The
// account's keyring back within that holds the key again, and no new key is
// made; another account's keyring taking the name is held back with its
// question, and nothing is written into it; only when none answers does the
// new key go to the key files.
TEST(ReceiverKeyring, ANewKeyAskedWhileNoKeyringAnswersGoesOnlyWhereTheRowSaid) {
    struct Case {
        const char* what;
        // The keyring that takes the name after the click, and when; none: none does.
        std::optional<std::string> comes;
        base::Duration after;
        std::optional<Lock> lock;
        bool newKey;
    };
    const std::vector<Case> cases{
        {"none answers", std::nullopt, 0_s, std::nullopt, true},
        {"the account's keyring, 1 s after", "A", 1_s, std::nullopt, false},
        {"the account's keyring, 0.3 s after", "A", 300_ms, std::nullopt, false},
        {"another account's keyring, 1 s after", "theirs", 1_s, Lock::keyringOtherKey, false},
        {"another account's keyring, 3 s after", "theirs", 3_s, Lock::keyringOtherKey, false},
        {"an empty keyring, 2 s after", "empty", 2_s, Lock::keyringEmpty, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Keyrings rig;
        auto files = std::make_shared<ScriptedKeyStore>();
        rig.road.fallbackKeyStore = files;
        ASSERT_TRUE(rig.start());
        auto theirs = anotherAccountsKeyring(*rig.switching, "theirs");
        auto empty = rig.switching->add("empty");
        const auto theirItems = Keyrings::items(*theirs);
        const auto ours = Keyrings::items(*rig.a);
        const auto before = rig.road.status()->macFingerprint;
        rig.switching->answer(std::nullopt);
        // Shown at once, not after a restart's wait.
        ASSERT_TRUE(
            rig.road.await([&] { return rig.road.status()->keychainLock == Lock::unreachable; }, 1_s));
        EXPECT_FALSE(rig.road.status()->pairingCode);
        rig.road.onReceiver(
            [](morvit_receiver::TabletReceiver& receiver) { receiver.renewPairingKey(Lock::unreachable); });
        if (each.comes) {
            rig.road.advance(each.after, 50_ms);
            EXPECT_FALSE(files->inspect()->holdsItems) << "a keyring starting again is waited for";
            rig.switching->answer(*each.comes);
        }
        rig.road.advance(8_s, 50_ms);
        const auto status = rig.road.status();
        EXPECT_EQ(status->keychainLock, each.lock);
        EXPECT_EQ(status->macFingerprint != before, each.newKey) << testing::PrintToString(rig.road.logs());
        EXPECT_EQ(status->keysInKeyFiles, each.newKey);
        EXPECT_EQ(files->inspect()->holdsItems, each.newKey);
        EXPECT_EQ(Keyrings::items(*theirs), theirItems) << "another account's keyring is never written";
        EXPECT_FALSE(empty->inspect()->holdsItems) << "nor an empty one that answered";
        EXPECT_EQ(Keyrings::items(*rig.a), ours) << "nor the account's own";
        EXPECT_EQ(rig.road.logged(
                      "Wi-Fi: the keyring cannot keep a new pairing key; it is kept in key files instead."),
                  each.newKey);
    }
}

}  // namespace
}  // namespace keyring_tests
}  // namespace receiver_peers
