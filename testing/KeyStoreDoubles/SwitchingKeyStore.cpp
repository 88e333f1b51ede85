#include "testing/KeyStoreDoubles/SwitchingKeyStore.h"

#include <list>
#include <utility>

namespace key_store_doubles {

struct SwitchingKeyStore::Watchers {
    std::mutex mutex;
    std::list<std::function<void()>> calls;
};

namespace {

KeyStoreError noneAnswers() {
    return KeyStoreError::unavailable("no keyring answers");
}

// Holds a notice's place in the list, and the keyrings' own watches.
class SwitchingWatch final : public KeyStoreWatch {
public:
    using List = std::list<std::function<void()>>;
    SwitchingWatch(std::shared_ptr<void> owner, std::mutex& mutex, List& calls, List::iterator at,
                   std::vector<std::unique_ptr<KeyStoreWatch>> inner)
        : owner_(std::move(owner)), mutex_(mutex), calls_(calls), at_(at), inner_(std::move(inner)) {}
    ~SwitchingWatch() override {
        inner_.clear();
        const std::lock_guard lock(mutex_);
        calls_.erase(at_);
    }

private:
    std::shared_ptr<void> owner_;
    std::mutex& mutex_;
    List& calls_;
    List::iterator at_;
    std::vector<std::unique_ptr<KeyStoreWatch>> inner_;
};

}  // namespace

SwitchingKeyStore::SwitchingKeyStore(KeyStoreBackend backend)
    : backend_(backend), watchers_(std::make_shared<Watchers>()) {}

std::shared_ptr<ScriptedKeyStore> SwitchingKeyStore::add(const std::string& name) {
    auto keyring = std::make_shared<ScriptedKeyStore>();
    keyring->setAnswering(name);
    const std::lock_guard lock(mutex_);
    keyrings_.insert_or_assign(name, keyring);
    if (!answering_) {
        answering_ = name;
    }
    return keyring;
}

std::shared_ptr<ScriptedKeyStore> SwitchingKeyStore::keyring(const std::string& name) const {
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

void SwitchingKeyStore::announce() {
    const std::lock_guard lock(watchers_->mutex);
    for (const auto& call : watchers_->calls) {
        call();
    }
}

std::shared_ptr<ScriptedKeyStore> SwitchingKeyStore::current() const {
    const std::lock_guard lock(mutex_);
    if (!answering_) {
        return nullptr;
    }
    const auto found = keyrings_.find(*answering_);
    return found != keyrings_.end() ? found->second : nullptr;
}

std::string SwitchingKeyStore::locate(const ItemName& name) const {
    return "keyring item " + name.service + " (" + name.account + ")";
}

KeyStoreResult<std::optional<std::vector<std::uint8_t>>> SwitchingKeyStore::load(const ItemName& name) {
    auto keyring = current();
    if (!keyring) {
        return std::unexpected(noneAnswers());
    }
    auto loaded = keyring->load(name);
    if (loaded && *loaded) {
        const std::lock_guard lock(mutex_);
        noted_ = true;
    }
    return loaded;
}

KeyStoreResult<std::shared_ptr<ScriptedKeyStore>> SwitchingKeyStore::writable() const {
    std::optional<std::string> held;
    {
        const std::lock_guard lock(mutex_);
        held = heldTo_;
    }
    auto keyring = current();
    if (!keyring) {
        return std::unexpected(noneAnswers());
    }
    if (held && keyring->answering() != held) {
        return std::unexpected(
            KeyStoreError::unavailable("another keyring than the one writes are held to answers"));
    }
    return keyring;
}

KeyStoreResult<void> SwitchingKeyStore::save(const ItemName& name, std::span<const std::uint8_t> bytes) {
    auto keyring = writable();
    if (!keyring) {
        return std::unexpected(keyring.error());
    }
    auto saved = (*keyring)->save(name, bytes);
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
    std::vector<std::unique_ptr<KeyStoreWatch>> inner;
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [name, keyring] : keyrings_) {
            inner.push_back(keyring->watch(changed));
        }
    }
    const std::lock_guard lock(watchers_->mutex);
    watchers_->calls.push_back(std::move(changed));
    return std::make_unique<SwitchingWatch>(watchers_, watchers_->mutex, watchers_->calls,
                                            std::prev(watchers_->calls.end()), std::move(inner));
}

std::optional<std::string> SwitchingKeyStore::answering() {
    auto keyring = current();
    return keyring ? keyring->answering() : std::nullopt;
}

void SwitchingKeyStore::holdWritesTo(std::optional<std::string> answerer) {
    const std::lock_guard lock(mutex_);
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

void SwitchingKeyStore::noteIdentity(std::string_view label, std::string_view fingerprint) {
    const std::lock_guard lock(mutex_);
    noted_ = true;
    identities_.insert_or_assign(std::string(label), std::string(fingerprint));
}

}  // namespace key_store_doubles
