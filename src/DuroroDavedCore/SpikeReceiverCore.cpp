/*
 * Holds the receiver's rules that need no endpoint: checks on names and chords, the choice of a
 * screen point for clicks and scrolls, and the assembly of mapping settings. The functions keep no
 * state of their own and work on the pen output and sink passed in. Where a point is needed and
 * the pen supplies none, they fall back to the sink's pointer, and a pointer that is not finite
 * gives an empty result.
 */
#include "DuroroDavedCore/SpikeReceiverCore.h"

#include <cmath>

#include "LinkFraming/LinkText.h"
#include "Platform/Unicode/Unicode.h"
#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/ExpressKeyLayout.h"

namespace duroro_daved_core {

namespace {

bool isFinite(const ScreenPoint& point) {
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// A pen sample of the pen's last position while it is near the screen.
std::optional<ScreenPoint> penLocation(const SpikePenOutput& pen) {
    if (pen.translator().phase != PenPhase::outOfProximity && pen.lastSample()) {
        return pen.lastSample()->location;
    }
    return std::nullopt;
}

}  // namespace

bool SpikeReceiverSupport::isAcceptableApp(std::string_view bundleID) {
    return link_framing::BundleIDFormat::isValid(bundleID);
}

bool SpikeReceiverSupport::isAcceptableShortcut(std::string_view name) {
    return tablet_protocol::BoundedText::make(name, tablet_protocol::ExpressKeyAction::shortcutNameRule())
        .has_value();
}

bool SpikeReceiverSupport::isAcceptableChord(const KeyChord& chord) {
    // Taking the known modifiers away leaves just unknown ones, so an empty remainder means that
    // all of them are known.
    const bool knownModifiers = chord.modifiers.subtracting(KeyModifiers::all).isEmpty();
    return chord.keyCode <= 127 && !isModifierKeyCode(chord.keyCode) && knownModifiers &&
           !chord.isForbidden();
}

std::int64_t SpikeReceiverSupport::characterCount(std::string_view text) {
    const auto clusters = platform::unicode::graphemeClusters(text);
    return clusters ? static_cast<std::int64_t>(clusters->size()) : 0;
}

std::optional<PenSample> SpikeReceiverSupport::secondaryClickLocation(const SpikePenOutput& pen,
                                                                      TabletEventSink& sink) {
    if (pen.translator().phase != PenPhase::outOfProximity && pen.lastSample()) {
        // Returned as stored, with the pressure and tilt of the last packet; the zeros below apply
        // to the pointer fallback.
        return pen.lastSample();
    }
    const std::optional<ScreenPoint> pointer = sink.pointerLocation();
    if (!pointer || !isFinite(*pointer)) {
        return std::nullopt;
    }
    const DisplayRect r = pen.targetRect();
    const ScreenPoint clamped = SpikePenOutput::clamp(*pointer, r);
    // Tested again because a finite pointer can come out infinite when the target's origin is
    // infinite.
    if (!isFinite(clamped)) {
        return std::nullopt;
    }
    const TabletSpace space = TabletSpace::standard();
    // With a target from 0 and 1920 wide, a pointer at 2500 is clamped to 1919, and 1919 / 1920
    // stays just under 1.
    const TabletPoint tabletPoint{space.coordinate((clamped.x - r.x) / r.width),
                                  space.coordinate((clamped.y - r.y) / r.height)};
    auto sample = PenSample::make(clamped, tabletPoint, 0, Tilt{}, 0);
    if (!sample) {
        return std::nullopt;
    }
    return *sample;
}

std::optional<ScreenPoint> SpikeReceiverSupport::scrollLocation(const SpikePenOutput& pen, bool displayMode,
                                                                const link_framing::ScrollGesture& gesture,
                                                                bool ignoringPen, TabletEventSink& sink) {
    // Neither the pen nor the pointer is consulted in this mode. peek is used rather than map, so
    // a gesture leaves the mapper's state alone.
    if (displayMode) {
        const tablet_mapping::MapPoint point =
            pen.mapper().peek(tablet_mapping::MapPoint{gesture.x(), gesture.y()});
        const ScreenPoint clamped = SpikePenOutput::clamp(ScreenPoint{point.x, point.y}, pen.targetRect());
        return isFinite(clamped) ? std::optional(clamped) : std::nullopt;
    }
    if (!ignoringPen) {
        if (const std::optional<ScreenPoint> location = penLocation(pen)) {
            return location;
        }
    }
    const std::optional<ScreenPoint> pointer = sink.pointerLocation();
    if (!pointer || !isFinite(*pointer)) {
        return std::nullopt;
    }
    // Not clamped, unlike in secondaryClickLocation, so a gesture can act on a pointer outside the
    // pen's target.
    return pointer;
}

std::optional<link_framing::MappingTarget> SpikeReceiverSupport::mappingTarget(const SpikePenOutput& pen) {
    const tablet_mapping::PenMapper& mapper = pen.mapper();
    const tablet_mapping::MappingSettings& settings = mapper.latestSettings();
    const tablet_mapping::MapRect rect = settings.bounds ? *settings.bounds : pen.display().mapRect();
    // The region is a fraction of the rectangle: a region width of 0.5 on a 1920-wide rectangle
    // gives 960.
    const tablet_mapping::MapSize size{settings.region.width * rect.width,
                                       settings.region.height * rect.height};
    return link_framing::MappingTarget::make(settings.mode, mapper.pending().has_value(), size);
}

std::optional<ScrollOutput::Scale> SpikeReceiverSupport::scale(double x, double y) {
    // The isfinite tests also catch NaN, which x <= 0 would let through because comparisons with
    // NaN are false.
    if (!std::isfinite(x) || !std::isfinite(y) || x <= 0 || y <= 0) {
        return std::nullopt;
    }
    return ScrollOutput::Scale{x, y};
}

tablet_mapping::MappingSettings SpikeReceiverSupport::mappingSettings(
    const std::optional<link_framing::MappingConfig>& config,
    const tablet_mapping::MappingPlacement& placement,
    const std::optional<tablet_mapping::MapRect>& allDisplays,
    const std::optional<tablet_mapping::MapRect>& displayTarget) {
    tablet_mapping::MappingSettings settings =
        config ? config->settings() : tablet_mapping::MappingSettings::defaultValue();
    // The order matters: the placement goes onto the configured or default settings first, and the
    // display target is applied last, to the placed result. Without a display target the placed
    // settings are returned as they are.
    settings.applyPlacement(placement, allDisplays);
    if (displayTarget) {
        settings.retarget(*displayTarget);
    }
    return settings;
}

}  // namespace duroro_daved_core
