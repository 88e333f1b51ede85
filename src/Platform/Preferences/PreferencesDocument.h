#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "Platform/Preferences/PreferenceValue.h"

namespace platform::preferences {

using ValueMap = std::map<std::string, Value, std::less<>>;

// The text form of the preferences file: one JSON object from key to value.
// true/false are truth values, numbers without a fraction or exponent are whole
// numbers, other numbers real numbers, strings texts, arrays lists, and
// {"data": "<base64>"} is a data value. A member of any other form (null, an
// object of another shape, a number out of range, a value over the limits of
// PreferenceLimits) is left out, so it reads as absent; the others stay.
struct PreferencesDocument {
    PreferencesDocument() = delete;

    // The values, or why the text is not a preferences document at all
    // (not JSON, not an object, too large).
    static std::expected<ValueMap, std::string> decode(std::string_view text);
    // Keys sorted, two-space indentation, a final newline. Values that
    // checkValue() refuses must not be passed in.
    static std::string encode(const ValueMap& values);

    // Standard base64 with padding; decoding refuses anything else.
    static std::string base64(const Data& bytes);
    static std::optional<Data> fromBase64(std::string_view text);
};

}  // namespace platform::preferences
