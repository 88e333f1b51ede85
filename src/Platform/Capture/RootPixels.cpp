/*
 * Fetches an area of a screen's root window with one blocking request and keeps the server's reply
 * as the pixel store, so the pixels are not copied. Along with it, reading records what the bytes
 * mean: depth, bits per pixel, byte order and channel masks. The picture view then points straight
 * into the reply, while the single-pixel lookup decodes four bytes on demand. A layout neither can
 * use is stored as 0 bits per pixel, so the object exists but both return none.
 */
#include "Platform/Capture/RootPixels.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <xcb/xcb.h>

namespace platform::capture {

namespace {

// The result points into the connection's own setup data, so it must not be kept past the
// connection; read() copies the masks out.
const xcb_visualtype_t* visualOf(const xcb_screen_t* screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == id) {
                return visuals.data;
            }
        }
    }
    return nullptr;
}

// Depth counts the meaningful bits, this the stored ones: depth 24 commonly takes 32. A depth
// without a listed format gives 0, which read() treats as unusable.
int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth) {
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            return formats.data->bits_per_pixel;
        }
    }
    return 0;
}

// One colour channel of a pixel, by the visual's mask for it, scaled to 0...255.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    // A zero mask would mean a shift by 32 and a division by zero below.
    if (mask == 0) {
        return 0;
    }
    // With mask 0x3FF00000 the shift is 20 and the largest value 1023, so a channel value of 512
    // becomes 255 x 512 / 1023 = 127.6, rounded to 128.
    const std::uint32_t value = (pixel & mask) >> std::countr_zero(mask);
    const std::uint32_t most = mask >> std::countr_zero(mask);
    return static_cast<std::uint8_t>(std::lround(255.0 * value / most));
}

}  // namespace

void RootPixels::Free::operator()(void* reply) const {
    std::free(reply);
}

RootPixels::RootPixels(RootPixels&&) noexcept = default;
RootPixels& RootPixels::operator=(RootPixels&&) noexcept = default;
RootPixels::~RootPixels() = default;

std::optional<RootPixels> RootPixels::read(xcb_connection_t* connection, int screenNumber,
                                           const video::PixelRect& area) {
    if (connection == nullptr || area.empty() || xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    // The walk above ends early when the number is past the last screen, which leaves nothing to
    // point at.
    if (screens.rem < 1) {
        return std::nullopt;
    }
    const xcb_screen_t* screen = screens.data;
    std::unique_ptr<xcb_get_image_reply_t, Free> reply(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(area.x),
                      static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), ~0U),
        nullptr));
    if (!reply) {
        return std::nullopt;
    }
    RootPixels pixels;
    pixels.width_ = area.width;
    pixels.height_ = area.height;
    pixels.depth_ = reply->depth;
    pixels.bitsPerPixel_ = bitsPerPixel(setup, reply->depth);
    pixels.lsbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // Without a matching visual trueColour_ stays false: rgbAt() then gives none, while bgrx()
    // does not depend on it.
    if (const xcb_visualtype_t* visual = visualOf(screen, reply->visual)) {
        pixels.trueColour_ = visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR;
        pixels.masks_ = {visual->red_mask, visual->green_mask, visual->blue_mask};
    }
    const auto bytes = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
    if (pixels.bitsPerPixel_ != 32 ||
        static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes) {
        // Not laid out four bytes a pixel: neither reading below would be right.
        pixels.bitsPerPixel_ = 0;
    }
    pixels.data_ = xcb_get_image_data(reply.get());
    // Only the owner changes, not the memory, so data_ stays valid; it does so after a move of the
    // whole object too.
    pixels.reply_.reset(reply.release());
    return pixels;
}

std::optional<video::PictureView> RootPixels::bgrx() const {
    if (bitsPerPixel_ != 32 || depth_ < 24) {
        return std::nullopt;
    }
    video::PictureView view;
    view.format = video::PixelFormat::bgrx;
    view.width = width_;
    view.height = height_;
    // Four-byte pixels already meet a row padding of 8, 16 or 32 bits, so rows follow each other
    // without gaps.
    view.strides = {width_ * 4, 0, 0};
    view.planes[0] = data_;
    return view;
}

std::optional<RootPixels::Rgb> RootPixels::rgbAt(int x, int y) const {
    if (bitsPerPixel_ != 32 || !trueColour_ || x < 0 || y < 0 || x >= width_ || y >= height_) {
        return std::nullopt;
    }
    const std::uint8_t* p =
        data_ +
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4;
    // Put together byte by byte, so this machine's own order plays no part: bytes 11 22 33 44
    // (hex) give 0x44332211 when the server sends the lowest first, otherwise 0x11223344.
    const std::uint32_t value = lsbFirst_ ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24
                                          : std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 |
                                                std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24;
    return Rgb{channel(value, masks_[0]), channel(value, masks_[1]), channel(value, masks_[2])};
}

}  // namespace platform::capture
