#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "LinkFraming/LinkMessage.h"
#include "TabletProtocol/EnumRawCheck.h"

namespace link_framing {

// One step of a two-finger scroll on the iPad ("U"): the movement since the
// previous step, the release velocity when the fingers lift, and where on the
// surface the fingers are. Every held value is finite and within its limits.
class ScrollGesture {
public:
    // Raw values are the wire values.
    enum class Phase : std::uint8_t {
        began = 1,
        changed = 2,
        ended = 3,
        cancelled = 4,
    };

    static constexpr std::uint32_t tag = LinkMessage::tag('U');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t length = 36;
    static constexpr float deltaLimit = 1.0f;
    static constexpr float velocityLimit = 64.0f;

    // The iPad's measures, before clamping.
    struct Fields {
        Phase phase = Phase::changed;
        std::uint16_t gesture = 0;
        std::uint32_t sequence = 0;
        double dx = 0;
        double dy = 0;
        double vx = 0;
        double vy = 0;
        double x = 0;
        double y = 0;
    };

    // Never fails: a measure that is not finite becomes 0, the rest are clamped
    // to their limits, and the velocity is 0 unless the phase is ended, so every
    // value made here decodes after encoding.
    static ScrollGesture make(const Fields& fields);

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    // Strict: nothing is clamped or repaired; one bad field refuses the message.
    static std::optional<ScrollGesture> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    Phase phase() const { return phase_; }
    std::uint16_t gesture() const { return gesture_; }
    std::uint32_t sequence() const { return sequence_; }
    float dx() const { return dx_; }
    float dy() const { return dy_; }
    float vx() const { return vx_; }
    float vy() const { return vy_; }
    float x() const { return x_; }
    float y() const { return y_; }

    bool operator==(const ScrollGesture&) const = default;

private:
    ScrollGesture(Phase phase, std::uint16_t gesture, std::uint32_t sequence, float dx, float dy, float vx,
                  float vy, float x, float y)
        : phase_(phase),
          gesture_(gesture),
          sequence_(sequence),
          dx_(dx),
          dy_(dy),
          vx_(vx),
          vy_(vy),
          x_(x),
          y_(y) {}

    Phase phase_;
    std::uint16_t gesture_;
    std::uint32_t sequence_;
    float dx_;
    float dy_;
    float vx_;
    float vy_;
    float x_;
    float y_;
};

}  // namespace link_framing

template <>
struct base::EnumCases<link_framing::ScrollGesture::Phase> {
    using Phase = link_framing::ScrollGesture::Phase;
    static constexpr std::array all{Phase::began, Phase::changed, Phase::ended, Phase::cancelled};
};

// 0 and -0 hash alike, as they compare equal.
template <>
struct std::hash<link_framing::ScrollGesture> {
    std::size_t operator()(const link_framing::ScrollGesture& value) const noexcept;
};
