#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/SpikePacket.h"

namespace duroro_daved_core {

// Turns each pen packet into the pen actions that bring the Mac-side pen to where the
// packet says it is, so the posted sequence is always legal. Drops out-of-order packets.
struct SpikeTranslator {
    class Outcome {
    public:
        struct Actions {
            std::vector<ProbeAction> actions;
            bool operator==(const Actions&) const = default;
        };
        struct Stale {
            bool operator==(const Stale&) const = default;
        };
        using Value = std::variant<Actions, Stale>;

        static Outcome actions(std::vector<ProbeAction> list) { return Outcome{Actions{std::move(list)}}; }
        static Outcome stale() { return Outcome{Stale{}}; }

        const Value& value() const { return value_; }
        bool isStale() const { return std::holds_alternative<Stale>(value_); }
        bool operator==(const Outcome&) const = default;

    private:
        explicit Outcome(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    PenPhase phase = PenPhase::outOfProximity;
    std::optional<std::uint32_t> lastSequence;
    // Stroke number of the contact now down; 0 = none.
    std::uint8_t contactStroke = 0;
    PenPointer pointer = PenPointer::pen;

    Outcome translate(const SpikePacket& packet);
    // Applies each action through the pen state table; the first illegal one ends the run.
    std::vector<ProbeAction> perform(std::span<const ProbeAction> plan);
    // Takes the pen out of proximity and returns the actions that did it.
    std::vector<ProbeAction> release();
    void forgetSequence() { lastSequence.reset(); }
    // The staleness test of translate, changing nothing.
    bool wouldAccept(std::uint32_t sequence) const;

    bool operator==(const SpikeTranslator&) const = default;

private:
    void performInto(std::span<const ProbeAction> plan, std::vector<ProbeAction>& done);
};

}  // namespace duroro_daved_core
