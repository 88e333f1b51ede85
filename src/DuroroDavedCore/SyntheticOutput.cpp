/*
 * Turns chords, held keys, held modifiers and secondary clicks into inputs posted one at a time
 * through a sink, while recording what may still be down. A mark is set before a down is posted
 * and cleared once the matching up has succeeded. When a post fails, the operation stops and
 * releaseAll runs at once on whatever is marked. Marks that releaseAll cannot clear stay set, so a
 * later releaseAll or releaseIfQuiet tries them again.
 */
#include "DuroroDavedCore/SyntheticOutput.h"

#include <algorithm>
#include <ranges>

namespace duroro_daved_core {

namespace {

// A skipped input is no failure: callers carry on and update their marks as if it had gone out,
// but leave it out of the count.
bool counts(SinkResult result) {
    return result == SinkResult::posted;
}

}  // namespace

// The flags grow with each down: with one modifier already marked and two to press, they show two
// modifiers and then three. After a failure the remaining modifiers are not tried, and the caller
// must pass the returned input to failAndRelease.
std::optional<SyntheticInput> SyntheticOutput::pressModifiers(KeyModifiers toPress, std::int64_t& posted,
                                                              TabletEventSink& sink) {
    KeyModifiers current = modifiersMayBeDown_;
    for (const ModifierKey key : modifierKeys(toPress)) {
        current = current | modifierBit(key);
        // Raised before the post, so a failed down is still released.
        modifiersMayBeDown_ = current;
        const SyntheticInput input = SyntheticInput::modifier(key, true, eventFlags(current));
        const SinkOutcome outcome = sink.postInput(input);
        if (!outcome) {
            return input;
        }
        posted += counts(*outcome) ? 1 : 0;
    }
    return std::nullopt;
}

// Acts on all marks, including holds unrelated to the failed call, so callers must have set their
// own marks before posting.
SyntheticOutput::Outcome SyntheticOutput::failAndRelease(const SyntheticInput& input, TabletEventSink& sink) {
    return Outcome::failed(input, releaseAll(sink));
}

SyntheticOutput::Outcome SyntheticOutput::pressChord(std::uint16_t keyCode, KeyModifiers modifiers,
                                                     TabletEventSink& sink) {
    // Modifiers are tracked as bits in modifiersMayBeDown_, not in the key sets, so a modifier's
    // key code is answered with a count of 0 and no post.
    if (isModifierKeyCode(keyCode)) {
        return Outcome::posted(0);
    }
    const KeyModifiers held = sink.heldModifiers();
    // What remains after both subtractions belongs to this chord alone, and the last loop lifts
    // just that, so earlier holds outlive the chord.
    const KeyModifiers toPress = modifiers.subtracting(modifiersMayBeDown_).subtracting(held);
    std::int64_t posted = 0;
    if (auto failed = pressModifiers(toPress, posted, sink)) {
        return failAndRelease(*failed, sink);
    }
    KeyModifiers current = modifiersMayBeDown_;
    // The requested modifiers are added because those the user holds were left out of toPress and
    // would otherwise be missing from the key's flags.
    const std::uint64_t keyFlags = eventFlags(current | modifiers);
    // Stays marked until the up has succeeded too, so a failure of either post makes releaseAll
    // send the key up.
    keysMayBeDown_.insert(keyCode);
    for (const bool down : {true, false}) {
        const SyntheticInput input = SyntheticInput::key(keyCode, down, keyFlags);
        const SinkOutcome outcome = sink.postInput(input);
        if (!outcome) {
            return failAndRelease(input, sink);
        }
        posted += counts(*outcome) ? 1 : 0;
    }
    keysMayBeDown_.erase(keyCode);
    // Lifts in the opposite order of pressing. A chord with two fresh modifiers makes six posts:
    // two downs, key down, key up, two ups.
    for (const ModifierKey key : modifierKeys(toPress) | std::views::reverse) {
        current = current.subtracting(modifierBit(key));
        const SyntheticInput input = SyntheticInput::modifier(key, false, eventFlags(current));
        const SinkOutcome outcome = sink.postInput(input);
        if (!outcome) {
            return failAndRelease(input, sink);
        }
        // Written after the post, so a modifier whose up failed is still marked when releaseAll
        // runs.
        modifiersMayBeDown_ = current;
        posted += counts(*outcome) ? 1 : 0;
    }
    return Outcome::posted(posted);
}

SyntheticOutput::Outcome SyntheticOutput::holdModifiers(KeyModifiers modifiers, base::Instant now,
                                                        TabletEventSink& sink) {
    // max keeps the time from moving back when now is older. It is renewed even if nothing needs
    // pressing, so repeating a hold keeps releaseIfQuiet from letting go.
    lastHoldAt_ = std::max(lastHoldAt_, now);
    const KeyModifiers held = sink.heldModifiers();
    const KeyModifiers toPress = modifiers.subtracting(modifiersMayBeDown_).subtracting(held);
    std::int64_t posted = 0;
    if (auto failed = pressModifiers(toPress, posted, sink)) {
        return failAndRelease(*failed, sink);
    }
    return Outcome::posted(posted);
}

SyntheticOutput::Outcome SyntheticOutput::releaseModifiers(KeyModifiers modifiers, TabletEventSink& sink) {
    KeyModifiers current = modifiersMayBeDown_;
    std::int64_t posted = 0;
    // The intersection leaves out modifiers that this output did not press. A failure widens the
    // release to everything marked, not just the modifiers asked for.
    for (const ModifierKey key : modifierKeys(modifiers & current)) {
        const KeyModifiers rest = current.subtracting(modifierBit(key));
        const SyntheticInput input = SyntheticInput::modifier(key, false, eventFlags(rest));
        const SinkOutcome outcome = sink.postInput(input);
        if (!outcome) {
            return failAndRelease(input, sink);
        }
        current = rest;
        modifiersMayBeDown_ = current;
        posted += counts(*outcome) ? 1 : 0;
    }
    return Outcome::posted(posted);
}

SyntheticOutput::Outcome SyntheticOutput::holdKey(std::uint16_t keyCode, base::Instant now,
                                                  TabletEventSink& sink) {
    if (isModifierKeyCode(keyCode)) {
        return Outcome::posted(0);
    }
    lastHoldAt_ = std::max(lastHoldAt_, now);
    if (keysHeld_.contains(keyCode)) {
        return Outcome::posted(0);
    }
    // keysMayBeDown_ is what releaseAll lifts; keysHeld_ is what lets releaseKey act and stops a
    // repeated hold from posting a second down.
    keysMayBeDown_.insert(keyCode);
    keysHeld_.insert(keyCode);
    const SyntheticInput input = SyntheticInput::key(keyCode, true, eventFlags(modifiersMayBeDown_));
    const SinkOutcome outcome = sink.postInput(input);
    if (!outcome) {
        return failAndRelease(input, sink);
    }
    return Outcome::posted(counts(*outcome) ? 1 : 0);
}

SyntheticOutput::Outcome SyntheticOutput::releaseKey(std::uint16_t keyCode, TabletEventSink& sink) {
    // Looks at keysHeld_, so a key marked by a chord alone is not lifted here.
    if (!keysHeld_.contains(keyCode)) {
        return Outcome::posted(0);
    }
    const SyntheticInput input = SyntheticInput::key(keyCode, false, eventFlags(modifiersMayBeDown_));
    const SinkOutcome outcome = sink.postInput(input);
    if (!outcome) {
        return failAndRelease(input, sink);
    }
    keysMayBeDown_.erase(keyCode);
    keysHeld_.erase(keyCode);
    return Outcome::posted(counts(*outcome) ? 1 : 0);
}

SyntheticOutput::Outcome SyntheticOutput::secondaryClick(const PenSample& sample, TabletEventSink& sink) {
    PenSample at = sample;
    at.pressure = 0;
    secondaryMayBeDown_ = true;
    // Kept so that releaseAll can lift the button where it went down. The sample stays stored
    // after the click; secondaryMayBeDown_ decides whether it is used.
    secondarySample_ = at;
    std::int64_t posted = 0;
    for (const bool down : {true, false}) {
        const SyntheticInput input = SyntheticInput::secondaryButton(down, at);
        const SinkOutcome outcome = sink.postInput(input);
        if (!outcome) {
            return failAndRelease(input, sink);
        }
        posted += counts(*outcome) ? 1 : 0;
    }
    secondaryMayBeDown_ = false;
    return Outcome::posted(posted);
}

SyntheticOutput::Release SyntheticOutput::releaseAll(TabletEventSink& sink) {
    // The snapshot comes first, because the marks it reads are cleared below.
    Release release{{}, {}, mayBeHeld()};
    // Records the result and tells whether the input went out.
    const auto send = [&](const SyntheticInput& input) {
        const SinkOutcome outcome = sink.postInput(input);
        if (!outcome) {
            release.failures.push_back({input, outcome.error().describe()});
            return false;
        }
        if (counts(*outcome)) {
            release.posted.push_back(input);
        }
        return true;
    };

    if (secondaryMayBeDown_ && secondarySample_) {
        if (send(SyntheticInput::secondaryButton(false, *secondarySample_))) {
            secondaryMayBeDown_ = false;
        }
    }
    // Keys go up before the modifiers, so their ups carry the flags of modifiers that are still
    // marked.
    const std::uint64_t keyFlags = eventFlags(modifiersMayBeDown_);
    // A copy, because erasing a code from the set would invalidate the iterator of a loop running
    // over the set itself.
    const std::vector<std::uint16_t> codes(keysMayBeDown_.begin(), keysMayBeDown_.end());
    for (const std::uint16_t code : codes) {
        if (send(SyntheticInput::key(code, false, keyFlags))) {
            keysMayBeDown_.erase(code);
            keysHeld_.erase(code);
        }
    }
    // Reverse order; a modifier whose up failed stays, and later ups still carry its flag.
    KeyModifiers current = modifiersMayBeDown_;
    for (const ModifierKey key : modifierKeys(current) | std::views::reverse) {
        const KeyModifiers rest = current.subtracting(modifierBit(key));
        if (send(SyntheticInput::modifier(key, false, eventFlags(rest)))) {
            current = rest;
            modifiersMayBeDown_ = rest;
        }
    }
    return release;
}

std::optional<SyntheticOutput::Release> SyntheticOutput::releaseIfQuiet(base::Instant now,
                                                                        base::Duration timeout,
                                                                        TabletEventSink& sink) {
    // Both comparisons are strict: with a hold at 10 s and a timeout of 5 s, nothing happens at 15
    // s, only later. Chords and clicks do not renew lastHoldAt_, so anything they leave behind is
    // timed from the last hold.
    if (anythingMayBeDown() && now > lastHoldAt_ && now - lastHoldAt_ > timeout) {
        return releaseAll(sink);
    }
    return std::nullopt;
}

// Ordinary keys are not consulted here; a held key shows in anythingMayBeDown instead.
HeldInput SyntheticOutput::mayBeHeld() const {
    return HeldInput{false, secondaryMayBeDown_, modifiersMayBeDown_};
}

bool SyntheticOutput::anythingMayBeDown() const {
    return !keysMayBeDown_.empty() || !modifiersMayBeDown_.isEmpty() || secondaryMayBeDown_;
}

bool SyntheticOutput::isKeyNotHeld(std::uint16_t keyCode) const {
    return !keysHeld_.contains(keyCode);
}

bool SyntheticOutput::needsModifiers(KeyModifiers modifiers, TabletEventSink& sink) const {
    // Bits that name no modifier are never pressed, so they are never needed.
    const KeyModifiers known = modifiers & KeyModifiers::all;
    // If one of two wanted modifiers is marked here and the sink reports neither, the other one
    // remains and the answer is true.
    return !known.subtracting(modifiersMayBeDown_).subtracting(sink.heldModifiers()).isEmpty();
}

}  // namespace duroro_daved_core
