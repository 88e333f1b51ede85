#include "Platform/KeyStore/SecretServiceKeyStore.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "Platform/KeyStore/StoredCopies.h"

namespace platform::keystore {

namespace {

const SecretSchema& schema() {
    static const SecretSchema value = {
        "org.veskxt.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            // Only on items written with a stamp: its decimal text, and the
            // item's marks, each a comma-separated list of public fingerprints.
            {"stamp", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"unsettled", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"forgotten", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
    return value;
}

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
template <class T>
using Object = std::unique_ptr<T, ObjectDeleter>;
using Table = std::unique_ptr<GHashTable, TableDeleter>;
using Value = std::unique_ptr<SecretValue, ValueDeleter>;
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

constexpr const char* serviceName = "org.freedesktop.secrets";

// A Secret Service answers a call made with a session it does not know (one
// opened with a daemon that has since left the bus) with this error. libsecret
// has no error of its own for it and strips the remote error's name from the
// message; mapped to a domain of ours, it is told apart by its domain.
GQuark sessionErrors() {
    static gsize quark = 0;
    static const GDBusErrorEntry entries[] = {{0, "org.freedesktop.Secret.Error.NoSession"}};
    g_dbus_error_register_error_domain("vesk-secret-service-session-error", &quark, entries,
                                       G_N_ELEMENTS(entries));
    return static_cast<GQuark>(quark);
}

// A failed call, in words for the owner: the bus's own texts name D-Bus's
// inner workings ("... was not provided by any .service files").
std::string failureText(const GError* error) {
    if (error == nullptr) {
        return "unknown error";
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        return std::string(SecretServiceKeyStore::notRunning);
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return std::string(SecretServiceKeyStore::notInTime);
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        return "the session bus went away";
    }
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = copy->message;
    g_error_free(copy);
    return text;
}

// Receives a GError from a C call and owns it afterwards.
class ErrorSlot {
public:
    GError** out() { return &raw_; }
    ~ErrorSlot() {
        if (raw_ != nullptr) {
            g_error_free(raw_);
        }
    }
    explicit operator bool() const { return raw_ != nullptr; }
    bool isLocked() const { return g_error_matches(raw_, SECRET_ERROR, SECRET_ERROR_IS_LOCKED); }
    bool isCancelled() const { return g_error_matches(raw_, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
    // The service does not know the session the call was made with.
    bool sessionGone() const { return raw_ != nullptr && raw_->domain == sessionErrors(); }
    std::string message() const { return failureText(raw_); }
    KeyStoreError toError() const {
        return isLocked() ? KeyStoreError::needsApproval() : KeyStoreError::unavailable(message());
    }

private:
    GError* raw_ = nullptr;
};

// gnome-keyring keeps the attributes of a locked collection's items as MD5
// hashes of their values, under the attribute's name with this prefix.
constexpr const char* hashedSchemaAttribute = "gkr:compat:hashed:xdg:schema";

std::string hashedSchemaName() {
    gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_MD5, schema().name, -1);
    std::string text(hash);
    g_free(hash);
    return text;
}

// Whose a found item is, as far as it shows: its schema's name (or, while its
// collection is locked, that name's hash) says so; a locked item that shows
// neither cannot tell.
enum class Owner : std::uint8_t { ours, another, unknown };

Owner ownerOf(SecretItem* item) {
    const Table attributes(secret_item_get_attributes(item));
    if (attributes) {
        const auto* hashed =
            static_cast<const char*>(g_hash_table_lookup(attributes.get(), hashedSchemaAttribute));
        if (hashed != nullptr) {
            return hashedSchemaName() == hashed ? Owner::ours : Owner::another;
        }
        const auto* named = static_cast<const char*>(g_hash_table_lookup(attributes.get(), "xdg:schema"));
        if (named != nullptr && std::string_view(named) == schema().name) {
            return Owner::ours;
        }
    }
    return secret_item_get_locked(item) ? Owner::unknown : Owner::another;
}

constexpr const char* stampAttribute = "stamp";
constexpr const char* hashedStampAttribute = "gkr:compat:hashed:stamp";

// An item as one copy among several: its lock, its stamp as far as it shows,
// and when it was written.
ItemCopy copyOf(SecretItem* item) {
    ItemCopy copy{.locked = secret_item_get_locked(item) != FALSE,
                  .modified = secret_item_get_modified(item)};
    const Table attributes(secret_item_get_attributes(item));
    if (!attributes) {
        copy.stamp = copy.locked ? ItemCopy::Stamp::hidden : ItemCopy::Stamp::none;
        return copy;
    }
    if (g_hash_table_contains(attributes.get(), hashedStampAttribute)) {
        copy.stamp = ItemCopy::Stamp::hidden;
        return copy;
    }
    const auto* text = static_cast<const char*>(g_hash_table_lookup(attributes.get(), stampAttribute));
    if (text == nullptr) {
        return copy;
    }
    // A stamp that is not a whole decimal number (not one this program
    // wrote) counts as none.
    const std::string_view digits(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
        copy.stamp = ItemCopy::Stamp::shown;
        copy.value = value;
    }
    return copy;
}

// The object path of the collection that holds an item ("/org/freedesktop/
// secrets/collection/login" for ".../login/3").
std::string_view collectionOf(SecretItem* item) {
    const std::string_view path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The name of the collection that holds an item, as its object path gives it
// (the last part, with the bus's "_XX" escapes of other characters undone:
// "Old_20keys" is "Old keys"), for the owner to tell which keyring is meant.
std::string collectionName(SecretItem* item) {
    const std::string_view path = collectionOf(item);
    const std::string_view last = path.substr(path.rfind('/') + 1);
    std::string name;
    for (std::size_t at = 0; at < last.size(); ++at) {
        unsigned value = 0;
        if (last[at] == '_' && at + 2 < last.size() &&
            std::from_chars(last.data() + at + 1, last.data() + at + 3, value, 16).ptr == last.data() + at + 3) {
            name.push_back(static_cast<char>(value));
            at += 2;
        } else {
            name.push_back(last[at]);
        }
    }
    return name;
}

constexpr const char* unsettledAttribute = "unsettled";
constexpr const char* forgottenAttribute = "forgotten";

// A mark's fingerprints as one attribute's text, and back.
std::string joinMark(const std::vector<std::string>& fingerprints) {
    std::string text;
    for (const auto& each : fingerprints) {
        text += (text.empty() ? "" : ",") + each;
    }
    return text;
}
std::vector<std::string> splitMark(const char* text) {
    std::vector<std::string> fingerprints;
    if (text == nullptr) {
        return fingerprints;
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (comma != 0) {
            fingerprints.emplace_back(rest.substr(0, comma));
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return fingerprints;
}

// An open item's marks, as its attributes show them; nothing for an item
// written without them.
std::optional<ItemMarks> marksOf(SecretItem* item) {
    const Table attributes(secret_item_get_attributes(item));
    if (!attributes || !g_hash_table_contains(attributes.get(), unsettledAttribute)) {
        return std::nullopt;
    }
    return ItemMarks{
        splitMark(static_cast<const char*>(g_hash_table_lookup(attributes.get(), unsettledAttribute))),
        splitMark(static_cast<const char*>(g_hash_table_lookup(attributes.get(), forgottenAttribute)))};
}

// The unique name of the daemon that owns the Secret Service's name on the
// bus now; nothing when none does (or the bus does not say).
std::optional<std::string> serviceOwner(GDBusConnection* bus) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", serviceName),
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string text(owner);
    g_variant_unref(reply);
    return text;
}

// The session bus, shared with the rest of the process; nothing when there is none.
Object<GDBusConnection> sessionBus() {
    return Object<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

// Signals of the bus, each delivered in the main context that was the
// thread's default when it was subscribed, and let go there: the last word of
// each subscription comes in that context too, so whoever runs it knows when
// the handler can no longer be called.
class ContextSignals {
public:
    using Handler = std::function<void(const gchar* member, GVariant* parameters)>;

    ContextSignals(GDBusConnection* bus, Handler handler) : bus_(bus), handler_(std::move(handler)) {}
    ~ContextSignals() = default;
    ContextSignals(const ContextSignals&) = delete;
    ContextSignals& operator=(const ContextSignals&) = delete;

    void subscribe(const char* sender, const char* interface, const char* member, const char* path,
                   const char* arg0) {
        ++live_;
        ids_.push_back(g_dbus_connection_signal_subscribe(
            bus_, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, &ContextSignals::received,
            this, [](gpointer data) { --static_cast<ContextSignals*>(data)->live_; }));
    }
    // From the context's own thread: the handler is not called after this.
    void unsubscribe() {
        for (const guint id : ids_) {
            g_dbus_connection_signal_unsubscribe(bus_, id);
        }
        ids_.clear();
    }
    // Runs the context until every subscription let go has had its last word.
    void drain(GMainContext* context) const {
        while (live_ > 0) {
            g_main_context_iteration(context, TRUE);
        }
    }

private:
    static void received(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                         GVariant* parameters, gpointer data) {
        static_cast<ContextSignals*>(data)->handler_(member, parameters);
    }

    GDBusConnection* bus_;
    Handler handler_;
    std::vector<guint> ids_;
    std::atomic<int> live_ = 0;
};

Table attributesOf(const ItemName& name) {
    return Table(secret_attributes_build(&schema(), "service", name.service.c_str(), "account",
                                         name.account.c_str(), nullptr));
}

// What requestApproval waits on while the unlock prompt is shown: the main
// context it runs, woken by dismissPrompts.
struct PromptWait {
    std::mutex mutex;
    GMainContext* waiting = nullptr;
    // Set by dismissPrompts: no prompt is shown or waited on from then on.
    bool ending = false;

    bool isEnding() {
        const std::lock_guard guard(mutex);
        return ending;
    }
};

// One operation's use of the session with the Secret Service: the session as
// it was when the operation began, kept by the operation whatever another
// one opens meanwhile. Operations run side by side, each on its own thread:
// libsecret's calls each wait in a main context of their own, so a keyring
// that answers slowly is asked the independent questions at once.
struct Call {
    Call(Object<SecretService> opened, std::string daemon, PromptWait& waits)
        : service(std::move(opened)), owner(std::move(daemon)), prompts(waits) {}

    Object<SecretService> service;
    // The unique bus name of the daemon the session was opened with.
    std::string owner;
    PromptWait& prompts;
    // Set when a call of this try was answered as made with a session the
    // service does not know.
    std::atomic<bool> gone = false;

    GDBusConnection* bus() const { return g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())); }
    bool ownerChanged() const { return serviceOwner(bus()) != owner; }
    bool isEnding() { return prompts.isEnding(); }

    // The error a failed call stands for; notes a session that is gone.
    KeyStoreError fail(const ErrorSlot& error) {
        if (error.sessionGone()) {
            gone = true;
        }
        return error.toError();
    }

    // Shows the unlock prompt at path and waits for the owner's answer: how
    // many of the objects asked for it unlocked (none when the owner declined).
    // The prompt is never dismissed from here: gnome-keyring 42 aborts when an
    // unlock prompt is dismissed while one is on screen, which takes the
    // keyring from every program. At the program's end (dismissPrompts) the
    // wait is given up and the prompt left with the service, for the owner to
    // answer or close; needsApproval then.
    KeyStoreResult<std::size_t> runPrompt(const std::string& path) {
        struct Answer {
            bool completed = false;
            std::size_t unlocked = 0;
            bool vanished = false;
            bool replied = false;
            std::optional<std::string> failure;
        } answer;
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        ContextSignals signals(bus(), [&answer](const gchar* member, GVariant* parameters) {
            if (g_strcmp0(member, "Completed") != 0) {
                // The daemon that made the prompt left the name: no answer can come.
                answer.vanished = true;
                return;
            }
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
                return;
            }
            gboolean dismissed = FALSE;
            GVariant* result = nullptr;
            g_variant_get(parameters, "(bv)", &dismissed, &result);
            if (!dismissed && g_variant_is_of_type(result, G_VARIANT_TYPE("ao"))) {
                answer.unlocked = g_variant_n_children(result);
            }
            g_variant_unref(result);
            answer.completed = true;
        });
        signals.subscribe(owner.c_str(), "org.freedesktop.Secret.Prompt", "Completed", path.c_str(), nullptr);
        signals.subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                          "/org/freedesktop/DBus", serviceName);
        // Asked without waiting here, so that the program's end is not held up
        // by a service slow to answer; and asked under the lock that the end
        // takes, so that no prompt is shown once the end has begun.
        GCancellable* cancel = g_cancellable_new();
        {
            const std::lock_guard guard(prompts.mutex);
            if (prompts.ending) {
                answer.replied = true;
            } else {
                prompts.waiting = context;
                g_dbus_connection_call(
                    bus(), owner.c_str(), path.c_str(), "org.freedesktop.Secret.Prompt", "Prompt",
                    g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel,
                    [](GObject* source, GAsyncResult* result, gpointer data) {
                        auto* replying = static_cast<Answer*>(data);
                        ErrorSlot error;
                        GVariant* reply =
                            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
                        if (reply != nullptr) {
                            g_variant_unref(reply);
                        } else if (!error.isCancelled()) {
                            replying->failure = error.message();
                        }
                        replying->replied = true;
                    },
                    &answer);
            }
        }
        while (!answer.completed && !answer.vanished && !answer.failure && !isEnding()) {
            g_main_context_iteration(context, TRUE);
        }
        {
            const std::lock_guard guard(prompts.mutex);
            prompts.waiting = nullptr;
        }
        g_cancellable_cancel(cancel);
        while (!answer.replied) {
            g_main_context_iteration(context, TRUE);
        }
        g_object_unref(cancel);
        signals.unsubscribe();
        signals.drain(context);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        if (answer.completed) {
            return answer.unlocked;
        }
        if (answer.failure) {
            return std::unexpected(KeyStoreError::unavailable(*answer.failure));
        }
        if (answer.vanished) {
            return std::unexpected(KeyStoreError::unavailable(
                "the Secret Service left the session bus while its unlock prompt was shown"));
        }
        return std::unexpected(KeyStoreError::needsApproval());
    }

    // The default collection; nothing (with no error) when the service has none.
    KeyStoreResult<Object<SecretCollection>> defaultCollection() {
        ErrorSlot error;
        Object<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (error) {
            return std::unexpected(fail(error));
        }
        return collection;
    }

    // Why new items cannot be stored now: the default collection is missing
    // (making one would prompt) or locked; nothing when they can.
    KeyStoreResult<std::optional<KeyStoreState::Block>> storeBlock() {
        auto collection = defaultCollection();
        if (!collection) {
            return std::unexpected(collection.error());
        }
        if (!*collection) {
            return KeyStoreState::Block::noCollection;
        }
        if (secret_collection_get_locked(collection->get())) {
            return KeyStoreState::Block::locked;
        }
        return std::nullopt;
    }

    // The collection new items go into; needsApproval when it is locked or
    // missing.
    KeyStoreResult<Object<SecretCollection>> writableCollection() {
        auto collection = defaultCollection();
        if (!collection) {
            return std::unexpected(collection.error());
        }
        if (!*collection || secret_collection_get_locked(collection->get())) {
            return std::unexpected(KeyStoreError::needsApproval());
        }
        return std::move(*collection);
    }

    // The items of ours named so, whatever the lock. A locked collection read
    // from disk keeps only hashes of its items' attribute values, and its items
    // answer a search by the schema's name with nothing (gnome-keyring reports
    // them under the generic schema until unlocked) while their other
    // attributes still match. So the search leaves the schema's name out, and
    // each item found is kept only when it is ours, as far as it shows.
    KeyStoreResult<ItemList> search(const ItemName& name, SecretSearchFlags flags) {
        const Table attributes = attributesOf(name);
        ErrorSlot error;
        ItemList found(secret_service_search_sync(service.get(), nullptr, attributes.get(),
                                                  static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
                                                  nullptr, error.out()));
        if (error) {
            return std::unexpected(fail(error));
        }
        // A locked item that cannot tell whose it is counts as ours: its
        // service and account matched, and nothing more can be read of it.
        GList* kept = nullptr;
        for (GList* each = found.get(); each != nullptr; each = each->next) {
            auto* item = static_cast<SecretItem*>(each->data);
            if (ownerOf(item) != Owner::another) {
                kept = g_list_prepend(kept, g_object_ref(item));
            }
        }
        // In the order found: unlocked items first.
        return ItemList(g_list_reverse(kept));
    }

    // Every item of ours, locked ones included, each once.
    KeyStoreResult<ItemList> allOurs() {
        // Unlocked items, and those locked since they were read: the schema's name matches.
        const Table none(g_hash_table_new(g_str_hash, g_str_equal));
        ErrorSlot error;
        ItemList named(secret_service_search_sync(service.get(), &schema(), none.get(), SECRET_SEARCH_ALL,
                                                  nullptr, error.out()));
        if (error) {
            return std::unexpected(fail(error));
        }
        // Items of a collection that was locked when read from disk show the
        // schema's name only as a hash. gnome-keyring answers a search by a
        // hashed attribute with its locked items whatever the value asked
        // for, so each one found is checked.
        const Table hashed(g_hash_table_new(g_str_hash, g_str_equal));
        const std::string hash = hashedSchemaName();
        g_hash_table_insert(hashed.get(), const_cast<char*>(hashedSchemaAttribute),
                            const_cast<char*>(hash.c_str()));
        ErrorSlot hashedError;
        ItemList locked(secret_service_search_sync(service.get(), nullptr, hashed.get(), SECRET_SEARCH_ALL,
                                                   nullptr, hashedError.out()));
        if (hashedError) {
            return std::unexpected(fail(hashedError));
        }
        GList* all = named.release();
        for (GList* each = locked.get(); each != nullptr; each = each->next) {
            auto* item = static_cast<SecretItem*>(each->data);
            const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
            const bool seen = g_list_find_custom(all, path, [](gconstpointer listed, gconstpointer wanted) {
                                  return g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(listed)),
                                                   static_cast<const char*>(wanted));
                              }) != nullptr;
            if (!seen && ownerOf(item) == Owner::ours) {
                all = g_list_append(all, g_object_ref(item));
            }
        }
        return ItemList(all);
    }

    // The items of ours that are locked.
    KeyStoreResult<ItemList> lockedItems() {
        auto all = allOurs();
        if (!all) {
            return all;
        }
        GList* locked = nullptr;
        for (GList* each = all->get(); each != nullptr; each = each->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(each->data))) {
                locked = g_list_append(locked, g_object_ref(each->data));
            }
        }
        return ItemList(locked);
    }
};

}  // namespace

