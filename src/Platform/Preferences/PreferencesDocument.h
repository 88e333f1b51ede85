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
// object of another shape, a list holding such a value, a number out of range
// (a whole number beyond 64 bits, a real number too large or too small for a
// double), a value over the limits of PreferenceLimits) reads as absent, but
// its text is kept as it was written and goes back into the file unchanged, so
// a newer version's settings or a hand edit survive this program's writes. A
// byte-order mark at the start is skipped and not written back.
struct PreferencesDocument {
    PreferencesDocument() = delete;

    // A member this program cannot read: its key and its value exactly as
    // they were written in the file.
    struct RawMember {
        std::string key;
        std::string value;
        bool operator==(const RawMember&) const = default;
    };
    // By the member's key as decoded.
    using RawMembers = std::map<std::string, RawMember, std::less<>>;

    struct Decoded {
        ValueMap values;
        RawMembers unread;
    };

    // The values, or why the text is not a preferences document at all
    // (not JSON, not an object, too large).
    static std::expected<Decoded, std::string> decode(std::string_view text);
    // Keys sorted, two-space indentation, a final newline; the unread members
    // in their place among the others, byte for byte. Values that checkValue()
    // refuses must not be passed in, nor a key in both.
    static std::string encode(const ValueMap& values, const RawMembers& unread = {});

    // Standard base64 with padding; decoding refuses anything else.
    static std::string base64(const Data& bytes);
    static std::optional<Data> fromBase64(std::string_view text);
};

}  // namespace platform::preferences
