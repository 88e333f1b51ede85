#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/MemoryKeyStore.h"

namespace platform::keystore {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::string_view text, int secondsOld) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(secondsOld);
    fs::last_write_time(path, when);
}

// A save that stopped between writing its temporary file and renaming it
// leaves the whole key behind: such files of ours go at start-up; anything
// else in the folder, and a save still running elsewhere, stays.
TEST(FileKeyStoreLeftovers, InterruptedSavesAreRemovedAtStartUp) {
    char pattern[] = "/tmp/vesk-leftover-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path folder = root / "vesk-xt" / "keys";
    FileKeyStore store(folder);
    const ItemName item{"com.ferrowgate.morvit.link", "companion"};
    ASSERT_TRUE(store.save(item, std::vector<std::uint8_t>{1, 2, 3}));
    const std::string itemFile = store.pathOf(item)->filename().string();

    writeFile(folder / ("." + itemFile + ".a1B2c3"), "private key", 120);
    writeFile(folder / ("." + itemFile + ".Zz9Yy8"), "a save running now", 1);
    writeFile(folder / ".notes.a1B2c3", "not an item", 120);
    writeFile(folder / ("." + itemFile + ".a1-2c3"), "not what mkostemp makes", 120);

    std::vector<std::string> lines;
    const KeyStoreProbes probes{
        .environment = [&](std::string_view name) -> std::optional<std::string> {
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(root.string()) : std::nullopt;
        },
        .connectSecretService = []() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
            return std::unexpected(std::string("none"));
        },
        .socketExists = [](const std::string&) { return false; },
    };
    const auto choice = chooseKeyStore(probes, [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(choice.backend, KeyStoreBackend::files);

    EXPECT_FALSE(fs::exists(folder / ("." + itemFile + ".a1B2c3")));
    EXPECT_TRUE(fs::exists(folder / ("." + itemFile + ".Zz9Yy8")));
    EXPECT_TRUE(fs::exists(folder / ".notes.a1B2c3"));
    EXPECT_TRUE(fs::exists(folder / ("." + itemFile + ".a1-2c3")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "key store: removed 1 unfinished key file left by an interrupted save");
    // The item itself is untouched.
    EXPECT_EQ(*choice.store->load(item),
              (std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3})));
    fs::remove_all(root);
}

// A move between the Secret Service and key files brings another link
// identity (or a new one): the owner is warned once that every iPad pairs again.
TEST(KeyStoreBackendChange, IsAWarningOnce) {
    char pattern[] = "/tmp/vesk-backend-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const KeyStoreProbes::Lookup environment = [&](std::string_view name) -> std::optional<std::string> {
        return name == "XDG_DATA_HOME" ? std::optional<std::string>(root.string()) : std::nullopt;
    };
    std::vector<std::string> lines;
    const auto log = [&](std::string_view line) { lines.emplace_back(line); };
    KeyStoreChoice files;
    files.backend = KeyStoreBackend::files;
    KeyStoreChoice secrets;
    secrets.backend = KeyStoreBackend::secretService;

    noteKeyStoreBackend(files, environment, log);
    noteKeyStoreBackend(files, environment, log);
    EXPECT_TRUE(lines.empty()) << "the first run and an unchanged store say nothing";
    noteKeyStoreBackend(secrets, environment, log);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with("key store: warning: ")) << lines[0];
    EXPECT_NE(lines[0].find("every iPad must pair again"), std::string::npos);
    noteKeyStoreBackend(secrets, environment, log);
    EXPECT_EQ(lines.size(), 1U);
    noteKeyStoreBackend(KeyStoreChoice{}, environment, log);
    noteKeyStoreBackend(files, environment, log);
    EXPECT_EQ(lines.size(), 2U) << "no store at all leaves the last one noted";
    fs::remove_all(root);
}

