#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Pictures in memory: what capture delivers, the converter makes and the
// encoder takes. No library type appears here.
namespace platform::video {

enum class PixelFormat : std::uint8_t {
    bgra,       // 8-bit B, G, R, A in one plane (what the test pattern draws)
    bgrx,       // 8-bit B, G, R and an unused byte (what X11 screens hold)
    yuv420,     // 8-bit planar 4:2:0, BT.709 limited range
    yuv444p10,  // 10-bit planar 4:4:4 (16-bit little-endian samples), BT.709 full range
};

// A rectangle of pixels, top-left origin.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;

    bool empty() const { return width < 1 || height < 1; }
    // The common part; empty (all zero) when the two do not meet.
    PixelRect intersected(const PixelRect& other) const;
    // What is left of this rectangle outside every hole, as rectangles that do not overlap.
    std::vector<PixelRect> subtracting(std::span<const PixelRect> holes) const;
};

// Bytes between rows for rows of `rowBytes`: a whole number of 64-byte groups.
// Converters in the media libraries write whole groups of pixels (up to 64 bytes)
// past a row's end; rows laid out this way take those writes inside themselves,
// the last row's included.
int paddedRowBytes(int rowBytes);

// One picture: up to three planes, each with its own row stride in bytes.
struct Picture {
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    std::array<std::vector<std::uint8_t>, 3> planes;
    std::array<int, 3> strides{};

    // A picture of the format and size with zeroed planes, each row padded to
    // `paddedRowBytes`; none for a side below 1, an odd 4:2:0 side or a size
    // over 16384.
    static std::optional<Picture> make(PixelFormat format, int width, int height);
    int planeCount() const;

    // The BGRA pixel at (x, y); only for bgra pictures inside the bounds.
    std::array<std::uint8_t, 4> bgraAt(int x, int y) const;
};

using PictureRef = std::shared_ptr<const Picture>;

// Pixels owned elsewhere (a picture, a shared-memory segment), described like a picture.
struct PictureView {
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    std::array<std::uint8_t*, 3> planes{};
    std::array<int, 3> strides{};

    static PictureView of(Picture& picture);
    static PictureView of(const Picture& picture);
    int planeCount() const;
};

}  // namespace platform::video
