/*
 * Integer-only sizing that shrinks a picture to fit a box, never enlarges it, and leaves both
 * sides even.
 */
#include "DisplayCore/PixelSize.h"

#include "DisplayCore/DisplayArithmetic.h"

namespace display_core {

std::string PixelSize::description() const {
    return std::to_string(width) + "x" + std::to_string(height);
}

std::int64_t evenSide(std::int64_t side) {
    // 7 becomes 6, while 1, zero and negative sides end up as 2.
    const std::int64_t even = side - (side & 1);
    return even < 2 ? 2 : even;
}

PixelSize fitIntoBox(std::int64_t boxWidth, std::int64_t boxHeight, std::int64_t width, std::int64_t height) {
    using namespace arithmetic;
    // Cross-multiplying compares the aspects without fractions. For 2560x1440 in a 1920x1200 box,
    // 3072000 is not below 2764800, so the width binds and the result is 1920x1080.
    if (mul(width, boxHeight, "fit") < mul(height, boxWidth, "fit")) {
        return {mul(width, boxHeight, "fit") / height, boxHeight};
    }
    return {boxWidth, mul(height, boxWidth, "fit") / width};
}

PixelSize PixelSize::fitted(std::int64_t boxWidth, std::int64_t boxHeight, std::int64_t width,
                            std::int64_t height) {
    if (boxWidth <= 0 || boxHeight <= 0 || width <= 0 || height <= 0) {
        return {width, height};
    }
    PixelSize size{width, height};
    if (width > boxWidth || height > boxHeight) {
        size = fitIntoBox(boxWidth, boxHeight, width, height);
    }
    return {evenSide(size.width), evenSide(size.height)};
}

}  // namespace display_core
