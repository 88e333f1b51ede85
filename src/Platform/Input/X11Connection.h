#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Input/InputError.h"

struct xcb_connection_t;

namespace platform::input {

// Bits of the X key-and-button mask (KeyButMask).
struct X11Mask {
    X11Mask() = delete;
    static constexpr std::uint16_t shift = 1 << 0;
    static constexpr std::uint16_t lock = 1 << 1;
    static constexpr std::uint16_t control = 1 << 2;
    static constexpr std::uint16_t mod1 = 1 << 3;
    static constexpr std::uint16_t mod2 = 1 << 4;
    static constexpr std::uint16_t mod3 = 1 << 5;
    static constexpr std::uint16_t mod4 = 1 << 6;
    static constexpr std::uint16_t mod5 = 1 << 7;
    static constexpr std::uint16_t button1 = 1 << 8;
    static constexpr std::uint16_t button2 = 1 << 9;
    static constexpr std::uint16_t button3 = 1 << 10;
};

// Where the pointer is on the default screen and what the server holds down.
struct PointerReading {
    std::int16_t x = 0;
    std::int16_t y = 0;
    // X11Mask bits.
    std::uint16_t mask = 0;
    bool operator==(const PointerReading&) const = default;
};

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const;
};

// One connection to an X server and its default screen. XCB connections may be used
// from several threads at once.
class X11Connection {
public:
    // nullptr takes $DISPLAY.
    static std::expected<X11Connection, InputError> connect(const char* displayName = nullptr);

    xcb_connection_t* raw() const { return connection_.get(); }
    // The root window of the default screen.
    std::uint32_t root() const { return root_; }
    std::uint16_t screenWidth() const { return width_; }
    std::uint16_t screenHeight() const { return height_; }

    bool hasExtension(std::string_view name) const;
    // False once the connection has broken.
    bool isHealthy() const;
    // None when the request fails or the pointer is on another screen.
    std::optional<PointerReading> queryPointer() const;

private:
    X11Connection(std::unique_ptr<xcb_connection_t, XcbDisconnect> connection, std::uint32_t root,
                  std::uint16_t width, std::uint16_t height)
        : connection_(std::move(connection)), root_(root), width_(width), height_(height) {}

    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection_;
    std::uint32_t root_;
    std::uint16_t width_;
    std::uint16_t height_;
};

}  // namespace platform::input
