/*
 * Lays a cropped video picture into a view rectangle and turns view points back into unit points
 * of the source, and those into global positions or pixels. DisplayViewport::make does the layout
 * once and stores the content rectangle and its visible part, from which the mapping methods read.
 * Zooming and panning do not change a viewport: they return settings that must go through make
 * again, where the focus is held to what the layout allows. A unit point kept for later is
 * resolved through SourceBinding together with its generation, so that it cannot land on a
 * replaced source.
 */
#include "TabletMapping/DisplayViewport.h"

#include <algorithm>
#include <cmath>

namespace tablet_mapping {

namespace {

// Slack so that a ratio such as 2 / 2 that lands a hair below a whole number still counts as it.
constexpr double kWholeRatioSlack = 0.000001;

// NaN fails both comparisons and is refused. The lower limit of 1 also keeps side - 1 in pixelAxis
// from going negative.
bool pixelSideValid(double side) {
    return side >= 1 && side <= VideoSource::maxPixelSide;
}

bool originValid(double coordinate) {
    return std::fabs(coordinate) <= VideoSource::maxOrigin;
}

// The content's origin on one axis: centred when it fits, else placed so that the
// focus sits at the layout's centre without leaving a gap at either edge.
double contentOrigin(double layoutOrigin, double layoutSize, double contentSize, double focus) {
    if (contentSize <= layoutSize) {
        return layoutOrigin + (layoutSize - contentSize) * 0.5;
    }
    // For a layout of 0 to 100 and content of 200, focus 0.5 gives -50. Focus 0.1 would give 30
    // and leave a gap on the left, so the outer min returns 0; focus 0.9 would give -130 and is
    // held at -100, where the content's end meets the layout's end.
    return std::min(layoutOrigin, std::max(layoutOrigin + layoutSize * 0.5 - contentSize * focus,
                                           layoutOrigin + layoutSize - contentSize));
}

double hitAxis(double coordinate, double visibleOrigin, double visibleSize) {
    // Infinities go to the middle too, not to the nearer edge; std::clamp alone would let NaN
    // through.
    if (!std::isfinite(coordinate)) {
        return visibleOrigin + visibleSize * 0.5;
    }
    return std::clamp(coordinate, visibleOrigin, visibleOrigin + visibleSize);
}

std::int64_t pixelAxis(double unit, double side) {
    // Converting NaN to an integer is undefined, so it has to leave before the cast. For a finite
    // unit of 1 on a side of 1920 the floor gives 1920, which the upper limit turns into the last
    // pixel, 1919.
    if (!std::isfinite(unit)) {
        return 0;
    }
    // side is within 1...16384, so the clamped value converts safely.
    const double clamped = std::min(std::max(std::floor(unit * side), 0.0), side - 1);
    return static_cast<std::int64_t>(clamped);
}

}  // namespace

std::optional<VideoSource> VideoSource::make(std::uint32_t id, std::uint32_t generation, const MapRect& frame,
                                             MapSize pixels) {
    // Written as negated comparisons so that a NaN side is refused as well; width > maxFrameSide
    // would be false for NaN and let it pass.
    if (!(frame.width <= maxFrameSide) || !(frame.height <= maxFrameSide)) {
        return std::nullopt;
    }
    if (!originValid(frame.x) || !originValid(frame.y)) {
        return std::nullopt;
    }
    if (!pixelSideValid(pixels.width) || !pixelSideValid(pixels.height)) {
        return std::nullopt;
    }
    return VideoSource(id, generation, frame, pixels);
}

// Calls the constructor directly, so the limits of make are checked again here. Id and generation
// are kept, which means SourceBinding::bind does not count a moved source as a replacement.
std::optional<VideoSource> VideoSource::moved(double x, double y) const {
    if (!std::isfinite(x) || !std::isfinite(y) || !originValid(x) || !originValid(y)) {
        return std::nullopt;
    }
    const auto sideValid = [](double side) {
        return std::isfinite(side) && side > 0 && side <= maxFrameSide;
    };
    if (!sideValid(frame_.width) || !sideValid(frame_.height)) {
        return std::nullopt;
    }
    if (!pixelSideValid(pixels_.width) || !pixelSideValid(pixels_.height)) {
        return std::nullopt;
    }
    return VideoSource(id_, generation_, MapRect{x, y, frame_.width, frame_.height}, pixels_);
}

double clampZoom(double zoom) {
    if (!std::isfinite(zoom) || zoom <= 1) {
        return 1;
    }
    return std::min(zoom, ViewportSettings::maxZoom);
}

double clampUnit(double value) {
    // Must come before limitUnit, which lets NaN through.
    if (!std::isfinite(value)) {
        return 0.5;
    }
    return limitUnit(value);
}

MapPoint clampFocus(MapPoint focus) {
    return MapPoint{clampUnit(focus.x), clampUnit(focus.y)};
}

const ViewportSettings& ViewportSettings::standard() {
    static const ViewportSettings settings{};
    return settings;
}

std::optional<DisplayViewport> DisplayViewport::make(const VideoSource& source, const MapRect& layout,
                                                     double screenScale, const ViewportSettings& settings) {
    if (!std::isfinite(screenScale) || !screenScaleRange.contains(screenScale)) {
        return std::nullopt;
    }
    const MapSize pixels = source.pixels();
    // The crop's size in source pixels: a crop width of 0.5 on a 1920 pixel picture gives 960.
    const double cropWidth = settings.crop.width * pixels.width;
    const double cropHeight = settings.crop.height * pixels.height;

    // View points per source pixel before zoom. A scale value that matches no case leaves it at 0,
    // and the zero width is then refused below.
    double factor = 0;
    switch (settings.scale) {
        case ViewportScale::fit:
            // With 1920 x 1080 pixels in a 960 x 600 layout the side ratios are 0.5 and about
            // 0.556. Fit takes 0.5 and leaves bars above and below; fill takes 0.556, so the
            // picture becomes about 1067 wide and overflows sideways.
            factor = std::min(layout.width / cropWidth, layout.height / cropHeight);
            break;
        case ViewportScale::fill:
            factor = std::max(layout.width / cropWidth, layout.height / cropHeight);
            break;
        case ViewportScale::actualPixels: {
            // Source pixels per Mac point, taken from the width alone. A 2880 pixel picture of a
            // 1440 point frame gives 2; on a screen scale of 2 that makes one device pixel per
            // source pixel and a factor of 0.5. On a screen scale of 1 the floor would be 0, so
            // the outer max keeps one device pixel.
            const double pixelsPerPoint = std::round(pixels.width / source.frame().width);
            double devicePixels = 1;
            if (std::isfinite(pixelsPerPoint)) {
                devicePixels =
                    std::max(std::floor(screenScale / std::max(pixelsPerPoint, 1.0) + kWholeRatioSlack), 1.0);
            }
            factor = devicePixels / screenScale;
            break;
        }
    }

    const double zoom = settings.zoom;
    const MapPoint focus = settings.focus;
    const double width = cropWidth * factor * zoom;
    const double height = cropHeight * factor * zoom;
    const double x = contentOrigin(layout.x, layout.width, width, focus.x);
    const double y = contentOrigin(layout.y, layout.height, height, focus.y);
    // Later divisions by the content's size, here and in the mapping methods, rely on this check.
    // It also stops a crop side of 0, whose factor and size come out infinite, NaN or zero.
    if (!std::isfinite(width) || !(width > 0) || !std::isfinite(height) || !(height > 0) ||
        !std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }

    // On an axis where the content fits, the visible part is the content itself; where it
    // overflows, it is the layout.
    const double x0 = std::max(x, layout.x);
    const double y0 = std::max(y, layout.y);
    const double x1 = std::min(x + width, layout.x + layout.width);
    const double y1 = std::min(y + height, layout.y + layout.height);
    const std::optional<MapRect> visible = MapRect::make(x0, y0, x1 - x0, y1 - y0);
    if (!visible) {
        return std::nullopt;
    }

    // Stores the focus that results from the placed origin, not the one asked for. With a layout
    // of 100, content of 200 and a requested focus of 0.1, the origin is held at 0 and the focus
    // becomes 50 / 200 = 0.25. Otherwise a later pan would start from a position the picture never
    // reached and seem stuck at first. Content that fits gets 0.5.
    ViewportSettings effective = settings;
    effective.focus =
        MapPoint{(layout.x + layout.width * 0.5 - x) / width, (layout.y + layout.height * 0.5 - y) / height};
    return DisplayViewport(source, layout, screenScale, effective, MapRect{x, y, width, height}, *visible);
}

// One factor scales both axes, so the width is enough; zoom is included.
double DisplayViewport::pixelScale() const {
    return content_.width / (settings_.crop.width * source_.pixels().width);
}

ViewportHit DisplayViewport::hit(MapPoint viewPoint) const {
    // Both edges count as inside. A point outside still gets a unit point, that of the nearest
    // visible edge, so callers have to look at the flag to tell the two apart.
    const bool inside = viewPoint.isFinite() && viewPoint.x >= visible_.x &&
                        viewPoint.x <= visible_.x + visible_.width && viewPoint.y >= visible_.y &&
                        viewPoint.y <= visible_.y + visible_.height;
    const double px = hitAxis(viewPoint.x, visible_.x, visible_.width);
    const double py = hitAxis(viewPoint.y, visible_.y, visible_.height);
    // The fraction is relative to the whole content, not the visible part. With content from -50,
    // 200 wide, a point at 25 gives 75 / 200 = 0.375; a crop starting at 0.5 with width 0.5 turns
    // that into 0.6875 of the source. The limit absorbs rounding at the edges.
    const double fx = limitUnit((px - content_.x) / content_.width);
    const double fy = limitUnit((py - content_.y) / content_.height);
    const UnitRegion& crop = settings_.crop;
    return ViewportHit{MapPoint{crop.x + crop.width * fx, crop.y + crop.height * fy}, inside};
}

// The inverse of hit without its limits: a unit point outside the crop gives a view point outside
// the content.
MapPoint DisplayViewport::viewPointForUnit(MapPoint unitPoint) const {
    const UnitRegion& crop = settings_.crop;
    return MapPoint{content_.x + (unitPoint.x - crop.x) / crop.width * content_.width,
                    content_.y + (unitPoint.y - crop.y) / crop.height * content_.height};
}

MapRect DisplayViewport::visibleUnitRect() const {
    const MapPoint u0 = hit(MapPoint{visible_.x, visible_.y}).unit;
    const MapPoint u1 = hit(MapPoint{visible_.x + visible_.width, visible_.y + visible_.height}).unit;
    return MapRect::make(u0.x, u0.y, u1.x - u0.x, u1.y - u0.y).value_or(MapRect::unit);
}

ViewportSettings DisplayViewport::zoomed(double zoom, MapPoint anchor) const {
    const double newZoom = clampZoom(zoom);
    // Uses the clamped zoom, so asking for 20 while at 4 grows the content by 2, not 5.
    const double ratio = newZoom / settings_.zoom;
    ViewportSettings result = settings_;
    result.zoom = newZoom;
    // With a non-finite anchor the focus stays, so the zoom is about the layout's centre.
    if (anchor.isFinite()) {
        // Per axis, the anchor keeps its fraction of the grown content.
        const auto axisFocus = [ratio](double anchorAt, double contentOrigin, double contentSize,
                                       double layoutOrigin, double layoutSize) {
            // Doubling content that fills a layout of 0 to 100, with the anchor at 25: the
            // fraction is 0.25, the new size 200, the new origin -25 and the focus 75 / 200 =
            // 0.375. contentOrigin gets -25 back from that focus. Near an edge, or when the
            // content still fits, its limits win and the anchor shifts.
            const double grown = ratio * contentSize;
            const double fraction = (anchorAt - contentOrigin) / contentSize;
            const double newOrigin = anchorAt - fraction * grown;
            return (layoutOrigin + layoutSize * 0.5 - newOrigin) / grown;
        };
        result.focus = MapPoint{axisFocus(anchor.x, content_.x, content_.width, layout_.x, layout_.width),
                                axisFocus(anchor.y, content_.y, content_.height, layout_.y, layout_.height)};
    }
    return result;
}

ViewportSettings DisplayViewport::panned(double dx, double dy) const {
    ViewportSettings result = settings_;
    if (std::isfinite(dx) && std::isfinite(dy)) {
        const MapPoint focus = settings_.focus;
        // Subtracted because content moved right brings a point further left to the centre: with
        // content of 200, a dx of 20 takes the focus from 0.5 to 0.4 and the origin from -50 to
        // -30.
        result.focus = MapPoint{focus.x - dx / content_.width, focus.y - dy / content_.height};
    }
    return result;
}

MapPoint SourceMapping::globalPoint(const VideoSource& source, MapPoint unitPoint) {
    const MapRect& frame = source.frame();
    // A unit of 1 would land just past the frame, where a neighbouring display may begin; on a
    // frame from 0 with width 1440 the clamp gives 1439.
    return frame.clamp(frame.pointAtUnit(unitPoint));
}

SourcePixel SourceMapping::pixel(const VideoSource& source, MapPoint unitPoint) {
    const MapSize pixels = source.pixels();
    return SourcePixel{pixelAxis(unitPoint.x, pixels.width), pixelAxis(unitPoint.y, pixels.height)};
}

bool SourceBinding::bind(const std::optional<VideoSource>& next) {
    // Copied before the assignment, since the comparison needs the old value. The first binding
    // returns false, as does a new frame or picture size under the same id and generation.
    const std::optional<VideoSource> previous = source;
    source = next;
    if (!previous) {
        return false;
    }
    return !next || next->id() != previous->id() || next->generation() != previous->generation();
}

std::optional<MapPoint> SourceBinding::globalPoint(std::uint32_t generation, MapPoint unitPoint) const {
    // Refuses a unit point taken on an earlier generation of the source. Only the generation is
    // compared here, not the id.
    if (!source || source->generation() != generation || !unitPoint.isFinite()) {
        return std::nullopt;
    }
    return SourceMapping::globalPoint(*source, unitPoint);
}

}  // namespace tablet_mapping
