/*
 * Builds, reads, writes and hashes scroll steps. Both ways in, make and decode, end at the private
 * constructor and keep the same limits, but make bends raw measures into range while decode
 * refuses anything outside it. That lets encode write the fields unchecked, in the order decode
 * reads them.
 */
#include "LinkFraming/ScrollGesture.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace link_framing {
namespace {

// Clamped in double first: converting an out-of-range double to float is undefined.
float clampedMeasure(double value, double low, double high) {
    // An infinity becomes 0 here, not the nearest limit, and NaN must not reach the clamp, which
    // cannot order it. With limits -1 and 1, 2.5 gives 1 and infinity gives 0.
    if (!std::isfinite(value)) {
        return 0.0f;
    }
    return static_cast<float>(std::clamp(value, low, high));
}

bool within(float value, float low, float high) {
    return value >= low && value <= high;
}

}  // namespace

ScrollGesture ScrollGesture::make(const Fields& fields) {
    const double delta = deltaLimit;
    const double velocity = velocityLimit;
    const bool ended = fields.phase == Phase::ended;
    return ScrollGesture(fields.phase, fields.gesture, fields.sequence,
                         clampedMeasure(fields.dx, -delta, delta), clampedMeasure(fields.dy, -delta, delta),
                         ended ? clampedMeasure(fields.vx, -velocity, velocity) : 0.0f,
                         ended ? clampedMeasure(fields.vy, -velocity, velocity) : 0.0f,
                         clampedMeasure(fields.x, 0.0, 1.0), clampedMeasure(fields.y, 0.0, 1.0));
}

std::optional<ScrollGesture> ScrollGesture::decode(std::span<const std::uint8_t> payload) {
    // 36 bytes are 4 tag, 1 version, 1 phase, 2 gesture, 4 sequence and six 4-byte floats.
    if (payload.size() != length) {
        return std::nullopt;
    }
    LinkReader reader(payload);
    if (!reader.header(tag, version)) {
        return std::nullopt;
    }
    const auto phase = tablet_protocol::fromRaw<Phase>(*reader.u8());
    if (!phase) {
        return std::nullopt;
    }
    // The length is checked, so every read below succeeds.
    const std::uint16_t gesture = *reader.u16();
    const std::uint32_t sequence = *reader.u32();
    std::array<float, 6> measures{};
    // The six floats arrive in the order dx, dy, vx, vy, x, y, which the unpacking below relies
    // on.
    for (float& measure : measures) {
        measure = *reader.f32();
        if (!std::isfinite(measure)) {
            return std::nullopt;
        }
    }
    const auto [dx, dy, vx, vy, x, y] = measures;
    if (!within(dx, -deltaLimit, deltaLimit) || !within(dy, -deltaLimit, deltaLimit) ||
        !within(vx, -velocityLimit, velocityLimit) || !within(vy, -velocityLimit, velocityLimit) ||
        !within(x, 0.0f, 1.0f) || !within(y, 0.0f, 1.0f)) {
        return std::nullopt;
    }
    // A negative zero compares equal to 0.
    if (*phase != Phase::ended && (vx != 0.0f || vy != 0.0f)) {
        return std::nullopt;
    }
    return ScrollGesture(*phase, gesture, sequence, dx, dy, vx, vy, x, y);
}

std::vector<std::uint8_t> ScrollGesture::encode() const {
    LinkWriter writer(tag, length);
    writer.u8(version).u8(static_cast<std::uint8_t>(phase_)).u16(gesture_).u32(sequence_);
    writer.f32(dx_).f32(dy_).f32(vx_).f32(vy_).f32(x_).f32(y_);
    return std::move(writer).payload();
}

}  // namespace link_framing

std::size_t std::hash<link_framing::ScrollGesture>::operator()(
    const link_framing::ScrollGesture& value) const noexcept {
    // Equal values must hash alike, yet 0 and -0 differ in their bits, so both are hashed as 0.
    const auto bits = [](float measure) {
        return std::size_t{std::bit_cast<std::uint32_t>(measure == 0.0f ? 0.0f : measure)};
    };
    std::size_t combined = static_cast<std::size_t>(value.phase());
    for (const std::size_t part :
         {std::size_t{value.gesture()}, std::size_t{value.sequence()}, bits(value.dx()), bits(value.dy()),
          bits(value.vx()), bits(value.vy()), bits(value.x()), bits(value.y())}) {
        // Multiplication binds tighter than ^, so the running value is scaled before each part is
        // mixed in. This makes the order of the parts count: swapping dx and dy normally changes
        // the hash.
        combined = combined * 1'000'003u ^ part;
    }
    return combined;
}
