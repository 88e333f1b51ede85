/*
 * Passes reads, writes, erasures, approval requests and inspections to whichever of several
 * keyrings is named as answering, and keeps the hold on writes and the notes itself. current picks
 * the keyring, and writable adds the check of the hold for write and erase. A watch is an entry in
 * a shared list, joined to a watch on each keyring, so it hears both a change of hands and the
 * keyrings themselves. Where both locks are needed, the watchers' mutex is taken before mutex_,
 * and keyrings are called without mutex_ held.
 */
#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"

#include <list>
#include <utility>

namespace key_store_doubles {

// Owned jointly by the store and its watches, so a watch dropped after the store still finds its
// list and mutex.
struct SwitchingKeyStore::Watchers {
    // A watch's notice, and its keyrings' own watches, which hear what each
    // keyring says by itself.
    struct Entry {
        std::function<void()> changed;
        std::vector<std::unique_ptr<KeyStoreWatch>> inner;
    };
    std::mutex mutex;
    // A list, because each Watch keeps an iterator that must stay valid while other entries come
    // and go.
    std::list<Entry> entries;
};

namespace {

KeyStoreError noneAnswers() {
    return KeyStoreError::unavailable("no keyring answers");
}

}  // namespace

// Holds a notice's place in the list with the keyrings' own watches.
class SwitchingKeyStore::Watch final : public KeyStoreWatch {
public:
    Watch(std::shared_ptr<Watchers> watchers, std::list<Watchers::Entry>::iterator at)
        : watchers_(std::move(watchers)), at_(at) {}
    ~Watch() override {
        std::vector<std::unique_ptr<KeyStoreWatch>> inner;
        {
            // Waits while announce goes through the entries, so announce does not call this notice
            // once the entry is gone.
            const std::lock_guard lock(watchers_->mutex);
            // Moved out first, as erasing the entry would otherwise destroy them under the lock.
            inner = std::move(at_->inner);
            watchers_->entries.erase(at_);
        }
        // Dropped without the lock: each waits for a notice its keyring is
        // giving, which may look at this store.
        inner.clear();
    }

private:
    std::shared_ptr<Watchers> watchers_;
    std::list<Watchers::Entry>::iterator at_;
};

SwitchingKeyStore::SwitchingKeyStore(KeyStoreBackend backend)
    : backend_(backend), watchers_(std::make_shared<Watchers>()) {}

std::shared_ptr<ScriptedKeyStore> SwitchingKeyStore::add(const std::string& name) {
    auto keyring = std::make_shared<ScriptedKeyStore>();
    // The keyring must give the name it is filed under, because writable compares what it answers
    // with the hold. Left at its default of "memory", it would refuse writes held to name.
    keyring->setAnswering(name);
    add(name, keyring);
    return keyring;
}

void SwitchingKeyStore::add(const std::string& name, std::shared_ptr<KeyStore> keyring) {
    // Held for both steps, so that a watch made at the same time joins this keyring exactly once:
    // either its entry is already in the list below, or it finds the keyring in the map.
    const std::lock_guard watching(watchers_->mutex);
    {
        const std::lock_guard lock(mutex_);
        keyrings_.insert_or_assign(name, keyring);
        // This also holds after answer was given nothing, so a keyring added then begins to
        // answer.
        if (!answering_) {
            answering_ = name;
        }
    }
    for (auto& entry : watchers_->entries) {
        entry.inner.push_back(keyring->watch(entry.changed));
    }
}

std::shared_ptr<KeyStore> SwitchingKeyStore::anyKeyring(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto found = keyrings_.find(name);
    return found != keyrings_.end() ? found->second : nullptr;
}

void SwitchingKeyStore::answer(std::optional<std::string> name) {
    {
        const std::lock_guard lock(mutex_);
        answering_ = std::move(name);
    }
    announce();
}

// Notices run under the watchers' mutex. They may read or inspect the store, but must not add or
// drop a watch, add a keyring or call answer, as these take the same mutex.
void SwitchingKeyStore::announce() {
    const std::lock_guard lock(watchers_->mutex);
    for (const auto& entry : watchers_->entries) {
        entry.changed();
    }
}

std::shared_ptr<KeyStore> SwitchingKeyStore::current() const {
    const std::lock_guard lock(mutex_);
    if (!answering_) {
        return nullptr;
    }
    // A name under which no keyring was added counts as none answering.
    const auto found = keyrings_.find(*answering_);
    return found != keyrings_.end() ? found->second : nullptr;
}

std::string SwitchingKeyStore::locate(const ItemName& name) const {
    // Needs no keyring: service "s" and account "a" give "keyring item s (a)" whichever one
    // answers.
    return "keyring item " + name.service + " (" + name.account + ")";
}

KeyStoreResult<std::optional<StoredItem>> SwitchingKeyStore::read(const ItemName& name) {
    // The shared pointer keeps the keyring alive through the call, even if add replaces it
    // meanwhile.
    auto keyring = current();
    if (!keyring) {
        return std::unexpected(noneAnswers());
    }
    auto loaded = keyring->read(name);
    // A load can succeed and find nothing; only an item actually found makes the store noted.
    if (loaded && *loaded) {
        const std::lock_guard lock(mutex_);
        noted_ = true;
    }
    return loaded;
}

KeyStoreResult<std::shared_ptr<KeyStore>> SwitchingKeyStore::writable() const {
    std::optional<std::string> held;
    {
        // Copied in a scope of its own, because current takes the same mutex.
        const std::lock_guard lock(mutex_);
        held = heldTo_;
    }
    auto keyring = current();
    if (!keyring) {
        return std::unexpected(noneAnswers());
    }
    // The keyring is asked for its name rather than looked up by the one it was added under. One
    // that names nobody fails a hold as well.
    if (held && keyring->answering() != held) {
        return std::unexpected(
            KeyStoreError::unavailable("another keyring than the one writes are held to answers"));
    }
    return keyring;
}

KeyStoreResult<void> SwitchingKeyStore::write(const ItemName& name, std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint64_t> stamp,
                                              const std::optional<platform::keystore::ItemMarks>& marks) {
    auto keyring = writable();
    if (!keyring) {
        return std::unexpected(keyring.error());
    }
    auto saved = (*keyring)->write(name, bytes, stamp, marks);
    if (saved) {
        const std::lock_guard lock(mutex_);
        noted_ = true;
    }
    return saved;
}

KeyStoreResult<void> SwitchingKeyStore::erase(const ItemName& name) {
    auto keyring = writable();
    if (!keyring) {
        return std::unexpected(keyring.error());
    }
    // The note stays even when the last item is erased.
    return (*keyring)->erase(name);
}

KeyStoreResult<void> SwitchingKeyStore::requestApproval() {
    auto keyring = current();
    return keyring ? keyring->requestApproval() : std::unexpected(noneAnswers());
}

KeyStoreResult<KeyStoreState> SwitchingKeyStore::inspect() {
    auto keyring = current();
    return keyring ? keyring->inspect() : std::unexpected(noneAnswers());
}

std::unique_ptr<KeyStoreWatch> SwitchingKeyStore::watch(std::function<void()> changed) {
    const std::lock_guard watching(watchers_->mutex);
    std::vector<std::shared_ptr<KeyStore>> keyrings;
    {
        // The keyrings are copied out so that their own watch methods run without mutex_ held.
        const std::lock_guard lock(mutex_);
        for (const auto& [name, keyring] : keyrings_) {
            keyrings.push_back(keyring);
        }
    }
    Watchers::Entry entry{std::move(changed), {}};
    for (const auto& keyring : keyrings) {
        entry.inner.push_back(keyring->watch(entry.changed));
    }
    watchers_->entries.push_back(std::move(entry));
    // The new entry is the last one only as long as the watchers' mutex is held.
    return std::make_unique<Watch>(watchers_, std::prev(watchers_->entries.end()));
}

std::optional<std::string> SwitchingKeyStore::answering() {
    auto keyring = current();
    // The keyring speaks for itself, so a ScriptedKeyStore set to answer as nobody gives nothing
    // here though it is the current one.
    return keyring ? keyring->answering() : std::nullopt;
}

void SwitchingKeyStore::holdWritesTo(std::optional<std::string> answerer) {
    const std::lock_guard lock(mutex_);
    // Kept here and not passed to the keyrings, so the hold outlasts a change of hands; writable
    // looks at it on each write or erasure.
    heldTo_ = std::move(answerer);
}

std::optional<std::string> SwitchingKeyStore::heldWritesTo() const {
    const std::lock_guard lock(mutex_);
    return heldTo_;
}

bool SwitchingKeyStore::notedAsHoldingKeys() {
    const std::lock_guard lock(mutex_);
    return noted_;
}

std::optional<std::string> SwitchingKeyStore::notedIdentity(std::string_view label) {
    const std::lock_guard lock(mutex_);
    const auto found = identities_.find(label);
    return found != identities_.end() ? std::optional(found->second) : std::nullopt;
}

void SwitchingKeyStore::noteHoldingKeys() {
    const std::lock_guard lock(mutex_);
    // Noted whether or not a keyring holds an item, unlike in ScriptedKeyStore.
    noted_ = true;
}

void SwitchingKeyStore::noteIdentity(std::string_view label, std::string_view fingerprint) {
    const std::lock_guard lock(mutex_);
    // Noting an identity marks the store as holding keys too.
    noted_ = true;
    identities_.insert_or_assign(std::string(label), std::string(fingerprint));
}

// Stored items, the hold on writes and the identities in passed_ are kept.
void SwitchingKeyStore::forgetNotes() {
    const std::lock_guard lock(mutex_);
    noted_ = false;
    identities_.clear();
}

}  // namespace key_store_doubles
