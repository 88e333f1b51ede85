#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "Platform/KeyStore/SecretServiceKeyStore.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/KeyStoreDoubles/SharedKeyStore.h"

namespace platform::keystore {
namespace {

using key_store_doubles::ScriptedKeyStore;

// One situation and its expected outcome. The folders in environment and logLine are written
// short, as /h and /d, and are moved below the row's temporary folder before use, so a row never
// touches a real home.
struct Case {
    const char* name;
    // A name left out counts as unset, which differs from a name set to an empty string; the row
    // with an empty bus address needs that difference.
    std::map<std::string, std::string> environment;
    // Matters where XDG_RUNTIME_DIR is set without a bus address: the second and fourth rows have
    // the same environment and differ in this flag, which alone decides whether a bus is found.
    bool busSocket;
    // The Secret Service's answer: empty when it connects, else its error.
    std::optional<std::string> serviceError;
    // Empty when neither the service nor a folder for key files is to be had; the choice then
    // carries no store.
    std::optional<KeyStoreBackend> backend;
    // Whether connecting was attempted at all. It doubles as the expected sessionBus, because in
    // these rows a connection is attempted exactly when a bus is found.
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
        {"nowhere to keep keys, on a bus whose Secret Service does not answer",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}},
         false,
         "Timeout was reached",
         std::nullopt,
         true,
         "key store: none (the Secret Service did not answer on the session bus: Timeout was reached; and "
         "neither XDG_DATA_HOME nor HOME names a folder for key files)"},
    };
    for (const auto& c : cases) {
        bool tried = false;
        std::vector<std::string> logged;
        // The folders /h and /d of the table live in a folder of the test's.
        char pattern[] = "/tmp/vesk-prefers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string root = pattern;
        // Puts the temporary folder in front of /h and /d wherever they start a path. With root
        // /tmp/vesk-prefers-abc123, "files in /h/.local/share" becomes "files in
        // /tmp/vesk-prefers-abc123/h/.local/share", while /run/user/7 has neither folder in it and
        // stays as it is. Environment values and expected log lines both go through here, so they
        // agree.
        const auto rooted = [&](std::string text) {
            for (const std::string folder : {"/h", "/d"}) {
                // The search asks for the trailing slash, so that /h does not match inside a
                // longer name. After an insertion it goes on behind the inserted root and the
                // folder; starting again at the old position would find the same folder for ever.
                for (auto at = text.find(folder + "/"); at != std::string::npos;
                     at = text.find(folder + "/", at + root.size() + folder.size())) {
                    text.insert(at, root);
                }
                // A bare value such as HOME=/h has no trailing slash, so the loop above passes it
                // by and it is handled as a whole here.
                if (text == folder) {
                    text = root + folder;
                }
            }
            return text;
        };
        // The lambdas hold references to the row and to the locals above, so the probes must not
        // be used once this turn of the loop ends. The one socket path that can exist is
        // /run/user/7/bus, which also checks that the choice appends /bus to the runtime folder.
        const KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                const auto found = c.environment.find(std::string(name));
                return found == c.environment.end() ? std::nullopt : std::optional(rooted(found->second));
            },
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                // Set before the outcome is decided, so that a refused connection counts as tried
                // too.
                tried = true;
                if (c.serviceError) {
                    return std::unexpected(*c.serviceError);
                }
                return std::make_unique<ScriptedKeyStore>();
            },
            .socketExists = [&](const std::string& path) { return c.busSocket && path == "/run/user/7/bus"; },
        };
        // Each line is copied into a string of its own, because a string_view does not keep the
        // text it points to alive after the call.
        const auto choice = chooseKeyStore(probes, [&](std::string_view line) { logged.emplace_back(line); });
        EXPECT_EQ(choice.backend, c.backend) << c.name;
        EXPECT_EQ(tried, c.tried) << c.name;
        EXPECT_EQ(choice.sessionBus, c.tried) << c.name;
        EXPECT_EQ(choice.store != nullptr, c.backend.has_value()) << c.name;
        // Comparing the whole vector also pins the count: one line for each of these situations,
        // with no warning after it.
        EXPECT_EQ(logged, std::vector<std::string>{rooted(c.logLine)}) << c.name;
        if (c.backend == KeyStoreBackend::files) {
            // The expected folder comes from the same environment probe the choice used. With
            // XDG_DATA_HOME=/d the item {"s", "a"} must lie at /d/vesk-xt/keys/s@a below the
            // temporary root, which shows that the store really uses the folder the log names.
            const auto folder = FileKeyStore::defaultFolder(probes.environment);
            ASSERT_TRUE(folder) << c.name;
            EXPECT_EQ(choice.store->locate({"s", "a"}), (*folder / "s@a").string()) << c.name;
        }
        std::filesystem::remove_all(root);
    }
}

