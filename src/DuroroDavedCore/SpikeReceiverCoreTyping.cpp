// Typed text and two-finger scroll gestures.

#include "DuroroDavedCore/SpikeReceiverCore.h"

#include "DuroroDavedCore/SpikeReceiverCoreInstances.h"
#include "LinkFraming/TypeText.h"

namespace duroro_daved_core {

// Checks typed text and scroll gestures against the arbiter and the input switch, then passes them
// to typer_ and scroll_, which post through sink_. handleTypeText only queues text; stepTyping
// types it in steps, each giving the time of the next, and ids dropped midway wait in
// typingInterruption_ until takeTypingInterruption collects them. A scroll can open a session, so
// handleScroll tests it against a preview before asking the arbiter for the real decision, and
// stepScrollMomentum carries the movement on. peekScrollPoint repeats the early scroll checks
// without changing anything.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::refuseText(std::uint16_t id, link_framing::TypeTextResult::Outcome outcome)
    -> DatagramResult {
    ++stats_.textsRefused;
    // A refusal goes out as a typeText result rather than an ignored one, so it carries the
    // message's id and the outcome. The 0 stands where an accepted text gives its character count.
    return DatagramResult::typeText(link_framing::TypeTextResult{id, outcome}, 0);
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleTypeText(std::span<const std::uint8_t> payload, const ID& endpoint,
                                           base::Instant now) -> DatagramResult {
    using Outcome = link_framing::TypeTextResult::Outcome;
    const std::optional<link_framing::TypeText> message = link_framing::TypeText::decode(payload);
    if (!message) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    if (!arbiter_.noteSeen(endpoint, now)) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::untracked);
    }
    const std::uint16_t id = message->id();
    if (!mayControl(endpoint, now)) {
        return refuseText(id, Outcome::notController);
    }
    if (!inputEnabled_) {
        return refuseText(id, Outcome::inputOff);
    }
    if (typingBlocked()) {
        return refuseText(id, Outcome::keysHeld);
    }
    // The endpoint that owns the typing may queue more text behind its own, while another is told
    // busy. An owner left over from finished typing does not block anyone, since the typer must
    // also be busy.
    if (typingOwner_ && !(*typingOwner_ == endpoint) && typer_.isBusy()) {
        return refuseText(id, Outcome::busy);
    }
    // A value here means refusal, and any reason other than the rate limit is reported as busy.
    if (const std::optional<TextTyper::Refusal> refusal =
            typer_.enqueue(id, message->text(), message->returnAfter(), now)) {
        return refuseText(id,
                          *refusal == TextTyper::Refusal::rateLimited ? Outcome::rateLimited : Outcome::busy);
    }
    // Set only once the text is queued, so a refused text leaves the previous owner in place.
    typingOwner_ = endpoint;
    ++stats_.texts;
    return DatagramResult::typeText(link_framing::TypeTextResult{id, Outcome::typing},
                                    SpikeReceiverSupport::characterCount(message->text()));
}

// Asked when text arrives and again before each typing step, so a held key, a pen contact or a
// blocking modifier that appears midway stops the typing instead of mixing with it.
template <SpikeEndpointID ID>
bool SpikeReceiverCore<ID>::typingBlocked() const {
    if (keysHold() || pen_.translator().phase == PenPhase::contact) {
        return true;
    }
    // Shift alone does not change what a typed character is.
    const KeyModifiers blocking =
        KeyModifiers::command | KeyModifiers::option | KeyModifiers::control | KeyModifiers::function;
    return !(sink_->heldModifiers() & blocking).isEmpty();
}

