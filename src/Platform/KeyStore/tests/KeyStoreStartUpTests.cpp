#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"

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

}  // namespace
}  // namespace platform::keystore
