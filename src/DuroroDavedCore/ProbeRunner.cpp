/*
 * Plays a plan in real time into an event sink and reports how it ended. Before each step the run
 * waits for its due time, then checks cancellation, permission at intervals, and whether the pen
 * state allows the action. Any of these, or a failing post, stops the loop, and control falls
 * through to the release stage rather than returning early. Ownership tracking, updated before and
 * after every post, decides which releases are needed and what the outcome warns about. The
 * countdown is a separate wait that uses the same cancellable sleep.
 */
#include "DuroroDavedCore/ProbeRunner.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "Base/Time.h"
#include "DuroroDavedCore/ProbeLimits.h"

namespace duroro_daved_core {

namespace {

constexpr base::Duration countdownTick = base::Duration::milliseconds(100);

// A real clock's sleep may end early (a signal, a capped sleep); sleep again
// unless the run was cancelled meanwhile.
void sleepUntil(ProbeClock& clock, base::Instant deadline, const std::function<bool()>& isCancelled) {
    clock.sleepUntil(deadline);
    // The clock is read again after every sleep, so an early wake-up cannot post a step ahead of
    // time. On cancellation this returns before the deadline, so callers must check for it
    // themselves.
    while (clock.now() < deadline && !isCancelled()) {
        clock.sleepUntil(deadline);
    }
}

}  // namespace

std::string ProbeOutcome::Ending::describe() const {
    struct Describer {
        std::string operator()(const Failed& e) const { return "failed(" + e.message + ")"; }
        std::string operator()(const Completed&) const { return "completed"; }
        std::string operator()(const Cancelled&) const { return "cancelled"; }
        std::string operator()(const PermissionRevoked&) const { return "permissionRevoked"; }
    };
    return std::visit(Describer{}, value_);
}

// Builds the headline first, then releases, failed releases, one line on the final pen state and,
// if needed, the permission warning. A run cancelled after 12 posts starts with "cancelled: 12
// events posted".
std::vector<std::string> ProbeOutcome::lines() const {
    struct Headline {
        std::string count;
        std::string operator()(const Ending::Failed& e) const {
            return "error: posting failed (" + e.message + "); " + count + " events posted";
        }
        std::string operator()(const Ending::Completed&) const { return "done: " + count + " events posted"; }
        std::string operator()(const Ending::Cancelled&) const {
            return "cancelled: " + count + " events posted";
        }
        std::string operator()(const Ending::PermissionRevoked&) const {
            return "error: event-posting permission was revoked mid-run; " + count + " events posted";
        }
    };
    std::vector<std::string> result{std::visit(Headline{std::to_string(posted)}, ending.value())};
    if (!released.empty()) {
        std::string line = "release posted: ";
        for (std::size_t i = 0; i < released.size(); ++i) {
            line += i == 0 ? "" : ", ";
            line += rawValue(released[i]);
        }
        result.push_back(std::move(line));
    }
    for (const ReleaseFailure& failure : releaseFailures) {
        result.push_back("RELEASE FAILED: " + std::string(rawValue(failure.action)) + " (" + failure.reason +
                         ")");
    }
    // Only one branch is printed. The button comes first because a held button matters more than
    // proximity, and its advice of a physical click is the stronger remedy.
    if (buttonMayBeDown) {
        result.emplace_back(
            "WARNING: the left button may still be down. Click the physical mouse or trackpad once to clear "
            "it.");
    } else if (mayBeInProximity) {
        result.emplace_back(
            "WARNING: the pen may still be in proximity. Move the physical mouse to reset the pointer.");
    } else if (!released.empty() || !releaseFailures.empty() || posted > 0) {
        result.emplace_back("pen lifted and out of proximity");
    } else {
        result.emplace_back("nothing was posted");
    }
    // Stands outside the chain above: without permission even a post reported as successful may
    // not have arrived, so this can follow "pen lifted and out of proximity".
    if (permissionLost) {
        result.emplace_back(
            "WARNING: posting permission is missing, and the system may drop events silently without it, so "
            "the release may not have arrived. Click the physical mouse or trackpad once.");
    }
    return result;
}

bool ProbeOutcome::isClean() const {
    return ending.is<Ending::Completed>() && releaseFailures.empty() && !permissionLost;
}

ProbeOutcome ProbeRunner::run(const ProbePlan& plan, TabletEventSink& sink, ProbeClock& clock,
                              const std::function<bool()>& isCancelled,
                              const std::function<bool()>& hasPermission) {
    // Each deadline is this instant plus the step's own offset, so a slow post delays its
    // neighbours but the lateness does not add up over the run.
    const base::Instant start = clock.now();
    PenStateMachine pen;
    OutputOwnership ownership;
    ProbeOutcome outcome;
    std::optional<ProbeOutcome::Ending> ending;
    bool revoked = false;

    const std::size_t count =
        std::min(plan.steps.size(), static_cast<std::size_t>(ProbeLimits::maximumEvents));
    for (std::size_t k = 0; k < count; ++k) {
        const ProbeStep& step = plan.steps[k];
        const ProbeEvent& event = step.event;
        sleepUntil(clock, start + step.offset, isCancelled);
        // Checked after the sleep and right before the post, so a cancellation during the wait
        // stops this step from going out.
        if (isCancelled()) {
            ending = ProbeOutcome::Ending::cancelled();
            break;
        }
        // Step 0 is a multiple of the interval, so permission is tested before the first event is
        // posted.
        if (k % static_cast<std::size_t>(ProbeLimits::permissionCheckInterval) == 0 && !hasPermission()) {
            ending = ProbeOutcome::Ending::permissionRevoked();
            revoked = true;
            break;
        }
        // Only computed here; the phase is committed after the post succeeds, so an illegal action
        // is never sent.
        std::expected<PenPhase, ProbeError> next = PenStateMachine::next(pen.phase, event.action);
        if (!next) {
            ending = ProbeOutcome::Ending::failed(next.error().describe());
            break;
        }
        // Held state is noted before the post, so a failing post still leads to a release.
        ownership.willPost(event);
        ownership.lastPointer = event.pointer;
        const SinkOutcome posted = sink.post(event);
        if (!posted) {
            ending = ProbeOutcome::Ending::failed(posted.error().describe());
            break;
        }
        // A post can succeed without the result being "posted". Such an event is not counted, but
        // the pen state still moves on.
        if (*posted == SinkResult::posted) {
            ++outcome.posted;
        }
        ownership.didPost(event.action);
        pen.phase = *next;
    }
    // No ending was set, so every step went through.
    outcome.ending = ending.value_or(ProbeOutcome::Ending::completed());

    // Runs after every kind of ending, cancellation and lost permission included. It neither
    // sleeps nor checks for cancellation, so the release is not held up.
    for (const ProbeEvent& release : ownership.releaseActions()) {
        const SinkOutcome posted = sink.post(release);
        if (!posted) {
            outcome.releaseFailures.push_back(ReleaseFailure{release.action, posted.error().describe()});
            // Goes on to the next release, so one failure does not block the others. Ownership is
            // not told of a post that failed.
            continue;
        }
        if (*posted == SinkResult::posted) {
            ++outcome.posted;
            outcome.released.push_back(release.action);
        }
        ownership.didPost(release.action);
    }
    // Permission is asked for once more after the releases. A revocation seen during the run still
    // counts even if permission has come back since.
    outcome.permissionLost = !hasPermission() || revoked;
    outcome.buttonMayBeDown = ownership.buttonMayBeDown;
    outcome.mayBeInProximity = ownership.mayBeInProximity;
    return outcome;
}

bool ProbeRunner::countdown(std::int64_t seconds, ProbeClock& clock, const std::function<bool()>& isCancelled,
                            const std::function<void(std::int64_t)>& onSecond) {
    // A request for 90 seconds starts at 60. Zero or less skips the loop, and the result then
    // depends only on whether the run is already cancelled.
    for (std::int64_t n = std::min<std::int64_t>(seconds, 60); n >= 1; --n) {
        if (isCancelled()) {
            return false;
        }
        onSecond(n);
        for (int tick = 0; tick < 10; ++tick) {
            // Ten ticks of 100 ms make up one second. Each deadline is taken from the current
            // time, so the countdown may run slightly long but not short.
            sleepUntil(clock, clock.now() + countdownTick, isCancelled);
            if (isCancelled()) {
                return false;
            }
        }
    }
    return !isCancelled();
}

}  // namespace duroro_daved_core
