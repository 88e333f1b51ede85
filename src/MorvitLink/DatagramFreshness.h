#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Base/Time.h"

namespace morvit_link {

// Judges each arriving pen datagram: duplicates and reordering through a
// 64-sample window of sequence numbers, loss as positions that leave the
// window unseen, and lateness against a moving baseline of one-way delays (so
// the two devices' clocks never need to agree). Send times are the sender's
// clock as plain nanoseconds; `now` is this machine's monotonic clock.
class DatagramFreshness {
public:
    struct Policy {
        base::Duration maxLatenessNanos = base::Duration::milliseconds(60);
        base::Duration baselineWindowNanos = base::Duration::seconds(2);
        int baselineCapacity = 256;
        std::uint64_t maxSequenceGap = 1'048'576;

        static constexpr Policy standard() { return Policy{}; }
        bool operator==(const Policy&) const = default;
    };

    struct Counters {
        std::uint64_t received = 0;
        std::uint64_t delivered = 0;
        std::uint64_t duplicates = 0;
        std::uint64_t reordered = 0;
        std::uint64_t tooOld = 0;
        std::uint64_t late = 0;
        std::uint64_t sequenceJumps = 0;
        std::uint64_t lost = 0;
        std::uint64_t reliableReceived = 0;
        std::uint64_t reliableDelivered = 0;
        std::uint64_t recovered = 0;
        std::uint64_t recoveredLate = 0;

        std::uint64_t missed() const { return lost + late + recoveredLate; }
        std::uint64_t discarded() const { return duplicates + reordered + tooOld + late; }
        bool operator==(const Counters&) const = default;
    };

    class Verdict {
    public:
        struct Late {
            base::Duration excessNanos;
            bool operator==(const Late&) const = default;
        };
        struct Deliver {
            bool operator==(const Deliver&) const = default;
        };
        struct Duplicate {
            bool operator==(const Duplicate&) const = default;
        };
        struct Reordered {
            bool operator==(const Reordered&) const = default;
        };
        struct TooOld {
            bool operator==(const TooOld&) const = default;
        };
        struct SequenceJump {
            bool operator==(const SequenceJump&) const = default;
        };
        using Value = std::variant<Late, Deliver, Duplicate, Reordered, TooOld, SequenceJump>;

        static Verdict late(base::Duration excessNanos) { return Verdict{Late{excessNanos}}; }
        static Verdict deliver() { return Verdict{Deliver{}}; }
        static Verdict duplicate() { return Verdict{Duplicate{}}; }
        static Verdict reordered() { return Verdict{Reordered{}}; }
        static Verdict tooOld() { return Verdict{TooOld{}}; }
        static Verdict sequenceJump() { return Verdict{SequenceJump{}}; }

        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        bool isDeliver() const { return is<Deliver>(); }
        // "deliver", "late(excessNanos: 61000000)", ...
        std::string describe() const;
        bool operator==(const Verdict&) const = default;

    private:
        explicit Verdict(Value value) : value_(value) {}
        Value value_;
    };

    struct Admission {
        // Positions in the datagram's history whose samples are to be
        // delivered, oldest sample first.
        std::vector<std::size_t> recovered;
        Verdict verdict = Verdict::deliver();
        // One per recovered sample, in the same order, then the datagram's own
        // when its verdict is deliver.
        std::vector<base::Duration> excessNanos;
        bool operator==(const Admission&) const = default;
    };

    // One earlier sample carried in a datagram's history.
    struct Earlier {
        std::uint64_t sequence = 0;
        std::uint64_t sentAt = 0;
        bool operator==(const Earlier&) const = default;
    };

    // One sample delivered from a datagram's history: its position there and
    // its excess delay.
    struct Recovered {
        std::size_t position = 0;
        base::Duration excessNanos;
        bool operator==(const Recovered&) const = default;
    };

    static constexpr int windowSize = 64;

    explicit DatagramFreshness(Policy policy = Policy::standard());

    // For a datagram without history.
    Verdict admit(std::uint64_t sequence, std::uint64_t sentAt, base::Instant now);
    // For a datagram with history; `earlier` in the datagram's order (newest first).
    Admission admitWithHistory(std::uint64_t sequence, std::uint64_t sentAt, base::Instant now,
                               std::span<const Earlier> earlier);
    // The same judgement without allocating: the recovered samples go to the
    // front of `recovered`, which must have room for one per entry of
    // `earlier`, and their count comes back with the datagram's own verdict.
    // When that verdict is deliver, the datagram's own excess is lastExcess().
    std::pair<Verdict, std::size_t> admitWithHistory(std::uint64_t sequence, std::uint64_t sentAt,
                                                     base::Instant now, std::span<const Earlier> earlier,
                                                     std::span<Recovered> recovered);
    // For a pen transition that arrived on the reliable control stream; never late.
    Verdict admitReliable(std::uint64_t sequence);
    // Counts every unseen position of the window as lost and marks it all seen.
    void settleLost();

    const Policy& policy() const { return policy_; }
    const Counters& counters() const { return counters_; }
    std::uint64_t highest() const { return highest_; }
    std::uint64_t window() const { return window_; }
    std::optional<base::Duration> lastExcess() const { return lastExcess_; }
    std::size_t baselineCount() const { return baseline_.size(); }

private:
    struct BaselineEntry {
        base::Instant at;
        std::int64_t offset = 0;
        // Counts the entries ever added, so the running minimum can tell
        // whether the entry leaving is its own.
        std::uint64_t serial = 0;
    };

    void advance(std::uint64_t distance);
    base::Duration excess(std::uint64_t sentAt, base::Instant now);
    // Duplicate / reordered / too old for a sequence at or below highest.
    Verdict judgeBehind(std::uint64_t sequence, bool countAndMark);
    void dropOldestBaseline();
    void rebuildMinima();

    Policy policy_;
    Counters counters_;
    std::uint64_t highest_ = 0;
    std::uint64_t window_ = ~std::uint64_t{0};
    std::deque<BaselineEntry> baseline_;
    // The entries of baseline_ whose offset is below every later entry's, in
    // the same order: the front is the smallest offset of the whole baseline,
    // kept as entries come and go instead of searched for each datagram.
    std::deque<BaselineEntry> minima_;
    std::uint64_t nextSerial_ = 0;
    // Whether baseline_ is in time order (it is unless the clock went back).
    bool baselineOrdered_ = true;
    std::optional<base::Duration> lastExcess_;
};

}  // namespace morvit_link
