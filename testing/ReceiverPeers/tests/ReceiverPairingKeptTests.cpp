#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/ReceiverPeers/KeyringCalls.h"
#include "testing/ReceiverPeers/WifiLoopback.h"
#include "testing/RecordingSink/RecordingSink.h"

// What an iPad was told of its pairing and what the computer keeps agree,
// whichever comes first: the answer, the iPad's giving up, a keyring too
// slow for the handshake, or the program's end.
namespace receiver_peers {
namespace pairing_kept_tests {
namespace {

using namespace base::literals;
using key_store_doubles::ScriptedKeyStore;
using What = morvit_receiver::ReceiverStatus::Refusal::What;

const auto& names = morvit_receiver::MacLinkKeychain::companion();

platform::keystore::ItemName bookItem() {
    return {std::string(morvit_quic::KeyStoreTrustBookStore::defaultService), names.trustAccount};
}

// The receiver on Wi-Fi in virtual time over a keyring that outlives it.
struct Rig {
    explicit Rig(std::shared_ptr<ScriptedKeyStore> kept = std::make_shared<ScriptedKeyStore>(),
                 std::shared_ptr<platform::keystore::MemoryListNotes> keptNotes =
                     std::make_shared<platform::keystore::MemoryListNotes>())
        : keys(std::move(kept)), notes(std::move(keptNotes)) {
        road.keyStore = keys;
        road.listNotes = notes;
    }
    std::vector<std::string> unsettled() const { return notes->read(names.trustAccount).unsettled; }
    // Starts it and lets its first looks at the keyring finish.
    bool start() {
        if (!road.start()) {
            return false;
        }
        road.advance(500_ms);
        return road.keyring().pendingTaskCount() == 0;
    }
    std::optional<std::string> openPairing() {
        road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.openPairing(); });
        if (!road.await([&] { return road.status() && road.status()->pairingCode.has_value(); })) {
            return std::nullopt;
        }
        return road.status()->pairingCode;
    }
    bool trusted(const morvit_link::PeerFingerprint& ipad) {
        bool found = false;
        road.onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
            found = receiver.trust() && receiver.trust()->isTrusted(ipad);
        });
        return found;
    }
    bool stored(const morvit_link::PeerFingerprint& ipad) const {
        const auto bytes = keys->peek(bookItem());
        const auto book = bytes ? morvit_link::TrustBook::decode(*bytes)
                                : morvit_link::LinkResult<morvit_link::TrustBook>();
        return book && book->record(ipad) != nullptr;
    }

    std::shared_ptr<ScriptedKeyStore> keys;
    std::shared_ptr<platform::keystore::MemoryListNotes> notes;
    recording_sink::RecordingSink sink;
    VirtualWifiLoopback road{sink};
};

// An iPad gives up while its turn on the keyring has not come, then pairs
// again with a new code: it is told it is paired, and it stays paired; the
// first attempt stored nothing and takes nothing out.
TEST(ReceiverPairingKept, AnIPadThatGaveUpAndPairedAgainStaysPaired) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    const auto first = rig.openPairing();
    ASSERT_TRUE(first);
    rig.road.keyringRuns = false;
    ASSERT_TRUE(rig.road.dial(*first));
    ASSERT_TRUE(rig.road.await([&] { return rig.road.keyring().pendingTaskCount() > 0; }));
    const auto ipad = rig.road.padFingerprint();
    rig.road.hangUp();
    rig.road.advance(200_ms);
    rig.road.clearPhases();
    const auto second = rig.openPairing();
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    ASSERT_TRUE(rig.road.dial(*second));
    rig.road.keyringRuns = true;
    ASSERT_TRUE(rig.road.await([&] { return rig.road.established(); }));
    rig.road.advance(3_s);
    EXPECT_TRUE(rig.road.established());
    EXPECT_TRUE(rig.trusted(ipad));
    EXPECT_TRUE(rig.stored(ipad));
    EXPECT_TRUE(rig.unsettled().empty()) << "told: its record stands";
    EXPECT_TRUE(rig.road.logged("\"Drawing iPad\" " + ipad.shortText() +
                                " stopped waiting before its pairing finished; it is not paired."))
        << testing::PrintToString(rig.road.logs());
}

TEST(ReceiverPairingKept, AnIPadAllowedOnWifiIsToldAndKept) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    rig.road.onReceiver([](morvit_receiver::TabletReceiver& receiver) { receiver.setAllowListening(true); });
    ASSERT_TRUE(rig.road.dialToBeAllowed());
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->wifiAllow.has_value(); }, 5_s))
        << testing::PrintToString(rig.road.logs());
    const auto question = *rig.road.status()->wifiAllow;
    rig.road.onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
        receiver.answerWifiAllow(question.fingerprintHex, question.code, true);
    });
    ASSERT_TRUE(rig.road.await([&] { return rig.road.established(); }, 5_s))
        << testing::PrintToString(rig.road.logs());
    EXPECT_TRUE(rig.road.padPaired());
    EXPECT_TRUE(rig.trusted(rig.road.padFingerprint()));
    EXPECT_TRUE(rig.stored(rig.road.padFingerprint()));
    EXPECT_TRUE(rig.unsettled().empty()) << "told: its record stands";
}

