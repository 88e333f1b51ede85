// Command packets (launches, key actions, shortcuts, secondary clicks) and the allow lists.

#include "DuroroDavedCore/SpikeReceiverCore.h"

#include "DuroroDavedCore/SpikeReceiverCoreInstances.h"

namespace duroro_daved_core {

// Turns command packets into key events posted to the sink, or into results that ask the caller to
// launch an app or run a shortcut. Both entry points test in the same order: the endpoint must be
// in control, input must be enabled, and an allow list, where one applies, is consulted before a
// rate limiter. Key actions then go through perform, which lifts keys held for another endpoint
// and keeps keysOwner_ and the counters in step with what is down. The setters replace the allow
// lists that these checks read.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleOpenApp(const std::string& bundleID, const ID& endpoint, base::Instant now)
    -> DatagramResult {
    const auto refuse = [this](IgnoreReason reason) {
        ++stats_.launchesRefused;
        return DatagramResult::ignored(reason);
    };
    // noteSeen runs first, so a launch refused by mayControl has still been noted with the
    // arbiter.
    if (!arbiter_.noteSeen(endpoint, now) || !mayControl(endpoint, now)) {
        return refuse(IgnoreReason::launchNotFromController);
    }
    if (!inputEnabled_) {
        return refuse(IgnoreReason::inputPaused);
    }
    if (!allowedApps_.contains(bundleID)) {
        return refuse(IgnoreReason::launchNotAllowed);
    }
    // Asked last, so a launch refused for another reason does not reach the limiter.
    if (!launchLimiter_.allow(now)) {
        return refuse(IgnoreReason::launchRateLimited);
    }
    // Counts launches handed to the caller. Nothing is started here, so the count says nothing
    // about whether the app opened.
    ++stats_.launches;
    return DatagramResult::launch(bundleID);
}

// Shared refusal for handleCommand. Refused shortcuts are counted here as well, not under
// launchesRefused.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::refuseKeyAction(IgnoreReason reason) -> DatagramResult {
    ++stats_.keyActionsRefused;
    return DatagramResult::ignored(reason);
}

