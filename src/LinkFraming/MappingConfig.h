#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Base/ClosedRange.h"
#include "LinkFraming/LinkMessage.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MappingSettings.h"

namespace link_framing {

// How the iPad wants its pen mapped ("M"), version 1 (20 bytes) or 2 (24 bytes):
//   0 tag | 4 version | 5 mode | 6 area (v2; v1 reserved) | 7 displays (v2; v1 reserved)
//   | 8 gain f32 | 12 width f32 | 16 height f32 | v2 only: 20 flags (bit 0 keepsShape, bit 1 accelerates) |
//   21 reserved x3
class MappingConfig {
public:
    static constexpr std::uint32_t tag = LinkMessage::tag('M');
    static constexpr std::uint8_t version1 = 1;
    static constexpr std::uint8_t version2 = 2;
    static constexpr std::size_t version1Bytes = 20;
    static constexpr std::size_t version2Bytes = 24;
    static constexpr base::ClosedRange<double> surfaceRange{64, 8192};

    // None unless both surface sides lie within surfaceRange; sides are rounded to
    // float32, the gain is normalised (non-finite gives 1, then 0.25 ... 3) and rounded.
    static std::optional<MappingConfig> make(tablet_mapping::MappingMode mode, double gain,
                                             tablet_mapping::MapSize surface,
                                             std::optional<tablet_mapping::MappingPlacement> placement);

    tablet_mapping::MappingMode mode() const { return mode_; }
    double gain() const { return gain_; }
    tablet_mapping::MapSize surface() const { return surface_; }
    const std::optional<tablet_mapping::MappingPlacement>& placement() const { return placement_; }

    MappingConfig withPlacement(std::optional<tablet_mapping::MappingPlacement> placement) const;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    // Strict: an out-of-range gain is refused, not clamped.
    static std::optional<MappingConfig> decode(std::span<const std::uint8_t> payload);
    // Version 2 with a placement, else version 1.
    std::vector<std::uint8_t> encode() const;
    // With a placement: the version-2 payload, then the version-1 payload without it.
    std::vector<std::vector<std::uint8_t>> payloads() const;
    // Mode, gain and surface over the whole target, keeping shape and accelerating;
    // the placement is not applied.
    tablet_mapping::MappingSettings settings() const;

    bool operator==(const MappingConfig&) const = default;

private:
    MappingConfig(tablet_mapping::MappingMode mode, double gain, tablet_mapping::MapSize surface,
                  std::optional<tablet_mapping::MappingPlacement> placement)
        : mode_(mode), gain_(gain), surface_(surface), placement_(placement) {}

    tablet_mapping::MappingMode mode_;
    double gain_;
    tablet_mapping::MapSize surface_;
    std::optional<tablet_mapping::MappingPlacement> placement_;
};

// The Mac's answer ("T"):
//   0 tag | 4 version 1 | 5 mode | 6 pending (0 or 1) | 7 reserved 0 | 8 width f32 | 12 height f32
class MappingTarget {
public:
    static constexpr std::uint32_t tag = LinkMessage::tag('T');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t payloadBytes = 16;
    static constexpr base::ClosedRange<double> targetRange{1, 65536};

    // None unless both sides lie within targetRange; they are rounded to float32.
    static std::optional<MappingTarget> make(tablet_mapping::MappingMode mode, bool pending,
                                             tablet_mapping::MapSize target);

    tablet_mapping::MappingMode mode() const { return mode_; }
    bool pending() const { return pending_; }
    tablet_mapping::MapSize target() const { return target_; }

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<MappingTarget> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const MappingTarget&) const = default;

private:
    MappingTarget(tablet_mapping::MappingMode mode, bool pending, tablet_mapping::MapSize target)
        : mode_(mode), pending_(pending), target_(target) {}

    tablet_mapping::MappingMode mode_;
    bool pending_;
    tablet_mapping::MapSize target_;
};

}  // namespace link_framing
