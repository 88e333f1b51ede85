#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>
#include <filesystem>
#include <thread>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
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

// Stores an item of another program under the same attribute names and
// values as one of ours, in the default collection.
::testing::AssertionResult storeAnotherProgramsItem(const ItemName& name) {
    static const SecretSchema other = {
        "org.example.AnotherProgram",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        const std::string why = error != nullptr ? error->message : "no bus";
        g_clear_error(&error);
        return ::testing::AssertionFailure() << why;
    }
    const auto call = [&](const char* interface, const char* method, GVariant* arguments) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                           interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           10000, nullptr, &error);
    };
    std::string failure;
    GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (opened != nullptr) {
        const gchar* session = nullptr;
        g_variant_get(opened, "(v&o)", nullptr, &session);
        GVariant* secret =
            g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                          "text/plain");
        GVariant* unlocked =
            call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                 g_variant_new("(o@(oayays))", ("/org/freedesktop/secrets/collection/" + collection).c_str(),
                               secret));
        if (unlocked != nullptr) {
            g_variant_unref(unlocked);
        }
        g_variant_unref(opened);
    }
    if (error != nullptr) {
        failure = error->message;
        g_clear_error(&error);
    }
    g_object_unref(bus);
    if (!failure.empty()) {
        return ::testing::AssertionFailure() << "cannot unlock the login keyring: " << failure;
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
              (KeyStoreState{.blocked = KeyStoreState::Block::locked, .holdsItems = true}));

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
              (KeyStoreState{.blocked = KeyStoreState::Block::locked, .holdsItems = true}));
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
// not taken for it: the owner's OK comes first, and once given the newer copy
// is read.
TEST_F(SecretServiceRealDaemon, AnOlderOpenCopyIsNotTakenForANewerLockedOne) {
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
    EXPECT_TRUE(store->load(book) == std::unexpected(KeyStoreError::needsApproval()))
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

}  // namespace
}  // namespace platform::keystore
