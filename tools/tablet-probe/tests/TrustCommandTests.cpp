#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "Platform/KeyStore/FileKeyStore.h"
#include "tools/tablet-probe/ProbeTool.h"
#include "tools/tablet-probe/ReceiveCommand.h"

namespace tablet_probe {
namespace trust_command_tests {
namespace {

// The key files under a temporary XDG_DATA_HOME, with no session bus, so the
// command and the test read and write the same store and nothing of the user's.
struct TempKeyFolder {
    TempKeyFolder() {
        char pattern[] = "/tmp/vesk-trust-XXXXXX";
        root = mkdtemp(pattern);
        savedData =
            getenv("XDG_DATA_HOME") ? std::optional<std::string>(getenv("XDG_DATA_HOME")) : std::nullopt;
        savedBus = getenv("DBUS_SESSION_BUS_ADDRESS")
                       ? std::optional<std::string>(getenv("DBUS_SESSION_BUS_ADDRESS"))
                       : std::nullopt;
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~TempKeyFolder() {
        savedData ? (void)setenv("XDG_DATA_HOME", savedData->c_str(), 1) : (void)unsetenv("XDG_DATA_HOME");
        if (savedBus) {
            setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
        }
        std::filesystem::remove_all(root);
    }
    std::shared_ptr<morvit_quic::TrustAuthority> book() const {
        auto keys = std::make_shared<platform::keystore::FileKeyStore>(std::filesystem::path(root) /
                                                                       "vesk-xt" / "keys");
        auto store = std::make_shared<morvit_quic::KeyStoreTrustBookStore>(
            std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
            morvit_receiver::MacLinkKeychain::companion().trustAccount, keys);
        return *morvit_quic::TrustAuthority::make(store);
    }
    std::string root;
    std::optional<std::string> savedData;
    std::optional<std::string> savedBus;
};

struct Lines {
    std::vector<std::string> out;
    std::vector<std::string> err;
    ProbeToolEnvironment environment() {
        ProbeToolEnvironment env;
        env.out = [this](std::string_view line) { out.emplace_back(line); };
        env.err = [this](std::string_view line) { err.emplace_back(line); };
        return env;
    }
};

TEST(TrustCommand, ListsAndForgetsTheReceiversTrustedIpads) {
    TempKeyFolder folder;
    const std::array<std::uint8_t, 32> bytes{0x11, 0x22};
    const morvit_link::PeerFingerprint fingerprint(bytes);
    ASSERT_TRUE(folder.book()->pinWired(fingerprint, "Drawing iPad", false));

    Lines listed;
    EXPECT_EQ(runProbeTool(std::vector<std::string>{"trust", "list"}, listed.environment()),
              ExitStatus::success);
    ASSERT_EQ(listed.out.size(), 1U);
    EXPECT_EQ(listed.out[0],
              "\"Drawing iPad\" " + fingerprint.shortText() + " (USB cable) " + fingerprint.hex());

    Lines forgotten;
    EXPECT_EQ(runProbeTool(std::vector<std::string>{"trust", "forget"}, forgotten.environment()),
              ExitStatus::success);
    EXPECT_TRUE(folder.book()->records().empty());
    Lines empty;
    EXPECT_EQ(runProbeTool(std::vector<std::string>{"trust"}, empty.environment()), ExitStatus::success);
    EXPECT_EQ(empty.out, std::vector<std::string>{"No trusted iPads."});
}

TEST(TrustCommand, TheTerminalQrCodeHasEvenRowsOfHalfBlocks) {
    const auto lines = terminalQr("MORVIT:1234-5678");
    ASSERT_FALSE(lines.empty());
    // Version 1 at least: 21 modules plus the quiet zone, two rows per line.
    EXPECT_GE(lines.size(), 12U);
    const auto codePoints = [](const std::string& line) {
        std::size_t n = 0;
        for (unsigned char c : line) {
            n += (c & 0xC0) != 0x80 ? 1 : 0;
        }
        return n;
    };
    for (const auto& line : lines) {
        EXPECT_EQ(codePoints(line), codePoints(lines.front())) << "every row is as wide as the code";
    }
    EXPECT_EQ(codePoints(lines.front()), 2 * lines.size() - (codePoints(lines.front()) % 2 == 1 ? 1 : 0));
    EXPECT_NE(lines[1].find("\u2588"), std::string::npos);
}

}  // namespace
}  // namespace trust_command_tests
}  // namespace tablet_probe
