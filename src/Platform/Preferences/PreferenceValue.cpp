/*
 * Reads a stored value as a real number and renders one as text for people, choosing by the type
 * the variant holds.
 */
#include "Platform/Preferences/PreferenceValue.h"

#include <charconv>
#include <cmath>

namespace platform::preferences {

std::optional<double> Value::asReal() const {
    if (const auto* real = as<double>()) {
        return *real;
    }
    if (const auto* whole = as<std::int64_t>()) {
        // Beyond 2^53 a double cannot hold every whole number, so 9007199254740993 comes back as
        // 9007199254740992.
        return static_cast<double>(*whole);
    }
    return std::nullopt;
}

std::string Value::describe() const {
    struct Describe {
        std::string operator()(bool value) const { return value ? "true" : "false"; }
        std::string operator()(std::int64_t value) const { return std::to_string(value); }
        std::string operator()(double value) const {
            char buffer[64];
            // Gives the shortest digits that read back as the same double, so real 1.0 prints as
            // 1, like an integer. No terminating zero is written, hence the end pointer below.
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
            return std::string(buffer, result.ptr);
        }
        std::string operator()(const std::string& value) const { return "\"" + value + "\""; }
        std::string operator()(const Data& value) const {
            return "data(" + std::to_string(value.size()) + " bytes)";
        }
        std::string operator()(const List& value) const {
            std::string text = "[";
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Nested lists recurse through describe().
                text += (i == 0 ? "" : ", ") + value[i].describe();
            }
            return text + "]";
        }
    };
    return std::visit(Describe{}, value_);
}

}  // namespace platform::preferences