struct SecretServiceKeyStore::Session {
    // What an operation does with the service: reads go to whichever daemon
    // answers; writes only to the one they are held to, when they are; the
    // unlock prompt is asked for once per request, never again of another.
    enum class Access : std::uint8_t { read, write, prompt };

    // Guards the fields below while they are looked at or replaced; never
    // held while an operation waits for the service.
    std::mutex mutex;
    // The session with the Secret Service, bound to one daemon by its unique
    // bus name: every call of it, and of the collections and items found
    // through it, goes to that daemon alone, whoever takes the service's name
    // meanwhile. Kept until a new one is opened.
    Object<SecretService> service;
    std::string owner;
    // The daemon writes are held to (holdWritesTo); nothing: any.
    std::optional<std::string> writesTo;
    PromptWait prompts;

    // The daemon that owns the service's name now. With start, one is started
    // where none does and the bus knows how, as a call to the name would.
    static std::expected<std::string, std::string> currentOwner(GDBusConnection* bus, bool start) {
        if (auto owner = serviceOwner(bus)) {
            return *owner;
        }
        if (!start) {
            return std::unexpected(std::string("no keyring program runs on the session bus"));
        }
        ErrorSlot error;
        GVariant* started = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "StartServiceByName", g_variant_new("(su)", serviceName, 0U), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
        if (started == nullptr) {
            return std::unexpected(error.message());
        }
        g_variant_unref(started);
        if (auto owner = serviceOwner(bus)) {
            return *owner;
        }
        return std::unexpected(
            std::string("the keyring program started for the session bus left it at once"));
    }

