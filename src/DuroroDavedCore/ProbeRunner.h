#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/ProbePlanner.h"
#include "DuroroDavedCore/SpikePenOutput.h"
#include "DuroroDavedCore/TabletEventSink.h"

namespace duroro_daved_core {

// The only state a run shares with other threads and signal handlers.
class CancellationFlag {
public:
    // Safe from any thread and from a signal handler: one lock-free store.
    void cancel() { cancelled_.store(true, std::memory_order_seq_cst); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_seq_cst); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> cancelled_{false};
};

// How a run went, and what it may have left held.
struct ProbeOutcome {
    class Ending {
    public:
        struct Failed {
            std::string message;
            bool operator==(const Failed&) const = default;
        };
        struct Completed {
            bool operator==(const Completed&) const = default;
        };
        struct Cancelled {
            bool operator==(const Cancelled&) const = default;
        };
        struct PermissionRevoked {
            bool operator==(const PermissionRevoked&) const = default;
        };
        using Value = std::variant<Failed, Completed, Cancelled, PermissionRevoked>;

        static Ending failed(std::string message) { return Ending{Failed{std::move(message)}}; }
        static Ending completed() { return Ending{Completed{}}; }
        static Ending cancelled() { return Ending{Cancelled{}}; }
        static Ending permissionRevoked() { return Ending{PermissionRevoked{}}; }

        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        // e.g. "completed", "failed(invalid pen transition: drag while hovering)".
        std::string describe() const;
        bool operator==(const Ending&) const = default;

    private:
        explicit Ending(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    Ending ending = Ending::completed();
    // Plan and release events the sink reported as posted.
    std::int64_t posted = 0;
    // The release events that were posted, in order.
    std::vector<ProbeAction> released;
    std::vector<ReleaseFailure> releaseFailures;
    bool buttonMayBeDown = false;
    bool mayBeInProximity = false;
    // Posting permission was missing at the end or found revoked during the run.
    bool permissionLost = false;

    // The printable report.
    std::vector<std::string> lines() const;
    bool isClean() const;

    bool operator==(const ProbeOutcome&) const = default;
};

// Posts a plan on its schedule and makes sure, however the run ends, that the
// button is not left down and the pen not left in proximity.
struct ProbeRunner {
    ProbeRunner() = delete;

    // Blocks the caller in the clock's sleep. Every failure ends up in the outcome.
    static ProbeOutcome run(const ProbePlan& plan, TabletEventSink& sink, ProbeClock& clock,
                            const std::function<bool()>& isCancelled,
                            const std::function<bool()>& hasPermission);

    // Calls onSecond with the seconds still to go (at most 60), checking for
    // cancellation every 100 ms. True when it ran out, false when cancelled.
    static bool countdown(std::int64_t seconds, ProbeClock& clock, const std::function<bool()>& isCancelled,
                          const std::function<void(std::int64_t)>& onSecond);
};

}  // namespace duroro_daved_core
