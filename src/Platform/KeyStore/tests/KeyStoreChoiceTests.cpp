#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"

namespace platform::keystore {
namespace {

using key_store_doubles::ScriptedKeyStore;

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
        {"an empty bus address names no bus",
         {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"HOME", "/h"}},
         false,
         std::nullopt,
         KeyStoreBackend::files,
         false,
         "key store: files in /h/.local/share/vesk-xt/keys (no session bus: DBUS_SESSION_BUS_ADDRESS is "
         "unset and "
         "$XDG_RUNTIME_DIR/bus does not exist)"},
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
        // The folders /h and /d of the table live in a folder of the test's.
        char pattern[] = "/tmp/vesk-prefers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string root = pattern;
        const auto rooted = [&](std::string text) {
            for (const std::string folder : {"/h", "/d"}) {
                for (auto at = text.find(folder + "/"); at != std::string::npos;
                     at = text.find(folder + "/", at + root.size() + folder.size())) {
                    text.insert(at, root);
                }
                if (text == folder) {
                    text = root + folder;
                }
            }
            return text;
        };
        const KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                const auto found = c.environment.find(std::string(name));
                return found == c.environment.end() ? std::nullopt : std::optional(rooted(found->second));
            },
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                tried = true;
                if (c.serviceError) {
                    return std::unexpected(*c.serviceError);
                }
                return std::make_unique<ScriptedKeyStore>();
            },
            .socketExists = [&](const std::string& path) { return c.busSocket && path == "/run/user/7/bus"; },
        };
        const auto choice = chooseKeyStore(probes, [&](std::string_view line) { logged.emplace_back(line); });
        EXPECT_EQ(choice.backend, c.backend) << c.name;
        EXPECT_EQ(tried, c.tried) << c.name;
        EXPECT_EQ(choice.store != nullptr, c.backend.has_value()) << c.name;
        EXPECT_EQ(logged, std::vector<std::string>{rooted(c.logLine)}) << c.name;
        if (c.backend == KeyStoreBackend::files) {
            const auto folder = FileKeyStore::defaultFolder(probes.environment);
            ASSERT_TRUE(folder) << c.name;
            EXPECT_EQ(choice.store->locate({"s", "a"}), (*folder / "s@a").string()) << c.name;
        }
        std::filesystem::remove_all(root);
    }
}

