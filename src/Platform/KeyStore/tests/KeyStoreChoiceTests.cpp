#include <gtest/gtest.h>

#include <map>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/MemoryKeyStore.h"

namespace platform::keystore {
namespace {

struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool busSocket;
    // The Secret Service's answer: empty when it connects, else its error.
    std::optional<std::string> serviceError;
    std::optional<KeyStoreBackend> backend;
    bool tried;
    std::string logLine;
};

TEST(KeyStoreChoice, PrefersAnAnsweringSecretServiceAndSaysWhy) {
    const std::vector<Case> cases{
        {"service answers",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}, {"HOME", "/h"}},
         false,
         std::nullopt,
         KeyStoreBackend::secretService,
         true,
         "key store: Secret Service (it answered on the session bus)"},
        {"bus found through the runtime folder",
         {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/h"}},
         true,
         std::nullopt,
         KeyStoreBackend::secretService,
         true,
         "key store: Secret Service (it answered on the session bus)"},
        {"service does not answer",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}, {"XDG_DATA_HOME", "/d"}},
         false,
         "The name org.freedesktop.secrets was not provided",
         KeyStoreBackend::files,
         true,
         "key store: files in /d/vesk-xt/keys (the Secret Service did not answer on the session bus: "
         "The name org.freedesktop.secrets was not provided)"},
        {"no session bus",
         {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"HOME", "/h"}},
         false,
         std::nullopt,
         KeyStoreBackend::files,
         false,
         "key store: files in /h/.local/share/vesk-xt/keys (no session bus: DBUS_SESSION_BUS_ADDRESS is "
         "unset "
         "and $XDG_RUNTIME_DIR/bus does not exist)"},
        {"nowhere to keep keys",
         {},
         false,
         std::nullopt,
         std::nullopt,
         false,
         "key store: none (no session bus: DBUS_SESSION_BUS_ADDRESS is unset and $XDG_RUNTIME_DIR/bus does "
         "not "
         "exist; and neither XDG_DATA_HOME nor HOME names a folder for key files)"},
    };
    for (const auto& c : cases) {
        bool tried = false;
        std::vector<std::string> logged;
        const KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                const auto found = c.environment.find(std::string(name));
                return found == c.environment.end() ? std::nullopt : std::optional(found->second);
            },
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                tried = true;
                if (c.serviceError) {
                    return std::unexpected(*c.serviceError);
                }
                return std::make_unique<MemoryKeyStore>();
            },
            .socketExists = [&](const std::string& path) { return c.busSocket && path == "/run/user/7/bus"; },
        };
        const auto choice = chooseKeyStore(probes, [&](std::string_view line) { logged.emplace_back(line); });
        EXPECT_EQ(choice.backend, c.backend) << c.name;
        EXPECT_EQ(tried, c.tried) << c.name;
        EXPECT_EQ(choice.store != nullptr, c.backend.has_value()) << c.name;
        EXPECT_EQ(logged, std::vector<std::string>{c.logLine}) << c.name;
        if (c.backend == KeyStoreBackend::files) {
            EXPECT_NE(dynamic_cast<FileKeyStore*>(choice.store.get()), nullptr) << c.name;
        }
    }
}

}  // namespace
}  // namespace platform::keystore
