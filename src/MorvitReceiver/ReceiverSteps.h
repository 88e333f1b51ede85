#pragma once

namespace morvit_receiver {

// What the receiver's periodic steps (the fast one: idle eviction, quiet
// releases, cable time-outs, Wi-Fi re-admission; the slow one: the still-held
// watch, link quality, the peer-to-peer offer and the status countdowns) have
// to do. With none of it they sleep, and the receiver wakes only for events.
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

// Whether the periodic steps must run: only while running, and only while
// something above is true.
constexpr bool needsSteps(const ReceiverWork& work) {
    if (!work.running) {
        return false;
    }
    return work.linkOpenOrConnecting || work.endpointsTracked || work.inputHeld || work.releaseWatched ||
           work.pairingPending || work.linkStateDue || work.delayedStepPending;
}

}  // namespace morvit_receiver
