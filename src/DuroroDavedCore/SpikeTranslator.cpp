/*
 * Turns one pen packet into a short run of pen actions. translate first drops packets that are not
 * ahead of the last accepted sequence, then handles a change between pen and eraser, then looks up
 * a plan by packet kind and current phase. performInto passes each action through PenStateMachine,
 * which moves phase along, so later steps depend on earlier ones having run. release takes the pen
 * out of proximity without a packet.
 */
#include "DuroroDavedCore/SpikeTranslator.h"

#include <algorithm>

namespace duroro_daved_core {

namespace {

using enum ProbeAction;
using Kind = SpikePacket::Kind;

// Ahead means a positive signed 32-bit difference, so sequence 0 follows 0xFFFFFFFF.
bool isAhead(std::uint32_t sequence, std::uint32_t last) {
    // A duplicate gives 0 and is not ahead; 8 after 10 gives -2 and is not either.
    return static_cast<std::int32_t>(sequence - last) >= 1;
}

using Plan = std::span<const ProbeAction>;

// These arrays have static storage, so the spans that plan returns stay valid after it returns.
constexpr ProbeAction enterHover[] = {proximityEnter, hover};
constexpr ProbeAction hoverOnly[] = {hover};
constexpr ProbeAction upHover[] = {up, hover};
constexpr ProbeAction enterDown[] = {proximityEnter, down};
constexpr ProbeAction downOnly[] = {down};
constexpr ProbeAction upDown[] = {up, down};
constexpr ProbeAction dragOnly[] = {drag};
constexpr ProbeAction upOnly[] = {up};
constexpr ProbeAction exitOnly[] = {proximityExit};
constexpr ProbeAction upExit[] = {up, proximityExit};

Plan plan(Kind kind, PenPhase phase, bool newStroke) {
    switch (kind) {
        case Kind::hover:
            switch (phase) {
                case PenPhase::outOfProximity:
                    return enterHover;
                case PenPhase::hovering:
                    return hoverOnly;
                case PenPhase::contact:
                    return upHover;
            }
            break;
        case Kind::contact:
            switch (phase) {
                case PenPhase::outOfProximity:
                    return enterDown;
                case PenPhase::hovering:
                    return downOnly;
                case PenPhase::contact:
                    // A different stroke number while still touching means no lift was seen in
                    // between, so the old contact is ended before the new one starts.
                    return newStroke ? Plan{upDown} : Plan{dragOnly};
            }
            break;
        case Kind::lift:
            if (phase == PenPhase::contact) {
                return upOnly;
            }
            break;
        case Kind::exitProximity:
            switch (phase) {
                case PenPhase::outOfProximity:
                    return {};
                case PenPhase::hovering:
                    return exitOnly;
                case PenPhase::contact:
                    return upExit;
            }
            break;
    }
    return {};
}

}  // namespace

SpikeTranslator::Outcome SpikeTranslator::translate(const SpikePacket& packet) {
    // Tested before anything is changed, so a stale packet leaves the whole state as it was.
    if (!wouldAccept(packet.sequence)) {
        return Outcome::stale();
    }
    lastSequence = packet.sequence;

    PenActions result;
    const PenPointer packetPointer = packet.eraser ? PenPointer::eraser : PenPointer::pen;
    if (packetPointer != pointer) {
        if (phase == PenPhase::outOfProximity) {
            pointer = packetPointer;
        } else if (phase == PenPhase::hovering &&
                   (packet.kind == Kind::hover || packet.kind == Kind::contact)) {
            // Leaves proximity first, so that the plan below starts from outside. A hovering pen
            // followed by an eraser contact gives proximityExit, proximityEnter, down.
            performInto(exitOnly, result);
            pointer = packetPointer;
        }
        // In contact the end never changes.
    }

    // Stroke 0 on either side counts as the same stroke.
    const bool newStroke = packet.stroke != 0 && contactStroke != 0 && packet.stroke != contactStroke;
    const std::size_t prefix = result.size();
    performInto(plan(packet.kind, phase, newStroke), result);
    // The number is stored only when a down was really performed; a drag leaves it alone. A
    // contact begun with stroke 0 therefore stays at 0 and goes on as drags whatever numbers
    // follow.
    if (std::find(result.begin() + prefix, result.end(), down) != result.end()) {
        contactStroke = packet.stroke;
    }
    if (phase != PenPhase::contact) {
        contactStroke = 0;
    }
    return Outcome::actions(result);
}

template <class List>
void SpikeTranslator::performInto(std::span<const ProbeAction> actions, List& done) {
    for (ProbeAction action : actions) {
        // next works from the phase left by the action before; on an illegal action, phase keeps
        // its last legal value.
        auto next = PenStateMachine::next(phase, action);
        if (!next) {
            break;
        }
        phase = *next;
        done.push_back(action);
    }
}

std::vector<ProbeAction> SpikeTranslator::perform(std::span<const ProbeAction> actions) {
    std::vector<ProbeAction> done;
    performInto(actions, done);
    return done;
}

// Keeps lastSequence and pointer, so older packets stay stale after a release until forgetSequence
// is called.
std::vector<ProbeAction> SpikeTranslator::release() {
    switch (phase) {
        case PenPhase::outOfProximity:
            return {};
        case PenPhase::hovering:
            return perform(exitOnly);
        case PenPhase::contact:
            contactStroke = 0;
            return perform(upExit);
    }
    return {};
}

bool SpikeTranslator::wouldAccept(std::uint32_t sequence) const {
    return !lastSequence || isAhead(sequence, *lastSequence);
}

}  // namespace duroro_daved_core
