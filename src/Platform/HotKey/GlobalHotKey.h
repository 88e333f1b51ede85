#pragma once

#include <cstdint>
#include <functional>

namespace platform::hot_key {

// Status numbers of a registration: 0 works; otherwise the reason.
struct HotKeyStatus {
    HotKeyStatus() = delete;
    static constexpr std::int32_t registered = 0;
    // The X server's BadAccess: another client holds the chord.
    static constexpr std::int32_t taken = 10;
    static constexpr std::int32_t noDisplay = -1;
    static constexpr std::int32_t noKeycode = -2;
    static constexpr std::int32_t failed = -3;
};

// One system-wide key chord. The press handler runs on the executor the
// backend was made with (the main one).
class GlobalHotKey {
public:
    virtual ~GlobalHotKey() = default;
    // Releases an earlier registration first; HotKeyStatus::registered on success,
    // another status with nothing left held on failure.
    virtual std::int32_t registerKey(std::function<void()> onPress) = 0;
    // Releases the chord; safe when nothing is held.
    virtual void unregister() = 0;
};

}  // namespace platform::hot_key
