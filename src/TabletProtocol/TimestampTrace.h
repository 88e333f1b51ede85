#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "TabletProtocol/ClockDomain.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireScalars.h"

// The points of the pen and video pipelines at which instants are taken, the clock
// each lies on, and intervals between them, across the iPad's and the Mac's clocks
// when an offset estimate from one ping and pong is at hand.
namespace tablet_protocol {

enum class TimestampPoint : std::uint8_t {
    penCapture = 1,
    inputEnqueue = 2,
    inputSend = 3,
    inputReceive = 4,
    inputPost = 5,
    screenCapture = 16,
    encodeStart = 17,
    encodeEnd = 18,
    videoSend = 19,
    videoReceive = 20,
    decodeStart = 21,
    decodeEnd = 22,
    present = 23,
};

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::TimestampPoint> {
    static constexpr std::array all{
        tablet_protocol::TimestampPoint::penCapture,  tablet_protocol::TimestampPoint::inputEnqueue,
        tablet_protocol::TimestampPoint::inputSend,   tablet_protocol::TimestampPoint::inputReceive,
        tablet_protocol::TimestampPoint::inputPost,   tablet_protocol::TimestampPoint::screenCapture,
        tablet_protocol::TimestampPoint::encodeStart, tablet_protocol::TimestampPoint::encodeEnd,
        tablet_protocol::TimestampPoint::videoSend,   tablet_protocol::TimestampPoint::videoReceive,
        tablet_protocol::TimestampPoint::decodeStart, tablet_protocol::TimestampPoint::decodeEnd,
        tablet_protocol::TimestampPoint::present,
    };
};

namespace tablet_protocol {

// "capture", "enqueue", ..., "present".
std::string_view label(TimestampPoint point);
// The clock the point's instants are taken on.
ClockDomain clock(TimestampPoint point);

// A measured span: on one clock, across the two clocks (may be negative, with the
// estimate's uncertainty), or a ping/pong round trip without the responder's hold.
class MeasuredInterval {
public:
    struct SameClock {
        std::uint64_t nanoseconds = 0;
        bool operator==(const SameClock&) const = default;
    };
    struct CrossClock {
        std::int64_t nanoseconds = 0;
        std::uint64_t uncertainty = 0;
        bool operator==(const CrossClock&) const = default;
    };
    struct RoundTrip {
        std::uint64_t nanoseconds = 0;
        bool operator==(const RoundTrip&) const = default;
    };

    using Case = std::variant<SameClock, CrossClock, RoundTrip>;

    static MeasuredInterval sameClock(std::uint64_t nanoseconds);
    static MeasuredInterval crossClock(std::int64_t nanoseconds, std::uint64_t uncertainty);
    static MeasuredInterval roundTrip(std::uint64_t nanoseconds);

    const Case& variant() const { return case_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(case_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&case_);
    }

    // For logs, e.g. crossClock(nanoseconds: -120, uncertainty: 40).
    std::string describe() const;

    bool operator==(const MeasuredInterval&) const = default;

private:
    explicit MeasuredInterval(Case value) : case_(value) {}

    Case case_;
};

// The offset of a remote clock from a local one (remote minus local), from one ping and pong.
class ClockOffsetEstimate {
public:
    // pingSent and pongReceived are on the local clock, pingReceived and pongSent
    // on the remote one. Checks in order: two different clocks, every instant
    // below 2^63 (valueOutOfRange "instant"), instants that do not run backwards,
    // and a responder hold no longer than the round trip.
    static WireResult<ClockOffsetEstimate> make(ClockDomain local, ClockDomain remote, std::uint64_t pingSent,
                                                std::uint64_t pingReceived, std::uint64_t pongSent,
                                                std::uint64_t pongReceived);

    ClockDomain local() const { return local_; }
    ClockDomain remote() const { return remote_; }
    std::int64_t offsetNanoseconds() const { return offsetNanoseconds_; }
    std::uint64_t uncertaintyNanoseconds() const { return uncertaintyNanoseconds_; }
    // Always the roundTrip case.
    const MeasuredInterval& roundTrip() const { return roundTrip_; }

    bool operator==(const ClockOffsetEstimate&) const = default;

private:
    ClockOffsetEstimate(ClockDomain local, ClockDomain remote, std::int64_t offset, std::uint64_t uncertainty,
                        MeasuredInterval roundTrip)
        : local_(local),
          remote_(remote),
          offsetNanoseconds_(offset),
          uncertaintyNanoseconds_(uncertainty),
          roundTrip_(roundTrip) {}

    ClockDomain local_;
    ClockDomain remote_;
    std::int64_t offsetNanoseconds_;
    std::uint64_t uncertaintyNanoseconds_;
    MeasuredInterval roundTrip_;
};

// The instants of one sample or frame, at most one per point.
class TimestampTrace {
public:
    const std::unordered_map<TimestampPoint, MonotonicInstant>& instants() const { return instants_; }

    // Replaces an earlier instant of the point.
    void mark(TimestampPoint point, MonotonicInstant instant);
    std::optional<MonotonicInstant> instant(TimestampPoint point) const;

    // sameClock(end - start) when both points lie on one clock, both are marked,
    // and end is not earlier than start; otherwise none.
    std::optional<MeasuredInterval> interval(TimestampPoint start, TimestampPoint end) const;
    // As interval on one clock; across clocks, the remote instant is moved onto the
    // local clock with an estimate whose clocks fit the two points.
    std::optional<MeasuredInterval> intervalAcrossClocks(TimestampPoint start, TimestampPoint end,
                                                         const ClockOffsetEstimate& estimate) const;

    bool operator==(const TimestampTrace&) const = default;

private:
    std::unordered_map<TimestampPoint, MonotonicInstant> instants_;
};

}  // namespace tablet_protocol
