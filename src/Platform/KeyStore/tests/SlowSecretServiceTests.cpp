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
#include <string>
#include <thread>
#include <vector>

#include "Platform/KeyStore/KeyStoreChoice.h"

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
    if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    char pattern[] = "/tmp/vesk-slow-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path release = root / "release";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    const std::string parameters = "{\"release\": \"" + release.string() + "\"}";
    std::vector<std::string> arguments{"/usr/bin/python3", "-m", "dbusmock", "--session", "-t",
                                       stuckService,       "-p", parameters};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t mock = -1;
    ASSERT_EQ(::posix_spawn(&mock, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Python starts slowly on a busy machine; nothing may ask for the name
    // before the stand-in owns it, or the bus would start a real keyring.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!nameOwned("org.freedesktop.secrets") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(nameOwned("org.freedesktop.secrets")) << "the stand-in Secret Service did not start";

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

    ::kill(mock, SIGTERM);
    int status = 0;
    ::waitpid(mock, &status, 0);
    fs::remove_all(root);
}

}  // namespace
}  // namespace platform::keystore