    // Opens a session bound to the daemon named so.
    std::expected<void, std::string> openWith(const std::string& daemon) {
        (void)sessionErrors();
        ErrorSlot error;
        Object<SecretService> opened(secret_service_open_sync(
            SECRET_TYPE_SERVICE, daemon.c_str(), SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
        if (error || !opened) {
            return std::unexpected(error.message());
        }
        service = std::move(opened);
        owner = daemon;
        return {};
    }

    // Opens a session with the daemon that owns the name now (starting one
    // where none runs).
    std::expected<void, std::string> open() {
        const auto bus = sessionBus();
        if (!bus) {
            return std::unexpected(std::string("there is no session bus"));
        }
        auto now = currentOwner(bus.get(), true);
        if (!now) {
            return std::unexpected(now.error());
        }
        return openWith(*now);
    }

    // A try with the daemon that owns the name now. A session bound to
    // another (the keyring restarted, or another provider took the name), or
    // the one a try just failed with (failed), is dropped for a new one, once
    // for every operation that meets it at the same time. A write held to a
    // daemon that no longer answers fails without reaching the one that does.
    KeyStoreResult<std::unique_ptr<Call>> begin(const SecretService* failed, Access access) {
        const std::lock_guard guard(mutex);
        const auto bus = sessionBus();
        if (!bus) {
            return std::unexpected(KeyStoreError::unavailable("there is no session bus"));
        }
        const bool held = access == Access::write && writesTo;
        auto now = currentOwner(bus.get(), !held);
        if (held && (!now || *now != *writesTo)) {
            return std::unexpected(KeyStoreError::unavailable(
                now ? "another keyring than the one that keeps this computer's keys answers on the session "
                      "bus"
                    : "the keyring that keeps this computer's keys no longer answers on the session bus"));
        }
        if (!now) {
            return std::unexpected(KeyStoreError::unavailable(
                "the Secret Service did not answer on the session bus: " + now.error()));
        }
        if (!service || service.get() == failed || owner != *now) {
            if (auto opened = openWith(*now); !opened) {
                return std::unexpected(KeyStoreError::unavailable(
                    "the Secret Service did not answer on the session bus: " + opened.error()));
            }
        }
        return std::make_unique<Call>(
            Object<SecretService>(static_cast<SecretService*>(g_object_ref(service.get()))), owner, prompts);
    }

    // Runs one operation with the daemon that owns the name now. A read that
    // fails because its session went (the daemon changed meanwhile, or
    // answered that the session is gone) is repeated once with a new one; a
    // write only with the same daemon, whose session had lapsed; the prompt
    // never: one request, one prompt.
    template <class Operation>
    std::invoke_result_t<Operation&, Call&> withService(Access access, Operation operation) {
        auto call = begin(nullptr, access);
        if (!call) {
            return std::unexpected(call.error());
        }
        auto result = operation(**call);
        if (result || !result.error().template is<KeyStoreError::Unavailable>() || access == Access::prompt) {
            return result;
        }
        const bool changed = (*call)->ownerChanged();
        if ((!(*call)->gone && !changed) || (access == Access::write && changed)) {
            return result;
        }
        auto again = begin((*call)->service.get(), access);
        if (!again) {
            return std::unexpected(again.error());
        }
        return operation(**again);
    }
};

SecretServiceKeyStore::SecretServiceKeyStore(std::unique_ptr<Session> session)
    : session_(std::move(session)) {}

SecretServiceKeyStore::~SecretServiceKeyStore() = default;

std::expected<std::unique_ptr<SecretServiceKeyStore>, std::string> SecretServiceKeyStore::connect() {
    auto session = std::make_unique<Session>();
    if (auto opened = session->open(); !opened) {
        return std::unexpected(opened.error());
    }
    return std::unique_ptr<SecretServiceKeyStore>(new SecretServiceKeyStore(std::move(session)));
}

namespace {

// The copies a search found, in its order.
std::vector<ItemCopy> copiesIn(GList* items) {
    std::vector<ItemCopy> copies;
    for (GList* each = items; each != nullptr; each = each->next) {
        copies.push_back(copyOf(static_cast<SecretItem*>(each->data)));
    }
    return copies;
}

}  // namespace

KeyStoreResult<std::optional<StoredItem>> SecretServiceKeyStore::read(const ItemName& name) {
    return session_->withService(
        Session::Access::read, [&](Call& call) -> KeyStoreResult<std::optional<StoredItem>> {
            auto items = call.search(name, SECRET_SEARCH_LOAD_SECRETS);
            if (!items) {
                return std::unexpected(items.error());
            }
            // Copies of one item can stand in several collections (one stored
            // while another collection was the default, an older keyring put
            // back beside the login keyring): the newest open one is read,
            // and the collections of locked ones that may be newer still are
            // named beside it.
            const auto taken = copyToRead(copiesIn(items->get()));
            if (!taken) {
                return std::unexpected(taken.error());
            }
            if (!*taken) {
                return std::nullopt;
            }
            auto* chosen =
                static_cast<SecretItem*>(g_list_nth_data(items->get(), static_cast<guint>((*taken)->taken)));
            Value value(secret_item_get_secret(chosen));
            if (!value) {
                ErrorSlot error;
                if (!secret_item_load_secret_sync(chosen, nullptr, error.out())) {
                    return std::unexpected(call.fail(error));
                }
                value.reset(secret_item_get_secret(chosen));
                if (!value) {
                    return std::unexpected(KeyStoreError::unavailable("the item's secret could not be read"));
                }
            }
            gsize length = 0;
            const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
            StoredItem stored{std::vector<std::uint8_t>(data, data + length), std::nullopt, {}, {}};
            if (const ItemCopy copy = copyOf(chosen); copy.stamp == ItemCopy::Stamp::shown) {
                stored.stamp = copy.value;
                stored.marks = marksOf(chosen);
            }
            for (const std::size_t at : (*taken)->lockedNewer) {
                std::string collection =
                    collectionName(static_cast<SecretItem*>(g_list_nth_data(items->get(), static_cast<guint>(at))));
                if (std::ranges::find(stored.lockedNewer, collection) == stored.lockedNewer.end()) {
                    stored.lockedNewer.push_back(std::move(collection));
                }
            }
            return stored;
        });
}

KeyStoreResult<void> SecretServiceKeyStore::write(const ItemName& name, std::span<const std::uint8_t> bytes,
                                                  std::optional<std::uint64_t> stamp, const std::optional<ItemMarks>& marks) {
    return session_->withService(Session::Access::write, [&](Call& call) -> KeyStoreResult<void> {
        // A stamped write looks at every copy of ours first, in every
        // collection: none showing a stamp as high or higher is written over.
        // An unstamped write looks at none, as earlier versions did.
        ItemList found;
        if (stamp) {
            auto items = call.search(name, SECRET_SEARCH_NONE);
            if (!items) {
                return std::unexpected(items.error());
            }
            found = std::move(*items);
        }
        if (auto refused = refusalOfWrite(copiesIn(found.get()), stamp)) {
            return std::unexpected(std::move(*refused));
        }
        if (marks && !marksFit(*marks)) {
            return std::unexpected(KeyStoreError::invalidName("an item's marks are not words of letters and digits"));
        }
        auto collection = call.writableCollection();
        if (!collection) {
            return std::unexpected(collection.error());
        }
        const Table attributes = attributesOf(name);
        const std::string stampText = stamp ? std::to_string(*stamp) : std::string();
        if (stamp) {
            g_hash_table_insert(attributes.get(), g_strdup(stampAttribute), g_strdup(stampText.c_str()));
            // Both marks, empty or not, so that a reader tells an item
            // written with them from one of an earlier version.
            if (marks) {
                g_hash_table_insert(attributes.get(), g_strdup(unsettledAttribute),
                                    g_strdup(joinMark(marks->unsettled).c_str()));
                g_hash_table_insert(attributes.get(), g_strdup(forgottenAttribute),
                                    g_strdup(joinMark(marks->forgotten).c_str()));
            }
        }
        const Value value(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                           static_cast<gssize>(bytes.size()), "application/octet-stream"));
        const std::string label = "Vesk XT: " + name.service + " (" + name.account + ")";
        ErrorSlot error;
        // Storing replaces an item of the collection that holds every
        // attribute of the new one (gnome-keyring 42 searches the collection
        // by the new item's attributes and replaces the first item found), so
        // an unstamped write replaces a copy as before; a copy stamped
        // otherwise, or unstamped, is never the one replaced by a stamped
        // write, which removes those of the collection itself below.
        // Stored without a proxy of the new item, which would ask the
        // keyring for all its properties: one call more, on a keyring that
        // may take seconds for each.
        const std::string into(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection->get())));
        if (!secret_service_store_sync(call.service.get(), &schema(), attributes.get(), into.c_str(), label.c_str(),
                                       value.get(), nullptr, error.out())) {
            return std::unexpected(call.fail(error));
        }
        // The older open copies are removed, in every collection (every copy
        // found before the write that shows its stamp is older, or it was
        // refused), so that none is left to be weighed at a later start. A
        // locked copy cannot be removed without the owner, and one whose
        // stamp is hidden is never taken for older: it stays, read beside the
        // new one. One that cannot be removed is left: read takes the new
        // copy for its stamp.
        for (GList* each = found.get(); each != nullptr; each = each->next) {
            auto* copy = static_cast<SecretItem*>(each->data);
            if (!secret_item_get_locked(copy) && copyOf(copy).stamp != ItemCopy::Stamp::hidden) {
                ErrorSlot ignored;
                secret_item_delete_sync(copy, nullptr, ignored.out());
            }
        }
        return {};
    });
}