// Each branch does its refusing before it calls perform, because perform may lift another
// endpoint's keys and that cannot be taken back. A refused command therefore leaves the held keys
// and their owner as they were.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handleCommand(const SpikeCommand& command, const ID& endpoint, base::Instant now)
    -> DatagramResult {
    if (std::holds_alternative<SpikeCommand::OpenApp>(command.value())) {
        // Launches take their own path through handle.
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    if (!arbiter_.noteSeen(endpoint, now) || !mayControl(endpoint, now)) {
        return refuseKeyAction(IgnoreReason::keyNotFromController);
    }
    if (!inputEnabled_) {
        return refuseKeyAction(IgnoreReason::inputPaused);
    }
    TabletEventSink& sink = *sink_;
    // Judged on what stays down once another endpoint's keys are handed over, so that the
    // chord checked is the chord posted.
    const bool handsOver = keysOwner_ && !(*keysOwner_ == endpoint) && keysHold();
    // With a handover due, the held set counts as empty. If A holds a modifier and B sends a bare
    // key, B is judged on the bare key, since perform releases A's modifier first.
    const KeyModifiers held = handsOver ? KeyModifiers{} : keys_.modifiersMayBeDown();
    const auto keyIsHeld = [&](std::uint16_t keyCode) { return !handsOver && !keys_.isKeyNotHeld(keyCode); };

    if (const auto* keystroke = std::get_if<SpikeCommand::Keystroke>(&command.value())) {
        // Modifiers already down join the ones asked for: a key sent with M while H is held is
        // looked up as M | H, so having M on the list is not enough.
        const KeyChord chord{keystroke->keyCode, keystroke->modifiers | held};
        if (!isChordAllowed(chord)) {
            // Only a chord the iPad asked for by itself is worth offering to the user.
            const KeyChord asked{keystroke->keyCode, keystroke->modifiers};
            if (!chord.isForbidden() && held.isEmpty() && isAcceptableChord(asked)) {
                // Overwrites an earlier refused chord, so takeRefusedChord hands out the latest
                // one.
                refusedChord_ = asked;
            }
            return refuseKeyAction(IgnoreReason::chordNotAllowed);
        }
        // A key that is already down is refused even though its chord passed the list. The reason
        // is the same as for a chord that is not on it.
        if (keyIsHeld(keystroke->keyCode)) {
            return refuseKeyAction(IgnoreReason::chordNotAllowed);
        }
        if (!keyLimiter_.allow(now)) {
            return refuseKeyAction(IgnoreReason::keyRateLimited);
        }
        // Passes the modifiers asked for, without the held ones: those are down already.
        return perform(endpoint, [&](SyntheticOutput& keys) {
            return keys.pressChord(keystroke->keyCode, keystroke->modifiers, sink);
        });
    }
    if (const auto* hold = std::get_if<SpikeCommand::HoldModifiers>(&command.value())) {
        // Releases skip the limiter, so a burst of key actions cannot keep a modifier down. They
        // still go through perform, so a release from another endpoint also lifts the owner's
        // keys.
        if (!hold->pressed) {
            return perform(endpoint, [&](SyntheticOutput& keys) {
                return keys.releaseModifiers(hold->modifiers, sink);
            });
        }
        // Repeating a hold that needs no new modifiers does not ask the limiter. The handover is
        // tested first because keys_ still describes the other endpoint's hold, which perform is
        // about to lift.
        if ((handsOver || keys_.needsModifiers(hold->modifiers, sink)) && !keyLimiter_.allow(now)) {
            return refuseKeyAction(IgnoreReason::keyRateLimited);
        }
        return perform(endpoint,
                       [&](SyntheticOutput& keys) { return keys.holdModifiers(hold->modifiers, now, sink); });
    }
    if (const auto* shortcut = std::get_if<SpikeCommand::RunShortcut>(&command.value())) {
        if (!allowedShortcuts_.contains(shortcut->name)) {
            return refuseKeyAction(IgnoreReason::shortcutNotAllowed);
        }
        // Shortcuts start programs, so they share the launches' spacing.
        if (!launchLimiter_.allow(now)) {
            return refuseKeyAction(IgnoreReason::keyRateLimited);
        }
        // The caller runs the shortcut. It bypasses perform, so held keys and their owner stay
        // unchanged.
        ++stats_.shortcuts;
        return DatagramResult::runShortcut(shortcut->name);
    }
    if (const auto* holdKey = std::get_if<SpikeCommand::HoldKey>(&command.value())) {
        if (!holdKey->pressed) {
            return perform(endpoint,
                           [&](SyntheticOutput& keys) { return keys.releaseKey(holdKey->keyCode, sink); });
        }
        // A repeated hold skips the chord check and the limiter but still reaches holdKey with the
        // new time. After a handover the key counts as up, so the full check applies.
        if (!keyIsHeld(holdKey->keyCode)) {
            const KeyChord chord{holdKey->keyCode, held};
            // Holding is judged against spaceChords, not allowedChords_: allowing a chord for
            // keystrokes does not make its key holdable.
            if (!KeyChord::spaceChords().contains(chord) || chord.isForbidden()) {
                return refuseKeyAction(IgnoreReason::chordNotAllowed);
            }
            if (!keyLimiter_.allow(now)) {
                return refuseKeyAction(IgnoreReason::keyRateLimited);
            }
        }
        return perform(endpoint,
                       [&](SyntheticOutput& keys) { return keys.holdKey(holdKey->keyCode, now, sink); });
    }

    // The secondary click.
    if (pen_.translator().phase == PenPhase::contact) {
        return refuseKeyAction(IgnoreReason::secondaryClickWhileTouching);
    }
    // Commands without a branch above arrive here, so a new kind of command needs its own branch
    // or it is handled as a click.
    const std::optional<PenSample> sample = secondaryClickLocation();
    if (!sample) {
        return refuseKeyAction(IgnoreReason::secondaryClickNowhere);
    }
    if (!keyLimiter_.allow(now)) {
        return refuseKeyAction(IgnoreReason::keyRateLimited);
    }
    return perform(endpoint, [&](SyntheticOutput& keys) { return keys.secondaryClick(*sample, sink); });
}

// Calls action once and settles ownership and counters around it. The result carries both the
// action's outcome and what was lifted from the previous owner, so the caller can report the two
// together.
template <SpikeEndpointID ID>
template <class Action>
auto SpikeReceiverCore<ID>::perform(const ID& endpoint, Action action) -> DatagramResult {
    std::optional<Release> handover;
    if (keysOwner_ && !(*keysOwner_ == endpoint) && keysHold()) {
        // Another endpoint's keys go up before this one's go down.
        Release release;
        release.keys = keys_.releaseAll(*sink_);
        stats_.posted += static_cast<std::int64_t>(release.keys.posted.size());
        handover = std::move(release);
    }
    SyntheticOutput::Outcome outcome = action(keys_);
    // Asked again after the action, which can go either way: a hold makes this endpoint the owner,
    // while an action that leaves nothing down clears the owner.
    if (keysHold()) {
        keysOwner_ = endpoint;
    } else {
        keysOwner_.reset();
    }
    // A failed action still adds the events of its release to posted, but it does not count as a
    // key action.
    if (const auto* failed = std::get_if<SyntheticOutput::Outcome::Failed>(&outcome.value())) {
        ++stats_.postFailures;
        stats_.posted += static_cast<std::int64_t>(failed->release.posted.size());
    } else if (const auto* posted = std::get_if<SyntheticOutput::Outcome::Posted>(&outcome.value())) {
        ++stats_.keyActions;
        stats_.posted += posted->count;
    }
    return DatagramResult::key(std::move(outcome), std::move(handover));
}

// Replaces the whole list and silently drops names that isAcceptableApp turns down. An empty set
// refuses every launch.
template <SpikeEndpointID ID>
void SpikeReceiverCore<ID>::setAllowedApps(const std::set<std::string>& apps) {
    allowedApps_.clear();
    for (const std::string& app : apps) {
        if (isAcceptableApp(app)) {
            allowedApps_.insert(app);
        }
    }
}

template <SpikeEndpointID ID>
void SpikeReceiverCore<ID>::setAllowedShortcuts(const std::set<std::string>& shortcuts) {
    allowedShortcuts_.clear();
    for (const std::string& name : shortcuts) {
        if (isAcceptableShortcut(name)) {
            allowedShortcuts_.insert(name);
        }
    }
}

// The constructor fills the list from KeyChord::defaultAllowed(). A call here discards those
// defaults unless chords contains them.
template <SpikeEndpointID ID>
void SpikeReceiverCore<ID>::setAllowedChords(const std::unordered_set<KeyChord>& chords) {
    allowedChords_.clear();
    for (const KeyChord& chord : chords) {
        if (isAcceptableChord(chord)) {
            allowedChords_.insert(chord);
        }
    }
}

// Reads and clears, so one refusal is offered once.
template <SpikeEndpointID ID>
std::optional<KeyChord> SpikeReceiverCore<ID>::takeRefusedChord() {
    std::optional<KeyChord> chord = refusedChord_;
    refusedChord_.reset();
    return chord;
}

// Tests isForbidden as well as the list, so being listed cannot let a forbidden chord through.
template <SpikeEndpointID ID>
bool SpikeReceiverCore<ID>::isChordAllowed(const KeyChord& chord) const {
    return allowedChords_.contains(chord) && !chord.isForbidden();
}

// This file's members, for every endpoint key in use.
#define INSTANTIATE(ID)                                                                         \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleOpenApp(        \
        const std::string&, const ID&, base::Instant);                                          \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::refuseKeyAction(      \
        SpikeIgnoreReason);                                                                     \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handleCommand(        \
        const SpikeCommand&, const ID&, base::Instant);                                         \
    template void SpikeReceiverCore<ID>::setAllowedApps(const std::set<std::string>&);          \
    template void SpikeReceiverCore<ID>::setAllowedShortcuts(const std::set<std::string>&);     \
    template void SpikeReceiverCore<ID>::setAllowedChords(const std::unordered_set<KeyChord>&); \
    template std::optional<KeyChord> SpikeReceiverCore<ID>::takeRefusedChord();                 \
    template bool SpikeReceiverCore<ID>::isChordAllowed(const KeyChord&) const;
// The definitions live in a source file, so a member added here that other files call needs its
// own line in the macro or linking fails. perform needs none: handleCommand instantiates it with
// its lambdas.
SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT(INSTANTIATE)
#undef INSTANTIATE

}  // namespace duroro_daved_core
