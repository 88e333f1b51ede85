#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "DuroroDavedCore/TabletEventSink.h"

namespace recording_sink {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::KeyModifiers;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::ScreenPoint;
using duroro_daved_core::ScrollWheelInput;
using duroro_daved_core::SinkError;
using duroro_daved_core::SinkOutcome;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TypingStroke;

// A sink for tests: encodes each value as the real sink would and records it instead of
// posting. An event the encoder does not produce is skipped. Chosen calls can be made to fail.
class RecordingSink : public duroro_daved_core::TabletEventSink {
public:
    using Posted = std::variant<ProbeEvent, SyntheticInput, TypingStroke, ScrollWheelInput>;

    explicit RecordingSink(ProbeEventEncoder encoder = {});

    SinkOutcome post(const ProbeEvent& event) override;
    std::optional<ScreenPoint> pointerLocation() override;
    SinkOutcome postInput(const SyntheticInput& input) override;
    KeyModifiers heldModifiers() override;
    SinkOutcome postStrokes(const TypingStroke& stroke) override;
    SinkOutcome postScroll(const ScrollWheelInput& input) override;

    // The k-th posting call (1-based, over all four posting operations) fails with error.
    void failAttempt(std::size_t k, SinkError error = SinkError::postingFailed("planned failure"));
    void setPointerLocation(std::optional<ScreenPoint> location) { pointer_ = location; }
    void setHeldModifiers(KeyModifiers modifiers) { modifiers_ = modifiers; }

    // Values that were posted (neither skipped nor failed), in order.
    const std::vector<Posted>& posted() const { return posted_; }
    // The pen events among them.
    std::vector<ProbeEvent> events() const;
    std::vector<SyntheticInput> inputs() const;
    // What the posted values encode to, in order.
    const std::vector<EncodedEvent>& encoded() const { return encoded_; }
    std::size_t attempts() const { return attempts_; }
    std::size_t skipped() const { return skipped_; }
    std::size_t pointerReads() const { return pointerReads_; }
    void clear();
    // Room for n more posted values and encoded events, so that a benchmark's
    // recording does not grow (and copy) its lists while it is timed.
    void reserve(std::size_t n);

private:
    // Counts the attempt; the planned error when this one must fail.
    std::optional<SinkError> nextAttempt();
    SinkOutcome record(Posted value, std::vector<EncodedEvent> events);
    SinkOutcome record(Posted value, EncodedEvent event);

    ProbeEventEncoder encoder_;
    std::map<std::size_t, SinkError> failures_;
    std::optional<ScreenPoint> pointer_;
    KeyModifiers modifiers_{};
    std::vector<Posted> posted_;
    std::vector<EncodedEvent> encoded_;
    std::size_t attempts_ = 0;
    std::size_t skipped_ = 0;
    std::size_t pointerReads_ = 0;
};

}  // namespace recording_sink
