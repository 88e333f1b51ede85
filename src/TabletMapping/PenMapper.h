#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>

#include "Base/Time.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MappingSettings.h"

namespace tablet_mapping {

// Gives the point a relative cursor starts from (the current pointer location), or
// none. An empty function counts as giving none.
using CursorSeed = std::function<std::optional<MapPoint>()>;

// A seed as the mapper takes it: a reference to a callable that outlives the call it is
// handed to, so mapping a sample builds no function object. Made from a CursorSeed (an
// empty one gives none) or straight from a lambda; a default one gives none.
class CursorSeedRef {
public:
    CursorSeedRef() = default;
    CursorSeedRef(const CursorSeed& seed)
        : callable_(seed ? &seed : nullptr), call_(seed ? &invoke<CursorSeed> : nullptr) {}
    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, CursorSeed> &&
             !std::same_as<std::remove_cvref_t<F>, CursorSeedRef> &&
             std::is_invocable_r_v<std::optional<MapPoint>, const F&>) CursorSeedRef(const F& seed)
        : callable_(&seed), call_(&invoke<F>) {}

    explicit operator bool() const { return call_ != nullptr; }
    std::optional<MapPoint> operator()() const { return call_ != nullptr ? call_(callable_) : std::nullopt; }

private:
    template <class F>
    static std::optional<MapPoint> invoke(const void* callable) {
        return (*static_cast<const F*>(callable))();
    }

    const void* callable_ = nullptr;
    std::optional<MapPoint> (*call_)(const void*) = nullptr;
};

// Moves a cursor by the pen's movement, as a mouse would.
struct RelativeTracker {
    // The last point produced, in global display space.
    std::optional<MapPoint> cursor;
    // Pen position of the last sample taken, in surface units.
    std::optional<MapPoint> anchor;
    bool anchorTouching = false;
    base::Instant lastSampleNanos;
    // Last sample that moved the pen, or seeded or re-anchored the tracker.
    base::Instant lastMoveNanos;

    static constexpr MapSize defaultSurface{1210, 834};
    static constexpr base::Duration reanchorStillNanos = base::Duration::milliseconds(50);
    static constexpr double reanchorDistance = 64;
    static constexpr base::Duration minimumStepNanos = base::Duration::milliseconds(4);
    static constexpr double accelerationStart = 150;
    static constexpr double accelerationFull = 1500;
    static constexpr double accelerationBoost = 0.5;

    bool isAnchored() const { return anchor.has_value(); }
    // Forgets the anchor but keeps the cursor, which the next sample starts from.
    void dropAnchor();

    // One relative step: `surfacePoint` in surface units, the result clamped into `bounds`.
    MapPoint advance(MapPoint surfacePoint, bool touching, base::Instant now, double gain, bool accelerates,
                     const MapRect& bounds, CursorSeedRef seed);

    // The gain raised smoothly with speed (surface units per second), by up to half.
    static double boost(double gain, double speed);

    bool operator==(const RelativeTracker&) const = default;
};

// Turns unit pen positions into points in the global display space, absolutely
// (screen mode) or relatively (mouse mode). New settings wait while the pen is down.
class PenMapper {
public:
    PenMapper(const MapRect& display, const MappingSettings& settings);

    const MapRect& display() const { return display_; }
    const MappingSettings& settings() const { return settings_; }
    const std::optional<MappingSettings>& pending() const { return pending_; }
    const RelativeTracker& relative() const { return relative_; }

    // The settings' bounds, else the display rectangle.
    const MapRect& targetRect() const { return placement_.target; }
    // The part of the target rectangle that the settings' region names.
    const MapRect& regionRect() const { return placement_.region; }
    // The waiting settings when some wait, else those in force.
    const MappingSettings& latestSettings() const;

    // True when the settings were taken at once; while the pen is down they wait.
    bool update(const MappingSettings& settings, bool penDown);
    // Takes waiting settings; false when none were waiting.
    bool applyPending();

    // Maps one sample; `seed` is asked only when a relative cursor must start.
    MapPoint map(MapPoint unitPoint, bool touching, base::Instant now, CursorSeedRef seed);
    // Where a sample would map, without moving the relative cursor.
    MapPoint peek(MapPoint unitPoint) const;
    void dropAnchor();

    // The unit point placed into `rect`, using only the centred band of the surface with
    // the rectangle's aspect ratio when a surface is given; outside points pin to an edge.
    static MapPoint absolute(const std::optional<MapSize>& surface, MapPoint unitPoint, const MapRect& rect);

    // The rectangles and band are derived from the display and the settings in force.
    bool operator==(const PenMapper& other) const {
        return display_ == other.display_ && settings_ == other.settings_ && pending_ == other.pending_ &&
               relative_ == other.relative_;
    }

private:
    // What screen mapping needs of the display and the settings in force, made whenever
    // the settings change rather than for every sample.
    struct Placement {
        MapRect target;
        MapRect region;
        // The band of the surface that maps onto the region (the whole square unless the
        // settings keep the surface's shape).
        UnitRegion band;
    };
    static Placement placementFor(const MapRect& display, const MappingSettings& settings);
    // The unit point placed into `rect` through the band.
    static MapPoint placed(const UnitRegion& band, MapPoint unitPoint, const MapRect& rect);

    MapPoint mapScreen(MapPoint unitPoint) const;
    // Makes `next` the settings in force; a change drops the relative anchor.
    void take(const MappingSettings& next);

    MapRect display_;
    MappingSettings settings_;
    std::optional<MappingSettings> pending_;
    RelativeTracker relative_;
    Placement placement_;
};

}  // namespace tablet_mapping
