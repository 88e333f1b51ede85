#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "Platform/DesktopSettings/ScrollDirection.h"

namespace platform::desktop {
namespace {

TEST(ScrollDirection, AnUnknownSchemaOrKeyReadsAsNothingInsteadOfAborting) {
    // GSettings is asked only where a session bus is named; this one cannot be
    // reached, and starts nothing ("disabled:" would name none).
    const char* before = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> saved =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(readBoolean("org.example.no-such-schema", "natural-scroll"), std::nullopt);
    EXPECT_EQ(readBoolean("org.gnome.desktop.peripherals.touchpad", "no-such-key"), std::nullopt);
    saved ? (void)::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1)
          : (void)::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace platform::desktop
