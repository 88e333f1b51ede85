#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/SecretServiceKeyStore.h"
#include "testing/RequiredTools/RequiredTools.h"

extern char** environ;

namespace platform::keystore {
namespace {

namespace fs = std::filesystem;

// Whether a name has an owner on the session bus, asked without starting it.
bool nameOwned(const char* name) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned == TRUE;
}

// A Secret Service stood in by python3-dbusmock with a template of the
// tests' own, on the test's private session bus; ended with the test.
class StandIn {
public:
    static bool installed() { return std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") == 0; }
    // Starts the template with its parameters (JSON) and waits until it owns
    // the service's name; the reason when it cannot.
    std::optional<std::string> start(const char* templatePath, const std::string& parameters) {
        // A stand-in of an earlier test on this bus lets the name go once the bus sees it gone.
        for (int tries = 0; tries < 200 && nameOwned("org.freedesktop.secrets"); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (nameOwned("org.freedesktop.secrets")) {
            return "another Secret Service owns the name on this bus";
        }
        std::vector<std::string> arguments{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
                                           templatePath,       "-p", parameters};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return "cannot start python3";
        }
        // Python starts slowly on a busy machine; nothing may ask for the name
        // before the stand-in owns it, or the bus would start a real keyring.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!nameOwned("org.freedesktop.secrets") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!nameOwned("org.freedesktop.secrets")) {
            return "the stand-in Secret Service did not start";
        }
        return std::nullopt;
    }
    ~StandIn() { stop(); }
    // Ends the stand-in, as a keyring daemon that ends.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// The session bus's Secret Service takes its time to start (a keyring daemon
// being activated): handing out the key stores makes no choice, so the window
// thread that builds the receiver never talks to the keyring; the first use
// makes the choice, on the thread that uses the stores (the receiver's queue),
// once for both stores, and only that use waits for the service.
// Runs inside its own session bus (dbus-run-session), with a stand-in
// Secret Service that answers only once released.
TEST(SlowSecretService, TheChoiceIsMadeByTheFirstUseOnItsOwnThreadNotByTheHandOut) {
    const char* stuckService = std::getenv("VESK_STUCK_SECRET_SERVICE");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (stuckService == nullptr || bus == nullptr) {
        GTEST_SKIP() << "runs inside its own session bus, from its own test entry";
    }
    if (!StandIn::installed()) {
        VESK_MISSING_TOOL("python3-dbusmock is not installed (Debian package python3-dbusmock)");
    }
    char pattern[] = "/tmp/vesk-slow-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path release = root / "release";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    StandIn standIn;
    if (auto failed = standIn.start(stuckService, "{\"release\": \"" + release.string() + "\"}")) {
        FAIL() << *failed;
    }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::thread::id> choosers;
    const auto choose = [&] {
        {
            const std::lock_guard guard(mutex);
            choosers.push_back(std::this_thread::get_id());
        }
        return chooseKeyStore(KeyStoreProbes::system(), [&](std::string_view line) {
            const std::lock_guard guard(mutex);
            lines.emplace_back(line);
        });
    };
    // As the window thread builds the receiver. A hand-out that chose would
    // wait here for the stuck service: it is let go after a while so that the
    // test can say what happened.
    auto handedOut = std::async(std::launch::async, [&] { return chooseKeyStoreOnFirstUse(choose); });
    if (handedOut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::ofstream(release.string()) << "go";
    }
    auto stores = handedOut.get();
    ASSERT_TRUE(stores.store);
    {
        const std::lock_guard guard(mutex);
        EXPECT_TRUE(choosers.empty()) << "handing out the key stores made the choice";
    }

    // As the receiver's queue uses them: that use makes the choice there and
    // waits for the service, and only that one.
    std::thread::id user;
    auto used = std::async(std::launch::async, [&] {
        user = std::this_thread::get_id();
        return stores.store->inspect();
    });
    EXPECT_EQ(used.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the stand-in answered before it was released";
    std::ofstream(release.string()) << "go";
    ASSERT_EQ(used.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(used.get().has_value());
    EXPECT_EQ(stores.store->backend(), KeyStoreBackend::files);
    EXPECT_FALSE(stores.fallback->inspect().has_value()) << "files hold the keys: nothing beside them";
    {
        const std::lock_guard guard(mutex);
        ASSERT_EQ(choosers.size(), 1U) << "both stores share one choice";
        EXPECT_EQ(choosers[0], user);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_TRUE(lines[0].starts_with("key store: files in " +
                                         (root / "data" / "vesk-xt" / "keys").string() +
                                         " (the Secret Service did not answer on the session bus: "))
            << lines[0];
    }

    fs::remove_all(root);
}

// Reads the stand-in's journal, one line each.
std::vector<std::string> journalOf(const fs::path& journal) {
    std::vector<std::string> lines;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The keyring's unlock prompt that the owner asked for (Allow access) stays on
// screen until answered. At the program's end the request waiting on it ends
// at once with the owner's OK still needed, and the prompt is left with the
// service, never dismissed: gnome-keyring 42 aborts when its unlock prompt is
// dismissed while on screen. From then on the store asks for no unlock.
// Runs inside its own session bus, with a stand-in whose unlock always
// prompts and whose prompt stays until dismissed.
TEST(PromptingSecretService, AtTheEndTheRequestStopsWaitingAndLeavesThePromptAlone) {
    const char* promptingService = std::getenv("VESK_PROMPTING_SECRET_SERVICE");
    if (promptingService == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "runs inside its own session bus, from its own test entry";
    }
    if (!StandIn::installed()) {
        VESK_MISSING_TOOL("python3-dbusmock is not installed (Debian package python3-dbusmock)");
    }
    char pattern[] = "/tmp/vesk-prompt-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path journal = root / "journal";
    // Ends after the stand-in (whose end ends a prompt still shown), so that a
    // request that is never let go fails the test instead of hanging it.
    std::future<KeyStoreResult<void>> asked;
    StandIn standIn;
    if (auto failed = standIn.start(promptingService, "{\"journal\": \"" + journal.string() + "\"}")) {
        FAIL() << *failed;
    }
    auto connected = SecretServiceKeyStore::connect();
    ASSERT_TRUE(connected) << connected.error();
    std::shared_ptr<SecretServiceKeyStore> store = std::move(*connected);
    EXPECT_EQ(store->inspect().value(),
              (KeyStoreState{.blocked = KeyStoreState::Block::locked, .holdsItems = false}));

    asked = std::async(std::launch::async, [store] { return store->requestApproval(); });
    const std::vector<std::string> shown{"unlock /org/freedesktop/secrets/collection/login",
                                         "shown /org/freedesktop/secrets/prompt/p1"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (journalOf(journal) != shown && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(journalOf(journal), shown);
    EXPECT_EQ(asked.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the request waits while the prompt is shown";

    store->dismissPrompts();
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(asked.get(), std::unexpected(KeyStoreError::needsApproval()));
    // A request after the end is refused without asking the service.
    EXPECT_EQ(store->requestApproval(), std::unexpected(KeyStoreError::needsApproval()));
    // The service has answered everything asked of it by now: the store's
    // connection is ours, and a call on it comes after whatever it sent.
    EXPECT_TRUE(store->inspect().has_value());
    EXPECT_EQ(journalOf(journal), shown);
    fs::remove_all(root);
}

// The owner unlocks the keyring in the prompt: the request succeeds, and the
// store can keep new items.
TEST(PromptingSecretService, AnUnlockInThePromptLetsTheKeyBeUsed) {
    const char* promptingService = std::getenv("VESK_PROMPTING_SECRET_SERVICE");
    if (promptingService == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "runs inside its own session bus, from its own test entry";
    }
    if (!StandIn::installed()) {
        VESK_MISSING_TOOL("python3-dbusmock is not installed (Debian package python3-dbusmock)");
    }
    char pattern[] = "/tmp/vesk-prompt-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path journal = root / "journal";
    StandIn standIn;
    if (auto failed = standIn.start(promptingService,
                                    "{\"journal\": \"" + journal.string() + "\", \"answer\": \"unlock\"}")) {
        FAIL() << *failed;
    }
    auto connected = SecretServiceKeyStore::connect();
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_EQ((*connected)->requestApproval(), KeyStoreResult<void>{});
    EXPECT_EQ((*connected)->inspect().value(), (KeyStoreState{.blocked = std::nullopt, .holdsItems = false}));
    EXPECT_EQ(journalOf(journal),
              (std::vector<std::string>{"unlock /org/freedesktop/secrets/collection/login",
                                        "shown /org/freedesktop/secrets/prompt/p1",
                                        "unlocked /org/freedesktop/secrets/prompt/p1"}));
    fs::remove_all(root);
}

// The keyring's daemon ends while its unlock prompt is shown: no answer can
// come from it, and the request says so at once instead of waiting for the
// program's end. No other Secret Service can be had on this bus.
TEST(PromptingSecretService, ADaemonThatEndsWhileItsPromptIsShownEndsTheRequest) {
    const char* promptingService = std::getenv("VESK_PROMPTING_SECRET_SERVICE");
    if (promptingService == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "runs inside its own session bus, from its own test entry";
    }
    if (!StandIn::installed()) {
        VESK_MISSING_TOOL("python3-dbusmock is not installed (Debian package python3-dbusmock)");
    }
    char pattern[] = "/tmp/vesk-prompt-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path journal = root / "journal";
    StandIn standIn;
    if (auto failed = standIn.start(promptingService, "{\"journal\": \"" + journal.string() + "\"}")) {
        FAIL() << *failed;
    }
    auto connected = SecretServiceKeyStore::connect();
    ASSERT_TRUE(connected) << connected.error();
    std::shared_ptr<SecretServiceKeyStore> store = std::move(*connected);
    auto asked = std::async(std::launch::async, [store] { return store->requestApproval(); });
    const std::vector<std::string> shown{"unlock /org/freedesktop/secrets/collection/login",
                                         "shown /org/freedesktop/secrets/prompt/p1"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (journalOf(journal) != shown && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(journalOf(journal), shown);

    standIn.stop();
    const bool ended = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A request still waiting is let go, so that the test ends.
    store->dismissPrompts();
    ASSERT_TRUE(ended) << "the request waits on a prompt whose daemon has gone";
    const auto answer = asked.get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().is<KeyStoreError::Unavailable>()) << answer.error().describe();
    fs::remove_all(root);
}

}  // namespace
}  // namespace platform::keystore
