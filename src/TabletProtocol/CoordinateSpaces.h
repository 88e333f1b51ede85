#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireScalars.h"

// The coordinate vocabulary of the tablet records, and the exact mapping from the
// drawing surface to display pixels. The mapping uses integers with explicit
// rounding so that both peers compute the same pixel for the same surface point.
namespace tablet_protocol {

class TabletConfig;

// The drawing surface's extent in the iPad's units.
class SurfaceSize {
public:
    static constexpr std::uint16_t maxDimension = 8192;

    // Either side outside 1...8192 is valueOutOfRange("surfaceSize").
    static WireResult<SurfaceSize> make(std::uint16_t width, std::uint16_t height);

    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }

    bool operator==(const SurfaceSize&) const = default;

private:
    SurfaceSize(std::uint16_t width, std::uint16_t height) : width_(width), height_(height) {}

    std::uint16_t width_;
    std::uint16_t height_;
};

// A position on the surface: raw 0 is the left or top edge, 4294967295 the right or bottom.
struct SurfacePoint {
    UnitValue32 x;
    UnitValue32 y;

    // Each coordinate must be finite and within 0...1 (valueOutOfRange "x" or "y").
    static WireResult<SurfacePoint> make(double x, double y);

    bool operator==(const SurfacePoint&) const = default;
};

// A rectangle of one display's pixels, within 0...32768 on both axes.
class PixelRect {
public:
    static constexpr std::int32_t maxExtent = 32768;

    // x, y >= 0, width and height within 1...32768, right and bottom edges at most
    // 32768; anything else is valueOutOfRange("pixelRect").
    static WireResult<PixelRect> make(std::int32_t x, std::int32_t y, std::int32_t width,
                                      std::int32_t height);

    std::int32_t x() const { return x_; }
    std::int32_t y() const { return y_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    bool operator==(const PixelRect&) const = default;

private:
    friend class DisplayDescriptor;

    PixelRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
        : x_(x), y_(y), width_(width), height_(height) {}

    std::int32_t x_;
    std::int32_t y_;
    std::int32_t width_;
    std::int32_t height_;
};

enum class AspectPolicy : std::uint8_t { fit = 0, stretch = 1 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::AspectPolicy> {
    static constexpr std::array all{tablet_protocol::AspectPolicy::fit,
                                    tablet_protocol::AspectPolicy::stretch};
};

namespace tablet_protocol {

enum class QuarterTurn : std::uint8_t { none = 0, clockwise90 = 1, half = 2, clockwise270 = 3 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::QuarterTurn> {
    static constexpr std::array all{
        tablet_protocol::QuarterTurn::none, tablet_protocol::QuarterTurn::clockwise90,
        tablet_protocol::QuarterTurn::half, tablet_protocol::QuarterTurn::clockwise270};
};

namespace tablet_protocol {

constexpr bool swapsAxes(QuarterTurn turn) {
    return turn == QuarterTurn::clockwise90 || turn == QuarterTurn::clockwise270;
}

constexpr QuarterTurn inverse(QuarterTurn turn) {
    switch (turn) {
        case QuarterTurn::clockwise90:
            return QuarterTurn::clockwise270;
        case QuarterTurn::clockwise270:
            return QuarterTurn::clockwise90;
        case QuarterTurn::none:
        case QuarterTurn::half:
            break;
    }
    return turn;
}

// Turns a surface point into display alignment.
SurfacePoint apply(QuarterTurn turn, SurfacePoint point);

// One display that a tablet may drive.
class DisplayDescriptor {
public:
    static constexpr std::int32_t originLimit = 1048576;
    static constexpr std::int32_t maxDimension = 32768;

    struct Fields {
        std::uint32_t displayID = 0;
        // Top-left corner in the global point space.
        std::int32_t originX = 0;
        std::int32_t originY = 0;
        std::int32_t widthPoints = 0;
        std::int32_t heightPoints = 0;
        std::int32_t pixelWidth = 0;
        std::int32_t pixelHeight = 0;
        bool isMain = false;
        bool isBuiltIn = false;
        std::string name;
    };

