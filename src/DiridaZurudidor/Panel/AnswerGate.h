#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Time.h"

namespace dirida_zurudidor::panel {

// Keeps the answer buttons of a pairing question disabled until the question
// has been on screen for a short wait, and again whenever the question
// changes, so a click meant for something else cannot answer it.
struct AnswerGate {
    static constexpr base::Duration minimumWait = base::Duration::milliseconds(150);

    struct Wake {
        std::uint64_t token = 0;
        base::Instant at;
        bool operator==(const Wake&) const = default;
    };

    // The question the gate is open for.
    std::optional<std::string> openFor;
    // A question was gated before in this view.
    bool asked = false;
    std::optional<std::string> question;
    std::uint64_t task = 0;

    // The question on screen at now. A new question (or the first) closes the
    // gate and returns when to call wake; the same question changes nothing.
    // slidesIn: the row itself arrives with the arrival motion, so the wait
    // also covers its settle time. arrivalSettles: seconds until an enclosing
    // arrival comes to rest, 0 when none (not finite or negative counts as 0).
    std::optional<Wake> present(const std::string& key, base::Instant now, bool slidesIn, double arrivalSettles,
                                bool reduceMotion);
    // The wait is over: opens the gate unless the wait was cancelled since.
    void wake(std::uint64_t token);
    // The view went away: a pending wait never opens the gate.
    void cancel() { ++task; }

    bool isOpen() const { return question && openFor == question; }
};

}  // namespace dirida_zurudidor::panel
