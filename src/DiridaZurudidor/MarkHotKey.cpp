/*
 * Serialises registering and unregistering of one platform hot key under a mutex; without a key,
 * registering reports failed and unregistering does nothing.
 */
#include "DiridaZurudidor/MarkHotKey.h"

namespace dirida_zurudidor {

MarkHotKey::MarkHotKey(std::unique_ptr<platform::hot_key::GlobalHotKey> key, std::function<void()> action)
    : key_(std::move(key)), action_(std::move(action)) {}

MarkHotKey::~MarkHotKey() {
    unregister();
}

std::int32_t MarkHotKey::registerKey() {
    std::lock_guard lock(mutex_);
    if (!key_) {
        return platform::hot_key::HotKeyStatus::failed;
    }
    // An earlier registration is given up first, so repeated calls do not stack.
    key_->unregister();
    return key_->registerKey(action_);
}

void MarkHotKey::unregister() {
    std::lock_guard lock(mutex_);
    if (key_) {
        key_->unregister();
    }
}

}  // namespace dirida_zurudidor
