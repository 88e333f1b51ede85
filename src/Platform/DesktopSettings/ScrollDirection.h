#pragma once

#include <optional>
#include <string_view>

namespace platform::desktop {

// The desktop's own scrolling setting, where one can be read: GNOME's
// "natural-scroll" of the touchpad, else of the mouse, through GSettings.
// None when no such schema is installed (another desktop, or none), and
// where no session bus is named (session_bus::named): GSettings would start
// one to follow the setting.
std::optional<bool> naturalScrolling();

// The same reading from a named schema and key; none when the schema or the
// key does not exist. Never aborts on a missing schema.
std::optional<bool> readBoolean(std::string_view schema, std::string_view key);

}  // namespace platform::desktop
