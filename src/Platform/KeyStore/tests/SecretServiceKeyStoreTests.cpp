#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <filesystem>
#include <thread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/SecretServiceKeyStore.h"

// These run against a real Secret Service: scripts/with-secret-service starts
// one in a private session bus (ctest's PlatformKeyStoreTests.realDaemon).
namespace platform::keystore {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Replaces the Secret Service's daemon with a new one over the same keyring
// files, as the next login session starts it: "locked" leaves the login
// keyring locked (an automatic login), "unlocked" opens it with its password.
::testing::AssertionResult restartDaemon(std::string_view how) {
    const char* restart = std::getenv("VESK_SECRET_SERVICE_RESTART");
    if (restart == nullptr) {
        return ::testing::AssertionFailure() << "VESK_SECRET_SERVICE_RESTART is not set";
    }
    const std::string command = std::string(restart) + " " + std::string(how);
    const int status = std::system(command.c_str());
    if (status != 0) {
        return ::testing::AssertionFailure() << command << " exited with " << status;
    }
    return ::testing::AssertionSuccess();
}

// A schema of the attributes our items carry ("stamp" only on stamped ones),
// under the schema's name given.
SecretSchema schemaNamed(const char* name) {
    return SecretSchema{
        name,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"stamp", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
}

// Stores an item of another program under the same attribute names and
// values as one of ours, in the default collection.
::testing::AssertionResult storeAnotherProgramsItem(const ItemName& name) {
    static const SecretSchema other = schemaNamed("org.example.AnotherProgram");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        &other, SECRET_COLLECTION_DEFAULT, "another program", "not ours", nullptr, &error, "service",
        name.service.c_str(), "account", name.account.c_str(), nullptr);
    if (!stored) {
        const std::string why = error != nullptr ? error->message : "no error given";
        g_clear_error(&error);
        return ::testing::AssertionFailure() << "cannot store another program's item: " << why;
    }
    return ::testing::AssertionSuccess();
}

std::string keyringPath(const std::string& keyring) {
    return "/org/freedesktop/secrets/collection/" + keyring;
}

// Calls a method of the Secret Service at path, as another program of the
// desktop (its keyring manager, its unlock dialog) would, over a plain
// session of its own: arguments are made from the session's path.
::testing::AssertionResult callService(const std::string& path, const char* interface, const char* method,
                                       const std::function<GVariant*(const gchar* session)>& arguments) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        const std::string why = error != nullptr ? error->message : "no bus";
        g_clear_error(&error);
        return ::testing::AssertionFailure() << why;
    }
    const auto call = [&](const char* at, const char* inInterface, const char* named,
                          GVariant* with) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", at, inInterface, named, with,
                                           nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    };
    GVariant* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (opened != nullptr) {
        const gchar* session = nullptr;
        g_variant_get(opened, "(v&o)", nullptr, &session);
        if (GVariant* reply = call(path.c_str(), interface, method, arguments(session))) {
            g_variant_unref(reply);
        }
        g_variant_unref(opened);
    }
    std::string failure;
    if (error != nullptr) {
        failure = error->message;
        g_clear_error(&error);
    }
    g_object_unref(bus);
    if (!failure.empty()) {
        return ::testing::AssertionFailure() << method << " on " << path << ": " << failure;
    }
    return ::testing::AssertionSuccess();
}

// Unlocks the login keyring (or another keyring of the run's, unlocked with
// the same password) with the run's password, as the desktop's own unlock
// dialog or a login does: by other means than this program.
::testing::AssertionResult unlockByOtherMeans(const std::string& collection = "login") {
    const char* scratch = std::getenv("VESK_SECRET_SERVICE_SCRATCH");
    if (scratch == nullptr) {
        return ::testing::AssertionFailure() << "VESK_SECRET_SERVICE_SCRATCH is not set";
    }
    std::string password;
    std::getline(std::ifstream(std::string(scratch) + "/password"), password);
    return callService(
        "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword", [&](const gchar* session) {
            GVariant* secret = g_variant_new(
                "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                "text/plain");
            return g_variant_new("(o@(oayays))", keyringPath(collection).c_str(), secret);
        });
}

// Locks a keyring by other means than this program (locking needs no prompt).
::testing::AssertionResult lockByOtherMeans(const std::string& collection) {
    return callService("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                       [&](const gchar*) {
                           const std::string path = keyringPath(collection);
                           const gchar* paths[] = {path.c_str(), nullptr};
                           return g_variant_new("(^ao)", paths);
                       });
}

// Makes a keyring the one new items go into, as the desktop's keyring manager does.
::testing::AssertionResult makeDefault(const std::string& collection) {
    return callService(
        "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SetAlias",
        [&](const gchar*) { return g_variant_new("(so)", "default", keyringPath(collection).c_str()); });
}