// Drops all queued text and notes which ids were lost and whose they were. With nothing dropped, a
// note not yet taken is left alone; otherwise the new note replaces it. The owner is cleared last
// because the note copies it.
template <SpikeEndpointID ID>
void SpikeReceiverCore<ID>::interruptTyping() {
    const std::vector<std::uint16_t> dropped = typer_.cancelAll();
    if (typingOwner_ && !dropped.empty()) {
        stats_.textsInterrupted += static_cast<std::int64_t>(dropped.size());
        typingInterruption_ = TypingInterruption{*typingOwner_, dropped};
    }
    typingOwner_.reset();
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::takeTypingInterruption() -> std::optional<TypingInterruption> {
    std::optional<TypingInterruption> interruption = std::move(typingInterruption_);
    // Moving from an optional does not empty it, so without this reset the next call would return
    // a hollow interruption.
    typingInterruption_.reset();
    return interruption;
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::stepTyping(base::Instant now, const SystemSuspension::Observed& observed)
    -> TypingStep {
    if (!typer_.isBusy()) {
        return TypingStep{};
    }
    // An unknown lock state counts as locked: text must never go to a lock screen.
    const bool unlocked = observed.screenLocked == false;
    // Unknown is read the other way here: only a definite false counts as off the console. With
    // screenLocked false and onConsole unknown typing goes on, but with screenLocked unknown it is
    // interrupted whatever onConsole says.
    const bool onConsole = observed.onConsole != false;
    if (!unlocked || !inputEnabled_ || typingBlocked() || !onConsole) {
        interruptTyping();
        return TypingStep{};
    }
    const TextTyper::Step step = typer_.step(now, *sink_);
    if (const auto* typed = std::get_if<TextTyper::Step::Typed>(&step.value())) {
        stats_.typedStrokes += typed->posted;
        stats_.posted += typed->posted;
        // No next time means there is nothing left to type, so the ownership ends with this step.
        if (!typed->nextAt) {
            typingOwner_.reset();
        }
        return TypingStep{typed->posted, typed->nextAt, std::nullopt};
    }
    // std::get throws unless the step is a Failed, so a further kind of step would need its own
    // branch above.
    const auto& failed = std::get<TextTyper::Step::Failed>(step.value());
    ++stats_.postFailures;
    // Handled like interruptTyping, except that the dropped ids come with the failed step instead
    // of from cancelAll.
    stats_.textsInterrupted += static_cast<std::int64_t>(failed.dropped.size());
    if (typingOwner_ && !failed.dropped.empty()) {
        typingInterruption_ = TypingInterruption{*typingOwner_, failed.dropped};
    }
    typingOwner_.reset();
    return TypingStep{0, std::nullopt, failed.stroke};
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::refuseScroll(ScrollOutput::Refusal refusal) -> DatagramResult {
    ++stats_.scrollsRefused;
    switch (refusal) {
        case ScrollOutput::Refusal::stale:
            return DatagramResult::ignored(IgnoreReason::stale);
        case ScrollOutput::Refusal::outOfOrder:
            return DatagramResult::ignored(IgnoreReason::scrollOutOfOrder);
        case ScrollOutput::Refusal::rateLimited:
            return DatagramResult::ignored(IgnoreReason::scrollRateLimited);
        // Leaves the switch for the shared return below, which also covers a value that matches no
        // case.
        case ScrollOutput::Refusal::nowhere:
            break;
    }
    return DatagramResult::ignored(IgnoreReason::scrollNowhere);
}

template <SpikeEndpointID ID>
std::optional<ScreenPoint> SpikeReceiverCore<ID>::scrollLocation(const link_framing::ScrollGesture& gesture,
                                                                 bool ignoringPen) const {
    return SpikeReceiverSupport::scrollLocation(pen_, displayTarget_.has_value(), gesture, ignoringPen,
                                                *sink_);
}

// Chooses the surface that scrolling is scaled by: the display target first, then the endpoint's
// own stored mapping, even one refused for lack of control, then the current mapping target. With
// none of these the result is empty, and handleScroll refuses the gesture as nowhere.
template <SpikeEndpointID ID>
std::optional<ScrollOutput::Scale> SpikeReceiverCore<ID>::scrollSurface(const ID& endpoint) const {
    if (displayTarget_) {
        return SpikeReceiverSupport::scale(displayTarget_->width, displayTarget_->height);
    }
    if (auto stored = mappings_.find(endpoint); stored != mappings_.end()) {
        const tablet_mapping::MapSize surface = stored->second.surface();
        return SpikeReceiverSupport::scale(surface.width, surface.height);
    }
    const std::optional<link_framing::MappingTarget> target = mappingTarget();
    if (!target) {
        return std::nullopt;
    }
    return SpikeReceiverSupport::scale(target->target().width, target->target().height);
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleScroll(std::span<const std::uint8_t> payload, const ID& endpoint,
                                         base::Instant now) -> DatagramResult {
    using Phase = link_framing::ScrollGesture::Phase;
    using Decision = typename Arbiter::PenDecision;
    const std::optional<link_framing::ScrollGesture> gesture = link_framing::ScrollGesture::decode(payload);
    if (!gesture) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    if (!inputEnabled_) {
        return refusePaused(endpoint, now);
    }
    // The preview leaves control where it is. Deliver means the endpoint's session is already
    // running, so whatever is neither Ignore nor Deliver would start a new one.
    const Decision preview = arbiter_.previewDecision(endpoint, now);
    if (std::holds_alternative<typename Decision::Ignore>(preview.value())) {
        return refuseNotController(endpoint);
    }
    const bool startsSession = !std::holds_alternative<typename Decision::Deliver>(preview.value());
    if (const std::optional<ScrollOutput::Refusal> refusal = scroll_.check(*gesture, startsSession, now)) {
        return refuseScroll(*refusal);
    }
    // Judged before any session begins, so a gesture that cannot act takes no control.
    if (gesture->phase() == Phase::began && !scrollLocation(*gesture, startsSession)) {
        return refuseScroll(ScrollOutput::Refusal::nowhere);
    }
    // The scale is needed in every phase, not just at the start, and it too is settled before
    // control can change hands.
    const std::optional<ScrollOutput::Scale> scale = scrollSurface(endpoint);
    if (!scale) {
        return refuseScroll(ScrollOutput::Refusal::nowhere);
    }

    std::optional<NewSession> newSession;
    // From here on control can really pass to this endpoint. Ignore is handled again in case the
    // real decision differs from the preview.
    const Decision decision = arbiter_.penDecision(endpoint, now);
    if (const auto* begin = std::get_if<typename Decision::NewSession>(&decision.value())) {
        newSession = beginSession(endpoint, begin->replacing);
    } else if (std::holds_alternative<typename Decision::Ignore>(decision.value())) {
        return refuseScroll(ScrollOutput::Refusal::outOfOrder);
    }

    // Looked up afresh with the pen taken into account, since any new session has begun by now and
    // startsSession no longer applies. Later phases pass no location.
    const std::optional<ScreenPoint> location =
        gesture->phase() == Phase::began ? scrollLocation(*gesture, false) : std::nullopt;
    const ScrollOutput::Outcome outcome = scroll_.handle(*gesture, location, now, *sink_, *scale);
    if (const auto* posted = std::get_if<ScrollOutput::Outcome::Posted>(&outcome.value())) {
        arbiter_.recordAccepted(endpoint, now);
        ++stats_.scrolls;
        addScrollEvents(posted->count);
    } else if (const auto* refused = std::get_if<ScrollOutput::Outcome::Refused>(&outcome.value())) {
        return refuseScroll(refused->refusal);
    } else if (const auto* failed = std::get_if<ScrollOutput::Outcome::Failed>(&outcome.value())) {
        // A failed post still counts as accepted activity, and the events that went out before the
        // failure are added to the total.
        arbiter_.recordAccepted(endpoint, now);
        ++stats_.postFailures;
        addScrollEvents(failed->posted);
    } else {
        // The gesture was taken but there are no posted events to count.
        arbiter_.recordAccepted(endpoint, now);
        ++stats_.scrolls;
    }
    return DatagramResult::scroll(outcome, std::move(newSession));
}

// Gives the point where a beginning gesture would act, or nothing if it would be refused by the
// checks repeated here. It takes no control and counts nothing, so it can be called ahead of
// handleScroll with the same payload. The scale is not checked, so a point does not promise that
// handleScroll will accept the gesture.
template <SpikeEndpointID ID>
std::optional<ScreenPoint> SpikeReceiverCore<ID>::peekScrollPoint(std::span<const std::uint8_t> payload,
                                                                  const ID& endpoint,
                                                                  base::Instant now) const {
    if (!inputEnabled_) {
        return std::nullopt;
    }
    const std::optional<link_framing::ScrollGesture> gesture = link_framing::ScrollGesture::decode(payload);
    if (!gesture || gesture->phase() != link_framing::ScrollGesture::Phase::began) {
        return std::nullopt;
    }
    using Decision = typename Arbiter::PenDecision;
    const Decision preview = arbiter_.previewDecision(endpoint, now);
    if (std::holds_alternative<typename Decision::Ignore>(preview.value())) {
        return std::nullopt;
    }
    const bool startsSession = !std::holds_alternative<typename Decision::Deliver>(preview.value());
    if (scroll_.check(*gesture, startsSession, now)) {
        return std::nullopt;
    }
    return scrollLocation(*gesture, startsSession);
}

template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::stepScrollMomentum(base::Instant now) -> MomentumStep {
    // With input off, the momentum is ended instead of stepped. Ending it may post events of its
    // own, which are counted, and the empty next time tells the owner that no further step is due.
    if (!inputEnabled_) {
        const std::int64_t ended = scroll_.end(*sink_);
        addScrollEvents(ended);
        return MomentumStep{ended, false, std::nullopt};
    }
    const ScrollOutput::Outcome outcome = scroll_.stepMomentum(now, *sink_);
    MomentumStep step;
    if (const auto* posted = std::get_if<ScrollOutput::Outcome::Posted>(&outcome.value())) {
        step.posted = posted->count;
    } else if (const auto* failed = std::get_if<ScrollOutput::Outcome::Failed>(&outcome.value())) {
        // A step that fails partway may have posted some events already, so they are reported and
        // counted along with the failure.
        step.posted = failed->posted;
        step.failed = true;
        ++stats_.postFailures;
    }
    addScrollEvents(step.posted);
    // Read after the step, so that it gives the time of the one that follows, also when this one
    // failed.
    step.nextAt = scroll_.nextMomentumStepAt();
    return step;
}

// This file's members, for every endpoint key in use.
#define INSTANTIATE(ID)                                                                                \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::refuseText(                  \
        std::uint16_t, link_framing::TypeTextResult::Outcome);                                         \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleTypeText(              \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                      \
    template bool SpikeReceiverCore<ID>::typingBlocked() const;                                        \
    template void SpikeReceiverCore<ID>::interruptTyping();                                            \
    template std::optional<SpikeReceiverCore<ID>::TypingInterruption>                                  \
    SpikeReceiverCore<ID>::takeTypingInterruption();                                                   \
    template SpikeReceiverCore<ID>::TypingStep SpikeReceiverCore<ID>::stepTyping(                      \
        base::Instant, const SystemSuspension::Observed&);                                             \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::refuseScroll(                \
        ScrollOutput::Refusal);                                                                        \
    template std::optional<ScreenPoint> SpikeReceiverCore<ID>::scrollLocation(                         \
        const link_framing::ScrollGesture&, bool) const;                                               \
    template std::optional<ScrollOutput::Scale> SpikeReceiverCore<ID>::scrollSurface(const ID&) const; \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleScroll(                \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                      \
    template std::optional<ScreenPoint> SpikeReceiverCore<ID>::peekScrollPoint(                        \
        std::span<const std::uint8_t>, const ID&, base::Instant) const;                                \
    template SpikeReceiverCore<ID>::MomentumStep SpikeReceiverCore<ID>::stepScrollMomentum(base::Instant);
// Helpers such as typingBlocked and interruptTyping are listed too, so core members defined in
// other files can link to them.
SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT(INSTANTIATE)
#undef INSTANTIATE

}  // namespace duroro_daved_core
