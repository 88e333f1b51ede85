/*
 * Stands in for a posting sink: each posting call first takes an attempt number, may fail as
 * planned, and otherwise is encoded and recorded. The lists, counters and planned failures are
 * shared state that clear resets together. A failed call changes nothing but the attempt count.
 */
#include "testing/RecordingSink/RecordingSink.h"

namespace recording_sink {

using duroro_daved_core::SinkResult;

RecordingSink::RecordingSink(ProbeEventEncoder encoder) : encoder_(encoder) {}

// Skipped and failed calls use up a number too. After failAttempt(2), the first call passes, the
// second returns the error and the third passes, because the count has moved beyond the entry.
std::optional<SinkError> RecordingSink::nextAttempt() {
    ++attempts_;
    auto planned = failures_.find(attempts_);
    if (planned == failures_.end()) {
        return std::nullopt;
    }
    return planned->second;
}

// One value may add several encoded events, so indexes into posted_ and encoded_ need not line up.
SinkOutcome RecordingSink::record(Posted value, std::vector<EncodedEvent> events) {
    posted_.push_back(std::move(value));
    encoded_.insert(encoded_.end(), std::make_move_iterator(events.begin()),
                    std::make_move_iterator(events.end()));
    return SinkResult::posted;
}

SinkOutcome RecordingSink::record(Posted value, EncodedEvent event) {
    posted_.push_back(std::move(value));
    encoded_.push_back(std::move(event));
    return SinkResult::posted;
}

SinkOutcome RecordingSink::post(const ProbeEvent& event) {
    if (auto error = nextAttempt()) {
        return std::unexpected(*error);
    }
    std::optional<EncodedEvent> encoded = encoder_.encode(event);
    if (!encoded) {
        ++skipped_;
        return SinkResult::skipped;
    }
    return record(event, std::move(*encoded));
}

std::optional<ScreenPoint> RecordingSink::pointerLocation() {
    ++pointerReads_;
    return pointer_;
}

SinkOutcome RecordingSink::postInput(const SyntheticInput& input) {
    if (auto error = nextAttempt()) {
        return std::unexpected(*error);
    }
    return record(input, encoder_.encodeInput(input));
}

KeyModifiers RecordingSink::heldModifiers() {
    return modifiers_;
}

SinkOutcome RecordingSink::postStrokes(const TypingStroke& stroke) {
    if (auto error = nextAttempt()) {
        return std::unexpected(*error);
    }
    auto pair = encoder_.encodeStroke(stroke);
    return record(stroke, {pair.begin(), pair.end()});
}

SinkOutcome RecordingSink::postScroll(const ScrollWheelInput& input) {
    if (auto error = nextAttempt()) {
        return std::unexpected(*error);
    }
    return record(input, encoder_.encodeScroll(input));
}

// Planning the same k again replaces its error. Numbers count from the last clear, so a k already
// reached does not fire.
void RecordingSink::failAttempt(std::size_t k, SinkError error) {
    failures_.insert_or_assign(k, std::move(error));
}

std::vector<ProbeEvent> RecordingSink::events() const {
    std::vector<ProbeEvent> result;
    for (const Posted& value : posted_) {
        if (const auto* event = std::get_if<ProbeEvent>(&value)) {
            result.push_back(*event);
        }
    }
    return result;
}

std::vector<SyntheticInput> RecordingSink::inputs() const {
    std::vector<SyntheticInput> result;
    for (const Posted& value : posted_) {
        if (const auto* input = std::get_if<SyntheticInput>(&value)) {
            result.push_back(*input);
        }
    }
    return result;
}

void RecordingSink::reserve(std::size_t n) {
    // vector::reserve takes a total capacity, not an increment, hence the current size is added.
    posted_.reserve(posted_.size() + n);
    encoded_.reserve(encoded_.size() + n);
}

// Numbering restarts at 1 and planned failures are dropped, so plan new ones afterwards. The
// pointer location and held modifiers stay as set.
void RecordingSink::clear() {
    posted_.clear();
    encoded_.clear();
    attempts_ = 0;
    skipped_ = 0;
    pointerReads_ = 0;
    failures_.clear();
}

}  // namespace recording_sink
