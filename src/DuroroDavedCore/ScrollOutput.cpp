/*
 * Turns scroll gesture messages into whole-point wheel events, and can carry a fast gesture on as
 * decaying momentum. One state variable is Idle, Gesture or Momentum, so at most one of them is
 * live and each change of state replaces the last. Messages enter through handle(), which
 * accumulates fractions, limits the event rate and starts momentum on a fast end. The caller
 * drives time: stepMomentum() when nextMomentumStepAt() says so, tick() to close a gesture that
 * went quiet, end() to stop at once. The sink sees an end event for what was begun, unless that
 * post itself fails.
 */
#include "DuroroDavedCore/ScrollOutput.h"

#include <algorithm>
#include <cmath>

#include "Base/Time.h"

namespace duroro_daved_core {

namespace {

using Phase = link_framing::ScrollGesture::Phase;

constexpr base::Duration maxMomentumCatchUp = base::Duration::milliseconds(50);
// Wheel deltas travel as Int32.
constexpr double maxWheelDelta = 2'147'483'647.0;

// A non-finite value becomes 0; the rest is limited to -bound ... bound.
double clampUnit(double value, double bound) {
    if (!std::isfinite(value)) {
        return 0;
    }
    if (value > bound) {
        return bound;
    }
    if (value < -bound) {
        return -bound;
    }
    return value;
}

// Separates an event that really went out from a successful call that posted nothing, so the
// totals count only the former.
bool counts(SinkResult result) {
    return result == SinkResult::posted;
}

// Takes horizontal first, while ScrollWheelInput is filled vertical first; the swap happens here
// and nowhere else.
ScrollWheelInput wheel(ScreenPoint location, double horizontal, double vertical, ScrollPhase phase,
                       MomentumPhase momentum) {
    // Callers pass whole values within the Int32 range.
    return ScrollWheelInput{location, static_cast<std::int32_t>(vertical),
                            static_cast<std::int32_t>(horizontal), phase, momentum};
}

}  // namespace

// This limiter is consulted only for began messages; changes are paced by minEventInterval
// instead.
ScrollOutput::ScrollOutput(const Limits& limits)
    : limits_(limits),
      begins_(SpikeRateLimit{base::Duration::zero(), limits.beginWindow, limits.maxBeginsPerWindow}) {}

// The unsigned subtraction wraps: after 0xFFFFFFFF, number 1 gives a difference of 2 and is newer.
// A repeated number gives 0 and is not. With no number recorded yet, any is accepted.
bool ScrollOutput::isNewer(std::uint32_t sequence) const {
    // Numbering may wrap: newer means a positive signed 32-bit difference.
    return !lastSequence_ || static_cast<std::int32_t>(sequence - *lastSequence_) >= 1;
}

// Rounds toward zero and limits each axis. With a bound of 10, 3.7 gives 3 and -14.2 gives -10.
// The caller subtracts the result from its running total, so both the fraction and any excess over
// the bound stay for a later event.
ScrollOutput::Vector ScrollOutput::wholeStep(Vector p) const {
    // A bound that is not a usable number posts nothing rather than something unbounded.
    double bound = limits_.maxPointsPerEvent;
    // Written as a negated comparison so that NaN, which fails every comparison, is caught along
    // with negative bounds.
    if (!(bound >= 0)) {
        bound = 0;
    }
    bound = std::min(bound, maxWheelDelta);
    const auto axis = [bound](double value) {
        if (!std::isfinite(value)) {
            return 0.0;
        }
        return std::clamp(std::trunc(value), -bound, bound);
    };
    return Vector{axis(p.h), axis(p.v)};
}

// Reads the current state, so it must be called before state_ is set to Idle. Momentum that has
// not posted its first step gives nothing, because there is no begin to match.
std::optional<ScrollWheelInput> ScrollOutput::endEvent() const {
    if (const auto* gesture = std::get_if<Gesture>(&state_)) {
        return wheel(gesture->location, 0, 0, ScrollPhase::ended, MomentumPhase::none);
    }
    if (const auto* momentum = std::get_if<Momentum>(&state_); momentum && momentum->begun) {
        return wheel(momentum->location, 0, 0, ScrollPhase::none, MomentumPhase::ended);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> ScrollOutput::activeGesture() const {
    if (const auto* gesture = std::get_if<Gesture>(&state_)) {
        return gesture->id;
    }
    return std::nullopt;
}

// Answers whether a message would be accepted without changing anything: it asks the limiter but
// takes no slot and records no sequence number. It does not look at the location, so handle() can
// still refuse a begin as nowhere.
std::optional<ScrollOutput::Refusal> ScrollOutput::check(const link_framing::ScrollGesture& gesture,
                                                         bool startsSession, base::Instant now) const {
    // A message that starts a session may restart the numbering, so it is not compared with the
    // old sequence.
    if (!startsSession && !isNewer(gesture.sequence())) {
        return Refusal::stale;
    }
    if (gesture.phase() == Phase::began) {
        return begins_.wouldAllow(now) ? std::nullopt : std::optional(Refusal::rateLimited);
    }
    // With a new session no earlier gesture can be continued, so only a begin is acceptable.
    if (startsSession) {
        return Refusal::outOfOrder;
    }
    // With no gesture running the optional is empty and equals no id, so the message falls through
    // to the refusal.
    if (activeGesture() == gesture.gesture()) {
        return std::nullopt;
    }
    return Refusal::outOfOrder;
}

ScrollOutput::Outcome ScrollOutput::handle(const link_framing::ScrollGesture& gesture,
                                           std::optional<ScreenPoint> location, base::Instant now,
                                           TabletEventSink& sink, Scale scale) {
    if (!isNewer(gesture.sequence())) {
        return Outcome::refused(Refusal::stale);
    }
    if (gesture.phase() == Phase::began) {
        // Tested before the location without using up a slot; allow() below takes it once the
        // begin is known to have a usable place. A refusal up to here also leaves the sequence
        // number unused.
        if (!begins_.wouldAllow(now)) {
            return Outcome::refused(Refusal::rateLimited);
        }
        if (!location || !std::isfinite(location->x) || !std::isfinite(location->y)) {
            return Outcome::refused(Refusal::nowhere);
        }
        lastSequence_ = gesture.sequence();
        if (!begins_.allow(now)) {
            return Outcome::refused(Refusal::rateLimited);
        }
        // A begin may arrive while another gesture or momentum is live. That one is ended first,
        // so the sink does not see two overlapping scrolls.
        const std::optional<ScrollWheelInput> ending = endEvent();
        state_ = Idle{};
        std::int64_t posted = 0;
        bool failed = false;
        if (ending) {
            const SinkOutcome outcome = sink.postScroll(*ending);
            failed = !outcome;
            posted += outcome && counts(*outcome) ? 1 : 0;
        }
        if (!failed) {
            const SinkOutcome outcome =
                sink.postScroll(wheel(*location, 0, 0, ScrollPhase::began, MomentumPhase::none));
            failed = !outcome;
            posted += outcome && counts(*outcome) ? 1 : 0;
        }
        // Stored even when a post failed, so later messages with this id are still matched and an
        // end can still be sent. The scale is kept with the gesture, and lastPostAt starts at now,
        // so the first change also waits out the minimum interval.
        state_ = Gesture{gesture.gesture(), *location, scale, {}, now, now};
        return failed ? Outcome::failed(posted) : Outcome::posted(posted);
    }

    auto* running = std::get_if<Gesture>(&state_);
    if (running == nullptr || running->id != gesture.gesture()) {
        return Outcome::refused(Refusal::outOfOrder);
    }
    lastSequence_ = gesture.sequence();

    if (gesture.phase() == Phase::changed) {
        // Deltas are summed here even when no event is due, so slow movement is not lost: three
        // changes of 0.4 add up to 1.2, which posts 1 and keeps 0.2.
        running->pending.h += scale.x * sign() * clampUnit(gesture.dx(), limits_.maxUnitDelta);
        running->pending.v += scale.y * sign() * clampUnit(gesture.dy(), limits_.maxUnitDelta);
        running->lastMessageAt = now;
        // A time before the last post counts as due, so a clock value that steps back cannot stall
        // the gesture.
        const bool due = now < running->lastPostAt || now - running->lastPostAt >= limits_.minEventInterval;
        const Vector step = wholeStep(running->pending);
        if (!due || step == Vector{}) {
            return Outcome::held();
        }
        // Taken off before the post, so a failed event's points are not sent again with the next
        // change.
        running->pending.h -= step.h;
        running->pending.v -= step.v;
        running->lastPostAt = now;
        const SinkOutcome outcome = sink.postScroll(
            wheel(running->location, step.h, step.v, ScrollPhase::changed, MomentumPhase::none));
        if (!outcome) {
            return Outcome::failed(0);
        }
        return Outcome::posted(counts(*outcome) ? 1 : 0);
    }

    // Ended or cancelled: flush whole points, then end; a failure puts the gesture back
    // so the quiet end or end retries.
    const Gesture ending = *running;
    state_ = Idle{};
    std::int64_t posted = 0;
    const Vector step = wholeStep(ending.pending);
    if (step != Vector{}) {
        const SinkOutcome outcome = sink.postScroll(
            wheel(ending.location, step.h, step.v, ScrollPhase::changed, MomentumPhase::none));
        if (!outcome) {
            state_ = ending;
            return Outcome::failed(posted);
        }
        posted += counts(*outcome) ? 1 : 0;
    }
    const SinkOutcome outcome =
        sink.postScroll(wheel(ending.location, 0, 0, ScrollPhase::ended, MomentumPhase::none));
    if (!outcome) {
        state_ = ending;
        return Outcome::failed(posted);
    }
    posted += counts(*outcome) ? 1 : 0;
    // Only a normal end can start momentum; a cancelled gesture stops dead.
    if (gesture.phase() == Phase::ended) {
        const Vector velocity{scale.x * sign() * clampUnit(gesture.vx(), limits_.maxUnitVelocity),
                              scale.y * sign() * clampUnit(gesture.vy(), limits_.maxUnitVelocity)};
        // The combined speed of both axes is what counts: 30 and 40 make 50.
        if (std::hypot(velocity.h, velocity.v) >= limits_.momentumMinStartSpeed) {
            // Nothing is posted yet. The last argument marks momentum as not begun, and the first
            // stepMomentum() call that posts movement announces it.
            state_ = Momentum{ending.location, velocity, {}, now, now, false};
        }
    }
    return Outcome::posted(posted);
}

ScrollOutput::Outcome ScrollOutput::stepMomentum(base::Instant now, TabletEventSink& sink) {
    auto* momentum = std::get_if<Momentum>(&state_);
    if (momentum == nullptr) {
        return Outcome::posted(0);
    }
    // A late step catches up at most 50 ms of motion.
    const base::Duration dt = std::min(now - momentum->lastStepAt, maxMomentumCatchUp);
    const double t = dt.inSeconds();
    // The decay depends on elapsed time, not on the number of steps. If 0.25 is kept per second,
    // half a second keeps 0.5, and two quarter-second steps multiply to the same 0.5.
    const double kept = std::pow(limits_.momentumKeptPerSecond, t);
    momentum->velocity.h *= kept;
    momentum->velocity.v *= kept;
    // The first test guards against a time earlier than the start, which must not count as expiry.
    const bool expired = now >= momentum->startedAt && now - momentum->startedAt >= limits_.momentumMax;
    if (expired || std::hypot(momentum->velocity.h, momentum->velocity.v) < limits_.momentumStopSpeed) {
        const std::optional<ScrollWheelInput> ending = endEvent();
        state_ = Idle{};
        if (!ending) {
            // It slowed down before its first event, so the sink never heard of this momentum and
            // needs no end.
            return Outcome::posted(0);
        }
        const SinkOutcome outcome = sink.postScroll(*ending);
        if (!outcome) {
            return Outcome::failed(0);
        }
        return Outcome::posted(counts(*outcome) ? 1 : 0);
    }
    // At 100 points per second, a 16 ms step adds 1.6 points: 1 is posted and 0.6 is carried into
    // the next step.
    const Vector p{momentum->remainder.h + momentum->velocity.h * t,
                   momentum->remainder.v + momentum->velocity.v * t};
    const Vector step = wholeStep(p);
    momentum->remainder = Vector{p.h - step.h, p.v - step.v};
    // Never moves backwards, so an out-of-order time cannot make the next step count the same
    // stretch twice.
    momentum->lastStepAt = std::max(momentum->lastStepAt, now);
    const MomentumPhase phase = momentum->begun ? MomentumPhase::continued : MomentumPhase::began;
    // Set before the post is known to have worked, so an end is still sent if the begin failed. A
    // step of zero points is posted too, which keeps the phase sequence going.
    momentum->begun = true;
    const SinkOutcome outcome =
        sink.postScroll(wheel(momentum->location, step.h, step.v, ScrollPhase::none, phase));
    if (!outcome) {
        // The next step ends it.
        momentum->velocity = Vector{};
        return Outcome::failed(0);
    }
    return Outcome::posted(counts(*outcome) ? 1 : 0);
}

// Empty when no momentum is running, so the caller has nothing to schedule.
std::optional<base::Instant> ScrollOutput::nextMomentumStepAt() const {
    if (const auto* momentum = std::get_if<Momentum>(&state_)) {
        return momentum->lastStepAt + limits_.momentumStep;
    }
    return std::nullopt;
}

// Ends a gesture whose messages have stopped, so a lost end message does not leave the scroll
// open. Held changes refresh lastMessageAt too, so slow movement is not mistaken for silence.
// Momentum is left alone, since it has its own stop conditions.
std::int64_t ScrollOutput::tick(base::Instant now, TabletEventSink& sink) {
    const auto* gesture = std::get_if<Gesture>(&state_);
    if (gesture != nullptr && now > gesture->lastMessageAt &&
        now - gesture->lastMessageAt >= limits_.quietEnd) {
        return end(sink);
    }
    return 0;
}

// Goes idle whether or not the post succeeds, and drops any points still pending. Calling it again
// is harmless: with nothing live it posts nothing and returns 0.
std::int64_t ScrollOutput::end(TabletEventSink& sink) {
    const std::optional<ScrollWheelInput> ending = endEvent();
    state_ = Idle{};
    if (!ending) {
        return 0;
    }
    const SinkOutcome outcome = sink.postScroll(*ending);
    return outcome && counts(*outcome) ? 1 : 0;
}

}  // namespace duroro_daved_core