// One copy of an item as the service shows it to any program: its keyring,
// whether it is locked, and its stamp ("" for none, "hidden" when only its
// hash shows).
struct SeenCopy {
    std::string keyring;
    bool locked;
    std::string stamp;
    bool operator==(const SeenCopy&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const SeenCopy& copy) {
        return out << copy.keyring << (copy.locked ? " locked" : " open") << " stamp \"" << copy.stamp
                   << "\"";
    }
};

// Every copy of name in the service, by keyring.
std::vector<SeenCopy> copiesOf(const ItemName& name) {
    GError* error = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
    EXPECT_NE(service, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    if (service == nullptr) {
        return {};
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(name.service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(name.account.c_str()));
    GList* found =
        secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ(error, nullptr) << error->message;
    g_clear_error(&error);
    std::vector<SeenCopy> copies;
    for (GList* each = found; each != nullptr; each = each->next) {
        auto* item = static_cast<SecretItem*>(each->data);
        const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        const std::string keyring = std::filesystem::path(path).parent_path().filename().string();
        GHashTable* shown = secret_item_get_attributes(item);
        std::string stamp;
        if (g_hash_table_contains(shown, "gkr:compat:hashed:stamp")) {
            stamp = "hidden";
        } else if (const auto* text = static_cast<const char*>(g_hash_table_lookup(shown, "stamp"))) {
            stamp = text;
        }
        g_hash_table_unref(shown);
        copies.push_back(SeenCopy{keyring, secret_item_get_locked(item) != FALSE, stamp});
    }
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    std::sort(copies.begin(), copies.end(),
              [](const SeenCopy& a, const SeenCopy& b) { return a.keyring < b.keyring; });
    return copies;
}

// Stores a copy of one of our items straight into a keyring, stamped or not,
// as this program stored it there while that keyring was the default.
::testing::AssertionResult storeCopy(const std::string& keyring, const ItemName& name, const Bytes& bytes,
                                     std::optional<std::uint64_t> stamp) {
    // Our items' schema, as the store names it.
    static const SecretSchema ours = schemaNamed("org.veskxt.Secret");
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr,
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
        nullptr, &error);
    SecretCollection* collection = nullptr;
    if (service != nullptr) {
        GList* collections = secret_service_get_collections(service);
        for (GList* each = collections; each != nullptr; each = each->next) {
            if (keyringPath(keyring) == g_dbus_proxy_get_object_path(G_DBUS_PROXY(each->data))) {
                collection = static_cast<SecretCollection*>(g_object_ref(each->data));
            }
        }
        g_list_free_full(collections, g_object_unref);
    }
    SecretItem* item = nullptr;
    if (collection != nullptr) {
        GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
        g_hash_table_insert(attributes, const_cast<char*>("service"), g_strdup(name.service.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), g_strdup(name.account.c_str()));
        if (stamp) {
            g_hash_table_insert(attributes, const_cast<char*>("stamp"),
                                g_strdup(std::to_string(*stamp).c_str()));
        }
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                              static_cast<gssize>(bytes.size()), "application/octet-stream");
        item = secret_item_create_sync(collection, &ours, attributes, "a copy", value,
                                       SECRET_ITEM_CREATE_NONE, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
    }
    const std::string why = error != nullptr ? error->message : "";
    g_clear_error(&error);
    for (gpointer object :
         {static_cast<gpointer>(item), static_cast<gpointer>(collection), static_cast<gpointer>(service)}) {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
    if (item == nullptr) {
        return ::testing::AssertionFailure() << "cannot store a copy in " << keyring << ": " << why;
    }
    return ::testing::AssertionSuccess();
}

// Counts a watch's notices, which come from the watch's own thread.
class Notices {
public:
    std::function<void()> counter() {
        return [this] {
            {
                const std::lock_guard lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        };
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return count_;
    }
    // Whether a notice came after the count was before.
    bool cameAfter(int before) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > before; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

std::unique_ptr<SecretServiceKeyStore> connectNow() {
    auto connected = SecretServiceKeyStore::connect();
    EXPECT_TRUE(connected.has_value()) << (connected ? "" : connected.error());
    return connected ? std::move(*connected) : nullptr;
}

class SecretServiceRealDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getenv("VESK_SECRET_SESSION_INSIDE") == nullptr) {
            GTEST_SKIP() << "needs the private Secret Service of scripts/with-secret-service";
        }
        auto connected = SecretServiceKeyStore::connect();
        ASSERT_TRUE(connected.has_value()) << connected.error();
        store_ = std::move(*connected);
    }

    std::unique_ptr<SecretServiceKeyStore> store_;
};

TEST_F(SecretServiceRealDaemon, KeepsBinarySecretsAndReplacesThem) {
    const ItemName book{"com.ferrowgate.morvit.link.trust", "mac"};
    const ItemName other{"com.ferrowgate.morvit.link.trust", "companion"};
    EXPECT_EQ(store_->load(book).value(), std::nullopt);

    Bytes secret(256);
    for (std::size_t i = 0; i < secret.size(); ++i) {
        secret[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_TRUE(store_->save(book, secret).has_value());
    EXPECT_EQ(store_->load(book).value(), secret);
    EXPECT_EQ(store_->load(other).value(), std::nullopt) << "the account is part of the name";

    ASSERT_TRUE(store_->save(book, Bytes{2, 0}).has_value());
    EXPECT_EQ(store_->load(book).value(), (Bytes{2, 0}));

    // A second connection sees the same single item.
    auto again = SecretServiceKeyStore::connect();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->load(book).value(), (Bytes{2, 0}));

    EXPECT_TRUE(store_->erase(book).has_value());
    EXPECT_TRUE(store_->erase(book).has_value()) << "erasing twice";
    EXPECT_EQ(store_->load(book).value(), std::nullopt);
}

TEST_F(SecretServiceRealDaemon, IsChosenAtStartUp) {
    std::vector<std::string> logged;
    const auto choice =
        chooseKeyStore(KeyStoreProbes::system(), [&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(choice.backend, KeyStoreBackend::secretService);
    EXPECT_EQ(logged, std::vector<std::string>{"key store: Secret Service (it answered on the session bus)"});
}

// Locking needs no prompt; unlocking would, so this runs last and leaves the
// collection locked for the rest of the private session.
TEST_F(SecretServiceRealDaemon, ZZALockedCollectionNeedsApprovalAndLosesNothing) {
    const ItemName key{"com.ferrowgate.morvit.link.mac-identity", "private-key"};
    ASSERT_TRUE(store_->save(key, Bytes{7, 7, 7}).has_value());
    EXPECT_EQ(store_->inspect().value(), (KeyStoreState{.blocked = std::nullopt, .holdsItems = true}));
    ASSERT_TRUE(store_->lock().has_value());
    // Locked items still count as held: the owner is asked, not passed over.
    EXPECT_EQ(store_->inspect().value(),
              (KeyStoreState{.blocked = KeyStoreState::Block::locked, .holdsItems = true, .lockedItems = 1}));

    EXPECT_EQ(store_->load(key).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(store_->save(key, Bytes{8}).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(store_->erase(key).error(), KeyStoreError::needsApproval());
    EXPECT_EQ(store_->load({"nothing", "here"}).value(), std::nullopt) << "no item, nothing locked";
}

// A login keyring that stays locked when the session starts (an automatic
// login) still holds this program's items, though the service then shows them
// only by hashes of their attributes: they are found, they need the owner's
// OK, nothing is removed or written over, and the start-up choice keeps the
// Secret Service. Once the keyring opens, the same items read back. Another
// program's item with the same attributes is never taken for one of ours,
// locked or not, and a locked keyring that holds only such items holds none
// of ours.
TEST_F(SecretServiceRealDaemon, ItemsOfAKeyringLockedAtLoginAreFoundAndKept) {
    const ItemName key{"com.ferrowgate.morvit.link.mac-identity", "private-key"};
    const ItemName book{"com.ferrowgate.morvit.link.trust", "mac"};
    ASSERT_TRUE(restartDaemon("unlocked"));
    {
        const auto first = connectNow();
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->save(key, Bytes{1, 2, 3}).has_value());
        ASSERT_TRUE(first->save(book, Bytes{4, 5}).has_value());
        ASSERT_TRUE(storeAnotherProgramsItem(book));
    }

    ASSERT_TRUE(restartDaemon("locked"));
    const auto locked = connectNow();
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->inspect().value(),
              (KeyStoreState{.blocked = KeyStoreState::Block::locked, .holdsItems = true, .lockedItems = 2}));
    const auto needsApproval = std::unexpected(KeyStoreError::needsApproval());
    EXPECT_TRUE(locked->load(key) == needsApproval);
    EXPECT_TRUE(locked->load(book) == needsApproval);
    EXPECT_TRUE(locked->load({"com.ferrowgate.morvit.link.trust", "companion"}) == std::nullopt)
        << "another account is another item";
    EXPECT_TRUE(locked->erase(key) == needsApproval) << "nothing is removed without the owner";
    EXPECT_TRUE(locked->save(key, Bytes{9}) == needsApproval);
    // No prompt can be shown on this bus, so the owner cannot say yes.
    EXPECT_TRUE(locked->requestApproval() == needsApproval);

    std::vector<std::string> logged;
    const auto choice =
        chooseKeyStore(KeyStoreProbes::system(), [&](std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(choice.backend, KeyStoreBackend::secretService);
    EXPECT_EQ(logged,
              std::vector<std::string>{"key store: Secret Service (it answered on the session bus; the "
                                       "Secret Service's default keyring is locked and the owner's OK "
                                       "is needed to use the key)"});

    ASSERT_TRUE(restartDaemon("unlocked"));
    const auto open = connectNow();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->load(key).value(), (Bytes{1, 2, 3}));
    EXPECT_EQ(open->load(book).value(), (Bytes{4, 5}));
    EXPECT_TRUE(open->erase(key).has_value());
    EXPECT_TRUE(open->erase(book).has_value());
    EXPECT_FALSE(open->inspect().value().holdsItems);

    ASSERT_TRUE(restartDaemon("locked"));
    const auto othersOnly = connectNow();
    ASSERT_TRUE(othersOnly);
    EXPECT_EQ(othersOnly->inspect().value(),
              (KeyStoreState{.blocked = KeyStoreState::Block::locked, .holdsItems = false}));
    EXPECT_TRUE(othersOnly->load(book) == std::nullopt);
    EXPECT_TRUE(othersOnly->erase(book).has_value());
}

// Two copies of an item in two keyrings (an older keyring folder put back
// beside the login keyring, with the same password): the one written last is
// the one meant. When that one is in a locked keyring, the older open copy is
// read with that keyring named as one holding a copy that may be newer (the
// reader knows whether it can be), and once the owner opens it the newer
// copy is read.
TEST_F(SecretServiceRealDaemon, AnOlderOpenCopyIsReadWithTheLockedKeyringThatMayHoldANewerOne) {
    const ItemName book{"com.ferrowgate.morvit.link.trust", "copies"};
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    const std::filesystem::path keyrings = std::filesystem::path(data) / "keyrings";
    ASSERT_TRUE(restartDaemon("unlocked"));
    ASSERT_TRUE(connectNow()->save(book, Bytes{1}).has_value());
    ASSERT_TRUE(restartDaemon("stopped"));
    std::filesystem::copy_file(keyrings / "login.keyring", keyrings / "older.keyring",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(restartDaemon("unlocked"));
    // Modified times are whole seconds: the newer copy is a second newer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto store = connectNow();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save(book, Bytes{2}).has_value());
    ASSERT_TRUE(unlockByOtherMeans("older"));
    ASSERT_TRUE(store->lock().has_value());
    EXPECT_EQ(store->read(book).value(), (StoredItem{Bytes{1}, std::nullopt, std::nullopt, {"login"}}))
        << "the newer copy is locked";
    ASSERT_TRUE(unlockByOtherMeans());
    EXPECT_EQ(store->load(book).value(), (Bytes{2}));

    ASSERT_TRUE(store->erase(book).has_value());
    ASSERT_TRUE(restartDaemon("stopped"));
    std::filesystem::remove(keyrings / "older.keyring");
    ASSERT_TRUE(restartDaemon("unlocked"));
}

// The key store follows the keyring while this program waits on it: a lock,
// an unlock by other means than this program, the daemon letting the name go
// and a new daemon taking it each send a notice, and a look after each finds
// what holds then: the store open with the item readable after the unlock,
// without a prompt; no answer while no daemon holds the name; the item again
// once one does.
TEST_F(SecretServiceRealDaemon, AWatchHearsTheKeyringLockedUnlockedByOtherMeansAndBack) {
    const ItemName key{"com.ferrowgate.morvit.link.mac-identity", "private-key"};
    ASSERT_TRUE(restartDaemon("unlocked"));
    auto choice = chooseKeyStore(KeyStoreProbes::system(), [](std::string_view) {});
    ASSERT_EQ(choice.backend, KeyStoreBackend::secretService) << choice.logLine();
    ASSERT_TRUE(choice.store->save(key, Bytes{1, 2, 3}).has_value());
    Notices notices;
    auto watch = choice.store->watch(notices.counter());
    ASSERT_TRUE(watch);

    int before = notices.count();
    const auto other = connectNow();
    ASSERT_TRUE(other && other->lock().has_value());
    EXPECT_TRUE(notices.cameAfter(before)) << "locked";
    EXPECT_EQ(choice.store->inspect().value().blocked, KeyStoreState::Block::locked);
    EXPECT_EQ(choice.store->load(key).error(), KeyStoreError::needsApproval());

    before = notices.count();
    ASSERT_TRUE(unlockByOtherMeans());
    EXPECT_TRUE(notices.cameAfter(before)) << "unlocked by other means";
    EXPECT_EQ(choice.store->inspect().value(), (KeyStoreState{.blocked = std::nullopt, .holdsItems = true}));
    EXPECT_EQ(choice.store->load(key).value(), (Bytes{1, 2, 3}));

    before = notices.count();
    ASSERT_TRUE(restartDaemon("stopped"));
    EXPECT_TRUE(notices.cameAfter(before)) << "the daemon let the name go";
    const auto away = choice.store->inspect();
    ASSERT_FALSE(away.has_value());
    EXPECT_TRUE(away.error().is<KeyStoreError::Unavailable>()) << away.error().describe();

    before = notices.count();
    ASSERT_TRUE(restartDaemon("unlocked"));
    EXPECT_TRUE(notices.cameAfter(before)) << "a new daemon took the name";
    EXPECT_EQ(choice.store->load(key).value(), (Bytes{1, 2, 3}));
    watch.reset();
    ASSERT_TRUE(connectNow()->erase(key).has_value());
}

// The keyring's daemon ends and another starts over the same folder (a crash,
// an upgrade, `--replace`), or another provider answers for a while before the
// first is back. Reads go to the daemon that answers when they run, as a store
// connected then would. Writes held to the daemon that holds the keys in use
// reach that daemon or none: after it left, a save or an erase fails and
// writes nothing, neither in the same keyring started again (the program asks
// it again first) nor in a stand-in; writes held to the new daemon go there,
// and writes held to none follow whichever answers.
TEST_F(SecretServiceRealDaemon, ReadsGoToTheDaemonThatAnswersNowAndHeldWritesOnlyToTheirOwn) {
    const ItemName key{"com.ferrowgate.morvit.link.mac-identity", "private-key"};
    using Check = std::function<::testing::AssertionResult(SecretServiceKeyStore&)>;
    const auto ok = [](bool held, const std::string& what) {
        return held ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << what;
    };
    const auto stillThere = [&](const Bytes& value) {
        const auto reread = connectNow()->load(key);
        return reread && *reread == value;
    };
    struct Case {
        const char* what;
        std::vector<const char*> restarts;
        Check check;
    };
    const std::vector<Case> cases{
        {"load",
         {"unlocked"},
         [&](SecretServiceKeyStore& store) {
             const auto loaded = store.load(key);
             return ok(loaded && *loaded == Bytes{1, 2, 3},
                       loaded ? "another value" : "load: " + loaded.error().describe());
         }},
        {"inspect",
         {"unlocked"},
         [&](SecretServiceKeyStore& store) {
             const auto state = store.inspect();
             return ok(state == KeyStoreState{.blocked = std::nullopt, .holdsItems = true},
                       state ? "another state" : "inspect: " + state.error().describe());
         }},
        {"request approval of an open keyring",
         {"unlocked"},
         [&](SecretServiceKeyStore& store) {
             const auto approved = store.requestApproval();
             return ok(approved.has_value(),
                       approved ? "" : "requestApproval: " + approved.error().describe());
         }},
        {"load after a stand-in",
         {"another", "unlocked"},
         [&](SecretServiceKeyStore& store) {
             const auto loaded = store.load(key);
             return ok(loaded && *loaded == Bytes{1, 2, 3},
                       loaded ? "another value" : "load: " + loaded.error().describe());
         }},
        {"held save after a restart",
         {"unlocked"},
         [&](SecretServiceKeyStore& store) {
             const auto saved = store.save(key, Bytes{4, 5});
             return ok(!saved && saved.error().is<KeyStoreError::Unavailable>() && stillThere(Bytes{1, 2, 3}),
                       saved ? "stored in the daemon it was not held to" : "another failure or a change");
         }},
        {"held erase after a restart",
         {"unlocked"},
         [&](SecretServiceKeyStore& store) {
             const auto erased = store.erase(key);
             return ok(
                 !erased && erased.error().is<KeyStoreError::Unavailable>() && stillThere(Bytes{1, 2, 3}),
                 erased ? "erased in the daemon it was not held to" : "another failure or a change");
         }},
        {"held save while a stand-in answers",
         {"another"},
         [&](SecretServiceKeyStore& store) {
             const auto saved = store.save(key, Bytes{4, 5});
             const auto standIn = connectNow()->inspect();
             return ok(!saved && standIn && !standIn->holdsItems,
                       saved ? "stored in the stand-in" : "the stand-in gained an item of ours");
         }},
        {"save held to the new daemon",
         {"unlocked"},
         [&](SecretServiceKeyStore& store) {
             store.holdWritesTo(store.answering());
             const auto saved = store.save(key, Bytes{4, 5});
             return ok(saved && stillThere(Bytes{4, 5}),
                       saved ? "not stored" : "save: " + saved.error().describe());
         }},
        {"save held to none",
         {"unlocked"},
         [&](SecretServiceKeyStore& store) {
             store.holdWritesTo(std::nullopt);
             const auto saved = store.save(key, Bytes{4, 5});
             return ok(saved && stillThere(Bytes{4, 5}),
                       saved ? "not stored" : "save: " + saved.error().describe());
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        ASSERT_TRUE(restartDaemon("unlocked"));
        const auto store = connectNow();
        ASSERT_TRUE(store);
        const auto first = store->answering();
        ASSERT_TRUE(first.has_value());
        store->holdWritesTo(first);
        ASSERT_TRUE(store->save(key, Bytes{1, 2, 3}).has_value());
        for (const char* how : each.restarts) {
            ASSERT_TRUE(restartDaemon(how));
            EXPECT_NE(store->answering(), first) << "another daemon answers after " << how;
            if (std::string_view(how) == "another") {
                EXPECT_TRUE(store->load(key) == std::nullopt) << "the stand-in holds none of ours";
            }
        }
        EXPECT_TRUE(each.check(*store));
        if (std::string_view(each.restarts.back()) == "another") {
            ASSERT_TRUE(restartDaemon("unlocked"));
        }
        EXPECT_TRUE(store->load(key).has_value()) << "later reads go on with the new daemon";
    }
    ASSERT_TRUE(connectNow()->erase(key).has_value());
}

// A call answered as made with a session the service no longer knows (here
// closed behind the store's back, on the connection it shares with this
// test) is made again with a new session.
TEST_F(SecretServiceRealDaemon, ACallWhoseSessionIsGoneIsMadeAgainWithANewOne) {
    const ItemName key{"com.ferrowgate.morvit.link.mac-identity", "private-key"};
    ASSERT_TRUE(restartDaemon("unlocked"));
    const auto store = connectNow();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save(key, Bytes{7, 8}).has_value());
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr);
    const auto call = [&](const char* path, const char* interface, const char* method) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, nullptr,
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        EXPECT_NE(reply, nullptr) << method << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return reply;
    };
    // The sessions this connection opened, by their nodes.
    GVariant* introspected =
        call("/org/freedesktop/secrets/session", "org.freedesktop.DBus.Introspectable", "Introspect");
    ASSERT_NE(introspected, nullptr);
    const gchar* xml = nullptr;
    g_variant_get(introspected, "(&s)", &xml);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_variant_unref(introspected);
    ASSERT_NE(node, nullptr);
    int closed = 0;
    for (GDBusNodeInfo** each = node->nodes; each != nullptr && *each != nullptr; ++each) {
        const std::string path = std::string("/org/freedesktop/secrets/session/") + (*each)->path;
        if (GVariant* reply = call(path.c_str(), "org.freedesktop.Secret.Session", "Close")) {
            g_variant_unref(reply);
            ++closed;
        }
    }
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    ASSERT_GT(closed, 0) << "no session to close";

    const auto loaded = store->load(key);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().describe();
    EXPECT_EQ(*loaded, (Bytes{7, 8}));
    EXPECT_TRUE(store->erase(key).has_value());
}

// A start while the keyring that holds the keys in use is not running (an
// autostart before the keyring is up) waits for it instead of making an
// identity elsewhere; when the keyring starts, the watch says so and the same
// store finds the same item, with no new start.
TEST_F(SecretServiceRealDaemon, AKeyringThatIsNotRunningIsWaitedForAndFoundWhenItStarts) {
    const ItemName key{"com.ferrowgate.morvit.link.mac-identity", "private-key"};
    ASSERT_TRUE(restartDaemon("unlocked"));
    {
        auto first = chooseKeyStore(KeyStoreProbes::system(), [](std::string_view) {});
        ASSERT_EQ(first.backend, KeyStoreBackend::secretService) << first.logLine();
        ASSERT_TRUE(first.store->save(key, Bytes{4, 5, 6}).has_value());
    }
    ASSERT_TRUE(restartDaemon("stopped"));
    std::vector<std::string> lines;
    auto away =
        chooseKeyStore(KeyStoreProbes::system(), [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(away.backend, KeyStoreBackend::secretService);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(
        lines[0].starts_with("key store: Secret Service (the keys in use are kept there, but the Secret "
                             "Service did not answer on the session bus: "))
        << lines[0];
    const auto missing = away.store->load(key);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is<KeyStoreError::Unavailable>()) << missing.error().describe();
    // Said in the program's own words, which the windows show: not D-Bus's.
    for (const std::string& said : {lines[0], missing.error().describe()}) {
        EXPECT_EQ(said.find("org.freedesktop"), std::string::npos) << said;
        EXPECT_EQ(said.find(".service files"), std::string::npos) << said;
    }
    ASSERT_TRUE(away.fallback);
    EXPECT_FALSE(away.fallback->inspect().value().holdsItems) << "nothing is made in the key files";
    Notices notices;
    auto watch = away.store->watch(notices.counter());
    ASSERT_TRUE(watch);

    const int before = notices.count();
    ASSERT_TRUE(restartDaemon("unlocked"));
    EXPECT_TRUE(notices.cameAfter(before)) << "the keyring started";
    EXPECT_TRUE(away.store->inspect().has_value());
    EXPECT_EQ(away.store->load(key).value(), (Bytes{4, 5, 6}));
    EXPECT_TRUE(away.store->erase(key).has_value());
}

// A second keyring beside the login keyring, with the same password: the
// login keyring's file as it is now, put back under another name (an older
// copy of the keyrings folder restored beside it). Once it is unlocked,
// both are open.
class SecretServiceTwoKeyrings {
public:
    static constexpr const char* second = "older";

    static ::testing::AssertionResult make() {
        if (auto stopped = restartDaemon("stopped"); !stopped) {
            return stopped;
        }
        std::error_code error;
        std::filesystem::copy_file(folder() / "login.keyring", folder() / (std::string(second) + ".keyring"),
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            return ::testing::AssertionFailure() << "cannot copy the login keyring: " << error.message();
        }
        if (auto started = restartDaemon("unlocked"); !started) {
            return started;
        }
        return unlockByOtherMeans(second);
    }
    // The login keyring alone again.
    static ::testing::AssertionResult remove() {
        if (auto stopped = restartDaemon("stopped"); !stopped) {
            return stopped;
        }
        std::error_code ignored;
        std::filesystem::remove(folder() / (std::string(second) + ".keyring"), ignored);
        return restartDaemon("unlocked");
    }

private:
    static std::filesystem::path folder() {
        const char* data = std::getenv("XDG_DATA_HOME");
        return std::filesystem::path(data != nullptr ? data : "") / "keyrings";
    }
};

// Begins a test of stamped items with the login keyring alone, open, as
// default, and holding no item of ours: a test before may have left items
// (the locked collection's key) that would be copied into a second keyring.
::testing::AssertionResult startClean() {
    if (auto removed = SecretServiceTwoKeyrings::remove(); !removed) {
        return removed;
    }
    if (auto isDefault = makeDefault("login"); !isDefault) {
        return isDefault;
    }
    const auto store = connectNow();
    if (!store) {
        return ::testing::AssertionFailure() << "no store";
    }
    for (const ItemName& name : {ItemName{"com.ferrowgate.morvit.link.mac-identity", "private-key"},
                                 ItemName{"com.ferrowgate.morvit.link.trust", "mac"},
                                 ItemName{"com.ferrowgate.morvit.link.trust", "copies"},
                                 ItemName{"com.ferrowgate.morvit.link.trust", "stamped"}}) {
        if (const auto erased = store->erase(name); !erased) {
            return ::testing::AssertionFailure()
                   << "cannot erase " << name.account << ": " << erased.error().describe();
        }
    }
    return ::testing::AssertionSuccess();
}

const ItemName stampedBook{"com.ferrowgate.morvit.link.trust", "stamped"};

// A stamp is kept with the bytes in the item, and no copy stamped as high
// or higher is ever written over; a higher one replaces the copy, leaving
// one item.
TEST_F(SecretServiceRealDaemon, AStampedItemReadsBackWithItsStampAndALowerStampNeverWritesOverIt) {
    ASSERT_TRUE(startClean());
    const auto store = connectNow();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->write(stampedBook, Bytes{1, 2}, 5).has_value());
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{1, 2}, 5, std::nullopt, {}}));
    for (const std::uint64_t stamp : {5, 4, 0}) {
        EXPECT_EQ(store->write(stampedBook, Bytes{3}, stamp).error(), KeyStoreError::newerCopy(5)) << stamp;
    }
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{1, 2}, 5, std::nullopt, {}}));
    ASSERT_TRUE(store->write(stampedBook, Bytes{3}, 6).has_value());
    EXPECT_EQ(connectNow()->read(stampedBook).value(), (StoredItem{Bytes{3}, 6, std::nullopt, {}}));
    EXPECT_EQ(copiesOf(stampedBook), (std::vector<SeenCopy>{{"login", false, "6"}}));
    EXPECT_TRUE(store->erase(stampedBook).has_value());
    EXPECT_EQ(store->read(stampedBook).value(), std::nullopt);
}

