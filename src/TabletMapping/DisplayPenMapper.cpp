/*
 * Turns pen positions in a view into hits on the shown video source. The viewport is derived from
 * source, layout, scale and settings, so whatever changes one of these must rebuild it before the
 * next hit().
 */
#include "TabletMapping/DisplayPenMapper.h"

namespace tablet_mapping {

DisplayPenMapper::DisplayPenMapper(const VideoSource& source, const MapRect& layout, double screenScale,
                                   const ViewportSettings& settings)
    : source_(source),
      layout_(layout),
      screenScale_(screenScale),
      settings_(settings),
      viewport_(DisplayViewport::make(source, layout, screenScale, settings)) {}

// Returns false when submit did not apply the settings; the viewport then stays as it was, and
// settle() rebuilds it once they take effect.
bool DisplayPenMapper::setSettings(const ViewportSettings& settings, bool busy) {
    const bool applied = settings_.submit(settings, busy);
    if (applied) {
        rebuildViewport();
    }
    return applied;
}

void DisplayPenMapper::settle() {
    if (settings_.settle()) {
        rebuildViewport();
    }
}

void DisplayPenMapper::setSource(const VideoSource& source) {
    source_ = source;
    rebuildViewport();
}

void DisplayPenMapper::setLayout(const MapRect& layout, double screenScale) {
    layout_ = layout;
    screenScale_ = screenScale;
    rebuildViewport();
}

std::optional<DisplayPenMapper::Hit> DisplayPenMapper::hit(MapPoint viewPoint) const {
    if (!viewport_) {
        return std::nullopt;
    }
    // The generation ties the hit to the source it was computed for.
    return Hit{viewport_->hit(viewPoint), source_.generation()};
}

void DisplayPenMapper::rebuildViewport() {
    viewport_ = DisplayViewport::make(source_, layout_, screenScale_, settings_.current);
    // Keep the focus the layout actually produced, unless newer settings are waiting.
    if (viewport_ && viewport_->settings() != settings_.current && !settings_.pending) {
        // Otherwise current would differ from what the viewport really uses.
        settings_.current = viewport_->settings();
    }
}

}  // namespace tablet_mapping