KeyStoreResult<void> SecretServiceKeyStore::erase(const ItemName& name) {
    return session_->withService(Session::Access::write, [&](Call& call) -> KeyStoreResult<void> {
        auto items = call.search(name, SECRET_SEARCH_NONE);
        if (!items) {
            return std::unexpected(items.error());
        }
        // A locked item cannot be removed without the owner: nothing is removed then.
        for (GList* each = items->get(); each != nullptr; each = each->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(each->data))) {
                return std::unexpected(KeyStoreError::needsApproval());
            }
        }
        for (GList* each = items->get(); each != nullptr; each = each->next) {
            ErrorSlot error;
            if (!secret_item_delete_sync(static_cast<SecretItem*>(each->data), nullptr, error.out())) {
                return std::unexpected(call.fail(error));
            }
        }
        return {};
    });
}

KeyStoreResult<void> SecretServiceKeyStore::requestApproval() {
    // After the program's end no prompt is shown.
    if (session_->prompts.isEnding()) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    return session_->withService(Session::Access::prompt, [&](Call& call) -> KeyStoreResult<void> {
        auto collection = call.defaultCollection();
        if (!collection) {
            return std::unexpected(collection.error());
        }
        // What to unlock: the collection new items go into, and every collection
        // that holds a locked item of ours (asked for through the item).
        auto locked = call.lockedItems();
        if (!locked) {
            return std::unexpected(locked.error());
        }
        std::vector<const gchar*> paths;
        if (*collection && secret_collection_get_locked(collection->get())) {
            paths.push_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection->get())));
        }
        for (GList* each = locked->get(); each != nullptr; each = each->next) {
            paths.push_back(g_dbus_proxy_get_object_path(G_DBUS_PROXY(each->data)));
        }
        if (paths.empty()) {
            if (!*collection) {
                return std::unexpected(
                    KeyStoreError::unavailable("the Secret Service has no default collection"));
            }
            return {};
        }
        if (call.isEnding()) {
            return std::unexpected(KeyStoreError::needsApproval());
        }
        // The service unlocks at once what needs no prompt and answers a prompt
        // (by its path) for the rest; "/" when there is none. The prompt is run
        // here, by its path, so that the program's end can stop waiting on it.
        ErrorSlot error;
        GVariant* reply = g_dbus_proxy_call_sync(
            G_DBUS_PROXY(call.service.get()), "Unlock",
            g_variant_new("(@ao)", g_variant_new_objv(paths.data(), static_cast<gssize>(paths.size()))),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
        if (error) {
            return std::unexpected(call.fail(error));
        }
        GVariant* unlockedNow = nullptr;
        const gchar* promptPath = nullptr;
        g_variant_get(reply, "(@ao&o)", &unlockedNow, &promptPath);
        std::size_t unlocked = g_variant_n_children(unlockedNow);
        g_variant_unref(unlockedNow);
        const std::string prompt = promptPath != nullptr ? promptPath : "/";
        g_variant_unref(reply);
        if (prompt != "/") {
            auto answered = call.runPrompt(prompt);
            if (!answered) {
                return std::unexpected(answered.error());
            }
            unlocked += *answered;
        }
        if (unlocked < paths.size()) {
            return std::unexpected(KeyStoreError::needsApproval());
        }
        return {};
    });
}

