#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "Base/Time.h"

#include "Base/EnumCases.h"
#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/SpikeReceiverLimits.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "LinkFraming/ScrollGesture.h"

namespace duroro_daved_core {

// Turns the iPad's two-finger scroll gestures into scroll-wheel events: whole points at
// a bounded rate, began/changed/ended phases, and momentum that decays after a fast release.
class ScrollOutput {
public:
    using Limits = ScrollOutputLimits;

    // Points per gesture unit along each axis.
    struct Scale {
        double x = 0;
        double y = 0;
        bool operator==(const Scale&) const = default;
    };

    enum class Refusal : std::uint8_t { stale, outOfOrder, rateLimited, nowhere };

    class Outcome {
    public:
        struct Posted {
            std::int64_t count = 0;
            bool operator==(const Posted&) const = default;
        };
        struct Refused {
            Refusal refusal;
            bool operator==(const Refused&) const = default;
        };
        // Posting failed after count events were posted.
        struct Failed {
            std::int64_t posted = 0;
            bool operator==(const Failed&) const = default;
        };
        // Accepted; the movement waits for a later event.
        struct Held {
            bool operator==(const Held&) const = default;
        };
        using Value = std::variant<Posted, Refused, Failed, Held>;

        static Outcome posted(std::int64_t count) { return Outcome{Posted{count}}; }
        static Outcome refused(Refusal refusal) { return Outcome{Refused{refusal}}; }
        static Outcome failed(std::int64_t posted) { return Outcome{Failed{posted}}; }
        static Outcome held() { return Outcome{Held{}}; }

        const Value& value() const { return value_; }
        bool operator==(const Outcome&) const = default;

    private:
        explicit Outcome(Value value) : value_(value) {}
        Value value_;
    };

    explicit ScrollOutput(const Limits& limits = {});

    // Whether handle would accept the gesture, changing nothing. A gesture that starts a
    // session must be a began and is not judged by its sequence.
    std::optional<Refusal> check(const link_framing::ScrollGesture& gesture, bool startsSession,
                                 base::Instant now) const;
    Outcome handle(const link_framing::ScrollGesture& gesture, std::optional<ScreenPoint> location,
                   base::Instant now, TabletEventSink& sink, Scale scale);
    // One momentum step: posted or failed.
    Outcome stepMomentum(base::Instant now, TabletEventSink& sink);
    // When the next momentum step is due; none unless momentum runs.
    std::optional<base::Instant> nextMomentumStepAt() const;
    // Ends a gesture quiet for quietEnd or longer; the events posted.
    std::int64_t tick(base::Instant now, TabletEventSink& sink);
    // Ends whatever runs now; a posting failure is dropped and counts 0.
    std::int64_t end(TabletEventSink& sink);
    void forgetSequence() { lastSequence_.reset(); }

    bool isActive() const { return !std::holds_alternative<Idle>(state_); }
    bool isScrolling() const { return std::holds_alternative<Gesture>(state_); }
    bool isMomentum() const { return std::holds_alternative<Momentum>(state_); }
    std::optional<std::uint16_t> activeGesture() const;

    bool natural() const { return natural_; }
    void setNatural(bool natural) { natural_ = natural; }
    const Limits& limits() const { return limits_; }
    std::optional<std::uint32_t> lastSequence() const { return lastSequence_; }

    bool operator==(const ScrollOutput&) const = default;

private:
    struct Vector {
        double h = 0;
        double v = 0;
        bool operator==(const Vector&) const = default;
    };
    struct Gesture {
        std::uint16_t id = 0;
        ScreenPoint location;
        Scale scale;
        Vector pending;
        base::Instant lastMessageAt;
        base::Instant lastPostAt;
        bool operator==(const Gesture&) const = default;
    };
    struct Momentum {
        ScreenPoint location;
        Vector velocity;
        Vector remainder;
        base::Instant lastStepAt;
        base::Instant startedAt;
        bool begun = false;
        bool operator==(const Momentum&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    using State = std::variant<Idle, Gesture, Momentum>;

    bool isNewer(std::uint32_t sequence) const;
    double sign() const { return natural_ ? 1.0 : -1.0; }
    Vector wholeStep(Vector p) const;
    // The end event of whatever runs (none for idle or a momentum that posted nothing).
    std::optional<ScrollWheelInput> endEvent() const;

    Limits limits_;
    bool natural_ = true;
    State state_;
    std::optional<std::uint32_t> lastSequence_;
    SpikeLaunchLimiter begins_;
};

}  // namespace duroro_daved_core

template <>
struct base::EnumCases<duroro_daved_core::ScrollOutput::Refusal> {
    static constexpr std::array all{duroro_daved_core::ScrollOutput::Refusal::stale,
                                    duroro_daved_core::ScrollOutput::Refusal::outOfOrder,
                                    duroro_daved_core::ScrollOutput::Refusal::rateLimited,
                                    duroro_daved_core::ScrollOutput::Refusal::nowhere};
};