// An item stored by an earlier version, without a stamp, reads as before
// (with no stamp), and the first stamped write replaces it: no unstamped copy
// is left beside the stamped one. An unstamped write still replaces the item
// in one step, as earlier versions did.
TEST_F(SecretServiceRealDaemon, AnUnstampedItemReadsAndTheFirstStampedWriteReplacesIt) {
    ASSERT_TRUE(startClean());
    const auto store = connectNow();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->save(stampedBook, Bytes{1}).has_value());
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{1}, std::nullopt, std::nullopt, {}}));
    ASSERT_TRUE(store->write(stampedBook, Bytes{2}, 1).has_value());
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{2}, 1, std::nullopt, {}}));
    EXPECT_EQ(copiesOf(stampedBook), (std::vector<SeenCopy>{{"login", false, "1"}}));

    ASSERT_TRUE(store->save(stampedBook, Bytes{3}).has_value());
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{3}, std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(copiesOf(stampedBook), (std::vector<SeenCopy>{{"login", false, ""}}));
    EXPECT_TRUE(store->erase(stampedBook).has_value());
}

// Two open keyrings each hold a copy: the higher stamp is read whichever
// keyring is the default, and whichever copy was written last (an older
// program wrote the lower one later). A stamped write goes to the default
// keyring, with its marks, and removes every older open copy; one as high as
// the highest anywhere is refused, though the default keyring holds a lower
// one.
TEST_F(SecretServiceRealDaemon, OfCopiesInTwoKeyringsTheHigherStampIsReadWhicheverIsTheDefault) {
    ASSERT_TRUE(startClean());
    ASSERT_TRUE(SecretServiceTwoKeyrings::make());
    ASSERT_TRUE(storeCopy("login", stampedBook, Bytes{5}, 5));
    // Modified times are whole seconds: the lower copy is written a second later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(storeCopy("older", stampedBook, Bytes{4}, 4));
    const auto store = connectNow();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{5}, 5, std::nullopt, {}}));
    ASSERT_TRUE(makeDefault("older"));
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{5}, 5, std::nullopt, {}}));

    EXPECT_EQ(store->write(stampedBook, Bytes{6}, 5).error(), KeyStoreError::newerCopy(5));
    const ItemMarks marks{{"aa11"}, {"bb22", "cc33"}};
    ASSERT_TRUE(store->write(stampedBook, Bytes{7}, 6, marks).has_value());
    EXPECT_EQ(copiesOf(stampedBook), (std::vector<SeenCopy>{{"older", false, "6"}}));
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{7}, 6, marks, {}}));
    ASSERT_TRUE(makeDefault("login"));
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{7}, 6, marks, {}}));
    ASSERT_TRUE(store->write(stampedBook, Bytes{8}, 7, ItemMarks{}).has_value());
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{8}, 7, ItemMarks{}, {}}))
        << "empty marks read back as marks";
    EXPECT_EQ(store->inspect().value(), (KeyStoreState{.blocked = std::nullopt, .holdsItems = true}));

    EXPECT_TRUE(store->erase(stampedBook).has_value());
    EXPECT_EQ(copiesOf(stampedBook), std::vector<SeenCopy>{});
    EXPECT_TRUE(SecretServiceTwoKeyrings::remove());
}