std::optional<std::string> SecretServiceKeyStore::ownerOnBus() {
    const auto bus = sessionBus();
    return bus ? serviceOwner(bus.get()) : std::nullopt;
}

std::optional<std::string> SecretServiceKeyStore::answering() {
    return ownerOnBus();
}

void SecretServiceKeyStore::holdWritesTo(std::optional<std::string> answerer) {
    const std::lock_guard guard(session_->mutex);
    session_->writesTo = std::move(answerer);
}

void SecretServiceKeyStore::dismissPrompts() {
    const std::lock_guard guard(session_->prompts.mutex);
    session_->prompts.ending = true;
    if (session_->prompts.waiting != nullptr) {
        g_main_context_wakeup(session_->prompts.waiting);
    }
}

KeyStoreResult<KeyStoreState> SecretServiceKeyStore::inspect() {
    return session_->withService(Session::Access::read, [&](Call& call) -> KeyStoreResult<KeyStoreState> {
        // The collection's state and the search for our items do not depend
        // on each other: both are asked at once.
        auto blockAsked = std::async(std::launch::async, [&call] { return call.storeBlock(); });
        auto items = call.allOurs();
        auto block = blockAsked.get();
        if (!block) {
            return std::unexpected(block.error());
        }
        if (!items) {
            return std::unexpected(items.error());
        }
        KeyStoreState state{.blocked = *block, .holdsItems = *items != nullptr};
        for (GList* each = items->get(); each != nullptr; each = each->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(each->data))) {
                ++state.lockedItems;
            }
        }
        return state;
    });
}