// A keyring so slow that the iPad's handshake runs out while it waits: the
// iPad is not paired, nothing stays in the keyring, and the window where the
// pairing was asked says why and offers the cable, which does not wait so.
TEST(ReceiverPairingKept, AKeyringSlowerThanTheHandshakeSaysSoWhereThePairingWasAsked) {
    Rig rig;
    ASSERT_TRUE(rig.start());
    const auto code = rig.openPairing();
    ASSERT_TRUE(code);
    rig.road.keyringRuns = false;
    ASSERT_TRUE(rig.road.dial(*code));
    ASSERT_TRUE(rig.road.await([&] { return rig.road.keyring().pendingTaskCount() > 0; }));
    const auto ipad = rig.road.padFingerprint();
    rig.road.advance(6_s);
    rig.road.keyringRuns = true;
    ASSERT_TRUE(rig.road.await([&] { return rig.road.status()->refusal.has_value(); }));
    const auto refusal = *rig.road.status()->refusal;
    EXPECT_EQ(refusal.what, What::pairing);
    EXPECT_EQ(refusal.reason, "Your keyring took too long to keep the pairing.");
    EXPECT_TRUE(refusal.offerCable);
    EXPECT_EQ(refusal.fingerprintHex, ipad.hex());
    EXPECT_FALSE(rig.trusted(ipad));
    EXPECT_FALSE(rig.stored(ipad));
    EXPECT_TRUE(
        rig.road.logged("\"Drawing iPad\" " + ipad.shortText() +
                        " stopped waiting before its pairing finished; it is not paired. Your keyring took "
                        "too long to keep the pairing: try again, or pair over the USB cable."))
        << testing::PrintToString(rig.road.logs());

    // A pairing that goes through clears it.
    rig.road.clearPhases();
    rig.road.nextIPad();
    const auto again = rig.openPairing();
    ASSERT_TRUE(again);
    EXPECT_FALSE(rig.road.status()->refusal) << "asked again: the old refusal is gone";
}

// The program ends right after an iPad's record was stored and before the
// iPad heard it was paired (its save finished during the end, or after the
// process was gone): the next start takes the record out before anything is
// trusted, and says so.
TEST(ReceiverPairingKept, ARecordStoredAsTheProgramEndedIsTakenOutAtTheNextStart) {
    auto keys = std::make_shared<ScriptedKeyStore>();
    std::optional<morvit_link::PeerFingerprint> ipad;
    std::optional<morvit_link::PeerFingerprint> kept;
    // What the keyring and the note hold at the moment the program ends.
    auto ended = std::make_shared<ScriptedKeyStore>();
    auto endedNotes = std::make_shared<platform::keystore::MemoryListNotes>();
    {
        Rig rig(keys);
        ASSERT_TRUE(rig.start());
        // One iPad paired and told before, which must stay.
        auto code = rig.openPairing();
        ASSERT_TRUE(code && rig.road.dial(*code));
        ASSERT_TRUE(rig.road.await([&] { return rig.road.established(); }));
        kept = rig.road.padFingerprint();
        rig.road.hangUp();
        rig.road.advance(1_s);
        rig.road.nextIPad();
        rig.road.clearPhases();
        code = rig.openPairing();
        ASSERT_TRUE(code);
        rig.road.keyringRuns = false;
        ASSERT_TRUE(rig.road.dial(*code));
        ASSERT_TRUE(rig.road.await([&] { return rig.road.keyring().pendingTaskCount() > 0; }));
        ipad = rig.road.padFingerprint();
        // The record's store runs, and the process ends before anything else.
        rig.road.keyring().runUntilIdle();
        for (const auto& item :
             {morvit_quic::LinkIdentityStore::keyItem(names.identityLabel),
              morvit_quic::LinkIdentityStore::certificateItem(names.identityLabel), bookItem()}) {
            const auto stored = keys->read(item).value();
            ASSERT_TRUE(ended->write(item, stored->bytes, stored->stamp));
        }
        ASSERT_TRUE(endedNotes->write(names.trustAccount, rig.notes->read(names.trustAccount)));
        ended->noteIdentity(names.identityLabel, *keys->notedIdentity(names.identityLabel));
        EXPECT_TRUE(rig.stored(*ipad)) << "stored as it ended";
        EXPECT_EQ(rig.unsettled(), std::vector{ipad->hex()}) << "and noted unsettled";
    }
    Rig next(ended, endedNotes);
    ASSERT_TRUE(next.start());
    EXPECT_FALSE(next.trusted(*ipad)) << "never told it was paired";
    EXPECT_TRUE(next.trusted(*kept));
    ASSERT_TRUE(next.road.await([&] { return !next.stored(*ipad); }));
    EXPECT_TRUE(next.stored(*kept));
    EXPECT_TRUE(next.unsettled().empty());
    EXPECT_TRUE(
        next.road.logged("Wi-Fi: the iPad " + ipad->shortText() +
                         " was not told it was paired before Vesk XT last ended; it is not paired, and pairs "
                         "again."))
        << testing::PrintToString(next.road.logs());
}

