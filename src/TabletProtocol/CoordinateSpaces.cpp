/*
 * Maps surface positions to display pixels and back in integer arithmetic, and checks the ranges
 * of the values involved. TabletMapping::make verifies the region and derives the active area
 * once; map then turns a point, clamps it to that area, scales it to a pixel and converts the
 * pixel to global points. surfacePoint goes the other way, scaling first and undoing the turn
 * last. The arithmetic does no checks of its own: it relies on the limits set by the make
 * functions to avoid overflow and division by zero.
 */
#include "TabletProtocol/CoordinateSpaces.h"

#include <algorithm>

#include "TabletProtocol/TabletConfig.h"

namespace tablet_protocol {
namespace {

constexpr std::uint32_t fullRange = 4294967295u;

// Mirrors a coordinate, swapping 0 and 4294967295. It is exact and its own inverse, so turning a
// point and turning it back loses nothing.
constexpr std::uint32_t flip(std::uint32_t value) {
    return fullRange - value;
}

// round(numerator / denominator) with halves rounded up; both stay far below 2^62.
constexpr std::uint64_t roundedQuotient(std::uint64_t numerator, std::uint64_t denominator) {
    // Doubling both terms adds exactly half a denominator even when that is odd: 5 / 3 becomes (10
    // + 3) / 6 = 2, and 7 / 2 becomes (14 + 2) / 4 = 4.
    return (2 * numerator + denominator) / (2 * denominator);
}

// The span of the narrower side, narrow / wide of the full range, rounded half up.
constexpr std::uint32_t letterboxSpan(std::uint64_t narrow, std::uint64_t wide) {
    // narrow is at most 32768 * 8192 = 2^28, so the product stays below 2^60.
    const std::uint64_t scaled = narrow * fullRange;
    std::uint64_t span = scaled / wide;
    if (2 * (scaled % wide) >= wide) {
        ++span;
    }
    // At least 1, so that the area's two edges differ; pixelOffset divides by their distance.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, span));
}

// x' = lower + round(offset * (upper - lower) / (count - 1)); a single pixel takes the middle.
constexpr std::uint32_t surfaceCoordinate(std::uint32_t offset, std::int32_t count, std::uint32_t lower,
                                          std::uint32_t upper) {
    const std::uint64_t extent = upper - lower;
    // Handled apart because count - 1 would be a zero divisor. Over the full range the middle is
    // 2147483647.
    if (count == 1) {
        return static_cast<std::uint32_t>(lower + extent / 2);
    }
    // Offset 0 gives lower and offset count - 1 gives upper exactly. With three pixels over the
    // full range, offset 1 gives 4294967295 / 2 rounded up, 2147483648.
    return static_cast<std::uint32_t>(
        lower + roundedQuotient(std::uint64_t{offset} * extent, static_cast<std::uint64_t>(count - 1)));
}

// round((value - lower) * (count - 1) / (upper - lower)) for value already within lower...upper.
constexpr std::int32_t pixelOffset(std::uint32_t value, std::int32_t count, std::uint32_t lower,
                                   std::uint32_t upper) {
    // The end pixels get half the share of the inner ones: with a count of 3, the first quarter of
    // the span gives 0, the middle half 1 and the last quarter 2. A count of 1 makes the numerator
    // zero, so the offset is 0.
    const std::uint64_t numerator = std::uint64_t{value - lower} * static_cast<std::uint64_t>(count - 1);
    return static_cast<std::int32_t>(roundedQuotient(numerator, upper - lower));
}

// The lower bound of 1 also matters to TabletMapping::map, which divides by the pixel sizes.
bool withinDimension(std::int32_t value) {
    return value >= 1 && value <= DisplayDescriptor::maxDimension;
}

bool withinOrigin(std::int32_t value) {
    return value >= -DisplayDescriptor::originLimit && value <= DisplayDescriptor::originLimit;
}

// Sums in 64 bits so no extent can overflow.
bool regionFits(const PixelRect& region, const DisplayDescriptor& display) {
    return std::int64_t{region.x()} + region.width() <= display.pixelWidth() &&
           std::int64_t{region.y()} + region.height() <= display.pixelHeight();
}

// Finds the largest centred part of the turned surface that has the region's shape. Fit cuts one
// axis at most; stretch keeps the whole surface and lets the two scales differ.
ActiveArea deriveActiveArea(SurfaceSize surface, const PixelRect& region, AspectPolicy aspect,
                            QuarterTurn rotation) {
    const ActiveArea whole{0, fullRange, 0, fullRange};
    if (aspect == AspectPolicy::stretch) {
        return whole;
    }
    // The area is expressed after the turn, so a quarter turn either way swaps the surface's sides
    // before the shapes are compared.
    const std::uint64_t turnedWidth = swapsAxes(rotation) ? surface.height() : surface.width();
    const std::uint64_t turnedHeight = swapsAxes(rotation) ? surface.width() : surface.height();
    // Cross-multiplied aspect ratios, compared without division: a < b means the region is
    // narrower in shape than the turned surface.
    const std::uint64_t a = static_cast<std::uint64_t>(region.width()) * turnedHeight;
    const std::uint64_t b = static_cast<std::uint64_t>(region.height()) * turnedWidth;
    if (a < b) {
        const std::uint32_t span = letterboxSpan(a, b);
        // A 500 x 1000 region on an unturned 1000 x 1000 surface has a span of 2147483648, giving
        // x0 = 1073741823 and x1 = 3221225471. An odd remainder leaves the far margin one unit
        // larger.
        const std::uint32_t x0 = (fullRange - span) / 2;
        return {x0, x0 + span, 0, fullRange};
    }
    if (b < a) {
        const std::uint32_t span = letterboxSpan(b, a);
        const std::uint32_t y0 = (fullRange - span) / 2;
        return {0, fullRange, y0, y0 + span};
    }
    return whole;
}

}  // namespace

WireResult<SurfaceSize> SurfaceSize::make(std::uint16_t width, std::uint16_t height) {
    if (width < 1 || width > maxDimension || height < 1 || height > maxDimension) {
        return std::unexpected(WireError::valueOutOfRange("surfaceSize"));
    }
    return SurfaceSize(width, height);
}

WireResult<SurfacePoint> SurfacePoint::make(double x, double y) {
    // x is checked first, so when both are bad the error names x.
    const auto rawX = UnitValue32::make(x, "x");
    if (!rawX) {
        return std::unexpected(rawX.error());
    }
    const auto rawY = UnitValue32::make(y, "y");
    if (!rawY) {
        return std::unexpected(rawY.error());
    }
    return SurfacePoint{*rawX, *rawY};
}

WireResult<PixelRect> PixelRect::make(std::int32_t x, std::int32_t y, std::int32_t width,
                                      std::int32_t height) {
    // x and y have no upper bound of their own, so the edges are summed in 64 bits; a value near
    // the 32-bit maximum would otherwise overflow.
    const bool valid = x >= 0 && y >= 0 && width >= 1 && width <= maxExtent && height >= 1 &&
                       height <= maxExtent && std::int64_t{x} + width <= maxExtent &&
                       std::int64_t{y} + height <= maxExtent;
    if (!valid) {
        return std::unexpected(WireError::valueOutOfRange("pixelRect"));
    }
    return PixelRect(x, y, width, height);
}

SurfacePoint apply(QuarterTurn turn, SurfacePoint point) {
    const std::uint32_t x = point.x.raw;
    const std::uint32_t y = point.y.raw;
    switch (turn) {
        case QuarterTurn::none:
            break;
        case QuarterTurn::clockwise90:
            // The top-left corner (0, 0) moves to the top right, (4294967295, 0).
            return {{flip(y)}, {x}};
        case QuarterTurn::half:
            return {{flip(x)}, {flip(y)}};
        case QuarterTurn::clockwise270:
            return {{y}, {flip(x)}};
    }
    return point;
}

// Never destroyed: decoding on a receiver's queue may read it while the process ends.
const TextRule& DisplayDescriptor::nameRule() {
    static const TextRule* const rule =
        new TextRule(TextRule::make("displayName", 0, 64, TextCharset::displayText).value());
    return *rule;
}

// Takes the name already checked and ignores fields.name; the numbers are copied as given, so make
// has to check them first.
DisplayDescriptor::DisplayDescriptor(const Fields& fields, BoundedText name)
    : displayID_(fields.displayID),
      originX_(fields.originX),
      originY_(fields.originY),
      widthPoints_(fields.widthPoints),
      heightPoints_(fields.heightPoints),
      pixelWidth_(fields.pixelWidth),
      pixelHeight_(fields.pixelHeight),
      isMain_(fields.isMain),
      isBuiltIn_(fields.isBuiltIn),
      name_(std::move(name)) {}

WireResult<DisplayDescriptor> DisplayDescriptor::make(const Fields& fields) {
    auto name = BoundedText::make(fields.name, nameRule());
    if (!name) {
        return std::unexpected(name.error());
    }
    if (!withinDimension(fields.widthPoints) || !withinDimension(fields.heightPoints) ||
        !withinDimension(fields.pixelWidth) || !withinDimension(fields.pixelHeight)) {
        return std::unexpected(WireError::valueOutOfRange("displaySize"));
    }
    if (!withinOrigin(fields.originX) || !withinOrigin(fields.originY)) {
        return std::unexpected(WireError::valueOutOfRange("displayOrigin"));
    }
    return DisplayDescriptor(fields, std::move(*name));
}

PixelRect DisplayDescriptor::pixelBounds() const {
    // Skips PixelRect::make through friendship; the sizes already lie within 1...32768, the same
    // limit PixelRect sets.
    return PixelRect(0, 0, pixelWidth_, pixelHeight_);
}

bool DisplayDescriptor::contains(const PixelRect& rect) const {
    return regionFits(rect, *this);
}

WireResult<TabletMapping> TabletMapping::make(SurfaceSize surface, const DisplayDescriptor& display,
                                              PixelRect region, AspectPolicy aspect, QuarterTurn rotation) {
    // Only the right and bottom edges need a test, as a PixelRect never starts below 0.
    if (!regionFits(region, display)) {
        return std::unexpected(WireError::inconsistent("region lies outside the display"));
    }
    return TabletMapping(display, region, rotation, aspect,
                         deriveActiveArea(surface, region, aspect, rotation));
}

WireResult<TabletMapping> TabletMapping::make(const DisplayDescriptor& display, const TabletConfig& config) {
    if (display.displayID() != config.displayID()) {
        return std::unexpected(WireError::inconsistent("config targets a different display"));
    }
    return make(config.surface(), display, config.region(), config.aspect(), config.rotation());
}

MappedPoint TabletMapping::map(SurfacePoint point) const {
    const SurfacePoint turned = apply(rotation_, point);
    const ActiveArea& area = activeArea_;
    const std::uint32_t x = turned.x.raw;
    const std::uint32_t y = turned.y.raw;
    MappedPoint mapped;
    // Decided before clamping, since afterwards each point would count as inside. Points on the
    // edge are inside.
    mapped.insideActiveArea = area.x0 <= x && x <= area.x1 && area.y0 <= y && y <= area.y1;
    // pixelOffset subtracts the lower edge in unsigned arithmetic, so a point before it would wrap
    // to a huge offset if not clamped.
    const std::uint32_t clampedX = std::clamp(x, area.x0, area.x1);
    const std::uint32_t clampedY = std::clamp(y, area.y0, area.y1);
    mapped.pixelX = region_.x() + pixelOffset(clampedX, region_.width(), area.x0, area.x1);
    mapped.pixelY = region_.y() + pixelOffset(clampedY, region_.height(), area.y0, area.y1);
    // Converted to double before dividing to keep fractions: on a display 3840 pixels and 1920
    // points wide, pixel 101 lies 50.5 points from the origin.
    mapped.globalX = static_cast<double>(mapped.pixelX) * display_.widthPoints() / display_.pixelWidth() +
                     display_.originX();
    mapped.globalY = static_cast<double>(mapped.pixelY) * display_.heightPoints() / display_.pixelHeight() +
                     display_.originY();
    return mapped;
}

WireResult<SurfacePoint> TabletMapping::surfacePoint(std::uint32_t px, std::uint32_t py) const {
    // The offsets are unsigned, so an upper bound is enough; the last valid one is width - 1 or
    // height - 1.
    if (px >= static_cast<std::uint32_t>(region_.width()) ||
        py >= static_cast<std::uint32_t>(region_.height())) {
        return std::unexpected(WireError::valueOutOfRange("regionPixel"));
    }
    const SurfacePoint turned{{surfaceCoordinate(px, region_.width(), activeArea_.x0, activeArea_.x1)},
                              {surfaceCoordinate(py, region_.height(), activeArea_.y0, activeArea_.y1)}};
    // The active area is in turned units, so the turn is undone only after scaling, the reverse of
    // the order in map.
    return apply(inverse(rotation_), turned);
}

}  // namespace tablet_protocol