// The desktop's Secret Service outlives each start: every start connects anew
// to the same items.
class SharedService final : public KeyStore {
public:
    explicit SharedService(std::shared_ptr<MemoryKeyStore> items) : items_(std::move(items)) {}
    KeyStoreBackend backend() const override { return KeyStoreBackend::secretService; }
    std::string locate(const ItemName& name) const override { return items_->locate(name); }
    KeyStoreResult<std::optional<std::vector<std::uint8_t>>> load(const ItemName& name) override {
        return items_->load(name);
    }
    KeyStoreResult<void> save(const ItemName& name, std::span<const std::uint8_t> bytes) override {
        return items_->save(name, bytes);
    }
    KeyStoreResult<void> erase(const ItemName& name) override { return items_->erase(name); }
    KeyStoreResult<void> requestApproval() override { return items_->requestApproval(); }
    KeyStoreResult<KeyStoreState> inspect() override { return items_->inspect(); }

private:
    std::shared_ptr<MemoryKeyStore> items_;
};

// The link identity in use must stay the one in use from one start to the
// next, whatever the keyring's state at each start: the iPads paired with it
// would otherwise have to pair again. Each start chooses the store as the
// application does, loads the identity (making one where none is stored and
// the store takes it) and, where asked, makes a new key the way the receiver
// does: in the store, else in the key files beside it.
TEST(KeyStoreStartUpOrder, TheIdentityInUseStaysInUse) {
    struct Start {
        bool locked;
        bool newKey;
        // The identity in use after this start; empty while the owner's OK is needed.
        std::string inUse;
    };
    struct Case {
        const char* name;
        bool serviceHoldsOne;
        std::vector<Start> starts;
    };
    const std::vector<Case> cases{
        {"locked, new key, then open",
         true,
         {{true, true, "key 1"}, {false, false, "key 1"}, {false, false, "key 1"}}},
        {"locked, new key, then locked", true, {{true, true, "key 1"}, {true, false, "key 1"}}},
        {"locked, then open", true, {{true, false, ""}, {false, false, "key 0"}}},
        {"open, then locked", true, {{false, false, "key 0"}, {true, false, ""}, {false, false, "key 0"}}},
        {"open, then open", true, {{false, false, "key 0"}, {false, false, "key 0"}}},
        {"new account: locked, then open", false, {{true, false, "key 1"}, {false, false, "key 1"}}},
        {"new account: open, then locked, new key, then open",
         false,
         {{false, false, "key 1"}, {true, true, "key 2"}, {false, false, "key 2"}}},
    };
    const ItemName identity{"com.ferrowgate.morvit.link", "companion-identity"};
    const auto bytesOf = [](const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    for (const auto& c : cases) {
        char pattern[] = "/tmp/vesk-order-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const fs::path root = pattern;
        const KeyStoreProbes::Lookup environment = [&](std::string_view name) -> std::optional<std::string> {
            if (name == "DBUS_SESSION_BUS_ADDRESS") {
                return "unix:path=/run/bus";
            }
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(root.string()) : std::nullopt;
        };
        auto service = std::make_shared<MemoryKeyStore>();
        int made = 0;
        if (c.serviceHoldsOne) {
            ASSERT_TRUE(service->save(identity, bytesOf("key 0")));
        }
        for (std::size_t index = 0; index < c.starts.size(); ++index) {
            const Start& start = c.starts[index];
            service->setLocked(start.locked);
            const KeyStoreProbes probes{
                .environment = environment,
                .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                    return std::make_unique<SharedService>(service);
                },
                .socketExists = [](const std::string&) { return false; },
            };
            const auto quiet = [](std::string_view) {};
            auto choice = chooseKeyStore(probes, quiet);
            noteKeyStoreBackend(choice, environment, quiet);
            ASSERT_TRUE(choice.store) << c.name;
            std::shared_ptr<KeyStore> store = std::move(choice.store);
            std::string inUse;
            if (auto loaded = store->load(identity); loaded && *loaded) {
                inUse.assign((*loaded)->begin(), (*loaded)->end());
            } else if (loaded) {
                const std::string fresh = "key " + std::to_string(++made);
                if (store->save(identity, bytesOf(fresh))) {
                    inUse = fresh;
                }
            } else if (start.newKey) {
                const std::string fresh = "key " + std::to_string(++made);
                if (!store->save(identity, bytesOf(fresh)) && choice.fallback) {
                    store = std::move(choice.fallback);
                    ASSERT_TRUE(store->save(identity, bytesOf(fresh))) << c.name;
                }
                inUse = fresh;
            }
            EXPECT_EQ(inUse, start.inUse) << c.name << ", start " << index + 1;
        }
        fs::remove_all(root);
    }
}

}  // namespace
}  // namespace platform::keystore
