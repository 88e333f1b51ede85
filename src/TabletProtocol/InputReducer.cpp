/*
 * Runs each pencil sample through three checks in turn, session, sequence and stroke phase, and
 * returns at the first that fails. State is written once all of them pass, so a rejected sample
 * leaves no trace. The phase check depends on the stroke ID left by earlier accepted samples.
 */
#include "TabletProtocol/InputReducer.h"

namespace tablet_protocol {

bool InputReducer::fitsStroke(const PencilSample& sample) const {
    switch (sample.phase()) {
        case PencilPhase::hover:
        case PencilPhase::contactBegan:
            return !activeStrokeID_.has_value();
        case PencilPhase::contactMoved:
        case PencilPhase::contactEnded:
            // Compared as optionals: between strokes the sample must carry none either.
            return sample.strokeID() == activeStrokeID_;
        case PencilPhase::cancelled:
            // A cancel passes whatever stroke ID it carries, even with no stroke open.
            return true;
    }
    return false;
}

SampleDisposition InputReducer::reduce(const PencilSample& sample) {
    if (sample.sessionID() != sessionID_) {
        return SampleDisposition::wrongSession;
    }
    // Gaps are fine: after 7, both 6 and 7 are stale while 12 passes.
    if (lastSequence_ && *lastSequence_ >= sample.sequence()) {
        return SampleDisposition::stale;
    }
    if (!fitsStroke(sample)) {
        return SampleDisposition::invalidTransition;
    }
    lastSequence_ = sample.sequence();
    latestSample_ = sample;
    switch (sample.phase()) {
        case PencilPhase::contactBegan:
            activeStrokeID_ = sample.strokeID();
            break;
        case PencilPhase::contactEnded:
        case PencilPhase::cancelled:
            activeStrokeID_.reset();
            break;
        case PencilPhase::hover:
        case PencilPhase::contactMoved:
            break;
    }
    return SampleDisposition::accepted;
}

}  // namespace tablet_protocol
