#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Base/ClosedRange.h"
#include "TabletMapping/Clamped.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletProtocol/EnumRawCheck.h"

namespace tablet_mapping {

using tablet_protocol::allCases;
using tablet_protocol::fromRaw;

enum class ViewportScale : std::uint8_t {
    fit = 0,
    fill = 1,
    actualPixels = 2,  // a whole number of device pixels per source pixel
};

// A Mac display streamed as video: where it lies on the Mac and its picture size.
class VideoSource {
public:
    static constexpr double maxPixelSide = 16384;
    static constexpr double maxFrameSide = 65536;
    static constexpr double maxOrigin = 1048576;

    // None unless the frame's sides are at most maxFrameSide, its origin within
    // ±maxOrigin, and the picture's sides within 1...maxPixelSide.
    static std::optional<VideoSource> make(std::uint32_t id, std::uint32_t generation, const MapRect& frame,
                                           MapSize pixels);

    // The same source with its frame origin moved; none unless the result is fully valid.
    std::optional<VideoSource> moved(double x, double y) const;

    std::uint32_t id() const { return id_; }
    // Tells successive incarnations of one source apart.
    std::uint32_t generation() const { return generation_; }
    const MapRect& frame() const { return frame_; }
    MapSize pixels() const { return pixels_; }

    bool operator==(const VideoSource&) const = default;

private:
    VideoSource(std::uint32_t id, std::uint32_t generation, const MapRect& frame, MapSize pixels)
        : id_(id), generation_(generation), frame_(frame), pixels_(pixels) {}

    std::uint32_t id_;
    std::uint32_t generation_;
    MapRect frame_;
    MapSize pixels_;
};

// Zoom: non-finite or below 1 gives 1; above ViewportSettings::maxZoom gives the maximum.
double clampZoom(double zoom);
// Non-finite gives 0.5; otherwise limited to 0...1.
double clampUnit(double value);
MapPoint clampFocus(MapPoint focus);

// How the picture is laid out. Zoom and focus are clamped on construction and assignment.
struct ViewportSettings {
    static constexpr double maxZoom = 8;
    static constexpr MapPoint centre{0.5, 0.5};

    ViewportScale scale = ViewportScale::fit;
    // The part of the source that is shown.
    UnitRegion crop = UnitRegion::whole;
    Clamped<double, &clampZoom> zoom{1};
    // The position in the shown content that stays at the layout's centre when the
    // content is larger than the layout.
    Clamped<MapPoint, &clampFocus> focus{centre};

    static const ViewportSettings& standard();

    bool operator==(const ViewportSettings&) const = default;
};

struct ViewportHit {
    // A unit point of the whole source picture.
    MapPoint unit;
    // The view point lay in the visible picture.
    bool inside = false;

    bool operator==(const ViewportHit&) const = default;
};

// Where a source's picture lies in a view rectangle, and how view points map back to it.
class DisplayViewport {
public:
    static constexpr base::ClosedRange<double> screenScaleRange{1, 4};

    // None when the screen scale is out of range or the layout gives no finite picture
    // that overlaps the layout.
    static std::optional<DisplayViewport> make(const VideoSource& source, const MapRect& layout,
                                               double screenScale, const ViewportSettings& settings);

    const VideoSource& source() const { return source_; }
    const MapRect& layout() const { return layout_; }
    double screenScale() const { return screenScale_; }
    // The settings given, with the focus that is actually in effect.
    const ViewportSettings& settings() const { return settings_; }
    // Where the cropped source lies in the view; may extend beyond the layout.
    const MapRect& content() const { return content_; }
    // Content and layout intersected; never empty.
    const MapRect& visible() const { return visible_; }

    // View points per source pixel.
    double pixelScale() const;
    // The nearest unit point on the visible picture, and whether the point lay inside it.
    ViewportHit hit(MapPoint viewPoint) const;
    // Not clamped.
    MapPoint viewPointForUnit(MapPoint unitPoint) const;
    // The visible part of the source in unit coordinates.
    MapRect visibleUnitRect() const;
    // Settings for a new zoom that keeps the picture under `anchor` in place.
    ViewportSettings zoomed(double zoom, MapPoint anchor) const;
    // Settings with the content moved by a view translation.
    ViewportSettings panned(double dx, double dy) const;

    bool operator==(const DisplayViewport&) const = default;

private:
    DisplayViewport(const VideoSource& source, const MapRect& layout, double screenScale,
                    const ViewportSettings& settings, const MapRect& content, const MapRect& visible)
        : source_(source),
          layout_(layout),
          screenScale_(screenScale),
          settings_(settings),
          content_(content),
          visible_(visible) {}

    VideoSource source_;
    MapRect layout_;
    double screenScale_;
    ViewportSettings settings_;
    MapRect content_;
    MapRect visible_;
};

// A pixel of a source picture.
struct SourcePixel {
    std::int64_t column = 0;
    std::int64_t row = 0;

    bool operator==(const SourcePixel&) const = default;
};

struct SourceMapping {
    SourceMapping() = delete;

    // The unit point in the source's frame, clamped inside it.
    static MapPoint globalPoint(const VideoSource& source, MapPoint unitPoint);
    // The pixel under the unit point, clamped into the picture; non-finite gives 0.
    static SourcePixel pixel(const VideoSource& source, MapPoint unitPoint);
};

// The source that unit points currently refer to.
struct SourceBinding {
    std::optional<VideoSource> source;

    // Stores the new source; true when a bound source was replaced by none or by
    // another id or generation.
    bool bind(const std::optional<VideoSource>& next);
    // None unless a source of that generation is bound and the unit point is finite.
    std::optional<MapPoint> globalPoint(std::uint32_t generation, MapPoint unitPoint) const;

    bool operator==(const SourceBinding&) const = default;
};

}  // namespace tablet_mapping

template <>
struct base::EnumCases<tablet_mapping::ViewportScale> {
    using ViewportScale = tablet_mapping::ViewportScale;
    static constexpr std::array all{ViewportScale::fit, ViewportScale::fill, ViewportScale::actualPixels};
};
