/*
 * Maps unit pen positions to display points, either by placing them directly into a region or by
 * moving a remembered cursor. The settings in force are reduced once to a target, a region and a
 * surface band, and both modes work from that result. In mouse mode each sample is compared with
 * the previous one, the anchor, and the scaled difference moves the cursor. Settings that arrive
 * while the pen is down wait until a later update with the pen up or a call to applyPending, and a
 * real change drops the anchor.
 */
#include "TabletMapping/PenMapper.h"

#include <algorithm>
#include <cmath>

namespace tablet_mapping {

namespace {

// Position along one axis of the used band, pinned to 0...1.
double bandFraction(double coordinate, double bandStart, double bandSize) {
    // A non-finite coordinate lands on the starting edge. With a band starting at 0.125 and 0.75
    // wide, coordinate 0.5 gives 0.375 / 0.75 = 0.5.
    const double fraction = std::isfinite(coordinate) ? (coordinate - bandStart) / bandSize : 0;
    if (fraction <= 0) {
        return 0;
    }
    if (fraction > 1) {
        return 1;
    }
    return fraction;
}

}  // namespace

void RelativeTracker::dropAnchor() {
    anchor.reset();
    anchorTouching = false;
}

double RelativeTracker::boost(double gain, double speed) {
    if (!std::isfinite(speed) || speed <= accelerationStart) {
        return gain;
    }
    const double t = std::min((speed - accelerationStart) / (accelerationFull - accelerationStart), 1.0);
    // The factor t * t * (3 - 2 * t) is flat at both ends, so the gain has no kink where
    // acceleration starts or saturates. At speed 825, t is 675 / 1350 = 0.5, the factor is 0.5 and
    // the gain grows by a quarter.
    return gain * (1 + accelerationBoost * t * t * (3 - 2 * t));
}

MapPoint RelativeTracker::advance(MapPoint surfacePoint, bool touching, base::Instant now, double gain,
                                  bool accelerates, const MapRect& bounds, CursorSeedRef seed) {
    // A bad sample changes no state, so the next good one is still measured from the old anchor.
    if (!surfacePoint.isFinite()) {
        return bounds.clamp(cursor.value_or(bounds.center()));
    }

    if (!anchor || !cursor) {
        // The seed is preferred over the remembered cursor, and the centre is the last resort.
        // This sample only sets the anchor; movement starts with the next one.
        std::optional<MapPoint> start = seed ? seed() : std::nullopt;
        const MapPoint result = bounds.clamp(start.value_or(cursor.value_or(bounds.center())));
        cursor = result;
        anchor = surfacePoint;
        anchorTouching = touching;
        lastSampleNanos = now;
        lastMoveNanos = now;
        return result;
    }

    const double dx = surfacePoint.x - anchor->x;
    const double dy = surfacePoint.y - anchor->y;
    const double squared = dx * dx + dy * dy;
    const double distance = std::sqrt(squared);

    // A hovering pen lifted and put down elsewhere after a pause: start over from
    // here instead of jumping the cursor. A sample from before the last move counts
    // as no pause.
    const bool reanchor =
        !anchorTouching && now.since(lastMoveNanos) >= reanchorStillNanos && distance >= reanchorDistance;
    // The contact state tested is that of the previous sample, so a pen that touches down far from
    // its last hover also starts over, while a stroke under way is never interrupted.
    if (reanchor) {
        const MapPoint result = bounds.clamp(*cursor);
        cursor = result;
        anchor = surfacePoint;
        anchorTouching = touching;
        lastSampleNanos = now;
        lastMoveNanos = now;
        return result;
    }

    double effectiveGain = MouseGain::clamp(gain);
    if (accelerates) {
        // Speed over at least the minimum step; a sample from before the last one
        // counts as the minimum step.
        const base::Duration step = std::max(now.since(lastSampleNanos), minimumStepNanos);
        effectiveGain = boost(effectiveGain, distance / step.inSeconds());
    }
    const MapPoint result =
        bounds.clamp(MapPoint{cursor->x + dx * effectiveGain, cursor->y + dy * effectiveGain});
    // The clamped point is stored, so movement past an edge does not build up and reversing
    // direction moves the cursor at once.
    cursor = result;
    anchor = surfacePoint;
    anchorTouching = touching;
    lastSampleNanos = now;
    // Samples at an unchanged position leave the move time alone, which lets the pause needed for
    // re-anchoring grow while the pen rests.
    if (squared > 0) {
        lastMoveNanos = now;
    }
    return result;
}

PenMapper::PenMapper(const MapRect& display, const MappingSettings& settings)
    : display_(display), settings_(settings), placement_(placementFor(display, settings)) {}

PenMapper::Placement PenMapper::placementFor(const MapRect& display, const MappingSettings& settings) {
    const MapRect target = settings.bounds.value_or(display);
    const MapRect region = target.subrect(settings.region);
    const std::optional<MapSize> surface = settings.keepsShape ? settings.surface : std::nullopt;
    // The band is worked out against the region's size, not the target's, because the region is
    // what the surface finally fills.
    const UnitRegion band = surface ? AspectFit::region(*surface, region.size()) : UnitRegion::whole;
    return Placement{target, region, band};
}

const MappingSettings& PenMapper::latestSettings() const {
    return pending_ ? *pending_ : settings_;
}

void PenMapper::take(const MappingSettings& next) {
    // Sending the same settings again keeps the anchor, so relative movement continues without a
    // new start.
    if (next != settings_) {
        settings_ = next;
        placement_ = placementFor(display_, settings_);
        relative_.dropAnchor();
    }
}

bool PenMapper::update(const MappingSettings& settings, bool penDown) {
    if (penDown) {
        // Going back to the settings in force cancels an earlier change that was still waiting.
        if (settings == settings_) {
            pending_.reset();
        } else {
            pending_ = settings;
        }
        return false;
    }
    pending_.reset();
    take(settings);
    return true;
}

bool PenMapper::applyPending() {
    if (!pending_) {
        return false;
    }
    // The copy is needed because the reset destroys the stored value before it is taken.
    const MappingSettings waiting = *pending_;
    pending_.reset();
    take(waiting);
    return true;
}

MapPoint PenMapper::absolute(const std::optional<MapSize>& surface, MapPoint unitPoint, const MapRect& rect) {
    const UnitRegion used = surface ? AspectFit::region(*surface, rect.size()) : UnitRegion::whole;
    return placed(used, unitPoint, rect);
}

MapPoint PenMapper::placed(const UnitRegion& band, MapPoint unitPoint, const MapRect& rect) {
    const double u = bandFraction(unitPoint.x, band.x, band.width);
    const double v = bandFraction(unitPoint.y, band.y, band.height);
    return rect.clamp(MapPoint{rect.x + rect.width * u, rect.y + rect.height * v});
}

MapPoint PenMapper::mapScreen(MapPoint unitPoint) const {
    return placed(placement_.band, unitPoint, placement_.region);
}

MapPoint PenMapper::map(MapPoint unitPoint, bool touching, base::Instant now, CursorSeedRef seed) {
    if (settings_.mode == MappingMode::screen) {
        return mapScreen(unitPoint);
    }
    // Unit positions are scaled to surface units so that gain and speed limits have a fixed
    // meaning: a tenth of the default width is 121 units.
    const MapSize surface = settings_.surface.value_or(RelativeTracker::defaultSurface);
    const MapPoint surfacePoint{unitPoint.x * surface.width, unitPoint.y * surface.height};
    return relative_.advance(surfacePoint, touching, now, settings_.gain, settings_.accelerates, regionRect(),
                             seed);
}

MapPoint PenMapper::peek(MapPoint unitPoint) const {
    // Until a relative cursor exists there is nothing to report in mouse mode, so the absolute
    // position stands in.
    if (settings_.mode == MappingMode::mouse && relative_.cursor) {
        return regionRect().clamp(*relative_.cursor);
    }
    return mapScreen(unitPoint);
}

void PenMapper::dropAnchor() {
    relative_.dropAnchor();
}

}  // namespace tablet_mapping
