#include <gtest/gtest.h>

#include <algorithm>

#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "testing/ReceiverPeers/ReceiverRig.h"
#include "testing/ReceiverPeers/WifiPad.h"

namespace receiver_peers {
namespace {

using AdvertiseKind = platform::dnssd::AdvertiseState::Kind;
using platform::dnssd::AdvertiseState;

// What Avahi says reaches the log and the status: not advertised until it
// confirms, a failure with its reason once, a rename, and advertising again
// after the daemon comes back.
TEST(ReceiverOwnerTexts, AdvertisingFollowsWhatAvahiSays) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    EXPECT_TRUE(road.rig.logged(
        "Wi-Fi: listening on port 47300 (QUIC morvit/1); asking Avahi to advertise \"Studio\"."));
    const auto report = [&](AdvertiseKind kind, const std::string& detail) {
        road.rig.on([&] { road.rig.advertiser.report({kind, detail}); });
    };
    report(AdvertiseKind::registering, "Studio");
    EXPECT_EQ(road.rig.countLogs("Wi-Fi: advertising"), 0U);
    EXPECT_EQ(road.rig.lastStatus()->advertising, (AdvertiseState{AdvertiseKind::registering, "Studio"}));

    report(AdvertiseKind::failed, "the Avahi daemon is not running");
    report(AdvertiseKind::failed, "the Avahi daemon is not running");
    EXPECT_EQ(road.rig.countLogs("Wi-Fi: not advertised: the Avahi daemon is not running. iPads cannot find "
                                 "this computer on the network until Avahi (avahi-daemon) runs; it is "
                                 "advertised again when Avahi answers."),
              1U);
    EXPECT_EQ(road.rig.lastStatus()->advertising->kind, AdvertiseKind::failed);

    report(AdvertiseKind::registered, "Studio");
    EXPECT_TRUE(road.rig.logged("Wi-Fi: Avahi answers again."));
    EXPECT_TRUE(
        road.rig.logged("Wi-Fi: advertising \"Studio\" (_morvit._udp, QUIC morvit/1) on port 47300."));
    report(AdvertiseKind::registered, "Studio #2");
    EXPECT_TRUE(
        road.rig.logged("Wi-Fi: the name \"Studio\" is taken on this network; advertising as "
                        "\"Studio #2\" (_morvit._udp, QUIC morvit/1) on port 47300."));
    EXPECT_EQ(road.rig.lastStatus()->advertising, (AdvertiseState{AdvertiseKind::registered, "Studio #2"}));

    // Reports of a server already stopped are not shown.
    road.rig.on([&] {
        auto config = road.rig.receiver->configuration();
        config.wifi = false;
        road.rig.receiver->setConfiguration(config);
    });
    EXPECT_FALSE(road.rig.lastStatus()->advertising);
}

TEST(ReceiverOwnerTexts, ForgettingAllWithoutAKeyStoreIsAFailure) {
    ReceiverRig rig;
    rig.keys.reset();
    ASSERT_TRUE(rig.make(rig.configuration(false, false)));
    rig.start();
    rig.on([&] { rig.receiver->forgetAllTrusted(); });
    EXPECT_TRUE(rig.logged("Could not forget trusted iPads: no key store"));
    EXPECT_FALSE(rig.logged("Forgot every trusted iPad."));
}

// Without usbmuxd: one line that says why (the system's words) and what to
// do, then quiet retries.
TEST(ReceiverOwnerTexts, AMissingUsbmuxdIsReportedOnceWithItsReason) {
    ReceiverRig rig;
    rig.usbmuxd = morvit_usb::UnixSocket::Address::local("/nonexistent/vesk-usbmuxd");
    ASSERT_TRUE(rig.make(rig.configuration(false, true)));
    rig.start();
    rig.advance(60_s, 100_ms);
    EXPECT_EQ(
        rig.countLogs("USB: cannot reach usbmuxd at /nonexistent/vesk-usbmuxd: No such file or directory. "
                      "Is usbmuxd running?"),
        1U)
        << testing::PrintToString(rig.logs());
    EXPECT_EQ(rig.countLogs("USB: "), 2U) << "the watch line and the one failure";
    // Never reached is not lost: the status says the cable service is missing
    // while it is awaited, and the diagnostic line says so once.
    const auto status = rig.lastStatus();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->usbmuxdMissing);
    EXPECT_EQ(status->usb, morvit_receiver::ReceiverStatus::Transport::failed("usbmuxd is not running"));
    const auto lines = rig.diagnostics();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "usb: usbmuxd is not running; USB waits for it"), 1)
        << testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "usb: usbmuxd connection lost; retrying"), 0);
}

// A daemon that answered once and then went away was lost, not missing.
TEST(ReceiverOwnerTexts, AUsbmuxdThatWasListeningIsLostNotMissing) {
    ReceiverRig rig(true);
    ASSERT_TRUE(rig.make(rig.configuration(false, true)));
    rig.start();
    rig.advance(1_s);
    ASSERT_TRUE(rig.lastStatus()->usb.is<morvit_receiver::ReceiverStatus::Transport::Ready>());
    rig.daemon->stopDaemon();
    rig.advance(1_s);
    const auto lines = rig.diagnostics();
    const auto lost = std::find(lines.begin(), lines.end(), "usb: usbmuxd connection lost; retrying");
    ASSERT_NE(lost, lines.end()) << testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "usb: usbmuxd connection lost; retrying"), 1);
    // The retries that follow find nobody: from then on it is missing.
    const auto missing = std::find(lines.begin(), lines.end(), "usb: usbmuxd is not running; USB waits for it");
    EXPECT_TRUE(missing == lines.end() || missing > lost);
}