KeyStoreResult<void> SecretServiceKeyStore::lock() {
    return session_->withService(Session::Access::read, [&](Call& call) -> KeyStoreResult<void> {
        auto collection = call.defaultCollection();
        if (!collection) {
            return std::unexpected(collection.error());
        }
        if (!*collection) {
            return {};
        }
        GList objects{collection->get(), nullptr, nullptr};
        GList* lockedRaw = nullptr;
        ErrorSlot error;
        secret_service_lock_sync(call.service.get(), &objects, nullptr, &lockedRaw, error.out());
        const ItemList lockedObjects(lockedRaw);
        if (error) {
            return std::unexpected(KeyStoreError::unavailable(error.message()));
        }
        return {};
    });
}

namespace {

// Signals of the session bus delivered on a thread of the watch's own, which
// runs a GLib main context for nothing else.
class ServiceWatch final : public KeyStoreWatch {
public:
    ServiceWatch(GDBusConnection* bus, std::function<void()> changed)
        : bus_(bus),
          changed_(std::move(changed)),
          context_(g_main_context_new()),
          loop_(g_main_loop_new(context_, FALSE)),
          signals_(bus, [this](const gchar*, GVariant*) { changed_(); }) {
        // Subscribed with the watch's context as the thread's default, so that
        // the signals are delivered there.
        g_main_context_push_thread_default(context_);
        // Another daemon takes the name (a keyring that starts after the
        // program, or starts again), or the name is let go (the keyring ends).
        signals_.subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                           "/org/freedesktop/DBus", serviceName);
        // A collection locked, unlocked, made or removed (CollectionChanged,
        // CollectionCreated, CollectionDeleted): gnome-keyring says so here.
        signals_.subscribe(serviceName, "org.freedesktop.Secret.Service", nullptr, "/org/freedesktop/secrets",
                           nullptr);
        // A collection's Locked property, as other services say it.
        signals_.subscribe(serviceName, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
                           "org.freedesktop.Secret.Collection");
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] { run(); });
    }

    ~ServiceWatch() override {
        // Ends on the watch's thread, inside its loop, whether or not the loop
        // has started yet: no notice is delivered after this returns.
        GSource* stop = g_idle_source_new();
        g_source_set_callback(
            stop,
            [](gpointer data) {
                auto* self = static_cast<ServiceWatch*>(data);
                self->signals_.unsubscribe();
                g_main_loop_quit(self->loop_);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(stop, context_);
        g_source_unref(stop);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        g_object_unref(bus_);
    }

    ServiceWatch(const ServiceWatch&) = delete;
    ServiceWatch& operator=(const ServiceWatch&) = delete;

private:
    void run() {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        signals_.drain(context_);
        g_main_context_pop_thread_default(context_);
    }

    GDBusConnection* bus_;
    std::function<void()> changed_;
    GMainContext* context_;
    GMainLoop* loop_;
    ContextSignals signals_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<KeyStoreWatch> SecretServiceKeyStore::watchService(std::function<void()> changed) {
    ErrorSlot error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (bus == nullptr) {
        return nullptr;
    }
    return std::make_unique<ServiceWatch>(bus, std::move(changed));
}

}  // namespace platform::keystore
