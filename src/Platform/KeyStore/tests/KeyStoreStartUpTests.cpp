#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/MemoryKeyStore.h"
#include "testing/OrdinaryUser/OrdinaryUser.h"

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

    // A note that cannot be written is told of too, and the one before it goes.
    const fs::path marker = root / "vesk-xt" / "key-store";
    fs::create_directory(marker.string() + ".new");
    noteKeyStoreBackend(secrets, environment, log);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[3], "key store: warning: could not note in " + marker.string() +
                            " that the keys in use are kept in Secret Service (create " + marker.string() +
                            ".new: Is a directory); no earlier note is left, so the next start keeps the key "
                            "files while they hold keys");
    EXPECT_FALSE(fs::exists(marker));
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

// One account's starts: the key files' folder and the desktop's Secret
// Service, which outlives each start.
struct Account {
    Account() {
        char pattern[] = "/tmp/vesk-order-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    ~Account() {
        std::error_code ignored;
        fs::permissions(root / "vesk-xt", fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }
    KeyStoreProbes::Lookup environment() const {
        return [root = root](std::string_view name) -> std::optional<std::string> {
            if (name == "DBUS_SESSION_BUS_ADDRESS") {
                return "unix:path=/run/bus";
            }
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(root.string()) : std::nullopt;
        };
    }
    fs::path marker() const { return root / "vesk-xt" / "key-store"; }

    // Starts as the application does: chooses the store, loads the identity
    // (making one where none is stored and the store takes it) and, where
    // asked, makes a new key the way the receiver does: in the store, else in
    // the key files beside it. The identity in use after the start; empty
    // while the owner's OK is needed.
    std::string start(bool locked, bool newKey) {
        service->setLocked(locked);
        const KeyStoreProbes probes{
            .environment = environment(),
            .connectSecretService = [this]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                return std::make_unique<SharedService>(service);
            },
            .socketExists = [](const std::string&) { return false; },
        };
        const auto log = [this](std::string_view line) { lines.emplace_back(line); };
        auto choice = chooseKeyStore(probes, log);
        noteKeyStoreBackend(choice, probes.environment, log);
        EXPECT_TRUE(choice.store);
        if (!choice.store) {
            return "";
        }
        std::shared_ptr<KeyStore> store = std::move(choice.store);
        if (auto loaded = store->load(identity); loaded && *loaded) {
            return std::string((*loaded)->begin(), (*loaded)->end());
        } else if (loaded) {
            const std::string fresh = "key " + std::to_string(++made);
            return store->save(identity, bytesOf(fresh)) ? fresh : "";
        }
        if (!newKey) {
            return "";
        }
        const std::string fresh = "key " + std::to_string(++made);
        if (!store->save(identity, bytesOf(fresh)) && choice.fallback) {
            store = std::move(choice.fallback);
            EXPECT_TRUE(store->save(identity, bytesOf(fresh)));
            // A new identity is more than one item (its key and its certificate).
            EXPECT_TRUE(store->save(certificate, bytesOf("certificate of " + fresh)));
        }
        return fresh;
    }

    static std::vector<std::uint8_t> bytesOf(const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }

    const ItemName identity{"com.ferrowgate.morvit.link", "companion-identity"};
    const ItemName certificate{"com.ferrowgate.morvit.link", "companion-certificate"};
    fs::path root;
    std::shared_ptr<MemoryKeyStore> service = std::make_shared<MemoryKeyStore>();
    int made = 0;
    std::vector<std::string> lines;
};

// The link identity in use must stay the one in use from one start to the
// next, whatever the keyring's state at each start: the iPads paired with it
// would otherwise have to pair again.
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
    for (const auto& c : cases) {
        Account account;
        if (c.serviceHoldsOne) {
            ASSERT_TRUE(account.service->save(account.identity, Account::bytesOf("key 0")));
        }
        for (std::size_t index = 0; index < c.starts.size(); ++index) {
            const Start& start = c.starts[index];
            EXPECT_EQ(account.start(start.locked, start.newKey), start.inUse)
                << c.name << ", start " << index + 1;
        }
    }
}

// A new key made in the key files while the keyring is locked is noted as the
// one in use. Where that note cannot be written the owner is told, and the
// note naming the Secret Service is removed where it can be, so that the next
// start still keeps the new key (without a note, key files that hold keys win).
TEST(KeyStoreStartUpOrder, ANoteThatCannotBeWrittenIsToldAndTheNewKeyStaysWhereItCan) {
    if (testing_support::ranAsOrdinaryUser()) {
        return;
    }
    struct Case {
        const char* name;
        // Makes the note fail to be written; the earlier one can be removed or not.
        bool folderReadOnly;
        std::string told;
        std::string nextStart;
    };
    const std::vector<Case> cases{
        {"the note's temporary file cannot be made", false,
         " (create @.new: Is a directory); no earlier note is left, so the next start keeps the key files "
         "while they hold keys",
         "key 2"},
        {"the note's folder is read-only", true,
         " (create @.new: Permission denied); the earlier note stays (Permission denied), so the next start "
         "may use the keys it names instead, and every iPad would then have to pair again",
         "key 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account account;
        ASSERT_EQ(account.start(false, false), "key 1");
        ASSERT_EQ(account.lines.size(), 1U) << testing::PrintToString(account.lines);
        if (c.folderReadOnly) {
            // The key files' own folder stays writable.
            fs::create_directories(account.root / "vesk-xt" / "keys");
            fs::permissions(account.root / "vesk-xt" / "keys", fs::perms::owner_all);
            fs::permissions(account.root / "vesk-xt", fs::perms::owner_read | fs::perms::owner_exec);
        } else {
            fs::create_directory(account.marker().string() + ".new");
        }
        account.lines.clear();
        EXPECT_EQ(account.start(true, true), "key 2");
        std::string told = c.told;
        told.replace(told.find('@'), 1, account.marker().string());
        EXPECT_EQ(std::count(account.lines.begin(), account.lines.end(),
                             "key store: warning: could not note in " + account.marker().string() +
                                 " that the keys in use are kept in files" + told),
                  1)
            << testing::PrintToString(account.lines);
        fs::permissions(account.root / "vesk-xt", fs::perms::owner_all);
        EXPECT_EQ(account.start(false, false), c.nextStart);
    }
}

}  // namespace
}  // namespace platform::keystore
