/*
 * Decides which keys and values a store may take, and turns a refusal into text for logs. Stores
 * call checkKey() and checkValue() before changing anything; the first rule broken ends the check
 * and its error is passed up unchanged.
 */
#include "Platform/Preferences/Preferences.h"

#include <cmath>

#include "Platform/Unicode/Unicode.h"

namespace platform::preferences {

namespace {

PreferencesResult invalidValue(std::string detail) {
    return std::unexpected(PreferencesError{PreferencesError::Kind::invalidValue, std::move(detail), {}, 0});
}

// Walks lists recursively, where depth is the number of lists around this value. Booleans and
// integers match no branch and pass.
PreferencesResult checkValueAt(const Value& value, int depth) {
    if (const auto* text = value.as<std::string>()) {
        // Tested first, so an oversized text is refused without scanning its bytes.
        if (text->size() > PreferenceLimits::maxValueBytes) {
            return invalidValue("text too long");
        }
        if (!unicode::isWellFormedUtf8(*text)) {
            return invalidValue("text is not UTF-8");
        }
    } else if (const auto* real = value.as<double>()) {
        if (!std::isfinite(*real)) {
            return invalidValue("real number not finite");
        }
    } else if (const auto* data = value.as<Data>()) {
        if (data->size() > PreferenceLimits::maxValueBytes) {
            return invalidValue("data too long");
        }
    } else if (const auto* list = value.as<List>()) {
        // The outermost list has depth 0, so with a limit of 8 the eighth nested list (depth 7)
        // passes and a ninth (depth 8) is refused, even when empty.
        if (depth >= PreferenceLimits::maxListDepth) {
            return invalidValue("lists nested too deep");
        }
        if (list->size() > PreferenceLimits::maxListItems) {
            return invalidValue("list too long");
        }
        for (const Value& item : *list) {
            if (auto checked = checkValueAt(item, depth + 1); !checked) {
                return checked;
            }
        }
    }
    return {};
}

}  // namespace

std::string PreferencesError::describe() const {
    std::string name;
    switch (kind) {
        case Kind::invalidKey:
            name = "invalidKey";
            break;
        case Kind::invalidValue:
            name = "invalidValue";
            break;
        case Kind::writeFailed:
            name = "writeFailed";
            break;
        case Kind::unreadable:
            name = "unreadable";
            break;
    }
    return detail.empty() ? name : name + "(" + detail + ")";
}

PreferencesResult checkKey(std::string_view key) {
    // The length counts bytes, not characters: 256 pass, 257 do not.
    if (key.empty() || key.size() > PreferenceLimits::maxKeyBytes || !unicode::isWellFormedUtf8(key)) {
        return std::unexpected(PreferencesError{PreferencesError::Kind::invalidKey, {}, {}, 0});
    }
    return {};
}

PreferencesResult checkValue(const Value& value) {
    return checkValueAt(value, 0);
}

std::optional<double> Preferences::real(std::string_view key) {
    const std::optional<Value> found = value(key);
    // Uses asReal() instead of typed<double>(), so a key stored with setInteger(key, 3) reads as
    // 3.0 here; a text or boolean still reads as absent.
    return found ? found->asReal() : std::nullopt;
}

}  // namespace platform::preferences
