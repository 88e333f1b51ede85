/*
 * Test data for JSON members that are well formed but hold something the parser cannot represent,
 * or that follow a byte-order mark. oddFile() wraps one such member in a file of ordinary
 * settings, and readable() gives the values that must still be read from it. The two must be
 * changed together.
 */
#pragma once

#include <string>
#include <vector>

#include "Platform/Preferences/PreferenceValue.h"
#include "Platform/Preferences/PreferencesDocument.h"

namespace platform::preferences::odd_members {

// Members the parser cannot take as written, beside the user's settings.
struct OddMember {
    const char* name;
    // Stands outside the object, so it belongs to neither key nor value and is not expected back
    // when the file is rewritten.
    std::string prefix;  // what comes before the "{"
    std::string key;     // as written
    std::string value;   // as written
};

inline const std::vector<OddMember>& oddMembers() {
    // 2e-324 is under half the smallest double, about 4.9e-324, and so rounds to zero;
    // 18446744073709551616 is 2^64, one past the largest unsigned 64-bit number.
    static const std::vector<OddMember> cases{
        {"real too large", "", "\"future.huge\"", "1e400"},
        {"negative real too large", "", "\"future.huge\"", "-1e400"},
        {"real too large, capital E and a fraction", "", "\"future.huge\"", "1.5E+309"},
        {"real too small for a double", "", "\"future.tiny\"", "2e-324"},
        {"real too small, in its fraction", "", "\"future.tiny\"", "0." + std::string(330, '0') + "1"},
        {"real too small, in its fraction, with an exponent", "", "\"future.tiny\"",
         "0." + std::string(330, '0') + "1e1"},
        {"whole number beyond 64 bits", "", "\"future.count\"", "99999999999999999999"},
        {"negative whole number beyond 64 bits", "", "\"future.count\"", "-99999999999999999999"},
        {"whole number beyond 64 bits unsigned", "", "\"future.count\"", "18446744073709551616"},
        {"list holding a real too large", "", "\"future.list\"", "[1, 1e400]"},
        {"object holding a real too large", "", "\"future.window\"", "{\"x\": -1e400, \"note\": \"1e400\"}"},
        {"byte-order mark and an object", "\xEF\xBB\xBF", "\"future.window\"", "{\"x\": 10, \"y\": null}"},
        {"byte-order mark and a real too large", "\xEF\xBB\xBF", "\"future.huge\"", "1e400"},
    };
    return cases;
}

inline std::string oddFile(const OddMember& odd) {
    // The name member holds number-like text inside a string, which must not be mistaken for an
    // odd number. 1e3 has an exponent and so is expected as a real, not an integer.
    return odd.prefix + R"({"routes.wifi": false, "pairing.scope": "public", "sample.rate": 1e3,
  )" + odd.key +
           ": " + odd.value + R"(, "name": "1e400 or -1e400", "onboarding.done.v1": true})";
}

// The readable members of every oddFile().
inline ValueMap readable() {
    return {{"routes.wifi", Value::boolean(false)},
            {"pairing.scope", Value::text("public")},
            {"sample.rate", Value::real(1000)},
            {"name", Value::text("1e400 or -1e400")},
            {"onboarding.done.v1", Value::boolean(true)}};
}

}  // namespace platform::preferences::odd_members