// A first start whose keyring answers late makes nothing in the key files for
// good: a keyring that owns the name but did not answer in time is the store,
// waited for (its operations answer unavailable until it is reached), and a
// keyring program that takes the name within a restart's time is asked
// again. Only where no keyring owns the name for longer do the key files
// become the store, and a keyring that answers with a plain error is passed
// over as before.
TEST(KeyStoreChoice, AKeyringThatAnswersLateIsWaitedForNotPassedOver) {
    // A script for one start. Connection answers advance with each try and owners advance with
    // each pause, so a row can let a keyring appear partway through the wait.
    struct Case {
        const char* name;
        // What connecting answers, try by try (a store: it answers).
        std::vector<std::optional<std::string>> answers;
        // Who owns the name as each pause ends (the first: before any pause).
        std::vector<std::optional<std::string>> owners;
        KeyStoreBackend backend;
        // Whether the store chosen answers now.
        bool answers_now;
        // Pauses are expected solely where connecting said that none is running and no owner is
        // there yet; the other errors are settled at once, with 0.
        int pauses;
    };
    // The two errors are taken from SecretServiceKeyStore itself, because their text carries
    // meaning for the choice. The first and third rows have the same owner, :1.7, and differ in
    // the error text alone, yet one must wait for the keyring and the other must go to the files.
    const std::string late(SecretServiceKeyStore::notInTime);
    const std::string none(SecretServiceKeyStore::notRunning);
    const std::vector<Case> cases{
        {"late, the name owned", {late}, {":1.7"}, KeyStoreBackend::secretService, false, 0},
        {"late, the name let go by now", {late}, {std::nullopt}, KeyStoreBackend::files, true, 0},
        {"a plain error from the owner",
         {std::string("No such interface")},
         {":1.7"},
         KeyStoreBackend::files,
         true,
         0},
        {"none runs, one takes the name after 0.5 s",
         {none, std::nullopt},
         {std::nullopt, std::nullopt, ":1.9"},
         KeyStoreBackend::secretService,
         true,
         2},
        {"none runs for longer than a restart", {none}, {std::nullopt}, KeyStoreBackend::files, true, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/vesk-late-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string root = pattern;
        std::size_t tries = 0;
        int pauses = 0;
        std::vector<std::string> logged;
        // Time is simulated: pause merely counts, and serviceOwner uses that count as its index.
        // With owners {none, none, ":1.9"} the name is free before any pause and after the first,
        // and taken after the second, so the choice must connect again with 2 pauses on the count.
        // The row without any owner runs through the full 20 without sleeping.
        const KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                // A bus address and a data folder are given in every row, so neither a missing bus
                // nor a missing folder can explain the result.
                if (name == "DBUS_SESSION_BUS_ADDRESS") {
                    return "unix:path=/run/bus";
                }
                return name == "XDG_DATA_HOME" ? std::optional(root) : std::nullopt;
            },
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                // The last answer repeats once the list is used up. A late keyring therefore stays
                // late when the chosen store tries again further down, instead of running off the
                // end of the list.
                const auto answer = c.answers.at(std::min(tries++, c.answers.size() - 1));
                if (answer) {
                    return std::unexpected(*answer);
                }
                return std::make_unique<ScriptedKeyStore>();
            },
            .socketExists = [](const std::string&) { return false; },
            .serviceOwner = [&] { return c.owners.at(std::min<std::size_t>(pauses, c.owners.size() - 1)); },
            .pause = [&](std::chrono::milliseconds) { ++pauses; },
        };
        auto choice = chooseKeyStore(probes, [&](std::string_view line) { logged.emplace_back(line); });
        EXPECT_EQ(choice.backend, c.backend) << testing::PrintToString(logged);
        // Read before the chosen store is used, so the count covers the choice alone.
        EXPECT_EQ(pauses, c.pauses);
        ASSERT_TRUE(choice.store);
        // For the late keyring this fails although a store was chosen: the store stands for a
        // service that has not been reached yet. In the other rows the store must answer straight
        // away.
        EXPECT_EQ(choice.store->inspect().has_value(), c.answers_now);
        // Singles out the row with the late keyring. Its store must still name the owner of the
        // bus name, have the key files as fallback, and have left those files empty, since a key
        // made there now would compete with those the keyring may hold.
        if (c.backend == KeyStoreBackend::secretService && !c.answers_now) {
            EXPECT_EQ(choice.store->answering(), std::optional<std::string>(":1.7")) << "late, not absent";
            EXPECT_TRUE(choice.fallback) << "the key files beside it, for a new key";
            EXPECT_FALSE(
                FileKeyStore(std::filesystem::path(root) / "vesk-xt" / "keys").inspect()->holdsItems);
        }
        std::filesystem::remove_all(root);
    }
}

