#pragma once

#include <cstdint>
#include <optional>

#include "TabletMapping/DisplayViewport.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/NeutralGate.h"

namespace tablet_mapping {

// Maps pen positions in the view onto a streamed source; viewport settings changed
// while the pen is busy wait until it is neutral.
class DisplayPenMapper {
public:
    struct Hit {
        ViewportHit hit;
        // The generation of the source the hit refers to.
        std::uint32_t generation = 0;

        bool operator==(const Hit&) const = default;
    };

    DisplayPenMapper(const VideoSource& source, const MapRect& layout, double screenScale,
                     const ViewportSettings& settings);

    const VideoSource& source() const { return source_; }
    const MapRect& layout() const { return layout_; }
    double screenScale() const { return screenScale_; }
    const NeutralGate<ViewportSettings>& settings() const { return settings_; }
    // Absent while the layout cannot be computed.
    const std::optional<DisplayViewport>& viewport() const { return viewport_; }

    // True when the settings were applied now rather than left waiting.
    bool setSettings(const ViewportSettings& settings, bool busy);
    // Called when the pen becomes neutral: waiting settings take effect.
    void settle();
    void setSource(const VideoSource& source);
    void setLayout(const MapRect& layout, double screenScale);

    // None while there is no viewport.
    std::optional<Hit> hit(MapPoint viewPoint) const;

    bool operator==(const DisplayPenMapper&) const = default;

private:
    void rebuildViewport();

    VideoSource source_;
    MapRect layout_;
    double screenScale_;
    NeutralGate<ViewportSettings> settings_;
    std::optional<DisplayViewport> viewport_;
};

}  // namespace tablet_mapping