    // "displayName", 0...64 bytes, displayText.
    static const TextRule& nameRule();

    // Checks in order: the name under nameRule (countOutOfRange, then invalidText),
    // the four sizes within 1...32768 (valueOutOfRange "displaySize"), the origin
    // within +-1048576 (valueOutOfRange "displayOrigin").
    static WireResult<DisplayDescriptor> make(const Fields& fields);

    std::uint32_t displayID() const { return displayID_; }
    std::int32_t originX() const { return originX_; }
    std::int32_t originY() const { return originY_; }
    std::int32_t widthPoints() const { return widthPoints_; }
    std::int32_t heightPoints() const { return heightPoints_; }
    std::int32_t pixelWidth() const { return pixelWidth_; }
    std::int32_t pixelHeight() const { return pixelHeight_; }
    bool isMain() const { return isMain_; }
    bool isBuiltIn() const { return isBuiltIn_; }
    const BoundedText& name() const { return name_; }

    // The whole display, (0, 0, pixelWidth, pixelHeight).
    PixelRect pixelBounds() const;
    // Whether the rectangle's right and bottom edges stay within the display's pixels.
    bool contains(const PixelRect& rect) const;

    bool operator==(const DisplayDescriptor&) const = default;

private:
    DisplayDescriptor(const Fields& fields, BoundedText name);

    std::uint32_t displayID_;
    std::int32_t originX_;
    std::int32_t originY_;
    std::int32_t widthPoints_;
    std::int32_t heightPoints_;
    std::int32_t pixelWidth_;
    std::int32_t pixelHeight_;
    bool isMain_;
    bool isBuiltIn_;
    BoundedText name_;
};

// The live part of the surface, in SurfacePoint units after the quarter turn;
// always x0 < x1 and y0 < y1.
struct ActiveArea {
    std::uint32_t x0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t y1 = 0;

    bool operator==(const ActiveArea&) const = default;
};

struct MappedPoint {
    std::int32_t pixelX = 0;
    std::int32_t pixelY = 0;
    bool insideActiveArea = false;
    // The same position in the global point space.
    double globalX = 0;
    double globalY = 0;

    bool operator==(const MappedPoint&) const = default;
};

// Where each surface position lands on one pixel region of one display.
class TabletMapping {
public:
    // The region must lie inside the display's pixels, else
    // inconsistent("region lies outside the display").
    static WireResult<TabletMapping> make(SurfaceSize surface, const DisplayDescriptor& display,
                                          PixelRect region, AspectPolicy aspect, QuarterTurn rotation);
    // The mapping a configuration asks for on the display it targets; a display
    // other than the one it names is inconsistent("config targets a different display").
    static WireResult<TabletMapping> make(const DisplayDescriptor& display, const TabletConfig& config);

    const DisplayDescriptor& display() const { return display_; }
    const PixelRect& region() const { return region_; }
    QuarterTurn rotation() const { return rotation_; }
    AspectPolicy aspect() const { return aspect_; }
    const ActiveArea& activeArea() const { return activeArea_; }

    // Positions outside the active area land on its nearest edge.
    MappedPoint map(SurfacePoint point) const;
    // The surface point of a pixel counted from the region's top-left one; an
    // offset not inside the region is valueOutOfRange("regionPixel").
    WireResult<SurfacePoint> surfacePoint(std::uint32_t px, std::uint32_t py) const;

    bool operator==(const TabletMapping&) const = default;

private:
    TabletMapping(DisplayDescriptor display, PixelRect region, QuarterTurn rotation, AspectPolicy aspect,
                  ActiveArea activeArea)
        : display_(std::move(display)),
          region_(region),
          rotation_(rotation),
          aspect_(aspect),
          activeArea_(activeArea) {}

    DisplayDescriptor display_;
    PixelRect region_;
    QuarterTurn rotation_;
    AspectPolicy aspect_;
    ActiveArea activeArea_;
};

}  // namespace tablet_protocol

template <>
struct std::hash<tablet_protocol::SurfacePoint> {
    std::size_t operator()(const tablet_protocol::SurfacePoint& point) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{point.x.raw} << 32) | point.y.raw);
    }
};