// A first pairing behind a keyring that takes many seconds a call: the
// record's write is under way while the receiver and the iPad go on, the
// iPad stops waiting and is told its pairing failed, and the write lands
// later (answered, or unanswered as a keyring too slow for the bus is), the
// undo's after it. At every moment from the dial until long after, neither
// the list the windows are given nor the trust checks hold that iPad, and a
// copy the keyring may still hold it in is one the next start takes it out of.
TEST(ReceiverPairingKept, APairingThatFailedBehindASlowKeyringIsNeverListed) {
    struct Case {
        const char* name;
        // How long the record's write takes, the receiver and the iPad going on meanwhile.
        base::Duration write;
        // Whether the write is answered as not done in time, though done.
        bool unanswered;
        // Whether the keyring says its items changed once the write lands.
        bool announced;
    };
    const Case cases[] = {
        {"answered once the iPad was told", 28_s, false, false},
        {"answered, the keyring's change heard", 28_s, false, true},
        {"unanswered, the keyring's change heard", 30_s, true, true},
        {"unanswered, nothing heard", 30_s, true, false},
        {"answered just after the iPad's deadline", 6_s, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto calls = std::make_shared<KeyringCalls>(rig.keys);
        rig.road.keyStore = calls;
        ASSERT_TRUE(rig.start());
        const auto code = rig.openPairing();
        ASSERT_TRUE(code);
        const base::Instant dialled = rig.road.now();
        std::optional<morvit_link::PeerFingerprint> ipad;
        // Each moment the iPad is listed or trusted, in tenths of a second
        // after the dial.
        std::vector<std::string> shown;
        const auto follow = [&](base::Duration span) {
            for (base::Duration gone; ipad && gone < span; gone += 100_ms) {
                rig.road.advance(100_ms);
                const auto status = rig.road.status();
                const bool listed =
                    status && std::ranges::any_of(status->trustedIPads, [&](const auto& device) {
                        return device.fingerprintHex == ipad->hex();
                    });
                const bool trusted = rig.trusted(*ipad);
                if (listed || trusted) {
                    shown.push_back(std::to_string((rig.road.now() - dialled).count() / 100'000'000) +
                                    (listed ? " listed" : "") + (trusted ? " trusted" : ""));
                }
            }
        };
        // Every write takes its time on the keyring's queue while the rest
        // runs on: the record's write c.write, each later one (the undo's
        // among them) 7 s.
        int writes = 0;
        calls->beforeEachWrite([&] {
            const base::Duration takes = writes++ == 0 ? c.write : 7_s;
            rig.road.keyringRuns = false;
            follow(takes);
            rig.road.keyringRuns = true;
        });
        // The receiver's end writes too: not through follow, gone by then.
        const std::unique_ptr<KeyringCalls, void (*)(KeyringCalls*)> unhook(
            calls.get(), [](KeyringCalls* hooked) { hooked->beforeEachWrite(nullptr); });
        if (c.unanswered) {
            calls->unansweredNextWrite();
        }
        if (c.announced) {
            calls->duringNextWrite([&] { rig.keys->announce(); });
        }
        ASSERT_TRUE(rig.road.dial(*code));
        ipad = rig.road.padFingerprint();
        follow(60_s);
        EXPECT_GE(writes, c.unanswered ? 1 : 2) << "the record's write, and its undo's when it was answered";
        EXPECT_TRUE(shown.empty()) << testing::PrintToString(shown)
                                   << testing::PrintToString(rig.road.logs());
        // Noted unsettled while a copy holds it.
        const auto noted = rig.unsettled();
        EXPECT_TRUE(!rig.stored(*ipad) || std::ranges::find(noted, ipad->hex()) != noted.end())
            << testing::PrintToString(rig.road.logs());
        ASSERT_TRUE(rig.road.status());
        ASSERT_TRUE(rig.road.status()->refusal) << testing::PrintToString(rig.road.logs());
        EXPECT_EQ(rig.road.status()->refusal->what, What::pairing);
    }
}

}  // namespace
}  // namespace pairing_kept_tests
}  // namespace receiver_peers
