#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "DuroroDavedCore/SpikePenOutput.h"
#include "DuroroDavedCore/SyntheticOutput.h"

namespace duroro_daved_core {

// The log line of one key command: what was asked, and whether it was refused, posted or failed.
class KeyOutcomeLine {
public:
    // What the receiver core decided for a datagram, as far as the line needs it.
    class Result {
    public:
        struct Ignored {
            // The refusal's case name, e.g. "secondaryClickNowhere".
            std::string reason;
            bool operator==(const Ignored&) const = default;
        };
        struct Key {
            SyntheticOutput::Outcome outcome;
            // What was first released of another iPad's keys.
            std::optional<SpikePenOutput::Release> handover;
            bool operator==(const Key&) const = default;
        };
        // Any other result: no line.
        struct Other {
            bool operator==(const Other&) const = default;
        };
        using Value = std::variant<Ignored, Key, Other>;

        static Result ignored(std::string reason) { return Result{Ignored{std::move(reason)}}; }
        static Result key(SyntheticOutput::Outcome outcome, std::optional<SpikePenOutput::Release> handover) {
            return Result{Key{std::move(outcome), std::move(handover)}};
        }
        static Result other() { return Result{Other{}}; }

        const Value& value() const { return value_; }
        bool operator==(const Result&) const = default;

    private:
        explicit Result(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    KeyOutcomeLine() = delete;

    // None unless the payload is a key command (keystroke, hold, right-click) and the
    // result is a refusal or a key outcome worth a line.
    static std::optional<std::string> text(std::span<const std::uint8_t> payload, const Result& result);
};

}  // namespace duroro_daved_core
