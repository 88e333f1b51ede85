#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <variant>

#include "Base/Time.h"

#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/SyntheticRelease.h"
#include "DuroroDavedCore/TabletEventSink.h"

namespace duroro_daved_core {

// The receiver's keyboard and secondary-button output. It remembers everything it may
// have left down (a flag rises before a post and falls only after a successful one) and
// lets all of it go on request, after quiet, and at once after any posting failure.
class SyntheticOutput {
public:
    using Release = SyntheticOutputRelease;

    // The result of a press, hold or click.
    class Outcome {
    public:
        struct Posted {
            std::int64_t count = 0;
            bool operator==(const Posted&) const = default;
        };
        // Posting input failed; everything that may be down was released at once.
        struct Failed {
            SyntheticInput input;
            Release release;
            bool operator==(const Failed&) const = default;
        };
        using Value = std::variant<Posted, Failed>;

        static Outcome posted(std::int64_t count) { return Outcome{Posted{count}}; }
        static Outcome failed(SyntheticInput input, Release release) {
            return Outcome{Failed{std::move(input), std::move(release)}};
        }

        const Value& value() const { return value_; }
        bool operator==(const Outcome&) const = default;

    private:
        explicit Outcome(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // One key press with the modifiers it needs; modifiers already down (by the user or a
    // hold) are used for the flags but neither pressed nor released.
    Outcome pressChord(std::uint16_t keyCode, KeyModifiers modifiers, TabletEventSink& sink);
    // Presses and leaves down the modifiers that are not down yet.
    Outcome holdModifiers(KeyModifiers modifiers, base::Instant now, TabletEventSink& sink);
    // Lets go of those of the modifiers this output may hold, control first.
    Outcome releaseModifiers(KeyModifiers modifiers, TabletEventSink& sink);
    Outcome holdKey(std::uint16_t keyCode, base::Instant now, TabletEventSink& sink);
    Outcome releaseKey(std::uint16_t keyCode, TabletEventSink& sink);
    // Secondary button down and up at the sample, with pressure 0.
    Outcome secondaryClick(const PenSample& sample, TabletEventSink& sink);

    // Lets go of everything that may be down; a failure never stops it.
    Release releaseAll(TabletEventSink& sink);
    // releaseAll when something may be down and no hold was asked for during more than timeout.
    std::optional<Release> releaseIfQuiet(base::Instant now, base::Duration timeout, TabletEventSink& sink);

    HeldInput mayBeHeld() const;
    bool anythingMayBeDown() const;
    bool isKeyNotHeld(std::uint16_t keyCode) const;
    // True when some of the modifiers are neither down through this output nor reported held by the sink.
    bool needsModifiers(KeyModifiers modifiers, TabletEventSink& sink) const;

    const std::set<std::uint16_t>& keysMayBeDown() const { return keysMayBeDown_; }
    const std::set<std::uint16_t>& keysHeld() const { return keysHeld_; }
    KeyModifiers modifiersMayBeDown() const { return modifiersMayBeDown_; }
    bool secondaryMayBeDown() const { return secondaryMayBeDown_; }
    const std::optional<PenSample>& secondarySample() const { return secondarySample_; }
    base::Instant lastHoldAt() const { return lastHoldAt_; }

    bool operator==(const SyntheticOutput&) const = default;

private:
    // Presses the modifiers of toPress in case order on top of current; on a failure the
    // failed one stays in modifiersMayBeDown and the failing input is returned.
    std::optional<SyntheticInput> pressModifiers(KeyModifiers toPress, std::int64_t& posted,
                                                 TabletEventSink& sink);
    Outcome failAndRelease(const SyntheticInput& input, TabletEventSink& sink);

    std::set<std::uint16_t> keysMayBeDown_;
    std::set<std::uint16_t> keysHeld_;
    KeyModifiers modifiersMayBeDown_{};
    bool secondaryMayBeDown_ = false;
    std::optional<PenSample> secondarySample_;
    base::Instant lastHoldAt_;
};

}  // namespace duroro_daved_core
