#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "MorvitQUIC/LinkKeychainGate.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "Platform/KeyStore/FileKeyStore.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/KeyStoreDoubles/SharedKeyStore.h"
#include "testing/OrdinaryUser/OrdinaryUser.h"

// One account's starts of the program, each through the store's choice and
// the gate that opens the link identity and the trusted list, as the
// receiver opens them.
namespace morvit_quic {
namespace {

namespace fs = std::filesystem;
using key_store_doubles::ScriptedKeyStore;
using SharedService = key_store_doubles::SharedKeyStore;
using platform::keystore::chooseKeyStore;
using platform::keystore::KeyStore;
using platform::keystore::KeyStoreBackend;
using platform::keystore::KeyStoreError;
using platform::keystore::KeyStoreProbes;
using platform::keystore::KeyStoreWatch;

constexpr std::string_view identityLabel = "com.ferrowgate.morvit.link.companion-identity";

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
    // session, or the login keyring was made anew. It keeps what is made in
    // it from one of its sessions to the next.
    another,
};

// What the owner does at a start where the identity in use cannot be had.
enum class Owner : std::uint8_t {
    nothing,
    // "Make a new key": in the store, else in the key files beside it.
    newKey,
    // "Use the key found".
    useFound,
};

// One account: the key files' folder and the desktop's Secret Service, which
// outlives each start.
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

    // The keyring holds an identity before the first start ("key 0").
    void seed() {
        const auto made = LinkIdentityStore::create(*service, identityLabel, "Morvit Mac test",
                                                    platform::crypto::systemRandom());
        ASSERT_TRUE(made.has_value());
        names.emplace(made->fingerprint().hex(), "key 0");
    }
    // Identities made or found later are named in the order they are first
    // seen: "key 1", "key 2", ...
    std::string name(const PeerFingerprint& fingerprint) {
        const auto [at, added] = names.try_emplace(fingerprint.hex(), "key " + std::to_string(next));
        next += added ? 1 : 0;
        return at->second;
    }

    // Starts as the application does: chooses the store and opens the
    // identity through the gate; where it cannot be had, the owner may make a
    // new key as the receiver makes it (in the store, else in the key files
    // beside it) or use the key found. The identity in use after the start;
    // "other key N" where the store answered with another identity (key N)
    // than the one in use and none is used; empty while the owner's OK is
    // needed, or the keyring cannot be reached or holds none.
    std::string start(Service state, Owner owner = Owner::nothing) {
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
        auto choice = chooseKeyStore(probes, [this](std::string_view line) { lines.emplace_back(line); });
        EXPECT_TRUE(choice.store);
        if (!choice.store) {
            return "";
        }
        LinkKeychainGate gate(std::string(identityLabel), "Morvit Mac test", "companion",
                              std::move(choice.store),
                              std::make_shared<platform::keystore::MemoryListNotes>());
        auto opened = gate.open();
        const auto ready = [&opened] { return opened && opened->isReady(); };
        // The other identity the windows would show with the question.
        const auto otherFound = [&opened]() -> std::optional<PeerFingerprint> {
            if (opened) {
                return std::nullopt;
            }
            const auto* identity = std::get_if<LinkIdentityError>(&opened.error());
            const auto* other = identity != nullptr
                                    ? std::get_if<LinkIdentityError::OtherIdentity>(&identity->value())
                                    : nullptr;
            return other != nullptr ? std::optional(other->found) : std::nullopt;
        };
        if (!ready() && owner == Owner::newKey) {
            // As the windows' rows say: in the keyring that answers without
            // the keys; in the key files where it cannot keep a key.
            const auto* identity = opened ? nullptr : std::get_if<LinkIdentityError>(&opened.error());
            if (identity != nullptr && identity->is<LinkIdentityError::KeysMissing>()) {
                opened = gate.makeNew(std::nullopt, std::nullopt);
            } else if (choice.fallback) {
                LinkKeychainGate files(std::string(identityLabel), "Morvit Mac test", "companion",
                                       std::move(choice.fallback),
                              std::make_shared<platform::keystore::MemoryListNotes>());
                opened = files.makeNew(std::nullopt, std::nullopt);
            }
        } else if (const auto shown = otherFound(); !ready() && owner == Owner::useFound && shown) {
            opened = gate.useFound(*shown);
        }
        if (ready()) {
            return name(opened->as<LinkKeychainGate::Outcome::Ready>()->identity.fingerprint());
        }
        if (!opened) {
            const auto* identity = std::get_if<LinkIdentityError>(&opened.error());
            if (identity != nullptr) {
                if (const auto* other = std::get_if<LinkIdentityError::OtherIdentity>(&identity->value())) {
                    return "other " + name(other->found);
                }
            }
        }
        return "";
    }

