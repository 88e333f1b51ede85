/*
 * Builds pictures in memory and does the rectangle arithmetic for their regions. Picture::make
 * checks the size, then gives each plane in use a padded stride and zeroed bytes. PictureView::of
 * borrows those planes as raw pointers, so a view lasts only as long as the picture's buffers stay
 * in place. Rectangle subtraction is built on intersection.
 */
#include "Platform/Video/Picture.h"

#include <algorithm>

namespace platform::video {

namespace {
// At this limit a four-byte row takes 65536 bytes and a whole plane 2^30, which still fits an int.
constexpr int largestSide = 16384;
}

PixelRect PixelRect::intersected(const PixelRect& other) const {
    const int left = std::max(x, other.x);
    const int top = std::max(y, other.y);
    const int right = std::min(x + width, other.x + other.width);
    const int bottom = std::min(y + height, other.y + other.height);
    // Edges are exclusive, so rectangles that merely touch share no pixel: x 0 width 4 against x 4
    // gives left 4, right 4, hence empty.
    if (right <= left || bottom <= top) {
        return {};
    }
    return {left, top, right - left, bottom - top};
}

// Each hole is cut from the pieces left by the holes before it, so overlapping holes are harmless
// and the pieces stay disjoint. An empty hole cuts nothing.
std::vector<PixelRect> PixelRect::subtracting(std::span<const PixelRect> holes) const {
    std::vector<PixelRect> pieces;
    if (empty()) {
        return pieces;
    }
    pieces.push_back(*this);
    for (const PixelRect& hole : holes) {
        std::vector<PixelRect> next;
        for (const PixelRect& piece : pieces) {
            const PixelRect cut = piece.intersected(hole);
            if (cut.empty()) {
                next.push_back(piece);
                continue;
            }
            // The bands above and below the cut, then the parts left and right of it.
            const int pieceBottom = piece.y + piece.height;
            const int cutBottom = cut.y + cut.height;
            // Bands keep the piece's full width while the side parts are only as tall as the cut,
            // so corners are not covered twice. Cutting {2,3,4,5} from {0,0,10,10} leaves
            // {0,0,10,3}, {0,8,10,2}, {0,3,2,5} and {6,3,4,5}: 80 pixels, which is 100 less 20.
            if (cut.y > piece.y) {
                next.push_back({piece.x, piece.y, piece.width, cut.y - piece.y});
            }
            if (cutBottom < pieceBottom) {
                next.push_back({piece.x, cutBottom, piece.width, pieceBottom - cutBottom});
            }
            if (cut.x > piece.x) {
                next.push_back({piece.x, cut.y, cut.x - piece.x, cut.height});
            }
            if (cut.x + cut.width < piece.x + piece.width) {
                next.push_back({cut.x + cut.width, cut.y, piece.x + piece.width - cut.x - cut.width, cut.height});
            }
        }
        pieces = std::move(next);
    }
    return pieces;
}

int Picture::planeCount() const {
    return format == PixelFormat::bgra || format == PixelFormat::bgrx ? 1 : 3;
}

int PictureView::planeCount() const {
    return format == PixelFormat::bgra || format == PixelFormat::bgrx ? 1 : 3;
}

PictureView PictureView::of(Picture& picture) {
    PictureView view;
    view.format = picture.format;
    view.width = picture.width;
    view.height = picture.height;
    for (std::size_t i = 0; i < 3; ++i) {
        // Planes the format does not use become null.
        view.planes[i] = picture.planes[i].empty() ? nullptr : picture.planes[i].data();
        view.strides[i] = picture.strides[i];
    }
    return view;
}

PictureView PictureView::of(const Picture& picture) {
    // Read-only use only: the converter never writes its source.
    return of(const_cast<Picture&>(picture));
}

int paddedRowBytes(int rowBytes) {
    constexpr int group = 64;
    // Rounds up by integer division: 5464 becomes 5504, while 128 stays 128.
    return (rowBytes + group - 1) / group * group;
}

std::optional<Picture> Picture::make(PixelFormat format, int width, int height) {
    if (width < 1 || height < 1 || width > largestSide || height > largestSide) {
        return std::nullopt;
    }
    // The chroma planes halve both sides, which must divide evenly.
    if (format == PixelFormat::yuv420 && (width % 2 != 0 || height % 2 != 0)) {
        return std::nullopt;
    }
    Picture picture;
    picture.format = format;
    picture.width = width;
    picture.height = height;
    const auto rows = static_cast<std::size_t>(height);
    const auto lay = [&](std::size_t plane, int rowBytes, std::size_t planeRows) {
        // The stride must be set first, as the allocation size is computed from it.
        picture.strides[plane] = paddedRowBytes(rowBytes);
        picture.planes[plane].assign(planeRows * static_cast<std::size_t>(picture.strides[plane]), 0);
    };
    switch (format) {
        case PixelFormat::bgra:
        case PixelFormat::bgrx:
            lay(0, width * 4, rows);
            break;
        case PixelFormat::yuv420:
            lay(0, width, rows);
            lay(1, width / 2, rows / 2);
            lay(2, width / 2, rows / 2);
            break;
        case PixelFormat::yuv444p10:
            for (std::size_t plane = 0; plane < 3; ++plane) {
                lay(plane, width * 2, rows);
            }
            break;
    }
    return picture;
}

std::array<std::uint8_t, 4> Picture::bgraAt(int x, int y) const {
    if ((format != PixelFormat::bgra && format != PixelFormat::bgrx) || x < 0 || y < 0 || x >= width || y >= height) {
        // Zeros also match a real all-zero pixel, so callers cannot tell a refusal from one.
        return {0, 0, 0, 0};
    }
    const auto offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(strides[0]) +
                        static_cast<std::size_t>(x) * 4;
    return {planes[0][offset], planes[0][offset + 1], planes[0][offset + 2], planes[0][offset + 3]};
}

}  // namespace platform::video
