#include "Platform/KeyStore/SecretServiceKeyStore.h"

#include <libsecret/secret.h>

#include <mutex>

namespace platform::keystore {

namespace {

const SecretSchema& schema() {
    static const SecretSchema value = {
        "org.veskxt.Secret",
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
    std::string message() const { return raw_ != nullptr ? raw_->message : "unknown error"; }
    KeyStoreError toError() const {
        return isLocked() ? KeyStoreError::needsApproval() : KeyStoreError::unavailable(message());
    }

private:
    GError* raw_ = nullptr;
};

Table attributesOf(const ItemName& name) {
    return Table(secret_attributes_build(&schema(), "service", name.service.c_str(), "account",
                                         name.account.c_str(), nullptr));
}

}  // namespace

struct SecretServiceKeyStore::Session {
    std::mutex mutex;
    Object<SecretService> service;

    // The default collection; nothing (with no error) when the service has none.
    KeyStoreResult<Object<SecretCollection>> defaultCollection() {
        ErrorSlot error;
        Object<SecretCollection> collection(secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (error) {
            return std::unexpected(error.toError());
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

    // needsApproval when the collection new items go into is locked or missing.
    KeyStoreResult<void> checkWritable() {
        auto block = storeBlock();
        if (!block) {
            return std::unexpected(block.error());
        }
        if (*block) {
            return std::unexpected(KeyStoreError::needsApproval());
        }
        return {};
    }

    KeyStoreResult<ItemList> search(const ItemName& name, SecretSearchFlags flags) {
        const Table attributes = attributesOf(name);
        ErrorSlot error;
        ItemList items(secret_service_search_sync(service.get(), &schema(), attributes.get(),
                                                  static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
                                                  nullptr, error.out()));
        if (error) {
            return std::unexpected(error.toError());
        }
        return items;
    }
};

SecretServiceKeyStore::SecretServiceKeyStore(std::unique_ptr<Session> session)
    : session_(std::move(session)) {}

SecretServiceKeyStore::~SecretServiceKeyStore() = default;

std::expected<std::unique_ptr<SecretServiceKeyStore>, std::string> SecretServiceKeyStore::connect() {
    ErrorSlot error;
    Object<SecretService> service(secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (error || !service) {
        return std::unexpected(error.message());
    }
    auto session = std::make_unique<Session>();
    session->service = std::move(service);
    return std::unique_ptr<SecretServiceKeyStore>(new SecretServiceKeyStore(std::move(session)));
}

KeyStoreResult<std::optional<std::vector<std::uint8_t>>> SecretServiceKeyStore::load(const ItemName& name) {
    const std::lock_guard guard(session_->mutex);
    auto items = session_->search(name, SECRET_SEARCH_LOAD_SECRETS);
    if (!items) {
        return std::unexpected(items.error());
    }
    if (!*items) {
        return std::nullopt;
    }
    // Unlocked items come first; a locked first item means all are locked.
    auto* item = static_cast<SecretItem*>(items->get()->data);
    if (secret_item_get_locked(item)) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    Value value(secret_item_get_secret(item));
    if (!value) {
        ErrorSlot error;
        if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
            return std::unexpected(error.toError());
        }
        value.reset(secret_item_get_secret(item));
        if (!value) {
            return std::unexpected(KeyStoreError::unavailable("the item's secret could not be read"));
        }
    }
    gsize length = 0;
    const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return std::vector<std::uint8_t>(data, data + length);
}

KeyStoreResult<void> SecretServiceKeyStore::save(const ItemName& name, std::span<const std::uint8_t> bytes) {
    const std::lock_guard guard(session_->mutex);
    if (auto writable = session_->checkWritable(); !writable) {
        return writable;
    }
    const Table attributes = attributesOf(name);
    const Value value(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                       static_cast<gssize>(bytes.size()), "application/octet-stream"));
    const std::string label = "Vesk XT: " + name.service + " (" + name.account + ")";
    ErrorSlot error;
    // Storing replaces an item with the same attributes in one call.
    if (!secret_service_store_sync(session_->service.get(), &schema(), attributes.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   error.out())) {
        return std::unexpected(error.toError());
    }
    return {};
}

KeyStoreResult<void> SecretServiceKeyStore::erase(const ItemName& name) {
    const std::lock_guard guard(session_->mutex);
    auto items = session_->search(name, SECRET_SEARCH_NONE);
    if (!items) {
        return std::unexpected(items.error());
    }
    for (GList* each = items->get(); each != nullptr; each = each->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(each->data))) {
            return std::unexpected(KeyStoreError::needsApproval());
        }
    }
    if (!*items) {
        return {};
    }
    const Table attributes = attributesOf(name);
    ErrorSlot error;
    // False without an error means nothing matched any more.
    if (!secret_service_clear_sync(session_->service.get(), &schema(), attributes.get(), nullptr,
                                   error.out()) &&
        error) {
        return std::unexpected(error.toError());
    }
    return {};
}

KeyStoreResult<void> SecretServiceKeyStore::requestApproval() {
    const std::lock_guard guard(session_->mutex);
    auto collection = session_->defaultCollection();
    if (!collection) {
        return std::unexpected(collection.error());
    }
    if (!*collection) {
        return std::unexpected(KeyStoreError::unavailable("the Secret Service has no default collection"));
    }
    if (!secret_collection_get_locked(collection->get())) {
        return {};
    }
    GList objects{collection->get(), nullptr, nullptr};
    GList* unlockedRaw = nullptr;
    ErrorSlot error;
    const gint unlocked =
        secret_service_unlock_sync(session_->service.get(), &objects, nullptr, &unlockedRaw, error.out());
    const ItemList unlockedObjects(unlockedRaw);
    if (error) {
        return std::unexpected(KeyStoreError::unavailable(error.message()));
    }
    if (unlocked == 0) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    return {};
}

KeyStoreResult<KeyStoreState> SecretServiceKeyStore::inspect() {
    const std::lock_guard guard(session_->mutex);
    auto block = session_->storeBlock();
    if (!block) {
        return std::unexpected(block.error());
    }
    // Every item of the schema: the search matches on the schema name alone.
    const Table none(g_hash_table_new(g_str_hash, g_str_equal));
    ErrorSlot error;
    const ItemList items(secret_service_search_sync(session_->service.get(), &schema(), none.get(),
                                                    SECRET_SEARCH_ALL, nullptr, error.out()));
    if (error) {
        return std::unexpected(error.toError());
    }
    return KeyStoreState{.blocked = *block, .holdsItems = items != nullptr};
}

KeyStoreResult<void> SecretServiceKeyStore::lock() {
    const std::lock_guard guard(session_->mutex);
    auto collection = session_->defaultCollection();
    if (!collection) {
        return std::unexpected(collection.error());
    }
    if (!*collection) {
        return {};
    }
    GList objects{collection->get(), nullptr, nullptr};
    GList* lockedRaw = nullptr;
    ErrorSlot error;
    secret_service_lock_sync(session_->service.get(), &objects, nullptr, &lockedRaw, error.out());
    const ItemList lockedObjects(lockedRaw);
    if (error) {
        return std::unexpected(KeyStoreError::unavailable(error.message()));
    }
    return {};
}

}  // namespace platform::keystore
