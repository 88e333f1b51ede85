#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/ReceiverLock/ReceiverLock.h"
#include "tools/tablet-probe/ProbeTool.h"
#include "tools/tablet-probe/ReceiveSupport.h"

namespace tablet_probe {
namespace {

namespace fs = std::filesystem;
using platform::receiver_lock::ReceiverLock;

// The key files under a temporary XDG_DATA_HOME with no session bus: the
// command and the test use the same store, and nothing of the user's.
struct TempDataHome {
    TempDataHome() {
        char pattern[] = "/tmp/vesk-forget-XXXXXX";
        root = mkdtemp(pattern);
        if (const char* data = getenv("XDG_DATA_HOME")) {
            savedData = data;
        }
        if (const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS")) {
            savedBus = bus;
        }
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~TempDataHome() {
        savedData ? (void)setenv("XDG_DATA_HOME", savedData->c_str(), 1) : (void)unsetenv("XDG_DATA_HOME");
        if (savedBus) {
            setenv("DBUS_SESSION_BUS_ADDRESS", savedBus->c_str(), 1);
        }
        fs::remove_all(root);
    }
    std::shared_ptr<platform::keystore::FileKeyStore> keys() const {
        return std::make_shared<platform::keystore::FileKeyStore>(fs::path(root) / "vesk-xt" / "keys");
    }
    std::shared_ptr<morvit_quic::KeyStoreTrustBookStore> store() const {
        return std::make_shared<morvit_quic::KeyStoreTrustBookStore>(
            std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
            morvit_receiver::MacLinkKeychain::companion().trustAccount, keys());
    }
    platform::keystore::ItemName item() const {
        return {std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
                morvit_receiver::MacLinkKeychain::companion().trustAccount};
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

ExitStatus forget(Lines& lines) {
    return runProbeTool(std::vector<std::string>{"trust", "forget"}, lines.environment());
}

// Forgetting is how a damaged list is repaired: it erases whatever is stored
// without reading it first, and says what was damaged.
TEST(TrustForget, ErasesADamagedListAndSaysSo) {
    TempDataHome home;
    const std::vector<std::uint8_t> garbage{0x01, 0x02, 0x03};
    ASSERT_TRUE(home.keys()->save(home.item(), garbage));
    Lines listed;
    EXPECT_EQ(runProbeTool(std::vector<std::string>{"trust", "list"}, listed.environment()),
              ExitStatus::failure);
    ASSERT_FALSE(listed.err.empty());
    EXPECT_EQ(listed.err.back(), "tablet-probe trust forget erases it; every iPad then pairs again.");

    Lines forgotten;
    EXPECT_EQ(forget(forgotten), ExitStatus::success);
    ASSERT_EQ(forgotten.out.size(), 1U);
    EXPECT_TRUE(forgotten.out[0].starts_with("Erased the damaged trusted-iPad list (")) << forgotten.out[0];
    EXPECT_FALSE(*home.keys()->load(home.item()));
    Lines empty;
    EXPECT_EQ(runProbeTool(std::vector<std::string>{"trust", "list"}, empty.environment()),
              ExitStatus::success);
    EXPECT_EQ(empty.out, std::vector<std::string>{"No trusted iPads."});
}

// While a receiver runs, forgetting in another process would report success
// and change nothing the receiver trusts: it is refused, and the list stays.
TEST(TrustForget, IsRefusedWhileAReceiverRuns) {
    TempDataHome home;
    auto book = *morvit_quic::TrustAuthority::make(home.store());
    const std::array<std::uint8_t, 32> bytes{0x11, 0x22};
    ASSERT_TRUE(book->pinWired(morvit_link::PeerFingerprint(bytes), "Drawing iPad", false));

    const auto path = ReceiverLock::defaultPath();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fs::path(home.root) / "vesk-xt" / "receiver.lock");
    {
        auto running = ReceiverLock::acquire(*path, ReceiverLock::receiveHolder);
        ASSERT_TRUE(running) << running.error().reason;
        Lines refused;
        EXPECT_EQ(forget(refused), ExitStatus::failure);
        ASSERT_FALSE(refused.err.empty());
        EXPECT_TRUE(
            refused.err.back().starts_with("tablet-probe: a receiver is running (tablet-probe receive)"))
            << refused.err.back();
        EXPECT_TRUE(refused.out.empty());
        EXPECT_EQ((*morvit_quic::TrustAuthority::make(home.store()))->records().size(), 1U);
    }
    // Once it stopped, forgetting works.
    Lines forgotten;
    EXPECT_EQ(forget(forgotten), ExitStatus::success);
    EXPECT_TRUE((*morvit_quic::TrustAuthority::make(home.store()))->records().empty());
}

// The application takes the same lock: forgetting is refused beside it too,
// and the refusal names who holds it.
TEST(TrustForget, IsRefusedWhileTheApplicationRunsAndNamesIt) {
    TempDataHome home;
    const auto path = ReceiverLock::defaultPath();
    ASSERT_TRUE(path);
    {
        auto running = ReceiverLock::acquire(*path, ReceiverLock::applicationHolder);
        ASSERT_TRUE(running) << running.error().reason;
        Lines refused;
        EXPECT_EQ(forget(refused), ExitStatus::failure);
        ASSERT_FALSE(refused.err.empty());
        EXPECT_EQ(
            refused.err.back(),
            "tablet-probe: a receiver is running (Vesk XT); it keeps trusting its iPads and would save them "
            "back. Quit Vesk XT first, then run tablet-probe trust forget again.");
    }
}

TEST(ReceiveSupport, TextsForTheApplicationsControlsGetTheToolsOwnWay) {
    struct Case {
        std::string text;
        std::optional<std::string> hint;
    };
    const std::vector<Case> cases{
        {"Wi-Fi: The trusted-iPad list is damaged. Choose Forget all iPads to start again.",
         "With this tool: stop it (Ctrl-C), run tablet-probe trust forget, then start it again."},
        {"Pair this iPad to use it: the tray panel and Settings \u203A iPad ask \"Allow Drawing iPad?\". "
         "Check "
         "that the iPad shows the same code, then click Allow.",
         "This tool does not pair a cable iPad: pair it over Wi-Fi with the code first (tablet-probe receive "
         "--pair); the cable then works at once."},
        {"Refused \"Pad\" 1A2B: not paired. Choose Pair an iPad on this computer, then pair with its code.",
         "With this tool: start it with tablet-probe receive --pair to show a pairing code."},
        {"Ready to pair for 2 minutes. On the iPad, scan the QR code or type the code this computer shows.",
         "This computer's code and QR code are printed below."},
        {"Wi-Fi: the pairing key needs the owner's OK (made by another copy of the app).",
         "With this tool: unlock the login keyring (Secret Service), then start tablet-probe receive again."},
        {"iPad connected over Wi-Fi: \"Pad\" 1A2B", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolHint(c.text), c.hint) << c.text;
    }
}

// Without an X server the receiver says there is no X display, not that a
// server lacks XTEST.
TEST(ReceiveSupport, ReceiveWithoutAnXDisplaySaysSo) {
    Lines lines;
    ProbeToolEnvironment env = lines.environment();
    env.displayName = ":4242";
    env.uinputPath = "/nonexistent/uinput";
    EXPECT_EQ(runProbeTool(std::vector<std::string>{"receive"}, env), ExitStatus::failure);
    ASSERT_FALSE(lines.err.empty());
    EXPECT_EQ(
        lines.err.back(),
        "tablet-probe: no way to post input here: /nonexistent/uinput is not writable and there is no X "
        "display (cannot connect to :4242). Run it in a desktop session or under xvfb-run, or give this "
        "user write access to /nonexistent/uinput");
}

}  // namespace
}  // namespace tablet_probe
