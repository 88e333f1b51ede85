/*
 * Builds, stores and extends the list of extra key chords, with one admission test behind each way
 * a chord gets in. Stored integers go through fromStored() to the constructor, which filters them;
 * a chord the user approves goes from KeyRequest to allow(). Since the test also looks at the
 * chords already held, the order of candidates decides which of two equal ones stays. effective()
 * joins the result with the built-in chords.
 */
#include "DiridaZurudidorCore/AllowedKeys.h"

#include <algorithm>

#include "TabletProtocol/MacKeys.h"

namespace dirida_zurudidor_core {

using platform::preferences::List;
using platform::preferences::Value;
using tablet_protocol::KeyModifiers;
using tablet_protocol::MacKeys;

AllowedKeys::AllowedKeys(std::span<const KeyChord> candidates) {
    for (const KeyChord& chord : candidates) {
        // The limit counts kept chords, not candidates: of 40 candidates with 10 inadmissible
        // ones, 30 are kept.
        if (isFull()) {
            break;
        }
        if (isAdmissible(chord)) {
            chords.push_back(chord);
        }
    }
}

AllowedKeys AllowedKeys::load(platform::preferences::Preferences& from) {
    return fromStored(from.list(key));
}

AllowedKeys AllowedKeys::fromStored(const std::optional<List>& stored) {
    if (!stored || stored->size() % 2 != 0 || stored->size() > maxStoredIntegers) {
        return {};
    }
    std::vector<std::int64_t> numbers;
    for (const Value& item : *stored) {
        const auto* number = item.as<std::int64_t>();
        // One element of another type drops the whole list, since leaving it out would shift every
        // later key code and modifier pair.
        if (number == nullptr) {
            return {};
        }
        numbers.push_back(*number);
    }
    std::vector<KeyChord> candidates;
    for (std::size_t i = 0; i < numbers.size(); i += 2) {
        const std::int64_t code = numbers[i];
        const std::int64_t modifiers = numbers[i + 1];
        // Checked before the narrowing casts, which would otherwise turn 65536 into key code 0, a
        // different key.
        if (code >= 0 && code <= 0xFFFF && modifiers >= 0 && modifiers <= 0xFF) {
            candidates.push_back(
                {static_cast<std::uint16_t>(code), KeyModifiers{static_cast<std::uint8_t>(modifiers)}});
        }
    }
    return AllowedKeys(candidates);
}

List AllowedKeys::stored() const {
    List list;
    for (const KeyChord& chord : chords) {
        list.push_back(Value::integer(chord.keyCode));
        list.push_back(Value::integer(chord.modifiers.rawValue));
    }
    return list;
}

platform::preferences::PreferencesResult AllowedKeys::save(platform::preferences::Preferences& to) const {
    return to.setList(key, stored());
}

bool AllowedKeys::isAdmissible(const KeyChord& chord) const {
    return MacKeys::name(chord.keyCode).has_value() && KeyModifiers::all.contains(chord.modifiers) &&
           !MacKeys::isRefusedChord(chord.keyCode, chord.modifiers) &&
           !KeyChord::defaultAllowed().contains(chord) && std::ranges::find(chords, chord) == chords.end();
}

bool AllowedKeys::allow(const KeyChord& chord) {
    if (!canAllow(chord)) {
        return false;
    }
    chords.push_back(chord);
    return true;
}

void AllowedKeys::remove(const KeyChord& chord) {
    std::erase(chords, chord);
}

std::unordered_set<KeyChord> AllowedKeys::effective() const {
    std::unordered_set<KeyChord> set = KeyChord::defaultAllowed();
    set.insert(chords.begin(), chords.end());
    return set;
}

void KeyRequest::ask(const KeyChord& chord, const AllowedKeys& allowed) {
    // A later chord never replaces the one the user is being asked about.
    if (!pending && allowed.canAllow(chord)) {
        pending = chord;
    }
}

bool KeyRequest::approve(const KeyChord& chord, AllowedKeys& into) {
    // An answer to a chord that is no longer pending changes nothing, and an empty request equals
    // no chord.
    if (pending != chord) {
        return false;
    }
    // Cleared first, so the request is gone even when the list has filled up meanwhile and allow()
    // returns false.
    pending.reset();
    return into.allow(chord);
}

void KeyRequest::dismiss(const KeyChord& chord) {
    if (pending == chord) {
        pending.reset();
    }
}

}  // namespace dirida_zurudidor_core
