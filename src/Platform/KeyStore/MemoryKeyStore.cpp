/*
 * Keeps items in memory, by service and account, and can be told to fail, to lock or to hide its
 * items. load, save, erase and requestApproval pass through enter, which counts the call and
 * decides whether it is refused before an item is touched. One mutex guards items, failures,
 * counts and lock state. The callbacks of watch have a mutex of their own, and setLocked runs them
 * once it has let go of the first.
 */
#include "Platform/KeyStore/MemoryKeyStore.h"

#include <utility>

namespace platform::keystore {

namespace {

std::size_t index(MemoryKeyStore::Operation operation) {
    return static_cast<std::size_t>(std::to_underlying(operation));
}

std::pair<std::string, std::string> key(const ItemName& name) {
    return {name.service, name.account};
}

}  // namespace

// The caller holds mutex_. The call is counted even when it is refused, and a set failure comes
// before the lock: with failNext set on a locked store, the first call returns that error and uses
// it up, the second asks for approval.
std::optional<KeyStoreError> MemoryKeyStore::enter(Operation operation, bool lockApplies) {
    ++calls_[index(operation)];
    auto& failure = failures_[index(operation)];
    if (failure) {
        KeyStoreError error = failure->error;
        if (failure->once) {
            failure.reset();
        }
        return error;
    }
    if (lockApplies && locked_) {
        return KeyStoreError::needsApproval();
    }
    return std::nullopt;
}

// Shared by the store and its Watch objects, so that a Watch destroyed after the store still finds
// the list and mutex it needs.
struct MemoryKeyStore::Watchers {
    std::mutex mutex;
    std::list<std::function<void()>> calls;
};

class MemoryKeyStore::Watch final : public KeyStoreWatch {
public:
    Watch(std::shared_ptr<Watchers> watchers, std::list<std::function<void()>>::iterator at)
        : watchers_(std::move(watchers)), at_(at) {}
    ~Watch() override {
        const std::lock_guard lock(watchers_->mutex);
        // A list iterator stays valid while other entries come and go, so watches may end in any
        // order.
        watchers_->calls.erase(at_);
    }

private:
    std::shared_ptr<Watchers> watchers_;
    std::list<std::function<void()>>::iterator at_;
};

MemoryKeyStore::MemoryKeyStore() : watchers_(std::make_shared<Watchers>()) {}

std::unique_ptr<KeyStoreWatch> MemoryKeyStore::watch(std::function<void()> changed) {
    const std::lock_guard lock(watchers_->mutex);
    watchers_->calls.push_back(std::move(changed));
    return std::make_unique<Watch>(watchers_, std::prev(watchers_->calls.end()));
}

std::size_t MemoryKeyStore::watchers() const {
    const std::lock_guard lock(watchers_->mutex);
    return watchers_->calls.size();
}

// Called without mutex_ held: a notice may look at the store at once.
void MemoryKeyStore::announce() {
    // Held through the whole round: once a Watch is destroyed its callback is not run again, and a
    // callback must not itself add or end a watch here.
    const std::lock_guard lock(watchers_->mutex);
    for (const auto& call : watchers_->calls) {
        call();
    }
}

void MemoryKeyStore::dismissPrompts() {
    const std::lock_guard lock(mutex_);
    ++dismissals_;
}

std::size_t MemoryKeyStore::dismissals() const {
    const std::lock_guard lock(mutex_);
    return dismissals_;
}

KeyStoreResult<std::optional<std::vector<std::uint8_t>>> MemoryKeyStore::load(const ItemName& name) {
    const std::lock_guard lock(mutex_);
    // A locked store that hides its items answers as if the item did not exist, not with an error.
    // A failure set for load still wins, through enter. This path skips enter, so it counts the
    // call itself.
    if (locked_ && hides_ && !failures_[index(Operation::load)]) {
        ++calls_[index(Operation::load)];
        return std::nullopt;
    }
    if (auto error = enter(Operation::load, true)) {
        return std::unexpected(std::move(*error));
    }
    if (const auto failing = itemFailures_.find(key(name)); failing != itemFailures_.end()) {
        return std::unexpected(failing->second);
    }
    const auto found = items_.find(key(name));
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

KeyStoreResult<void> MemoryKeyStore::save(const ItemName& name, std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    if (auto error = enter(Operation::save, true)) {
        return std::unexpected(std::move(*error));
    }
    items_[key(name)] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return {};
}

KeyStoreResult<void> MemoryKeyStore::erase(const ItemName& name) {
    const std::lock_guard lock(mutex_);
    if (auto error = enter(Operation::erase, true)) {
        return std::unexpected(std::move(*error));
    }
    // Erasing an item that is not there succeeds too.
    items_.erase(key(name));
    return {};
}

KeyStoreResult<void> MemoryKeyStore::requestApproval() {
    const std::lock_guard lock(mutex_);
    // The lock is not applied here, or a locked store would refuse the very request that unlocks
    // it.
    if (auto error = enter(Operation::requestApproval, false)) {
        return std::unexpected(std::move(*error));
    }
    if (locked_ && !approves_) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    locked_ = false;
    return {};
}

KeyStoreResult<KeyStoreState> MemoryKeyStore::inspect() {
    const std::lock_guard lock(mutex_);
    KeyStoreState state;
    if (locked_) {
        state.blocked = blockedAs_;
    }
    // With one item stored, a locked store reports true, but false if it also hides its items.
    state.holdsItems = !items_.empty() && !(locked_ && hides_);
    return state;
}

void MemoryKeyStore::setBlockedAs(KeyStoreState::Block block) {
    const std::lock_guard lock(mutex_);
    blockedAs_ = block;
}

void MemoryKeyStore::failAlways(Operation operation, KeyStoreError error) {
    const std::lock_guard lock(mutex_);
    failures_[index(operation)] = Failure{std::move(error), false};
}

void MemoryKeyStore::failNext(Operation operation, KeyStoreError error) {
    const std::lock_guard lock(mutex_);
    failures_[index(operation)] = Failure{std::move(error), true};
}

// Lasts until clearFailures and concerns load alone; it is reached after enter, so a lock or a
// failure of the whole operation is reported first.
void MemoryKeyStore::failLoadsOf(const ItemName& name, KeyStoreError error) {
    const std::lock_guard lock(mutex_);
    itemFailures_.insert_or_assign(key(name), std::move(error));
}

void MemoryKeyStore::clearFailures() {
    const std::lock_guard lock(mutex_);
    failures_ = {};
    itemFailures_.clear();
}

void MemoryKeyStore::setLocked(bool locked) {
    {
        const std::lock_guard lock(mutex_);
        // Setting the state it already has announces nothing.
        if (locked_ == locked) {
            return;
        }
        locked_ = locked;
    }
    announce();
}

void MemoryKeyStore::setHidesItemsWhileLocked(bool hides) {
    const std::lock_guard lock(mutex_);
    hides_ = hides;
}

bool MemoryKeyStore::isLocked() const {
    const std::lock_guard lock(mutex_);
    return locked_;
}

void MemoryKeyStore::setApprovalAnswer(bool approves) {
    const std::lock_guard lock(mutex_);
    approves_ = approves;
}

std::size_t MemoryKeyStore::calls(Operation operation) const {
    const std::lock_guard lock(mutex_);
    return calls_[index(operation)];
}

// Looks past lock, hiding and failures, and is not counted as a load.
std::optional<std::vector<std::uint8_t>> MemoryKeyStore::peek(const ItemName& name) const {
    const std::lock_guard lock(mutex_);
    const auto found = items_.find(key(name));
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace platform::keystore
