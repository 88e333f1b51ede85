#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "Base/Time.h"
#include "DuroroDavedCore/OutputValues.h"

namespace duroro_daved_core {

// Something about the output the user should be told.
class OutputAttention {
public:
    // Inputs that were released but that the system still reports as held.
    struct StillHeld {
        HeldInput input;
        bool operator==(const StillHeld&) const = default;
    };
    // Posting failed a short while ago and nothing watched is still held.
    struct OutputFailed {
        bool operator==(const OutputFailed&) const = default;
    };
    using Value = std::variant<StillHeld, OutputFailed>;

    static OutputAttention stillHeld(HeldInput input) { return OutputAttention{StillHeld{input}}; }
    static OutputAttention outputFailed() { return OutputAttention{OutputFailed{}}; }

    const Value& value() const { return value_; }
    bool operator==(const OutputAttention&) const = default;

private:
    explicit OutputAttention(Value value) : value_(value) {}
    Value value_;
};

// Watches what releases lifted and compares it, poll by poll, with what the system reports held.
class OutputAttentionTracker {
public:
    static constexpr base::Duration failureWindow = base::Duration::seconds(5);

    // Adds released inputs to the watch.
    void watch(const HeldInput& released);
    void noteFailure(base::Instant now);
    // held: what the system reports held; own: what the receiver itself holds right now.
    void observe(const HeldInput& held, const HeldInput& own, base::Instant now);
    // Only a busy tracker needs polling.
    bool isBusy() const;

    const std::optional<OutputAttention>& attention() const { return attention_; }
    const HeldInput& watching() const { return watching_; }
    std::optional<base::Instant> failedAt() const { return failedAt_; }

    bool operator==(const OutputAttentionTracker&) const = default;

private:
    std::optional<OutputAttention> attention_;
    HeldInput watching_;
    std::optional<base::Instant> failedAt_;
};

}  // namespace duroro_daved_core
