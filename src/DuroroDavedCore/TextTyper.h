#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/Time.h"

#include "Base/EnumCases.h"
#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/SpikeReceiverLimits.h"
#include "DuroroDavedCore/TabletEventSink.h"

namespace duroro_daved_core {

// "text", "return" or "tab".
std::string_view strokeName(const TypingStroke& stroke);

// Types short texts as paced key strokes that carry their characters as Unicode text.
// Texts queue in arrival order; only the first one is typed, a bounded number of strokes
// per step. A posting failure drops everything queued.
class TextTyper {
public:
    using Limits = TextTyperLimits;

    // The most UTF-16 units one key event can carry.
    static constexpr std::size_t maxUnitsPerStroke = 20;

    enum class Refusal : std::uint8_t { rateLimited, busy };

    class Step {
    public:
        struct Typed {
            std::int64_t posted = 0;
            // Texts whose strokes have all been posted, in queue order.
            std::vector<std::uint16_t> finished;
            // None when nothing is left.
            std::optional<base::Instant> nextAt;
            bool operator==(const Typed&) const = default;
        };
        struct Failed {
            TypingStroke stroke;
            // Every text that was still queued, the failing one included.
            std::vector<std::uint16_t> dropped;
            bool operator==(const Failed&) const = default;
        };
        using Value = std::variant<Typed, Failed>;

        static Step typed(std::int64_t posted, std::vector<std::uint16_t> finished,
                          std::optional<base::Instant> nextAt) {
            return Step{Typed{posted, std::move(finished), nextAt}};
        }
        static Step failed(TypingStroke stroke, std::vector<std::uint16_t> dropped) {
            return Step{Failed{std::move(stroke), std::move(dropped)}};
        }

        const Value& value() const { return value_; }
        bool operator==(const Step&) const = default;

    private:
        explicit Step(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    explicit TextTyper(const Limits& limits = {});

    // Queues a text (UTF-8); a text that gives no strokes is queued all the same and
    // reported finished by the next step.
    std::optional<Refusal> enqueue(std::uint16_t id, std::string_view text, bool returnAfter,
                                   base::Instant now);
    // Early calls post nothing and tell when to come back.
    Step step(base::Instant now, TabletEventSink& sink);
    // Empties the queue; the ids it held, in queue order.
    std::vector<std::uint16_t> cancelAll();

    // Cuts a text into strokes at grapheme boundaries; line feed (or CR LF) and tab become
    // their own keys, a character never straddles two strokes unless it alone exceeds
    // 20 units, and then it is cut between scalars. Ill-formed UTF-8 gives no strokes.
    static std::vector<TypingStroke> strokes(std::string_view text, bool returnAfter,
                                             std::int64_t charactersPerStroke);

    bool isBusy() const { return !queue_.empty(); }
    std::vector<std::uint16_t> queuedIDs() const;
    std::int64_t pendingStrokes() const;
    const Limits& limits() const { return limits_; }
    base::Instant nextStepAt() const { return nextStepAt_; }

    bool operator==(const TextTyper&) const = default;

private:
    struct Job {
        std::uint16_t id = 0;
        std::vector<TypingStroke> strokes;
        std::size_t next = 0;
        bool done() const { return next >= strokes.size(); }
        bool operator==(const Job&) const = default;
    };

    Limits limits_;
    SpikeLaunchLimiter limiter_;
    std::vector<Job> queue_;
    base::Instant nextStepAt_;
};

}  // namespace duroro_daved_core

template <>
struct base::EnumCases<duroro_daved_core::TextTyper::Refusal> {
    static constexpr std::array all{duroro_daved_core::TextTyper::Refusal::rateLimited,
                                    duroro_daved_core::TextTyper::Refusal::busy};
};