// A stored key whose certificate is missing (a program that ended while
// making the identity leaves it so) or names another key is the identity in
// use, by its key: it gets a new certificate, and the owner is told that
// every iPad stays paired; its fingerprint is the key's.
TEST(ReceiverOwnerTexts, AKeyCertifiedAgainIsAWarningThatSaysWhatHappened) {
    const std::string certified =
        "Wi-Fi: this computer's pairing key was kept without a certificate of its own (as when Vesk XT ends "
        "while making one, or its certificate is damaged); a new certificate was made for the same key, so "
        "every iPad stays paired.";
    for (const bool otherCertificate : {true, false}) {
        SCOPED_TRACE(otherCertificate ? "another key's certificate" : "no certificate");
        ReceiverRig rig;
        const std::string label = morvit_receiver::MacLinkKeychain::companion().identityLabel;
        auto& random = platform::crypto::systemRandom();
        const auto made = morvit_quic::LinkIdentityStore::create(*rig.keys, label, "Morvit Mac test", random);
        ASSERT_TRUE(made);
        const auto certificate = morvit_quic::LinkIdentityStore::certificateItem(label);
        if (otherCertificate) {
            ASSERT_TRUE(
                morvit_quic::LinkIdentityStore::create(*rig.keys, "another", "Morvit Mac other", random));
            const auto other = rig.keys->load(morvit_quic::LinkIdentityStore::certificateItem("another"));
            ASSERT_TRUE(other && *other);
            ASSERT_TRUE(rig.keys->save(certificate, **other));
        } else {
            ASSERT_TRUE(rig.keys->erase(certificate));
        }
        ASSERT_TRUE(rig.make(rig.configuration(false, false)));
        rig.start();
        EXPECT_EQ(rig.countLogs(certified), 1U) << testing::PrintToString(rig.logs());
        EXPECT_EQ(rig.lastStatus()->macFingerprint, made->fingerprint().shortText());
        // An identity read back as it was stored says nothing of the kind.
        ReceiverRig again;
        again.keys = rig.keys;
        ASSERT_TRUE(again.make(again.configuration(false, false)));
        again.start();
        EXPECT_EQ(again.countLogs("Wi-Fi: this computer's pairing key was kept without a certificate"), 0U);
        EXPECT_EQ(again.lastStatus()->macFingerprint, made->fingerprint().shortText());
    }
}

// A start that takes a list the keyring kept after the last run stopped
// waiting for it (a Forget that did not answer in time, and the run ended
// before it looked again) tells the windows what changed, by iPad, not only
// the log; the owner's next change of the list ends the notice.
TEST(ReceiverOwnerTexts, AListChangedSinceTheLastRunIsToldToTheWindows) {
    const auto& names = morvit_receiver::MacLinkKeychain::companion();
    ReceiverRig rig;
    rig.listNotes = std::make_shared<platform::keystore::MemoryListNotes>();
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(1);
    const morvit_link::PeerFingerprint sketch(bytes);
    bytes.fill(2);
    const morvit_link::PeerFingerprint studio(bytes);
    {
        morvit_quic::LinkKeychainGate earlier(names.identityLabel, "Morvit Mac test", names.trustAccount,
                                              rig.keys, rig.listNotes);
        const auto opened = earlier.open();
        ASSERT_TRUE(opened && opened->isReady());
        const auto& authority = opened->as<morvit_quic::LinkKeychainGate::Outcome::Ready>()->authority;
        ASSERT_TRUE(authority->pinWired(sketch, "Sketch iPad", false));
        ASSERT_TRUE(authority->pinWired(studio, "Studio", false));
        // The Forget is kept, but the run never heard so: the note still names the list before it.
        const auto noted = rig.listNotes->read(names.trustAccount);
        ASSERT_TRUE(authority->forget(sketch));
        ASSERT_TRUE(rig.listNotes->write(names.trustAccount, noted));
    }
    ASSERT_TRUE(rig.make(rig.configuration(false, false)));
    rig.start();
    auto status = rig.lastStatus();
    ASSERT_TRUE(status);
    ASSERT_TRUE(status->listChangedAtStart) << testing::PrintToString(rig.logs());
    ASSERT_EQ(status->listChangedAtStart->noLongerTrusted.size(), 1U);
    EXPECT_EQ(status->listChangedAtStart->noLongerTrusted.front().label, "Sketch iPad");
    EXPECT_TRUE(status->listChangedAtStart->nowTrusted.empty());
    EXPECT_EQ(rig.countLogs("Wi-Fi: the keyring holds a newer list of trusted iPads"), 1U);

    rig.on([&] { rig.receiver->forgetTrusted(studio.hex()); });
    status = rig.lastStatus();
    EXPECT_TRUE(status->trustedIPads.empty());
    EXPECT_FALSE(status->listChangedAtStart) << "the owner changed the list since";
}

}  // namespace
}  // namespace receiver_peers