// Key files chosen on a session with a bus have the keyring beside them,
// looked at for an identity the iPads may know: one that did not answer yet
// (a keyring starting late) is reached when asked later, one that answered
// is the one asked; a look notes nothing, so the key files stay the store
// the next start keeps. Without a bus there is none.
TEST(KeyStoreChoice, KeyFilesOnABusHaveTheKeyringBesideThemLookedAtWithoutNotingIt) {
    // The item that the scripted keyring holds. The key files get an item under another name, so
    // finding this one proves that the keyring was read and not the files.
    const ItemName key{"com.example.key", "private-key"};
    // The key files are the expected store in each row; what varies is whether a keyring can be
    // looked at beside them and whether it was reachable at the time of the choice.
    struct Case {
        const char* name;
        bool bus;
        // Whether the keyring answers at the choice, and whether the key files hold keys then.
        bool answersAtFirst;
        bool filesHoldKeys;
        // Whether the choice must offer a second store to look at. It follows the bus and not the
        // keyring's first answer: the first row expects one although nothing is running yet.
        bool elsewhere;
    };
    const std::vector<Case> cases{
        {"a keyring starting late", true, false, false, true},
        {"a keyring beside key files that hold the keys", true, true, true, true},
        {"no session bus", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/vesk-elsewhere-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string root = pattern;
        const auto keys = std::filesystem::path(root) / "vesk-xt" / "keys";
        // Saved before the choice, because keys already in the files are what makes the files win
        // in the second row, where the keyring answers and holds a key as well.
        if (c.filesHoldKeys) {
            ASSERT_TRUE(FileKeyStore(keys).save({"com.example.other", "private-key"}, std::vector<std::uint8_t>{7}));
        }
        // Shared by reference with the connection and owner probes. Setting it to true later is
        // how the keyring starts after the choice has been made, so the probes must still be
        // consulted at that point.
        bool running = c.answersAtFirst;
        const KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                if (name == "DBUS_SESSION_BUS_ADDRESS" && c.bus) {
                    return "unix:path=/run/bus";
                }
                return name == "XDG_DATA_HOME" ? std::optional(root) : std::nullopt;
            },
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                if (!running) {
                    return std::unexpected(std::string(SecretServiceKeyStore::notRunning));
                }
                // Each connection gets a new double that already holds the item, so the content
                // does not depend on how often or when the keyring is reached.
                auto keyring = std::make_unique<ScriptedKeyStore>();
                (void)keyring->save(key, std::vector<std::uint8_t>{1});
                return keyring;
            },
            .socketExists = [](const std::string&) { return false; },
            .serviceOwner = [&]() -> std::optional<std::string> {
                return running ? std::optional<std::string>(":1.4") : std::nullopt;
            },
        };
        auto choice = chooseKeyStore(probes, [](std::string_view) {});
        EXPECT_EQ(choice.backend, KeyStoreBackend::files);
        // Asserted rather than expected, because the block below dereferences the pointer.
        ASSERT_EQ(choice.elsewhere != nullptr, c.elsewhere);
        if (c.elsewhere) {
            EXPECT_EQ(choice.elsewhere->backend(), KeyStoreBackend::secretService);
            running = true;
            // A look asks who answers first, which reaches a keyring that started since.
            EXPECT_TRUE(choice.elsewhere->answering().has_value());
            const auto found = choice.elsewhere->read(key);
            // Two layers are checked in turn: the outer result says that the keyring could be
            // asked, the inner one that it has the item. A keyring without the item would pass the
            // first and fail the second.
            ASSERT_TRUE(found.has_value()) << found.error().describe();
            ASSERT_TRUE(found->has_value());
            EXPECT_EQ((*found)->bytes, std::vector<std::uint8_t>{1});
            // The note lies in the file key-store next to the keys folder. Were the Secret Service
            // written there by a look, the next start would take it for the home of the keys in
            // use and leave the files.
            EXPECT_NE(notedBackend(std::filesystem::path(root) / "vesk-xt" / "key-store"),
                      std::string(backendName(KeyStoreBackend::secretService)))
                << "a look notes nothing";
            choice.store->notePassedIdentity("label", "aa11");
            EXPECT_EQ(choice.store->passedIdentity("label"), "aa11") << "the owner's word to keep the key in use";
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
    // Combines the state of the keyring, what each store holds and the note from an earlier start.
    // Rows that differ in a single one of these show which of them decides.
    struct Case {
        const char* name;
        // Empty for an open keyring; otherwise the reason it cannot store now.
        std::optional<Block> block;
        bool serviceHolds;
        bool filesHold;
        // The backend noted as holding the keys in use; empty: none noted.
        std::string noted;
        KeyStoreBackend backend;
        // The expected log lines in order. An @ stands for the key folder, whose path is not known
        // until the row runs.
        std::vector<std::string> lines;
        // The service shows none of its items while locked.
        bool hides = false;
    };
    const std::string keyring =
        "the Secret Service has no keyring to store keys in (no default collection; this "
        "account never made a login keyring)";
    // Expected in three rows where both stores hold keys: files noted and keyring locked, files
    // noted and keyring open, and nothing noted. The wording thus depends on where the keys are
    // and not on the lock.
    const std::string inFiles =
        "key store: files in @ (the keys are kept there and the Secret Service holds earlier ones)";
    // Expected when the files are noted but empty, also in the row where the Secret Service does
    // hold a key: the note outweighs what is found, and the second line warns of the loss.
    const std::vector<std::string> filesLost{
        "key store: files in @ (the keys in use were kept there)",
        "key store: warning: the key files hold none of this computer's keys, which were kept there; nothing "
        "new is made there without the owner's word"};
    // Noted as holding the keys in use, it stands for them whatever it holds
    // or however it is locked: it is not asked (the identity's load asks).
    const std::vector<std::string> serviceNoted{
        "key store: Secret Service (the keys in use are kept there, and it answered on the session bus)"};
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
        {"locked, keys in it", Block::locked, true, false, "Secret Service", KeyStoreBackend::secretService,
         serviceNoted},
        {"locked, keys in it, nothing noted",
         Block::locked,
         true,
         false,
         "",
         KeyStoreBackend::secretService,
         {"key store: Secret Service (it answered on the session bus; the Secret Service's default keyring "
          "is locked and the owner's OK is needed to use the key)"}},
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
        {"open, keys in both, the Secret Service noted", std::nullopt, true, true, "Secret Service",
         KeyStoreBackend::secretService, serviceNoted},
        {"locked, keys in both, the Secret Service noted", Block::locked, true, true, "Secret Service",
         KeyStoreBackend::secretService, serviceNoted},
        {"open, keys only in older files, the Secret Service noted", std::nullopt, false, true,
         "Secret Service", KeyStoreBackend::secretService, serviceNoted},
        {"open, keys only in files, nothing noted",
         std::nullopt,
         false,
         true,
         "",
         KeyStoreBackend::files,
         {"key store: files in @ (the keys are kept there and the Secret Service holds none of them)"}},
        {"locked, hiding its keys, the Secret Service noted", Block::locked, true, false, "Secret Service",
         KeyStoreBackend::secretService, serviceNoted, true},
        {"locked, hiding its keys, keys in files, the Secret Service noted", Block::locked, true, true,
         "Secret Service", KeyStoreBackend::secretService, serviceNoted, true},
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
         KeyStoreBackend::secretService, serviceNoted},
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
        // Plays an earlier start that left its note: the backend's name and a line break. The
        // folder has to be made first, as ofstream creates no folders, and the unnamed stream
        // closes at the end of its statement, so the note is on disk before the choice reads it.
        if (!c.noted.empty()) {
            std::filesystem::create_directories(data / "vesk-xt");
            std::ofstream(data / "vesk-xt" / "key-store") << c.noted << '\n';
        }
        // This store object is gone before the choice is made; what the choice finds comes from
        // the disk.
        if (c.filesHold) {
            FileKeyStore files(folder);
            const std::vector<std::uint8_t> bytes{1, 2, 3};
            ASSERT_TRUE(files.save({"s", "a"}, bytes));
        }
        // The choice takes ownership of the store it connects to, so it gets a thin wrapper while
        // the test keeps the double behind it. That is how inspections can be counted afterwards,
        // even if the choice has dropped the wrapper.
        auto asked = std::make_shared<ScriptedKeyStore>();
        auto service = std::make_unique<key_store_doubles::SharedKeyStore>(asked);
        // The key goes in while the double is still open; the lock follows below, so the row has a
        // locked keyring with a key inside.
        if (c.serviceHolds) {
            const std::vector<std::uint8_t> bytes{4};
            ASSERT_TRUE(asked->save({"s", "a"}, bytes));
        }
        if (c.block) {
            asked->setLocked(true);
            asked->setBlockedAs(*c.block);
            asked->setHidesItemsWhileLocked(c.hides);
        }
        const KeyStoreProbes probes{
            .environment = [&](std::string_view name) -> std::optional<std::string> {
                if (name == "DBUS_SESSION_BUS_ADDRESS") {
                    return "unix:path=/run/bus";
                }
                return name == "XDG_DATA_HOME" ? std::optional(data.string()) : std::nullopt;
            },
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                // Moves out the one wrapper there is. A second connection would receive a null
                // pointer, so a row relies on the choice connecting no more than once.
                return std::move(service);
            },
            .socketExists = [](const std::string&) { return false; },
        };
        std::vector<std::string> logged;
        const auto choice = chooseKeyStore(probes, [&](std::string_view line) { logged.emplace_back(line); });
        std::vector<std::string> expected;
        // Taken by value because the placeholder is replaced in the copy. Lines without an @, such
        // as the warnings, pass through unchanged.
        for (std::string line : c.lines) {
            if (const auto at = line.find('@'); at != std::string::npos) {
                line.replace(at, 1, folder);
            }
            expected.push_back(line);
        }
        EXPECT_EQ(choice.backend, c.backend) << c.name;
        EXPECT_EQ(logged, expected) << c.name;
        // A noted Secret Service must be taken without looking into it, so 0 inspections; with no
        // note or with the files noted, the choice looks exactly once. For a noted, locked keyring
        // that hides its items, a look would wrongly suggest that it holds nothing.
        EXPECT_EQ(asked->inspections(), c.noted == "Secret Service" ? 0U : 1U) << c.name;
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
        // A session bus was found, but the Secret Service did not answer.
        bool bus = false;
    };
    const ItemName item{"s", "a"};
    const std::vector<std::uint8_t> bytes{7};
    for (const Case& c :
         std::vector<Case>{{"store and fallback", true, true},
                           {"store alone", true, false},
                           {"none", false, false},
                           {"none, the keyring did not answer on the bus", false, false, true}}) {
        // Atomic because the choice may run on whichever of the user threads gets there first.
        std::atomic<int> chosen = 0;
        // Views into doubles that the choice will own. They stay null until the choice runs, and
        // afterwards also in rows that make no such store, which the null checks below rely on.
        ScriptedKeyStore* store = nullptr;
        ScriptedKeyStore* fallback = nullptr;
        // The function is merely handed over here; its body runs at first use, and it reaches the
        // row and the counters by reference.
        auto stores = chooseKeyStoreOnFirstUse([&] {
            ++chosen;
            KeyStoreChoice choice;
            // Set in each row but visible only where no store was made: it becomes the tail of the
            // error "no key store: no folder".
            choice.reason = "no folder";
            choice.sessionBus = c.bus;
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
        // Joining comes before the raw pointers are read: it makes what the choosing thread wrote
        // to them visible here.
        for (auto& user : users) {
            user.join();
        }
        EXPECT_EQ(chosen.load(), 1) << c.name;
        // Now that a choice exists, the call must reach the doubles. A count of 1 and not 2 shows
        // that the calls made before the choice were dropped and not kept for later.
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
        // Both saves are done before the branches because their outcomes are independent: with a
        // store alone the first succeeds and the second fails.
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
            stores.store->noteIdentity("label", "00ff");
            EXPECT_EQ(store->notedIdentity("label"), "00ff") << c.name;
            EXPECT_EQ(stores.store->notedIdentity("label"), "00ff") << c.name;
        } else {
            // Asserted first, since asking a successful result for its error is undefined.
            ASSERT_FALSE(saved) << c.name;
            // Nothing was chosen, and the choice is made once: only a new start looks again.
            using Lacking = KeyStoreError::OutOfReach::Lacking;
            // What is lacking depends on the bus: without one just the key folder, with one the
            // keyring as well. The message is the same in both cases.
            EXPECT_EQ(saved.error(),
                      KeyStoreError::outOfReach(c.bus ? Lacking::keyFolderAndKeyring : Lacking::keyFolder,
                                                "no key store: no folder"))
                << c.name;
            EXPECT_EQ(stores.store->notedIdentity("label"), std::nullopt) << c.name;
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
            // A missing fallback has a fixed error of its own. It names the key folder even in the
            // row with a bus, and it does not carry the reason of the choice.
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
