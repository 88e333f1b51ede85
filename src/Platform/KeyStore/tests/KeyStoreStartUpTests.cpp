#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/KeyStoreDoubles/SharedKeyStore.h"

namespace platform::keystore {
namespace {

using key_store_doubles::ScriptedKeyStore;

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

using SharedService = key_store_doubles::SharedKeyStore;

// A move between the Secret Service and key files brings another link
// identity (or a new one): the owner is warned once that every iPad pairs
// again. What is noted is where a key was stored or found, never merely which
// store was chosen; a note that cannot be written is told of too, and the one
// before it goes. Under the store, the identity in use of each label is noted
// by its public fingerprint; a move to another store leaves none noted there.
TEST(KeyStoreBackendChange, IsAWarningOnceAndANoteComesWithAStoredKey) {
    char pattern[] = "/tmp/vesk-backend-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const fs::path marker = root / "vesk-xt" / "key-store";
    std::vector<std::string> lines;
    const auto log = [&](std::string_view line) { lines.emplace_back(line); };
    const auto service = std::make_shared<ScriptedKeyStore>();
    // Each start: the Secret Service answers or does not.
    const auto start = [&](bool answers) {
        const KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                if (name == "DBUS_SESSION_BUS_ADDRESS") {
                    return "unix:path=/run/bus";
                }
                return name == "XDG_DATA_HOME" ? std::optional<std::string>(root.string()) : std::nullopt;
            },
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                if (!answers) {
                    return std::unexpected(std::string("not running"));
                }
                return std::make_unique<SharedService>(service);
            },
            .socketExists = [](const std::string&) { return false; },
        };
        return chooseKeyStore(probes, log);
    };
    const ItemName item{"s", "a"};
    const std::vector<std::uint8_t> bytes{1};
    const auto noted = [&] {
        std::string text;
        std::getline(std::ifstream(marker), text);
        return text;
    };

    auto first = start(true);
    ASSERT_EQ(first.backend, KeyStoreBackend::secretService);
    EXPECT_FALSE(fs::exists(marker)) << "choosing notes nothing";
    ASSERT_TRUE(first.store->save(item, bytes));
    ASSERT_TRUE(first.store->save(item, bytes));
    EXPECT_EQ(noted(), "Secret Service");
    EXPECT_EQ(first.store->notedIdentity("mac"), std::nullopt) << "a note of the store alone names none";
    first.store->noteIdentity("mac", "aa11");
    first.store->noteIdentity("companion", "bb22");
    first.store->noteIdentity("mac", "cc33");
    EXPECT_EQ(first.fallback->notedIdentity("mac"), std::nullopt) << "noted under the Secret Service only";
    lines.clear();

    auto second = start(true);
    ASSERT_EQ(second.backend, KeyStoreBackend::secretService);
    ASSERT_TRUE(second.store->load(item));
    EXPECT_EQ(lines, std::vector<std::string>{second.logLine()}) << "an unchanged store says nothing";
    EXPECT_EQ(second.store->notedIdentity("mac"), "cc33");
    EXPECT_EQ(second.store->notedIdentity("companion"), "bb22");
    std::stringstream text;
    text << std::ifstream(marker).rdbuf();
    EXPECT_EQ(text.str(), "Secret Service\nidentity mac cc33\nidentity companion bb22\n");
    // One that cannot be noted is told once, and the note before it stays.
    fs::create_directory(marker.string() + ".new");
    second.store->noteIdentity("mac", "dd44");
    second.store->noteIdentity("mac", "dd44");
    fs::remove(marker.string() + ".new");
    EXPECT_EQ(second.store->notedIdentity("mac"), "cc33");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         second.logLine(), "key store: warning: could not note in " + marker.string() +
                                               " which link identity is in use (create " + marker.string() +
                                               ".new: Is a directory); the next start may take it for "
                                               "another one and ask the owner which to use"}));
    lines.clear();

    // The keyring is locked: a new key made in the key files beside it moves
    // the note, with one warning. A note that cannot be written is told, and
    // the one before it goes, so that the next start keeps the key files where
    // they hold keys; the next item tries again.
    service->setLocked(true);
    auto third = start(true);
    ASSERT_EQ(third.backend, KeyStoreBackend::secretService);
    fs::create_directory(marker.string() + ".new");
    ASSERT_TRUE(third.fallback->save(item, bytes));
    ASSERT_TRUE(third.fallback->save(item, bytes));
    EXPECT_FALSE(fs::exists(marker));
    fs::remove(marker.string() + ".new");
    ASSERT_TRUE(third.fallback->save({"s", "b"}, bytes));
    EXPECT_EQ(noted(), "files");
    EXPECT_EQ(third.fallback->notedIdentity("mac"), std::nullopt)
        << "the identities noted were another store's";
    EXPECT_EQ(third.store->notedIdentity("mac"), std::nullopt);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  third.logLine(),
                  "key store: warning: the keys were kept in Secret Service last time and are kept in files "
                  "now; this computer's link identity there is another one, so every iPad must pair again",
                  "key store: warning: could not note in " + marker.string() +
                      " that the keys in use are kept in files (create " + marker.string() +
                      ".new: Is a directory); no earlier note is left, so the next start keeps the key files "
                      "while they hold keys"}));
    fs::remove_all(root);
}

// The fingerprint found in the store against the one noted there.
TEST(IdentityStanding, IsInUseOnlyForTheFingerprintNoted) {
    struct Case {
        std::optional<std::string> noted;
        std::string_view found;
        IdentityStanding standing;
    };
    const Case cases[] = {
        {std::nullopt, "aa11", IdentityStanding::unnoted},
        {"aa11", "aa11", IdentityStanding::inUse},
        {"aa11", "bb22", IdentityStanding::other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(standing(c.noted, c.found), c.standing) << c.noted.value_or("(none)") << " " << c.found;
    }
}

}  // namespace
}  // namespace platform::keystore
