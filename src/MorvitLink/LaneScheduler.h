#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Base/Time.h"

namespace morvit_link {

// The send side of one link: four lanes (the newest pen datagram, pen
// transitions, control records, bulk records) and the choice of what goes
// next. Only the newest pen ever waits; pens are limited by their own
// in-flight count, each counted for at most 50 ms; transitions, control and
// bulk share one in-flight budget on the control stream, in that priority.
// It never looks inside the bytes and does no I/O.
class LaneScheduler {
public:
    using Bytes = std::vector<std::uint8_t>;

    class Item {
    public:
        struct Pen {
            Bytes bytes;
            bool operator==(const Pen&) const = default;
        };
        struct Control {
            Bytes bytes;
            bool operator==(const Control&) const = default;
        };
        using Value = std::variant<Pen, Control>;

        static Item pen(Bytes bytes) { return Item{Pen{std::move(bytes)}}; }
        static Item control(Bytes bytes) { return Item{Control{std::move(bytes)}}; }

        const Value& value() const { return value_; }
        bool isPen() const { return std::holds_alternative<Pen>(value_); }
        const Bytes& bytes() const;
        std::string describe() const;
        bool operator==(const Item&) const = default;

    private:
        explicit Item(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    static constexpr int defaultControlCapacity = 32;
    static constexpr int defaultControlInFlightLimit = 4;
    static constexpr int defaultBulkByteCapacity = 262'144;
    static constexpr int defaultPenInFlightLimit = 64;
    static constexpr base::Duration penInFlightLifetimeNanos = base::Duration::milliseconds(50);
    static constexpr std::size_t transitionCapacity = 8;

    LaneScheduler()
        : LaneScheduler(defaultControlCapacity, defaultControlInFlightLimit, defaultBulkByteCapacity,
                        defaultPenInFlightLimit) {}
    // Each value is clamped into its range: 1...1024, 1...64, 0...1,048,576, 1...64.
    LaneScheduler(int controlCapacity, int controlInFlightLimit, int bulkByteCapacity, int penInFlightLimit);

    void offerPen(Bytes bytes);
    bool hasPendingPen() const { return pen_.has_value(); }
    // Always accepted: with 8 waiting, the oldest is dropped.
    void enqueueTransition(Bytes bytes);
    std::size_t queuedTransitionCount() const { return transitions_.size(); }
    // False, changing nothing, when the control lane is full.
    bool enqueueControl(Bytes bytes);
    std::size_t queuedControlCount() const { return control_.size() - controlHead_; }
    // All or nothing; empty records are accepted but not queued.
    bool enqueueBulk(const std::vector<Bytes>& records);
    std::size_t queuedBulkCount() const { return bulk_.size() - bulkHead_; }
    void clearBulk();

    std::optional<Item> next(base::Instant now);
    // Retires the oldest pen in flight (a completion does not say which one).
    void penCompleted();
    void controlCompleted();

    int controlCapacity() const { return controlCapacity_; }
    int controlInFlightLimit() const { return controlInFlightLimit_; }
    int bulkByteCapacity() const { return bulkByteCapacity_; }
    int penInFlightLimit() const { return penInFlightLimit_; }
    std::size_t penInFlightCount() const { return penInFlight_.size(); }
    int controlInFlight() const { return controlInFlight_; }
    int queuedBulkBytes() const { return queuedBulkBytes_; }
    std::uint64_t penSuperseded() const { return penSuperseded_; }
    std::uint64_t penHeld() const { return penHeld_; }
    std::uint64_t transitionsDropped() const { return transitionsDropped_; }
    // The storage behind the control queue, for checking its compaction.
    std::size_t controlStorageCount() const { return control_.size(); }
    std::size_t controlHead() const { return controlHead_; }

private:
    static Bytes take(std::vector<Bytes>& storage, std::size_t& head);
    static void prepareAppend(std::vector<Bytes>& storage, std::size_t& head);

    int controlCapacity_;
    int controlInFlightLimit_;
    int bulkByteCapacity_;
    int penInFlightLimit_;
    std::optional<Bytes> pen_;
    std::deque<base::Instant> penInFlight_;
    bool pendingPenHeld_ = false;
    std::deque<Bytes> transitions_;
    std::vector<Bytes> control_;
    std::size_t controlHead_ = 0;
    std::vector<Bytes> bulk_;
    std::size_t bulkHead_ = 0;
    int queuedBulkBytes_ = 0;
    int controlInFlight_ = 0;
    std::uint64_t penSuperseded_ = 0;
    std::uint64_t penHeld_ = 0;
    std::uint64_t transitionsDropped_ = 0;
};

}  // namespace morvit_link
