#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "Base/Clock.h"
#include "DuroroDavedCore/EncodedEvent.h"
#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/PenModel.h"

namespace duroro_daved_core {

// Why a sink could not post. After a failure nothing of that call was posted.
class SinkError {
public:
    // The event of this kind could not be made.
    struct EventCreationFailed {
        EncodedEventKind kind;
        bool operator==(const EventCreationFailed&) const = default;
    };
    struct DisplayUnavailable {
        bool operator==(const DisplayUnavailable&) const = default;
    };
    // The sink cannot post synthetic input at all.
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    // The event was made but the device refused it (a failed write, a lost connection).
    struct PostingFailed {
        std::string reason;
        bool operator==(const PostingFailed&) const = default;
    };
    using Value = std::variant<EventCreationFailed, DisplayUnavailable, Unsupported, PostingFailed>;

    static SinkError eventCreationFailed(EncodedEventKind kind) {
        return SinkError{EventCreationFailed{kind}};
    }
    static SinkError displayUnavailable() { return SinkError{DisplayUnavailable{}}; }
    static SinkError unsupported() { return SinkError{Unsupported{}}; }
    static SinkError postingFailed(std::string reason) { return SinkError{PostingFailed{std::move(reason)}}; }

    const Value& value() const { return value_; }
    // e.g. "eventCreationFailed(keyDown)", "unsupported", "postingFailed(uinput write: EIO)".
    std::string describe() const;
    bool operator==(const SinkError&) const = default;

private:
    explicit SinkError(Value value) : value_(std::move(value)) {}
    Value value_;
};

// skipped: nothing was posted and nothing failed; callers count only posted.
enum class SinkResult : std::uint8_t { posted, skipped };

using SinkOutcome = std::expected<SinkResult, SinkError>;

// Where every event the receiver makes leaves its logic. One sink object is shared by
// the receiver core and its outputs, all on the receiver's queue.
class TabletEventSink {
public:
    virtual ~TabletEventSink() = default;

    virtual SinkOutcome post(const ProbeEvent& event) = 0;
    // None when the location cannot be read or is not finite.
    virtual std::optional<ScreenPoint> pointerLocation() = 0;
    virtual SinkOutcome postInput(const SyntheticInput& input) = 0;
    // The modifiers the system reports as held.
    virtual KeyModifiers heldModifiers() = 0;
    // A stroke is posted whole or not at all.
    virtual SinkOutcome postStrokes(const TypingStroke& stroke) = 0;
    virtual SinkOutcome postScroll(const ScrollWheelInput& input) = 0;
};

// The output engine's clock: the monotonic time, and a sleep until an instant.
class ProbeClock : public base::Clock {
public:
    // Returns at once when the instant has passed; may return early.
    virtual void sleepUntil(base::Instant instant) = 0;
};

}  // namespace duroro_daved_core
