#include <gtest/gtest.h>

#include "Platform/DesktopSettings/ScrollDirection.h"

namespace platform::desktop {
namespace {

TEST(ScrollDirection, AnUnknownSchemaOrKeyReadsAsNothingInsteadOfAborting) {
    EXPECT_EQ(readBoolean("org.example.no-such-schema", "natural-scroll"), std::nullopt);
    EXPECT_EQ(readBoolean("org.gnome.desktop.peripherals.touchpad", "no-such-key"), std::nullopt);
}

}  // namespace
}  // namespace platform::desktop
