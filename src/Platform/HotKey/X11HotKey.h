#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Executor/Executor.h"
#include "Platform/HotKey/GlobalHotKey.h"

struct xcb_connection_t;

namespace platform::hot_key {

// Which modifiers a chord holds; mapped onto the server's Mod1-Mod5 through its
// modifier map (Alt_L, Super_L), Mod1 and Mod4 where the map has none.
struct ChordModifiers {
    bool control = false;
    bool alt = false;
    bool super = false;
    bool shift = false;
};

// A chord grabbed on the root window with xcb_grab_key, under every
// combination of Caps Lock and Num Lock so it works whatever their state. A
// grab another client holds makes the whole registration fail (BadAccess) and
// nothing stays grabbed. Presses are read from the connection on the executor.
class X11HotKey final : public GlobalHotKey {
public:
    // The mark chord: Ctrl+Alt+Super+M.
    static constexpr std::uint32_t markKeysym = 0x006d;  // XK_m
    static constexpr ChordModifiers markModifiers{.control = true, .alt = true, .super = true, .shift = false};

    // displayName nullptr takes $DISPLAY; the connection opens at registration.
    X11HotKey(executor::Executor& executor, std::uint32_t keysym, ChordModifiers modifiers,
              std::optional<std::string> displayName = std::nullopt);
    ~X11HotKey() override;
    X11HotKey(const X11HotKey&) = delete;
    X11HotKey& operator=(const X11HotKey&) = delete;

    std::int32_t registerKey(std::function<void()> onPress) override;
    void unregister() override;

private:
    struct Connection;
    void readEvents();

    executor::Executor& executor_;
    std::uint32_t keysym_;
    ChordModifiers modifiers_;
    std::optional<std::string> displayName_;
    std::shared_ptr<Connection> connection_;
    std::function<void()> onPress_;
    executor::TaskHandle watch_;
};

}  // namespace platform::hot_key
