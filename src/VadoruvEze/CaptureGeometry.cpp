/*
 * Turns a frame and a crop held as fractions of it into pixels: the size a capture delivers, the
 * screen rectangle to read, and the changed parts of the output picture. The make function keeps
 * the captured area unrounded and does not look at the screen, while grabRect rounds to whole
 * pixels and clips to it. The dirtyInOutput function then maps screen damage through a grab
 * rectangle onto the output size. They share no state, so the caller must pass a grab and an
 * output that belong together.
 */
#include "VadoruvEze/CaptureGeometry.h"

#include <algorithm>
#include <cmath>

namespace vadoruv_eze {

namespace {

double fraction(std::uint16_t value) {
    // A crop value equal to largestValue gives exactly 1.0, the full side of the frame.
    return static_cast<double>(value) / DisplayCrop::largestValue;
}

std::int64_t rounded(double value) {
    // llround has no defined result for NaN or infinity, so those become 0 here.
    return std::isfinite(value) ? static_cast<std::int64_t>(std::llround(value)) : 0;
}

}  // namespace

CaptureGeometry CaptureGeometry::make(const SourceFrame& frame, const DisplayCrop& crop, CaptureScale scale,
                                      std::optional<PixelSize> limit) {
    const double cropLeft = frame.width * fraction(crop.x());
    const double cropTop = frame.height * fraction(crop.y());
    const double cropWidth = frame.width * fraction(crop.width());
    const double cropHeight = frame.height * fraction(crop.height());
    CaptureGeometry geometry;
    geometry.sourceSize = {rounded(cropWidth), rounded(cropHeight)};
    geometry.outputSize = display_core::capture_scale::fit(geometry.sourceSize.width, geometry.sourceSize.height, scale);
    // The limit acts on the size the scale rule gave, not on the source size.
    if (limit) {
        geometry.outputSize =
            PixelSize::fitted(limit->width, limit->height, geometry.outputSize.width, geometry.outputSize.height);
    }
    if (frame.width > 0 && frame.height > 0) {
        geometry.captureArea = SourceFrame{frame.x + cropLeft, frame.y + cropTop, cropWidth, cropHeight};
    }
    return geometry;
}

PixelRect CaptureGeometry::grabRect(const SourceFrame& frame, const DisplayCrop& crop, const PixelRect& screen) {
    const auto left = rounded(frame.x + frame.width * fraction(crop.x()));
    const auto top = rounded(frame.y + frame.height * fraction(crop.y()));
    // The width is rounded on its own, not the right edge: left 10.5 and width 100.5 give 11 and
    // 101, so right is 112 and the width matches sourceSize in make.
    const auto right = left + rounded(frame.width * fraction(crop.width()));
    const auto bottom = top + rounded(frame.height * fraction(crop.height()));
    const auto clampedLeft = std::max<std::int64_t>(left, screen.x);
    const auto clampedTop = std::max<std::int64_t>(top, screen.y);
    const auto clampedRight = std::min<std::int64_t>(right, screen.x + screen.width);
    const auto clampedBottom = std::min<std::int64_t>(bottom, screen.y + screen.height);
    if (clampedRight <= clampedLeft || clampedBottom <= clampedTop) {
        return {};
    }
    return {static_cast<int>(clampedLeft), static_cast<int>(clampedTop), static_cast<int>(clampedRight - clampedLeft),
            static_cast<int>(clampedBottom - clampedTop)};
}

std::vector<PixelRect> CaptureGeometry::dirtyInOutput(std::span<const PixelRect> damage, const PixelRect& grab,
                                                      const PixelSize& output) {
    std::vector<PixelRect> rects;
    if (grab.width < 1 || grab.height < 1 || output.width < 1 || output.height < 1) {
        return rects;
    }
    const double sx = static_cast<double>(output.width) / grab.width;
    const double sy = static_cast<double>(output.height) / grab.height;
    for (const auto& rect : damage) {
        const int left = std::max(rect.x, grab.x);
        const int top = std::max(rect.y, grab.y);
        const int right = std::min(rect.x + rect.width, grab.x + grab.width);
        const int bottom = std::min(rect.y + rect.height, grab.y + grab.height);
        if (right <= left || bottom <= top) {
            continue;
        }
        // Rounding outwards keeps partly touched pixels: with 1920 scaled to 1280, columns 100 to
        // 101 map to 66.67 to 67.33 and become 66 to 68.
        const auto x0 = static_cast<int>(std::floor((left - grab.x) * sx));
        const auto y0 = static_cast<int>(std::floor((top - grab.y) * sy));
        const auto x1 = static_cast<int>(std::min(std::ceil((right - grab.x) * sx), static_cast<double>(output.width)));
        const auto y1 = static_cast<int>(std::min(std::ceil((bottom - grab.y) * sy), static_cast<double>(output.height)));
        rects.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    return rects;
}

}  // namespace vadoruv_eze
