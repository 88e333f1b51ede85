#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Video/Picture.h"

struct xcb_connection_t;

namespace platform::capture {

// What the root window of an X screen shows in an area, read with a plain
// GetImage: every window's pixels there, as the server holds them. The one
// reader of root pixels for the capture (where shared memory cannot be used) and
// for whoever wants a look at a few of them.
class RootPixels {
public:
    using Rgb = std::array<std::uint8_t, 3>;

    // None for an empty area, one not wholly on the screen (the server refuses
    // it), or a connection that has failed.
    static std::optional<RootPixels> read(xcb_connection_t* connection, int screenNumber,
                                          const video::PixelRect& area);

    RootPixels(RootPixels&&) noexcept;
    RootPixels& operator=(RootPixels&&) noexcept;
    ~RootPixels();

    int width() const { return width_; }
    int height() const { return height_; }
    // The pixels as the capture takes them, 32-bit BGRX, valid (and writable)
    // while this lives; none unless the server sends 32 bits a pixel for a depth
    // of 24 or more.
    std::optional<video::PictureView> bgrx() const;
    // One pixel's red, green and blue, by the root visual's channel masks and the
    // server's byte order, each scaled to 0...255; none outside the area or on a
    // screen whose pixels are not 32-bit true colour.
    std::optional<Rgb> rgbAt(int x, int y) const;

private:
    struct Free {
        void operator()(void* reply) const;
    };
    RootPixels() = default;

    std::unique_ptr<void, Free> reply_;
    std::uint8_t* data_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    int bitsPerPixel_ = 0;
    bool lsbFirst_ = true;
    bool trueColour_ = false;
    std::array<std::uint32_t, 3> masks_{};
};

}  // namespace platform::capture
