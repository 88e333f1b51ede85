#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/SpikePacket.h"

namespace duroro_daved_core {

// The pen actions of one packet, held inline so the pen path allocates nothing. A packet
// needs at most three: the exit of a pointer switch, then a plan of two.
class PenActions {
public:
    static constexpr std::size_t capacity = 4;
    using value_type = ProbeAction;
    using iterator = const ProbeAction*;
    using const_iterator = const ProbeAction*;

    PenActions() = default;
    PenActions(std::initializer_list<ProbeAction> actions) { append(actions); }
    // From any list of actions, such as a vector; more than capacity is a programming error.
    template <std::ranges::input_range R>
    requires std::same_as<std::ranges::range_value_t<R>, ProbeAction> &&
        (!std::same_as<std::remove_cvref_t<R>, PenActions>)PenActions(const R& actions) {
        append(actions);
    }

    // Stops the program when full, as a wrong plan table would make it.
    void push_back(ProbeAction action) {
        if (size_ == capacity) {
            std::abort();
        }
        actions_[size_++] = action;
    }
    bool contains(ProbeAction action) const { return std::find(begin(), end(), action) != end(); }

    const ProbeAction* begin() const { return actions_.data(); }
    const ProbeAction* end() const { return actions_.data() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    ProbeAction operator[](std::size_t i) const { return actions_[i]; }
    std::vector<ProbeAction> toVector() const { return {begin(), end()}; }

    bool operator==(const PenActions& other) const { return std::ranges::equal(*this, other); }

private:
    template <class R>
    void append(const R& actions) {
        for (ProbeAction action : actions) {
            push_back(action);
        }
    }

    std::array<ProbeAction, capacity> actions_{};
    std::size_t size_ = 0;
};

// Turns each pen packet into the pen actions that bring the Mac-side pen to where the
// packet says it is, so the posted sequence is always legal. Drops out-of-order packets.
struct SpikeTranslator {
    class Outcome {
    public:
        struct Actions {
            PenActions actions;
            bool operator==(const Actions&) const = default;
        };
        struct Stale {
            bool operator==(const Stale&) const = default;
        };
        using Value = std::variant<Actions, Stale>;

        static Outcome actions(PenActions list) { return Outcome{Actions{list}}; }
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
    // Into a PenActions on the pen path, a vector for any other plan.
    template <class List>
    void performInto(std::span<const ProbeAction> plan, List& done);
};

}  // namespace duroro_daved_core
