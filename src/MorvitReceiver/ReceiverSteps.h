#pragma once

namespace morvit_receiver {

// What the receiver's periodic steps have to do. With none of it they sleep,
// and the receiver wakes only for events.
struct ReceiverWork {
    bool running = false;
    // A Wi-Fi peer in any state, a cable link (authenticating or open) or an attached iPad.
    bool linkOpenOrConnecting = false;
    // An endpoint the controller arbiter still tracks (idle eviction is due some time).
    bool endpointsTracked = false;
    // Pen in range or down, buttons, keys, modifiers, scroll momentum, typing.
    bool inputHeld = false;
    // A still-held watch after a release, or its notice shown.
    bool releaseWatched = false;
    // A pairing offer counting down or locked out, a cable offer, a Wi-Fi allow question.
    bool pairingPending = false;
    // A peer-to-peer offer change or a link-quality reading still to be cleared.
    bool linkStateDue = false;
    // A held check, typing or scroll step, or Wi-Fi pen samples in the playout.
    bool delayedStepPending = false;
};

// Whether the fast step (idle eviction, quiet releases, cable time-outs,
// Wi-Fi re-admission) must run: only while running with a link, a tracked
// endpoint, held input or a delayed step.
constexpr bool needsFastStep(const ReceiverWork& work) {
    return work.running &&
           (work.linkOpenOrConnecting || work.endpointsTracked || work.inputHeld || work.delayedStepPending);
}

// Whether the slow step (the still-held watch, link quality, the peer-to-peer
// offer, the status and its countdowns) must run: whenever the fast one must,
// and also for a watched release, a pending pairing or a link-state change due.
constexpr bool needsSlowStep(const ReceiverWork& work) {
    return needsFastStep(work) ||
           (work.running && (work.releaseWatched || work.pairingPending || work.linkStateDue));
}

}  // namespace morvit_receiver