// Where the keys in use are wins. A Secret Service that holds none and
// cannot store now (locked, or no collection to store in) is passed over for
// the key files with a warning; one that holds keys is kept while locked (the
// owner is asked) with the files beside it for a new key. Key files that hold
// keys are the ones in use, whatever the keyring's state, unless the Secret
// Service was noted as holding the keys in use. The store noted as holding
// them stands for them though it holds none now, with a warning.
TEST(KeyStoreChoice, KeepsTheStoreThatHoldsTheKeysAndPassesOverOneThatCannotStore) {
    using Block = KeyStoreState::Block;
    struct Case {
        const char* name;
        std::optional<Block> block;
        bool serviceHolds;
        bool filesHold;
        // The backend noted as holding the keys in use; empty: none noted.
        std::string noted;
        KeyStoreBackend backend;
        std::vector<std::string> lines;
        // The service shows none of its items while locked.
        bool hides = false;
    };
    const std::string keyring =
        "the Secret Service has no keyring to store keys in (no default collection; this "
        "account never made a login keyring)";
    const std::string inFiles =
        "key store: files in @ (the keys are kept there and the Secret Service holds earlier ones)";
    const std::vector<std::string> filesLost{
        "key store: files in @ (the keys in use were kept there)",
        "key store: warning: the key files hold none of this computer's keys, which were kept there; nothing "
        "new is made there without the owner's word"};
    const std::vector<std::string> serviceLost{
        "key store: Secret Service (it answered on the session bus; it holds none of the keys in use, which "
        "were kept there)",
        "key store: warning: the Secret Service answers but holds none of this computer's keys, which were "
        "kept there (another keyring may answer in its place); nothing new is made there without the owner's "
        "word"};
    const std::vector<Case> cases{
        {"no keyring, nothing stored",
         Block::noCollection,
         false,
         false,
         "",
         KeyStoreBackend::files,
         {"key store: files in @ (" + keyring + " and holds no key of Vesk XT)",
          "key store: warning: " + keyring +
              " and holds no key of Vesk XT; this computer's link identity and trusted iPads are kept in key "
              "files instead, readable only by you, so that pairing works"}},
        {"locked, nothing stored",
         Block::locked,
         false,
         false,
         "",
         KeyStoreBackend::files,
         {"key store: files in @ (the Secret Service's default keyring is locked and holds no key of Vesk "
          "XT)",
          "key store: warning: the Secret Service's default keyring is locked and holds no key of Vesk XT; "
          "this "
          "computer's link identity and trusted iPads are kept in key files instead, readable only by you, "
          "so "
          "that pairing works"}},
        {"locked, keys in it",
         Block::locked,
         true,
         false,
         "Secret Service",
         KeyStoreBackend::secretService,
         {"key store: Secret Service (it answered on the session bus; the Secret Service's default keyring "
          "is "
          "locked and the owner's OK is needed to use the key)"}},
        {"locked, keys in both: the new key made in the files",
         Block::locked,
         true,
         true,
         "files",
         KeyStoreBackend::files,
         {inFiles}},
        {"open, keys in both: the new key made in the files",
         std::nullopt,
         true,
         true,
         "files",
         KeyStoreBackend::files,
         {inFiles}},
        {"open, keys in both, nothing noted",
         std::nullopt,
         true,
         true,
         "",
         KeyStoreBackend::files,
         {inFiles}},
        {"open, keys in both, the Secret Service noted",
         std::nullopt,
         true,
         true,
         "Secret Service",
         KeyStoreBackend::secretService,
         {"key store: Secret Service (it answered on the session bus)"}},
        {"locked, keys in both, the Secret Service noted",
         Block::locked,
         true,
         true,
         "Secret Service",
         KeyStoreBackend::secretService,
         {"key store: Secret Service (it answered on the session bus; the Secret Service's default keyring "
          "is "
          "locked and the owner's OK is needed to use the key)"}},
        {"open, keys only in older files, the Secret Service noted", std::nullopt, false, true,
         "Secret Service", KeyStoreBackend::secretService, serviceLost},
        {"open, keys only in files, nothing noted",
         std::nullopt,
         false,
         true,
         "",
         KeyStoreBackend::files,
         {"key store: files in @ (the keys are kept there and the Secret Service holds none of them)"}},
        {"locked, hiding its keys, the Secret Service noted",
         Block::locked,
         true,
         false,
         "Secret Service",
         KeyStoreBackend::secretService,
         {"key store: Secret Service (it answered on the session bus; the Secret Service's default keyring "
          "is locked and the owner's OK is needed to use the key)"},
         true},
        {"locked, hiding its keys, keys in files, the Secret Service noted",
         Block::locked,
         true,
         true,
         "Secret Service",
         KeyStoreBackend::secretService,
         {"key store: Secret Service (it answered on the session bus; the Secret Service's default keyring "
          "is locked and the owner's OK is needed to use the key)"},
         true},
        {"locked, hiding its keys, nothing noted",
         Block::locked,
         true,
         false,
         "",
         KeyStoreBackend::files,
         {"key store: files in @ (the Secret Service's default keyring is locked and holds no key of Vesk "
          "XT)",
          "key store: warning: the Secret Service's default keyring is locked and holds no key of Vesk XT; "
          "this computer's link identity and trusted iPads are kept in key files instead, readable only by "
          "you, so that pairing works"},
         true},
        {"open, nothing stored, nothing noted",
         std::nullopt,
         false,
         false,
         "",
         KeyStoreBackend::secretService,
         {"key store: Secret Service (it answered on the session bus)"}},
        {"open, nothing stored, the Secret Service noted", std::nullopt, false, false, "Secret Service",
         KeyStoreBackend::secretService, serviceLost},
        {"open, nothing stored, the files noted", std::nullopt, false, false, "files", KeyStoreBackend::files,
         filesLost},
        {"open, keys only in the Secret Service, the files noted", std::nullopt, true, false, "files",
         KeyStoreBackend::files, filesLost},
    };
    for (const auto& c : cases) {
        char pattern[] = "/tmp/vesk-choice-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::filesystem::path data(pattern);
        const std::string folder = (data / "vesk-xt" / "keys").string();
        if (!c.noted.empty()) {
            std::filesystem::create_directories(data / "vesk-xt");
            std::ofstream(data / "vesk-xt" / "key-store") << c.noted << '\n';
        }
        if (c.filesHold) {
            FileKeyStore files(folder);
            const std::vector<std::uint8_t> bytes{1, 2, 3};
            ASSERT_TRUE(files.save({"s", "a"}, bytes));
        }
        auto service = std::make_unique<ScriptedKeyStore>();
        if (c.serviceHolds) {
            const std::vector<std::uint8_t> bytes{4};
            ASSERT_TRUE(service->save({"s", "a"}, bytes));
        }
        if (c.block) {
            service->setLocked(true);
            service->setBlockedAs(*c.block);
            service->setHidesItemsWhileLocked(c.hides);
        }
        const KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                if (name == "DBUS_SESSION_BUS_ADDRESS") {
                    return "unix:path=/run/bus";
                }
                return name == "XDG_DATA_HOME" ? std::optional(data.string()) : std::nullopt;
            },
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                return std::move(service);
            },
            .socketExists = [](const std::string&) { return false; },
        };
        std::vector<std::string> logged;
        const auto choice = chooseKeyStore(probes, [&](std::string_view line) { logged.emplace_back(line); });
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            if (const auto at = line.find('@'); at != std::string::npos) {
                line.replace(at, 1, folder);
            }
            expected.push_back(line);
        }
        EXPECT_EQ(choice.backend, c.backend) << c.name;
        EXPECT_EQ(logged, expected) << c.name;
        // A new key can go to the files only from beside the Secret Service.
        EXPECT_EQ(choice.fallback != nullptr && choice.fallback->backend() == KeyStoreBackend::files,
                  c.backend == KeyStoreBackend::secretService)
            << c.name;
        std::filesystem::remove_all(data);
    }
}

