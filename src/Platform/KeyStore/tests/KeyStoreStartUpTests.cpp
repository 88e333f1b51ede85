#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/KeyStoreDoubles/SharedKeyStore.h"
#include "testing/OrdinaryUser/OrdinaryUser.h"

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

// How the desktop's Secret Service stands at a start.
enum class Service : std::uint8_t {
    open,
    // Locked, showing this program's items (by hashes of their attributes).
    locked,
    // Locked, showing none of its items until unlocked, as some providers do.
    lockedHiding,
    // The bus has no Secret Service, or it does not answer in time.
    absent,
    notAnswering,
    // No session bus at all.
    noBus,
    // Another keyring answers in place of the one that holds this program's
    // items, open and empty at first: another provider owns the name this
    // session, or the login keyring was made anew.
    another,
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
    KeyStoreProbes::Lookup environment(bool bus) const {
        return [root = root, bus](std::string_view name) -> std::optional<std::string> {
            if (name == "DBUS_SESSION_BUS_ADDRESS" && bus) {
                return "unix:path=/run/bus";
            }
            return name == "XDG_DATA_HOME" ? std::optional<std::string>(root.string()) : std::nullopt;
        };
    }
    fs::path marker() const { return root / "vesk-xt" / "key-store"; }

    // Starts as the application does: chooses the store, loads the identity
    // (making one where none is found and the store takes it) and, where
    // asked, makes a new key the way the receiver does: in the store, else in
    // the key files beside it. The identity in use after the start; empty
    // while the owner's OK is needed or the keyring cannot be reached.
    std::string start(Service state, bool newKey) {
        service->setLocked(state == Service::locked || state == Service::lockedHiding);
        service->setHidesItemsWhileLocked(state == Service::lockedHiding);
        const KeyStoreProbes probes{
            .environment = environment(state != Service::noBus),
            .connectSecretService = [this, state]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                if (state == Service::absent) {
                    return std::unexpected(std::string("The name org.freedesktop.secrets was not provided"));
                }
                if (state == Service::notAnswering) {
                    return std::unexpected(std::string("Timeout was reached"));
                }
                return std::make_unique<SharedService>(state == Service::another ? anotherService : service);
            },
            .socketExists = [](const std::string&) { return false; },
        };
        const auto log = [this](std::string_view line) { lines.emplace_back(line); };
        auto choice = chooseKeyStore(probes, log);
        EXPECT_TRUE(choice.store);
        if (!choice.store) {
            return "";
        }
        std::shared_ptr<KeyStore> store = std::move(choice.store);
        if (auto loaded = store->load(identity); loaded && *loaded) {
            return std::string((*loaded)->begin(), (*loaded)->end());
        } else if (const auto lost = keysInUseAreMissing(*store); loaded && lost && !*lost) {
            // None is found: one is made unless the keys in use are missing
            // from the store that held them, which only the owner's word overrides.
            const std::string fresh = "key " + std::to_string(made + 1);
            if (store->save(identity, bytesOf(fresh))) {
                ++made;
                return fresh;
            }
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
    std::shared_ptr<ScriptedKeyStore> service = std::make_shared<ScriptedKeyStore>();
    std::shared_ptr<ScriptedKeyStore> anotherService = std::make_shared<ScriptedKeyStore>();
    int made = 0;
    std::vector<std::string> lines;
};

// The link identity in use must stay the one in use from one start to the
// next, whatever the keyring's state at each start: the iPads paired with it
// would otherwise have to pair again. A keyring that holds it but cannot be
// used at a start (no bus, not running, not answering, locked whether or not
// it shows its items, another keyring answering empty in its place) makes no
// identity anywhere; only a new key the owner asks for does, in the keyring
// that answers, else in the key files.
TEST(KeyStoreStartUpOrder, TheIdentityInUseStaysInUse) {
    using enum Service;
    struct Start {
        Service service;
        bool newKey;
        // The identity in use after this start; empty while the owner's OK is
        // needed or the keyring cannot be reached.
        std::string inUse;
    };
    struct Case {
        const char* name;
        bool serviceHoldsOne;
        std::vector<Start> starts;
        // Key files hold an older identity while the keyring is noted as
        // holding the one in use (they were the keys in use before it).
        bool olderKeyFiles = false;
    };
    const std::vector<Case> cases{
        {"locked, new key, then open",
         true,
         {{locked, true, "key 1"}, {open, false, "key 1"}, {open, false, "key 1"}}},
        {"locked, new key, then locked", true, {{locked, true, "key 1"}, {locked, false, "key 1"}}},
        {"locked, then open", true, {{locked, false, ""}, {open, false, "key 0"}}},
        {"open, then locked", true, {{open, false, "key 0"}, {locked, false, ""}, {open, false, "key 0"}}},
        {"open, then open", true, {{open, false, "key 0"}, {open, false, "key 0"}}},
        {"new account: locked, then open", false, {{locked, false, "key 1"}, {open, false, "key 1"}}},
        {"new account: open, then locked, new key, then open",
         false,
         {{open, false, "key 1"}, {locked, true, "key 2"}, {open, false, "key 2"}}},
        {"open, then no bus, then open",
         true,
         {{open, false, "key 0"}, {noBus, false, ""}, {open, false, "key 0"}}},
        {"open, then no service, then open",
         true,
         {{open, false, "key 0"}, {absent, false, ""}, {absent, false, ""}, {open, false, "key 0"}}},
        {"open, then not answering, then open",
         true,
         {{open, false, "key 0"}, {notAnswering, false, ""}, {open, false, "key 0"}}},
        {"open, then locked hiding its items, then open",
         true,
         {{open, false, "key 0"}, {lockedHiding, false, ""}, {open, false, "key 0"}}},
        {"open, then locked showing its items, then no service, then open",
         true,
         {{open, false, "key 0"}, {locked, false, ""}, {absent, false, ""}, {open, false, "key 0"}}},
        {"never opened: locked showing its items, then no bus, then open",
         true,
         {{locked, false, ""}, {noBus, false, ""}, {open, false, "key 0"}}},
        {"open, then no service and a new key, then open",
         true,
         {{open, false, "key 0"}, {absent, true, "key 1"}, {open, false, "key 1"}, {noBus, false, "key 1"}}},
        {"new account: no bus, then open", false, {{noBus, false, "key 1"}, {open, false, "key 1"}}},
        {"new account: no service, then locked hiding, then open",
         false,
         {{absent, false, "key 1"}, {lockedHiding, false, "key 1"}, {open, false, "key 1"}}},
        {"open, then another keyring answers empty", true, {{open, false, "key 0"}, {another, false, ""}}},
        {"open, then another keyring answers empty, then the first keyring back",
         true,
         {{open, false, "key 0"}, {another, false, ""}, {another, false, ""}, {open, false, "key 0"}}},
        {"older key files: open, then another keyring answers empty, then the first keyring back",
         true,
         {{open, false, "key 0"}, {another, false, ""}, {open, false, "key 0"}},
         true},
        {"open, then another keyring answers empty and a new key is made there",
         true,
         {{open, false, "key 0"}, {another, true, "key 1"}, {another, false, "key 1"}}},
    };
    for (const auto& c : cases) {
        Account account;
        if (c.serviceHoldsOne) {
            ASSERT_TRUE(account.service->save(account.identity, Account::bytesOf("key 0")));
        }
        if (c.olderKeyFiles) {
            FileKeyStore files(account.root / "vesk-xt" / "keys");
            ASSERT_TRUE(files.save(account.identity, Account::bytesOf("older key")));
            std::ofstream(account.marker()) << "Secret Service\n";
        }
        for (std::size_t index = 0; index < c.starts.size(); ++index) {
            const Start& start = c.starts[index];
            EXPECT_EQ(account.start(start.service, start.newKey), start.inUse)
                << c.name << ", start " << index + 1 << "\n"
                << testing::PrintToString(account.lines);
        }
    }
}

// A keyring that holds the keys in use but cannot be reached at a start
// stands for them: the start says so, keeps nothing in files, and answers
// unavailable (out of reach without a bus) with why, while it stays noted as
// the store of the keys in use; the same store reaches the keyring once it answers
// (the owner's request, or a look after a notice), without another start.
TEST(KeyStoreStartUpOrder, AKeyringThatCannotBeReachedIsWaitedForNotReplaced) {
    struct Case {
        const char* name;
        bool bus;
        // What connecting answers while the keyring cannot be reached.
        std::string error;
        std::string why;
        // The program ends before the keyring is reached.
        bool endsAway;
    };
    const std::vector<Case> cases{
        {"no bus", false, "",
         "no session bus: DBUS_SESSION_BUS_ADDRESS is unset and $XDG_RUNTIME_DIR/bus does not exist", false},
        {"no service", true, "The name org.freedesktop.secrets was not provided",
         "the Secret Service did not answer on the session bus: The name org.freedesktop.secrets was not "
         "provided",
         false},
        {"not answering, the program ends meanwhile", true, "Timeout was reached",
         "the Secret Service did not answer on the session bus: Timeout was reached", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account account;
        ASSERT_TRUE(account.service->save(account.identity, Account::bytesOf("key 0")));
        ASSERT_EQ(account.start(Service::open, false), "key 0");
        account.lines.clear();

        bool answers = false;
        int watches = 0;
        int connects = 0;
        const KeyStoreProbes probes{
            .environment = account.environment(c.bus),
            .connectSecretService = [&]() -> std::expected<std::unique_ptr<KeyStore>, std::string> {
                ++connects;
                if (!answers) {
                    return std::unexpected(c.error);
                }
                return std::make_unique<SharedService>(account.service);
            },
            .socketExists = [](const std::string&) { return false; },
            .watchSecretService = [&](std::function<void()>) -> std::unique_ptr<KeyStoreWatch> {
                ++watches;
                return std::make_unique<KeyStoreWatch>();
            },
        };
        auto choice =
            chooseKeyStore(probes, [&](std::string_view line) { account.lines.emplace_back(line); });
        EXPECT_EQ(choice.backend, KeyStoreBackend::secretService);
        EXPECT_EQ(
            account.lines,
            (std::vector<std::string>{
                "key store: Secret Service (the keys in use are kept there, but " + c.why + ")",
                "key store: warning: this computer's link identity and trusted iPads are kept in the Secret "
                "Service, which cannot be reached now; Wi-Fi waits for it, or for a new key"}));
        ASSERT_TRUE(choice.store);
        const auto loaded = choice.store->load(account.identity);
        ASSERT_FALSE(loaded);
        // Without a bus no later look can reach the keyring: it is out of reach for good.
        EXPECT_EQ(loaded.error(),
                  c.bus ? KeyStoreError::unavailable(c.why)
                        : KeyStoreError::outOfReach(KeyStoreError::OutOfReach::Lacking::sessionBus, c.why));
        EXPECT_FALSE(choice.store->save(account.identity, Account::bytesOf("key 1")));
        EXPECT_FALSE(choice.store->erase(account.identity));
        EXPECT_EQ(account.service->peek(account.identity), Account::bytesOf("key 0"));
        EXPECT_FALSE(choice.store->inspect());
        EXPECT_EQ(choice.store->watch([] {}) != nullptr, c.bus) << "no bus: nothing to follow";
        EXPECT_EQ(watches, c.bus ? 1 : 0);
        EXPECT_FALSE(
            fs::exists(account.root / "vesk-xt" / "keys" / "com.ferrowgate.morvit.link@companion-identity"));
        std::string noted;
        std::getline(std::ifstream(account.marker()), noted);
        EXPECT_EQ(noted, "Secret Service");
        EXPECT_TRUE(choice.store->notedAsHoldingKeys());
        EXPECT_FALSE(choice.fallback->notedAsHoldingKeys());

        // The keyring answers again: the same store reaches it when looked at
        // or asked for approval (never without a bus: no bus is started here).
        answers = true;
        if (!c.bus) {
            EXPECT_FALSE(choice.store->inspect());
            EXPECT_FALSE(choice.store->requestApproval());
            EXPECT_EQ(connects, 0);
            continue;
        }
        const int before = connects;
        // Where the program ends while the keyring is away, a keyring reached
        // after that is told at once to show no prompt; else only once asked.
        if (c.endsAway) {
            choice.store->dismissPrompts();
            EXPECT_EQ(account.service->dismissals(), 0U);
        }
        EXPECT_TRUE(choice.store->inspect());
        EXPECT_EQ(connects, before + 1);
        EXPECT_EQ(account.service->dismissals(), c.endsAway ? 1U : 0U);
        choice.store->dismissPrompts();
        EXPECT_EQ(account.service->dismissals(), c.endsAway ? 2U : 1U);
        const auto back = choice.store->load(account.identity);
        ASSERT_TRUE(back && *back);
        EXPECT_EQ(std::string((*back)->begin(), (*back)->end()), "key 0");
        EXPECT_TRUE(choice.store->requestApproval());
        EXPECT_EQ(connects, before + 1) << "connected once";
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
        ASSERT_EQ(account.start(Service::open, false), "key 1");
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
        EXPECT_EQ(account.start(Service::locked, true), "key 2");
        std::string told = c.told;
        told.replace(told.find('@'), 1, account.marker().string());
        EXPECT_EQ(std::count(account.lines.begin(), account.lines.end(),
                             "key store: warning: could not note in " + account.marker().string() +
                                 " that the keys in use are kept in files" + told),
                  1)
            << testing::PrintToString(account.lines);
        // The new key is two items; the move is told once.
        EXPECT_EQ(std::count(account.lines.begin(), account.lines.end(),
                             "key store: warning: the keys were kept in Secret Service last time and are kept "
                             "in files now; this computer's link identity there is another one, so every iPad "
                             "must pair again"),
                  1)
            << testing::PrintToString(account.lines);
        fs::permissions(account.root / "vesk-xt", fs::perms::owner_all);
        EXPECT_EQ(account.start(Service::open, false), c.nextStart);
    }
}

}  // namespace
}  // namespace platform::keystore
