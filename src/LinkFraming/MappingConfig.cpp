/*
 * Builds, checks and serialises the pen mapping request and its answer. Values come in either
 * through make, from local doubles, or through decode, from a payload, and both end in float32
 * precision held as double. That way encode narrows without loss and a decoded copy can compare
 * equal to the one that was sent. A request takes one of two layouts, chosen by whether it has a
 * placement.
 */
#include "LinkFraming/MappingConfig.h"

#include <cmath>
#include <utility>

namespace link_framing {

namespace tm = tablet_mapping;

namespace {

constexpr std::uint8_t keepsShapeFlag = 1u << 0;
constexpr std::uint8_t acceleratesFlag = 1u << 1;

// Only called on values already checked to lie well inside float range. The
// narrowed value passes through a volatile float: g++ 12.2's SLP vectoriser (-O2
// and above) drops a plain double-float-double round trip of two neighbouring
// values, keeping them unrounded (tests/compiler/FloatRoundTrip.cpp shows it).
double toFloat32(double value) {
    // For example, 1.1 becomes about 1.10000002.
    const volatile float narrow = static_cast<float>(value);
    return static_cast<double>(narrow);
}

bool isFinitePositive(float value) {
    return std::isfinite(value) && value > 0;
}

}  // namespace

std::optional<MappingConfig> MappingConfig::make(tm::MappingMode mode, double gain, tm::MapSize surface,
                                                 std::optional<tm::MappingPlacement> placement) {
    // Must precede the rounding, which expects values well inside float range. The limits 64 and
    // 8192 are exact in float32, so rounding cannot push a side out of the range again.
    if (!surfaceRange.contains(surface.width) || !surfaceRange.contains(surface.height))
        return std::nullopt;
    const tm::MapSize rounded{toFloat32(surface.width), toFloat32(surface.height)};
    return MappingConfig(mode, toFloat32(tm::MouseGain::clamp(gain)), rounded, placement);
}

// Uses the constructor directly, as gain and surface were already checked and rounded when this
// object was made.
MappingConfig MappingConfig::withPlacement(std::optional<tm::MappingPlacement> placement) const {
    return MappingConfig(mode_, gain_, surface_, placement);
}

std::optional<MappingConfig> MappingConfig::decode(std::span<const std::uint8_t> payload) {
    // The shorter length is enough to make the reads of bytes 4 to 7 below valid for either
    // version; the exact length is checked once the version is known.
    if (payload.size() < version1Bytes || !hasTag(payload))
        return std::nullopt;
    LinkReader reader(payload, LinkMessage::versionOffset);
    const std::uint8_t payloadVersion = reader.u8().value_or(0);
    const auto mode = tm::fromRaw<tm::MappingMode>(reader.u8().value_or(0xFF));
    if (!mode)
        return std::nullopt;

    std::optional<tm::MappingPlacement> placement;
    // The length is settled before bytes 20 to 23 are touched.
    if (payloadVersion == version2) {
        if (payload.size() != version2Bytes)
            return std::nullopt;
        const auto area = tm::fromRaw<tm::MapArea>(payload[6]);
        const auto displays = tm::fromRaw<tm::MapDisplays>(payload[7]);
        const std::uint8_t flags = payload[20];
        // The two known flags add up to 3, so any higher bit gives a larger number and is refused.
        // A value of 2 means accelerates without keepsShape.
        if (!area || !displays || flags > (keepsShapeFlag | acceleratesFlag))
            return std::nullopt;
        if (payload[21] != 0 || payload[22] != 0 || payload[23] != 0)
            return std::nullopt;
        placement = tm::MappingPlacement{.area = *area,
                                         .displays = *displays,
                                         .keepsShape = (flags & keepsShapeFlag) != 0,
                                         .accelerates = (flags & acceleratesFlag) != 0};
    } else if (payloadVersion == version1) {
        // Version 1 has no area or displays, so the bytes they would occupy must be zero.
        if (payload.size() != version1Bytes || payload[6] != 0 || payload[7] != 0)
            return std::nullopt;
    } else {
        return std::nullopt;
    }

    // The first reader stopped at byte 6, as bytes 6 and 7 were read by index. The three floats
    // start at byte 8 in both versions, so one read serves both.
    reader = LinkReader(payload, 8);
    // A failed read becomes NaN, which the finite checks below refuse.
    const float gain = reader.f32().value_or(NAN);
    const float width = reader.f32().value_or(NAN);
    const float height = reader.f32().value_or(NAN);
    if (!std::isfinite(gain) || !tm::MouseGain::range.contains(gain))
        return std::nullopt;
    if (!isFinitePositive(width) || !isFinitePositive(height))
        return std::nullopt;
    if (!surfaceRange.contains(width) || !surfaceRange.contains(height))
        return std::nullopt;
    // Bypasses make on purpose of strictness: make would clamp a gain that must be refused here.
    // The values came from floats, so they need no rounding.
    return MappingConfig(*mode, gain, tm::MapSize{width, height}, placement);
}

std::vector<std::uint8_t> MappingConfig::encode() const {
    // The larger size is given for both layouts, though version 1 ends at 20 bytes: tag 4, version
    // 1, mode 1, reserved 2, floats 12. The flags and three zeros bring version 2 to 24.
    LinkWriter writer(tag, version2Bytes);
    writer.u8(placement_ ? version2 : version1).u8(std::to_underlying(mode_));
    if (placement_) {
        writer.u8(std::to_underlying(placement_->area)).u8(std::to_underlying(placement_->displays));
    } else {
        writer.zeros(2);
    }
    writer.f32(static_cast<float>(gain_))
        .f32(static_cast<float>(surface_.width))
        .f32(static_cast<float>(surface_.height));
    if (placement_) {
        const auto flags = static_cast<std::uint8_t>((placement_->keepsShape ? keepsShapeFlag : 0) |
                                                     (placement_->accelerates ? acceleratesFlag : 0));
        writer.u8(flags).zeros(3);
    }
    return std::move(writer).payload();
}

std::vector<std::vector<std::uint8_t>> MappingConfig::payloads() const {
    if (!placement_)
        return {encode()};
    // Both carry the same mode, gain and surface; decode reads the second as a config without a
    // placement.
    return {encode(), withPlacement(std::nullopt).encode()};
}

tm::MappingSettings MappingConfig::settings() const {
    tm::MappingSettings settings;
    settings.mode = mode_;
    settings.gain = gain_;
    settings.surface = surface_;
    settings.region = tm::UnitRegion::whole;
    settings.bounds = std::nullopt;
    // Fixed values: a placement with keepsShape or accelerates switched off does not change them.
    settings.keepsShape = true;
    settings.accelerates = true;
    return settings;
}

std::optional<MappingTarget> MappingTarget::make(tm::MappingMode mode, bool pending, tm::MapSize target) {
    // Comes before the casts, so they only see values that float can hold. A width of 1000.1 is
    // then stored as about 1000.09998.
    if (!targetRange.contains(target.width) || !targetRange.contains(target.height))
        return std::nullopt;
    const float width = static_cast<float>(target.width);
    const float height = static_cast<float>(target.height);
    if (!isFinitePositive(width) || !isFinitePositive(height))
        return std::nullopt;
    return MappingTarget(mode, pending, tm::MapSize{width, height});
}

std::optional<MappingTarget> MappingTarget::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() != payloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version))
        return std::nullopt;
    const auto mode = tm::fromRaw<tm::MappingMode>(reader.u8().value_or(0xFF));
    const std::uint8_t pending = reader.u8().value_or(0xFF);
    // A pending byte of 2 or more is refused, as is the 0xFF that stands for a failed read. The
    // zeros call also moves the reader from byte 7 to the first float at byte 8.
    if (pending > 1 || !reader.zeros(1) || !mode)
        return std::nullopt;
    const float width = reader.f32().value_or(NAN);
    const float height = reader.f32().value_or(NAN);
    if (!isFinitePositive(width) || !isFinitePositive(height))
        return std::nullopt;
    // Being positive is not enough: make applies targetRange, so a width of 0.5 is still refused.
    return make(*mode, pending == 1, tm::MapSize{width, height});
}

std::vector<std::uint8_t> MappingTarget::encode() const {
    LinkWriter writer(tag, payloadBytes);
    writer.u8(version).u8(std::to_underlying(mode_)).u8(pending_ ? 1 : 0).zeros(1);
    writer.f32(static_cast<float>(target_.width)).f32(static_cast<float>(target_.height));
    return std::move(writer).payload();
}

}  // namespace link_framing