// Stores handed out before the choice: it runs once, where either is first
// used, and each stand-in then is the store or the fallback it stands for.
TEST(KeyStoreChoiceOnFirstUse, ChoosesOnceWhereFirstUsedAndStandsForWhatWasChosen) {
    struct Case {
        const char* name;
        bool withStore;
        bool withFallback;
    };
    const ItemName item{"s", "a"};
    const std::vector<std::uint8_t> bytes{7};
    for (const Case& c : std::vector<Case>{
             {"store and fallback", true, true}, {"store alone", true, false}, {"none", false, false}}) {
        std::atomic<int> chosen = 0;
        ScriptedKeyStore* store = nullptr;
        ScriptedKeyStore* fallback = nullptr;
        auto stores = chooseKeyStoreOnFirstUse([&] {
            ++chosen;
            KeyStoreChoice choice;
            choice.reason = "no folder";
            if (c.withStore) {
                auto made = std::make_unique<ScriptedKeyStore>();
                made->setNoted(true);
                store = made.get();
                choice.store = std::move(made);
                choice.backend = KeyStoreBackend::memory;
            }
            if (c.withFallback) {
                auto made = std::make_unique<ScriptedKeyStore>();
                fallback = made.get();
                choice.fallback = std::move(made);
            }
            return choice;
        });
        ASSERT_TRUE(stores.store && stores.fallback) << c.name;
        // Withdrawing prompts at the end never makes the choice: none was shown.
        stores.store->dismissPrompts();
        stores.fallback->dismissPrompts();
        EXPECT_EQ(chosen.load(), 0) << c.name << ": chosen before first use";
        std::vector<std::thread> users;
        for (int index = 0; index < 4; ++index) {
            users.emplace_back([&] { (void)stores.fallback->inspect(); });
        }
        for (auto& user : users) {
            user.join();
        }
        EXPECT_EQ(chosen.load(), 1) << c.name;
        stores.store->dismissPrompts();
        stores.fallback->dismissPrompts();
        if (store != nullptr) {
            EXPECT_EQ(store->dismissals(), 1U) << c.name;
        }
        if (fallback != nullptr) {
            EXPECT_EQ(fallback->dismissals(), 1U) << c.name;
        }
        EXPECT_EQ(stores.store->watch([] {}) != nullptr, c.withStore) << c.name;
        EXPECT_EQ(stores.store->notedAsHoldingKeys(), c.withStore) << c.name;
        EXPECT_FALSE(stores.fallback->notedAsHoldingKeys()) << c.name;
        const auto saved = stores.store->save(item, bytes);
        const auto savedBeside = stores.fallback->save(item, bytes);
        if (c.withStore) {
            EXPECT_TRUE(saved) << c.name;
            EXPECT_EQ(store->peek(item), bytes) << c.name;
            EXPECT_EQ(stores.store->backend(), KeyStoreBackend::memory) << c.name;
            EXPECT_EQ(stores.store->locate(item), "memory item s (a)") << c.name;
            EXPECT_TRUE(stores.store->load(item)) << c.name;
            EXPECT_TRUE(stores.store->erase(item)) << c.name;
            EXPECT_EQ(store->peek(item), std::nullopt) << c.name;
            EXPECT_TRUE(stores.store->requestApproval()) << c.name;
        } else {
            ASSERT_FALSE(saved) << c.name;
            // Nothing was chosen: no later try can reach a store.
            EXPECT_EQ(saved.error(), KeyStoreError::outOfReach(KeyStoreError::OutOfReach::Lacking::keyFolder,
                                                               "no key store: no folder"))
                << c.name;
            EXPECT_FALSE(stores.store->load(item)) << c.name;
            EXPECT_FALSE(stores.store->erase(item)) << c.name;
            EXPECT_FALSE(stores.store->inspect()) << c.name;
            EXPECT_FALSE(stores.store->requestApproval()) << c.name;
            EXPECT_EQ(stores.store->locate(item), "s (a)") << c.name;
        }
        if (c.withFallback) {
            EXPECT_TRUE(savedBeside) << c.name;
            EXPECT_EQ(fallback->peek(item), bytes) << c.name;
        } else {
            ASSERT_FALSE(savedBeside) << c.name;
            EXPECT_EQ(savedBeside.error(),
                      KeyStoreError::outOfReach(KeyStoreError::OutOfReach::Lacking::keyFolder,
                                                "no key files beside the Secret Service"))
                << c.name;
        }
        EXPECT_EQ(chosen.load(), 1) << c.name;
    }
}

}  // namespace
}  // namespace platform::keystore
