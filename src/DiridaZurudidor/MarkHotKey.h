#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/HotKey/GlobalHotKey.h"

namespace dirida_zurudidor {

// The system-wide mark chord (Ctrl+Alt+Super+M): pressing it runs the action
// on the main thread. Dropping the object frees the chord.
class MarkHotKey {
public:
    MarkHotKey(std::unique_ptr<platform::hot_key::GlobalHotKey> key, std::function<void()> action);
    ~MarkHotKey();
    MarkHotKey(const MarkHotKey&) = delete;
    MarkHotKey& operator=(const MarkHotKey&) = delete;

    // 0 when the chord is ours; otherwise the status (10: another client holds it).
    std::int32_t registerKey();
    void unregister();

private:
    std::mutex mutex_;
    std::unique_ptr<platform::hot_key::GlobalHotKey> key_;
    std::function<void()> action_;
};

}  // namespace dirida_zurudidor
