/*
 * Answers the key store interface from items held in memory, with outcomes decided beforehand by
 * the setters a test calls. Loads, saves, erasures and approval requests go through enter, which
 * counts the call and picks the first reason to refuse it; items_ is reached only when there is
 * none. A load that hides its items is settled before that, and inspect has its own counter and
 * takes no injected failure. One mutex guards this state, and the setters that send notices let go
 * of it first.
 */
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"

#include <utility>

namespace key_store_doubles {

namespace {

// The values, from 0 for load to 3 for requestApproval, are places in calls_ and failures_. Both
// arrays have four places, so another operation needs them longer.
std::size_t index(ScriptedKeyStore::Operation operation) {
    return static_cast<std::size_t>(std::to_underlying(operation));
}

std::pair<std::string, std::string> key(const ItemName& name) {
    return {name.service, name.account};
}

}  // namespace

// The order of the checks decides which error wins: a failure set for the operation, one set for
// the item, no answerer, a hold on writes, then the lock. A locked store with failNext(load)
// therefore reports the injected error on the first load and needsApproval on the second.
std::optional<KeyStoreError> ScriptedKeyStore::enter(Operation operation, bool lockApplies, bool write,
                                                     const ItemName* item) {
    ++calls_[index(operation)];
    auto& failure = failures_[index(operation)];
    if (failure) {
        // Copied before the reset, which destroys the failure it comes from.
        KeyStoreError error = failure->error;
        if (failure->once) {
            failure.reset();
        }
        return error;
    }
    // Only read passes an item, so failures set by failLoadsOf leave saves and erasures of that
    // item alone.
    if (item != nullptr) {
        if (const auto failing = itemFailures_.find(key(*item)); failing != itemFailures_.end()) {
            return failing->second;
        }
    }
    if (!answerer_) {
        return KeyStoreError::unavailable("no keyring answers");
    }
    // answerer_ has a value by now. Without a hold each answerer takes writes; held to "a" while
    // "memory" answers, they fail.
    if (write && heldTo_ && *heldTo_ != *answerer_) {
        return KeyStoreError::unavailable("another keyring than the one writes are held to answers");
    }
    // An approval request passes false here, as otherwise a locked store could not be unlocked
    // through it.
    if (lockApplies && locked_) {
        return KeyStoreError::needsApproval();
    }
    return std::nullopt;
}

ScriptedKeyStore::ScriptedKeyStore() = default;

// Leaves mutex_ alone, as notices_ has its own lock. A notice runs under that lock and may then
// take mutex_, so taking the two in the opposite order here could deadlock.
std::unique_ptr<KeyStoreWatch> ScriptedKeyStore::watch(std::function<void()> changed) {
    return notices_.watch(std::move(changed));
}

std::size_t ScriptedKeyStore::watchers() const {
    return notices_.held();
}

// Called without mutex_ held: a notice may look at the store at once.
void ScriptedKeyStore::announce() {
    notices_.announce();
}

void ScriptedKeyStore::dismissPrompts() {
    const std::lock_guard lock(mutex_);
    ++dismissals_;
}

bool ScriptedKeyStore::notedAsHoldingKeys() {
    const std::lock_guard lock(mutex_);
    return noted_;
}

void ScriptedKeyStore::setNoted(bool noted) {
    const std::lock_guard lock(mutex_);
    noted_ = noted;
}

void ScriptedKeyStore::noteHoldingKeys() {
    const std::lock_guard lock(mutex_);
    // Without items the note stays as it was, so a note made earlier is not withdrawn. The count
    // includes items that a lock hides.
    noted_ = noted_ || items_.count() > 0;
}

std::optional<std::string> ScriptedKeyStore::notedIdentity(std::string_view label) {
    const std::lock_guard lock(mutex_);
    const auto found = notedIdentities_.find(label);
    return found != notedIdentities_.end() ? std::optional(found->second) : std::nullopt;
}

void ScriptedKeyStore::noteIdentity(std::string_view label, std::string_view fingerprint) {
    const std::lock_guard lock(mutex_);
    notedIdentities_.insert_or_assign(std::string(label), std::string(fingerprint));
}

std::size_t ScriptedKeyStore::inspections() const {
    const std::lock_guard lock(mutex_);
    return inspections_;
}

std::size_t ScriptedKeyStore::dismissals() const {
    const std::lock_guard lock(mutex_);
    return dismissals_;
}

KeyStoreResult<std::optional<StoredItem>> ScriptedKeyStore::read(const ItemName& name) {
    const std::lock_guard lock(mutex_);
    // A hidden item must look absent, while enter would answer needsApproval, so the call is
    // counted and answered here. With a failure set for load, enter is used instead and reports
    // it.
    if (answerer_ && locked_ && hides_ && !failures_[index(Operation::load)]) {
        ++calls_[index(Operation::load)];
        return std::nullopt;
    }
    if (auto error = enter(Operation::load, true, false, &name)) {
        return std::unexpected(std::move(*error));
    }
    return items_.read(name);
}

KeyStoreResult<void> ScriptedKeyStore::write(const ItemName& name, std::span<const std::uint8_t> bytes,
                                             std::optional<std::uint64_t> stamp,
                                             const std::optional<platform::keystore::ItemMarks>& marks) {
    const std::lock_guard lock(mutex_);
    if (auto error = enter(Operation::save, true, true)) {
        return std::unexpected(std::move(*error));
    }
    return items_.write(name, bytes, stamp, marks);
}

KeyStoreResult<void> ScriptedKeyStore::erase(const ItemName& name) {
    const std::lock_guard lock(mutex_);
    if (auto error = enter(Operation::erase, true, true)) {
        return std::unexpected(std::move(*error));
    }
    return items_.erase(name);
}

KeyStoreResult<void> ScriptedKeyStore::requestApproval() {
    const std::lock_guard lock(mutex_);
    if (auto error = enter(Operation::requestApproval, false)) {
        return std::unexpected(std::move(*error));
    }
    // The owner's answer matters only while locked: an unlocked store grants the request even when
    // approves_ is false.
    if (locked_ && !approves_) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    // This sends no notice, unlike unlocking through setLocked; the caller learns of it from the
    // result.
    locked_ = false;
    return {};
}

std::optional<std::string> ScriptedKeyStore::answering() {
    const std::lock_guard lock(mutex_);
    return answerer_;
}

void ScriptedKeyStore::holdWritesTo(std::optional<std::string> answerer) {
    const std::lock_guard lock(mutex_);
    heldTo_ = std::move(answerer);
}

std::optional<std::string> ScriptedKeyStore::heldWritesTo() const {
    const std::lock_guard lock(mutex_);
    return heldTo_;
}

// Each call sends a notice, even when the answerer stays the same, whereas setLocked is silent
// unless the value changes.
void ScriptedKeyStore::setAnswering(std::optional<std::string> answerer) {
    {
        const std::lock_guard lock(mutex_);
        answerer_ = std::move(answerer);
    }
    announce();
}

KeyStoreResult<KeyStoreState> ScriptedKeyStore::inspect() {
    const std::lock_guard lock(mutex_);
    // Counted before the check below, so an inspection that fails counts too.
    ++inspections_;
    if (!answerer_) {
        return std::unexpected(KeyStoreError::unavailable("no keyring answers"));
    }
    KeyStoreState state;
    if (locked_) {
        state.blocked = blockedAs_;
    }
    // With three items stored, an unlocked store reports that it holds items and 0 locked ones, a
    // locked store that it holds items and 3 locked ones, and a locked store that hides them
    // reports none and 0.
    state.holdsItems = items_.inspect()->holdsItems && !(locked_ && hides_);
    state.lockedItems = locked_ && !hides_ ? items_.count() : 0;
    return state;
}

void ScriptedKeyStore::setBlockedAs(KeyStoreState::Block block) {
    const std::lock_guard lock(mutex_);
    blockedAs_ = block;
}

void ScriptedKeyStore::failAlways(Operation operation, KeyStoreError error) {
    const std::lock_guard lock(mutex_);
    failures_[index(operation)] = Failure{std::move(error), false};
}

// There is one place for each operation, so this replaces a failure set by failAlways. Once it is
// used up, the operation has no injected failure left.
void ScriptedKeyStore::failNext(Operation operation, KeyStoreError error) {
    const std::lock_guard lock(mutex_);
    failures_[index(operation)] = Failure{std::move(error), true};
}

void ScriptedKeyStore::failLoadsOf(const ItemName& name, KeyStoreError error) {
    const std::lock_guard lock(mutex_);
    itemFailures_.insert_or_assign(key(name), std::move(error));
}

// Removes injected failures only; the lock, the answerer, the hold on writes and the counts stay.
void ScriptedKeyStore::clearFailures() {
    const std::lock_guard lock(mutex_);
    failures_ = {};
    itemFailures_.clear();
}

void ScriptedKeyStore::setLocked(bool locked) {
    {
        const std::lock_guard lock(mutex_);
        if (locked_ == locked) {
            return;
        }
        locked_ = locked;
    }
    announce();
}

void ScriptedKeyStore::setHidesItemsWhileLocked(bool hides) {
    const std::lock_guard lock(mutex_);
    hides_ = hides;
}

bool ScriptedKeyStore::isLocked() const {
    const std::lock_guard lock(mutex_);
    return locked_;
}

void ScriptedKeyStore::setApprovalAnswer(bool approves) {
    const std::lock_guard lock(mutex_);
    approves_ = approves;
}

std::size_t ScriptedKeyStore::calls(Operation operation) const {
    const std::lock_guard lock(mutex_);
    return calls_[index(operation)];
}

// Goes straight to items_, so locking, hiding and injected failures have no effect here. Should
// the memory store itself report an error, value() throws.
std::optional<std::vector<std::uint8_t>> ScriptedKeyStore::peek(const ItemName& name) const {
    const std::lock_guard lock(mutex_);
    return items_.load(name).value();
}

std::optional<StoredItem> ScriptedKeyStore::peekStored(const ItemName& name) const {
    const std::lock_guard lock(mutex_);
    return items_.read(name).value();
}

}  // namespace key_store_doubles