    const platform::keystore::ItemName key = LinkIdentityStore::keyItem(identityLabel);
    fs::path root;
    std::shared_ptr<ScriptedKeyStore> service = std::make_shared<ScriptedKeyStore>();
    std::shared_ptr<ScriptedKeyStore> anotherService = std::make_shared<ScriptedKeyStore>();
    std::map<std::string, std::string> names;
    int next = 1;
    std::vector<std::string> lines;
};

// The link identity in use must stay the one in use from one start to the
// next, whatever the keyring's state at each start: the iPads paired with it
// would otherwise have to pair again. A keyring that holds it but cannot be
// used at a start (no bus, not running, not answering, locked whether or not
// it shows its items, another keyring answering empty in its place) makes no
// identity anywhere; only a new key the owner asks for does, in the keyring
// that answers, else in the key files. A keyring that answers with another
// identity than the one in use (two keyring programs taking turns) is not
// used until the owner says so.
TEST(KeyStoreStartUpOrder, TheIdentityInUseStaysInUse) {
    using enum Service;
    using enum Owner;
    struct Start {
        Service service;
        Owner owner;
        std::string inUse;
    };
    struct Case {
        const char* name;
        bool serviceHoldsOne;
        std::vector<Start> starts;
        // What the note beside the key files says before the first start
        // (a note of an earlier version names only the store).
        std::string note = "";
        // Key files hold an older identity (they were the keys in use before
        // the keyring).
        bool olderKeyFiles = false;
    };
    const std::vector<Case> cases{
        {"locked, new key, then open",
         true,
         {{locked, newKey, "key 1"}, {open, nothing, "key 1"}, {open, nothing, "key 1"}}},
        {"locked, new key, then locked", true, {{locked, newKey, "key 1"}, {locked, nothing, "key 1"}}},
        {"locked, then open", true, {{locked, nothing, ""}, {open, nothing, "key 0"}}},
        {"open, then locked",
         true,
         {{open, nothing, "key 0"}, {locked, nothing, ""}, {open, nothing, "key 0"}}},
        {"open, then open", true, {{open, nothing, "key 0"}, {open, nothing, "key 0"}}},
        {"new account: locked, then open", false, {{locked, nothing, "key 1"}, {open, nothing, "key 1"}}},
        {"new account: open, then locked, new key, then open",
         false,
         {{open, nothing, "key 1"}, {locked, newKey, "key 2"}, {open, nothing, "key 2"}}},
        {"open, then no bus, then open",
         true,
         {{open, nothing, "key 0"}, {noBus, nothing, ""}, {open, nothing, "key 0"}}},
        {"open, then no service, then open",
         true,
         {{open, nothing, "key 0"}, {absent, nothing, ""}, {absent, nothing, ""}, {open, nothing, "key 0"}}},
        {"open, then not answering, then open",
         true,
         {{open, nothing, "key 0"}, {notAnswering, nothing, ""}, {open, nothing, "key 0"}}},
        {"open, then locked hiding its items, then open",
         true,
         {{open, nothing, "key 0"}, {lockedHiding, nothing, ""}, {open, nothing, "key 0"}}},
        {"open, then locked showing its items, then no service, then open",
         true,
         {{open, nothing, "key 0"}, {locked, nothing, ""}, {absent, nothing, ""}, {open, nothing, "key 0"}}},
        {"never opened: locked showing its items, then no bus, then open",
         true,
         {{locked, nothing, ""}, {noBus, nothing, ""}, {open, nothing, "key 0"}}},
        {"open, then no service and a new key, then open",
         true,
         {{open, nothing, "key 0"},
          {absent, newKey, "key 1"},
          {open, nothing, "key 1"},
          {noBus, nothing, "key 1"}}},
        {"new account: no bus, then open", false, {{noBus, nothing, "key 1"}, {open, nothing, "key 1"}}},
        {"new account: no service, then locked hiding, then open",
         false,
         {{absent, nothing, "key 1"}, {lockedHiding, nothing, "key 1"}, {open, nothing, "key 1"}}},
        {"open, then another keyring answers empty",
         true,
         {{open, nothing, "key 0"}, {another, nothing, ""}}},
        {"open, then another keyring answers empty, then the first keyring back",
         true,
         {{open, nothing, "key 0"},
          {another, nothing, ""},
          {another, nothing, ""},
          {open, nothing, "key 0"}}},
        {"older key files: open, then another keyring answers empty, then the first keyring back",
         true,
         {{open, nothing, "key 0"}, {another, nothing, ""}, {open, nothing, "key 0"}},
         "Secret Service\n",
         true},
        // Two keyring programs that take turns owning the Secret Service's name.
        {"another keyring answers empty and a new key is made there, then the first keyring back",
         true,
         {{open, nothing, "key 0"},
          {another, newKey, "key 1"},
          {another, nothing, "key 1"},
          {open, nothing, "other key 0"},
          {open, nothing, "other key 0"},
          {another, nothing, "key 1"}}},
        {"the first keyring back, and the owner uses the key found",
         true,
         {{open, nothing, "key 0"},
          {another, newKey, "key 1"},
          {open, useFound, "key 0"},
          {open, nothing, "key 0"},
          {another, nothing, "other key 1"}}},
        {"a note of an earlier version: the identity loaded first is the one in use",
         true,
         {{open, nothing, "key 0"}, {another, newKey, "key 1"}, {open, nothing, "other key 0"}},
         "Secret Service\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account account;
        if (c.serviceHoldsOne) {
            account.seed();
        }
        if (!c.note.empty()) {
            fs::create_directories(account.marker().parent_path());
            std::ofstream(account.marker()) << c.note;
        }
        if (c.olderKeyFiles) {
            auto files =
                std::make_shared<platform::keystore::FileKeyStore>(account.root / "vesk-xt" / "keys");
            ASSERT_TRUE(
                LinkIdentityStore::create(*files, identityLabel, "older", platform::crypto::systemRandom()));
        }
        for (std::size_t index = 0; index < c.starts.size(); ++index) {
            const Start& start = c.starts[index];
            EXPECT_EQ(account.start(start.service, start.owner), start.inUse)
                << "start " << index + 1 << "\n"
                << testing::PrintToString(account.lines);
        }
    }
}

// Key files put back from elsewhere (an older copy of the folder) hold
// another identity than the one in use: it is not used until the owner says so.
TEST(KeyStoreStartUpOrder, KeyFilesWithAnotherIdentityAreNotUsedUntilTheOwnerSaysSo) {
    Account account;
    ASSERT_EQ(account.start(Service::noBus), "key 1");
    Account elsewhere;
    ASSERT_EQ(elsewhere.start(Service::noBus), "key 1");
    const fs::path keys = account.root / "vesk-xt" / "keys";
    fs::remove_all(keys);
    fs::copy(elsewhere.root / "vesk-xt" / "keys", keys, fs::copy_options::recursive);
    EXPECT_EQ(account.start(Service::noBus), "other key 2");
    EXPECT_EQ(account.start(Service::noBus, Owner::useFound), "key 2");
    EXPECT_EQ(account.start(Service::noBus), "key 2");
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
        account.seed();
        ASSERT_EQ(account.start(Service::open), "key 0");
        const auto key0 = account.service->peek(account.key);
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
        const auto loaded = choice.store->load(account.key);
        ASSERT_FALSE(loaded);
        // Without a bus no later look can reach the keyring: it is out of reach for good.
        EXPECT_EQ(loaded.error(),
                  c.bus ? KeyStoreError::unavailable(c.why)
                        : KeyStoreError::outOfReach(KeyStoreError::OutOfReach::Lacking::sessionBus, c.why));
        EXPECT_FALSE(choice.store->save(account.key, std::vector<std::uint8_t>{1}));
        EXPECT_FALSE(choice.store->erase(account.key));
        EXPECT_EQ(account.service->peek(account.key), key0);
        EXPECT_FALSE(choice.store->inspect());
        EXPECT_EQ(choice.store->watch([] {}) != nullptr, c.bus) << "no bus: nothing to follow";
        EXPECT_EQ(watches, c.bus ? 1 : 0);
        EXPECT_FALSE(fs::exists(account.root / "vesk-xt" / "keys")) << "nothing is kept in key files";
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
        const auto back = choice.store->load(account.key);
        ASSERT_TRUE(back && *back);
        EXPECT_EQ(*back, key0);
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
        ASSERT_EQ(account.start(Service::open), "key 1");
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
        EXPECT_EQ(account.start(Service::locked, Owner::newKey), "key 2");
        std::string told = c.told;
        told.replace(told.find('@'), 1, account.marker().string());
        EXPECT_EQ(std::count(account.lines.begin(), account.lines.end(),
                             "key store: warning: could not note in " + account.marker().string() +
                                 " that the keys in use are kept in files" + told),
                  1)
            << testing::PrintToString(account.lines);
        // The new identity is two items; the move is told once.
        EXPECT_EQ(
            std::count(account.lines.begin(), account.lines.end(),
                       "key store: warning: the keys were kept in Secret Service last time and are kept "
                       "in files now; this computer's link identity there is another one, so every iPad "
                       "must pair again"),
            1)
            << testing::PrintToString(account.lines);
        fs::permissions(account.root / "vesk-xt", fs::perms::owner_all);
        EXPECT_EQ(account.start(Service::open), c.nextStart);
    }
}

}  // namespace
}  // namespace morvit_quic
