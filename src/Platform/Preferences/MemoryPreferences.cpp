/*
 * Keeps preferences in a map guarded by one mutex, with a change queue beside it under the same
 * lock. Changes made through set() and remove() go to the map alone, while writeFromOutside() also
 * queues the key, so refresh() reports outside changes and not the program's own.
 */
#include "Platform/Preferences/MemoryPreferences.h"

#include <algorithm>

namespace platform::preferences {

std::optional<Value> MemoryPreferences::value(std::string_view key) {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

PreferencesResult MemoryPreferences::set(std::string_view key, Value value) {
    // Checked before the injected failure, so a bad key gives invalidKey even while writes are
    // failing. The check reads just the argument and needs no lock.
    if (auto checked = checkKey(key); !checked) {
        return checked;
    }
    if (auto checked = checkValue(value); !checked) {
        return checked;
    }
    const std::lock_guard lock(mutex_);
    if (failing_) {
        return std::unexpected(
            PreferencesError{PreferencesError::Kind::writeFailed, "write: injected failure", {}, 0});
    }
    values_.insert_or_assign(std::string(key), std::move(value));
    return {};
}

PreferencesResult MemoryPreferences::remove(std::string_view key) {
    if (auto checked = checkKey(key); !checked) {
        return checked;
    }
    const std::lock_guard lock(mutex_);
    if (failing_) {
        return std::unexpected(
            PreferencesError{PreferencesError::Kind::writeFailed, "write: injected failure", {}, 0});
    }
    // Removing a key that is not there succeeds and changes nothing.
    if (const auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
    }
    return {};
}

void MemoryPreferences::writeFromOutside(std::string_view key, std::optional<Value> value) {
    const std::lock_guard lock(mutex_);
    if (value) {
        values_.insert_or_assign(std::string(key), std::move(*value));
    } else if (const auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
    }
    // Noted under the same lock as the change, and even when the removed key did not exist.
    notices_.note(std::string(key));
}

void MemoryPreferences::failWrites(bool failing) {
    const std::lock_guard lock(mutex_);
    failing_ = failing;
}

ValueMap MemoryPreferences::snapshot() {
    const std::lock_guard lock(mutex_);
    return values_;
}

std::vector<std::string> MemoryPreferences::refresh() {
    ChangeNotices::Notice notice;
    {
        // The lock covers take() alone: mutex_ is not recursive, so a handler that called value()
        // or set() during delivery would deadlock if it were still held.
        const std::lock_guard lock(mutex_);
        notice = notices_.take();
    }
    return notice.deliver();
}

std::uint64_t MemoryPreferences::observe(ChangeHandler handler) {
    const std::lock_guard lock(mutex_);
    return notices_.observe(std::move(handler));
}

void MemoryPreferences::unobserve(std::uint64_t token) {
    const std::lock_guard lock(mutex_);
    notices_.unobserve(token);
}

}  // namespace platform::preferences
