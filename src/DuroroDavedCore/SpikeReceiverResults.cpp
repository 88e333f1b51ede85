/*
 * Turns an ignore reason into the spelling of its enumerator, which SpikeDatagramResult::describe
 * puts in brackets after "ignored". The returned views point at string literals, so they stay
 * valid for the whole run and need no owner.
 */
#include "DuroroDavedCore/SpikeReceiverResults.h"

namespace duroro_daved_core {

std::string_view rawValue(SpikeIgnoreReason reason) {
    // There is no default label, so a compiler that checks enum switches can warn when a new
    // reason has no text here. Adding a default would silence that, and the new reason would
    // quietly read as something else.
    switch (reason) {
        case SpikeIgnoreReason::malformed:
            return "malformed";
        case SpikeIgnoreReason::untracked:
            return "untracked";
        case SpikeIgnoreReason::otherController:
            return "otherController";
        case SpikeIgnoreReason::invalidSample:
            return "invalidSample";
        case SpikeIgnoreReason::stale:
            return "stale";
        case SpikeIgnoreReason::inputPaused:
            return "inputPaused";
        case SpikeIgnoreReason::launchNotFromController:
            return "launchNotFromController";
        case SpikeIgnoreReason::launchRateLimited:
            return "launchRateLimited";
        case SpikeIgnoreReason::launchNotAllowed:
            return "launchNotAllowed";
        case SpikeIgnoreReason::mappingNotFromController:
            return "mappingNotFromController";
        case SpikeIgnoreReason::keyNotFromController:
            return "keyNotFromController";
        case SpikeIgnoreReason::keyRateLimited:
            return "keyRateLimited";
        case SpikeIgnoreReason::secondaryClickWhileTouching:
            return "secondaryClickWhileTouching";
        case SpikeIgnoreReason::secondaryClickNowhere:
            return "secondaryClickNowhere";
        case SpikeIgnoreReason::shortcutNotAllowed:
            return "shortcutNotAllowed";
        case SpikeIgnoreReason::chordNotAllowed:
            return "chordNotAllowed";
        case SpikeIgnoreReason::appKeysNotFromController:
            return "appKeysNotFromController";
        case SpikeIgnoreReason::appKeysRateLimited:
            return "appKeysRateLimited";
        case SpikeIgnoreReason::appKeyEditRateLimited:
            return "appKeyEditRateLimited";
        case SpikeIgnoreReason::frontAppNotFromController:
            return "frontAppNotFromController";
        case SpikeIgnoreReason::scrollOutOfOrder:
            return "scrollOutOfOrder";
        case SpikeIgnoreReason::scrollRateLimited:
            return "scrollRateLimited";
        case SpikeIgnoreReason::scrollNowhere:
            return "scrollNowhere";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer. The
    // return has to stay, because running off the end of a function that returns a value is
    // undefined behaviour.
    return "malformed";
}

}  // namespace duroro_daved_core
