#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/KeyStore/KeyStoreChoice.h"
#include "testing/ReceiverPeers/WifiLoopback.h"

namespace receiver_peers {
namespace {

using morvit_receiver::ReceiverStatus;
using platform::keystore::KeyStoreBackend;
using testing::Contains;
using testing::HasSubstr;

// A new account whose session bus starts a Secret Service on demand but has
// no login keyring (scripts/with-fresh-session: plain dbus-run-session, fresh
// HOME). The key store choice passes the Secret Service over for the key
// files and says why; the receiver then listens on Wi-Fi with a pairing code,
// and a simulated iPad pairs with that code over real QUIC.
TEST(ReceiverFreshAccountRealDaemon, AnIpadPairsWhenTheSecretServiceHasNoLoginKeyring) {
    if (std::getenv("VESK_FRESH_SESSION") == nullptr) {
        GTEST_SKIP() << "needs the fresh session of scripts/with-fresh-session";
    }
    std::vector<std::string> lines;
    auto choice = platform::keystore::chooseKeyStore(platform::keystore::KeyStoreProbes::system(),
                                                     [&](std::string_view line) { lines.emplace_back(line); });
    // The wrapper found the daemon installed and activatable: one that does
    // not answer is a failure here, never a reason to pass without running.
    ASSERT_FALSE(choice.reason.starts_with("the Secret Service did not answer"))
        << "gnome-keyring-daemon was not started on demand: " << choice.reason;
    ASSERT_EQ(choice.backend, KeyStoreBackend::files) << choice.logLine();
    EXPECT_THAT(lines, Contains(HasSubstr("key store: warning: the Secret Service has no keyring to store keys "
                                          "in")))
        << testing::PrintToString(lines);

    recording_sink::RecordingSink sink;
    WifiLoopback road(sink);
    road.keyStore = std::shared_ptr<platform::keystore::KeyStore>(std::move(choice.store));
    ASSERT_TRUE(road.start());
    ASSERT_TRUE(WifiLoopback::waitUntil([&] {
        const auto status = road.status();
        return status && status->pairingCode && status->wifi.is<ReceiverStatus::Transport::Ready>();
    })) << testing::PrintToString(road.logs());
    EXPECT_FALSE(road.status()->keychainApproval);

    ASSERT_TRUE(road.dial(*road.status()->pairingCode));
    ASSERT_TRUE(WifiLoopback::waitUntil([&] { return road.established(); }));
    ASSERT_TRUE(WifiLoopback::waitUntil([&] {
        const auto status = road.status();
        return status && status->trustedIPads.size() == 1;
    }));
    EXPECT_EQ(road.status()->trustedIPads[0].fingerprintHex, road.padFingerprint().hex());
    const auto mac = road.macFingerprint();
    road.stop();

    // The next start on the same account keeps the key files, and with them
    // this computer's identity and the paired iPad.
    auto again = platform::keystore::chooseKeyStore(platform::keystore::KeyStoreProbes::system(),
                                                    [](std::string_view) {});
    ASSERT_EQ(again.backend, KeyStoreBackend::files) << again.logLine();
    recording_sink::RecordingSink sink2;
    WifiLoopback second(sink2);
    second.keyStore = std::shared_ptr<platform::keystore::KeyStore>(std::move(again.store));
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(WifiLoopback::waitUntil([&] {
        const auto status = second.status();
        return status && status->trustedIPads.size() == 1;
    }));
    EXPECT_EQ(second.macFingerprint(), mac);
}

}  // namespace
}  // namespace receiver_peers