// A keyring that stays locked when the daemon starts (read from disk while
// locked) shows its items' attributes only as hashes, so its copy's stamp
// cannot be read: the open copy is read with that keyring named as one that
// may hold a newer copy, and a write stamped above the open copies goes to
// the default keyring beside it (a write refused for a higher open copy is
// still told so). Once it is open, its copies are weighed by their stamps,
// and a write removes the older ones. A keyring locked after the daemon read
// it keeps its stamps readable: a higher copy there is named, and refuses a
// write as high, though the service says it was never modified.
TEST_F(SecretServiceRealDaemon, AKeyringLockedFromDiskHidesItsStampsUntilItIsOpened) {
    ASSERT_TRUE(startClean());
    ASSERT_TRUE(SecretServiceTwoKeyrings::make());
    ASSERT_TRUE(storeCopy("login", stampedBook, Bytes{3}, 3));
    ASSERT_TRUE(storeCopy("older", stampedBook, Bytes{4}, 4));
    ASSERT_TRUE(restartDaemon("unlocked"));
    ASSERT_EQ(copiesOf(stampedBook),
              (std::vector<SeenCopy>{{"login", false, "3"}, {"older", true, "hidden"}}));

    const auto store = connectNow();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->inspect().value(),
              (KeyStoreState{.blocked = std::nullopt, .holdsItems = true, .lockedItems = 1}));
    const std::string older(SecretServiceTwoKeyrings::second);
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{3}, 3, std::nullopt, {older}}));
    EXPECT_EQ(store->write(stampedBook, Bytes{9}, 2).error(), KeyStoreError::newerCopy(3));
    ASSERT_TRUE(store->write(stampedBook, Bytes{5}, 5).has_value());
    EXPECT_EQ(copiesOf(stampedBook),
              (std::vector<SeenCopy>{{"login", false, "5"}, {"older", true, "hidden"}}))
        << "the locked copy stays beside the new one";

    ASSERT_TRUE(unlockByOtherMeans(SecretServiceTwoKeyrings::second));
    EXPECT_EQ(store->inspect().value().lockedItems, 0U);
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{5}, 5, std::nullopt, {}}));
    ASSERT_TRUE(store->write(stampedBook, Bytes{6}, 6).has_value());
    EXPECT_EQ(copiesOf(stampedBook), (std::vector<SeenCopy>{{"login", false, "6"}}))
        << "the older copy is gone from the other keyring too";

    ASSERT_TRUE(storeCopy("older", stampedBook, Bytes{7}, 7));
    ASSERT_TRUE(lockByOtherMeans(SecretServiceTwoKeyrings::second));
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{6}, 6, std::nullopt, {older}}))
        << "a higher locked copy";
    EXPECT_EQ(store->write(stampedBook, Bytes{9}, 7).error(), KeyStoreError::newerCopy(7));
    ASSERT_TRUE(unlockByOtherMeans(SecretServiceTwoKeyrings::second));
    EXPECT_EQ(store->read(stampedBook).value(), (StoredItem{Bytes{7}, 7, std::nullopt, {}}));

    EXPECT_TRUE(store->erase(stampedBook).has_value());
    EXPECT_TRUE(SecretServiceTwoKeyrings::remove());
}

}  // namespace
}  // namespace platform::keystore
