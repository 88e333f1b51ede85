/*
 * Checks that XkbLayout finds, for a keysym, the keycode and the held modifier keys that type it
 * on a real X server. Each case switches the server's layout with setxkbmap, reads that layout
 * over a fresh connection and compares one lookup with a known placement. The layout belongs to
 * the whole server, so anything else that uses the same server during the test sees it change.
 */
#include "Platform/Input/XkbLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Platform/Input/X11Connection.h"
#include "Platform/Input/tests/X11TestWindow.h"

namespace platform::input {
namespace {

// X keycodes are evdev key codes plus 8.
constexpr std::uint8_t keyQ = 24, keyW = 25, keyY = 29, keyZ = 52, key1 = 10, key2 = 11, keyMinus = 20;
constexpr std::uint8_t leftShift = 50, rightAlt = 108;

// Switches the server's layout for one test and back to US afterwards.
class XkbLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11_test::hasDisplay()) {
            GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
        }
        x11_test::keepServerAlive();
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped the test, so it has to ask for the display again.
        if (x11_test::hasDisplay()) {
            (void)std::system("setxkbmap us");
        }
    }
    // The switch must come before the read, which sees the layout in force at that moment. The
    // connection closes on return, so lookups in the result happen without it.
    static XkbLayout layout(const std::string& name) {
        EXPECT_EQ(std::system(("setxkbmap " + name).c_str()), 0);
        std::expected<X11Connection, InputError> connection = X11Connection::connect();
        EXPECT_TRUE(connection.has_value());
        std::expected<XkbLayout, InputError> read = XkbLayout::read(connection->raw());
        EXPECT_TRUE(read.has_value()) << read.error().describe();
        return std::move(*read);
    }
};

TEST_F(XkbLayoutTest, PlacesSymbolsWhereTheLiveLayoutHasThem) {
    struct Case {
        const char* layout;
        std::uint32_t keysym;
        std::optional<KeyPlacement> expected;
    };
    // Bare numbers follow the same plus 8 rule: 38 is evdev 30, the A key, and 26 is evdev 18, the
    // E key.
    const Case cases[] = {
        {"us", 'a', KeyPlacement{38, {}}},
        {"us", '!', KeyPlacement{key1, {leftShift}}},
        {"fr", 'a', KeyPlacement{keyQ, {}}},
        {"fr", 'z', KeyPlacement{keyW, {}}},
        {"fr", '1', KeyPlacement{key1, {leftShift}}},
        {"fr", 0xE9, KeyPlacement{key2, {}}},             // é
        {"fr", 0x10020AC, KeyPlacement{26, {rightAlt}}},  // € as a Unicode keysym: AltGr+E
        {"de", 'z', KeyPlacement{keyY, {}}},
        {"de", 'y', KeyPlacement{keyZ, {}}},
        {"de", 0xDF, KeyPlacement{keyMinus, {}}},  // ß
        {"de", '@', KeyPlacement{keyQ, {rightAlt}}},
        {"de", 0x1000394, std::nullopt},  // Greek capital delta: no key
    };
    for (const Case& c : cases) {
        XkbLayout read = layout(c.layout);
        EXPECT_EQ(read.find(c.keysym), c.expected) << c.layout << " " << std::hex << c.keysym;
    }
}

}  // namespace
}  // namespace platform::input
