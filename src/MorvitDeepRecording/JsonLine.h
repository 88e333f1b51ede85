#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/JsonString.h"

namespace morvit_deep_recording {

// Key order of the recording's objects: ASCII letters compared without regard
// to case, runs of digits compared by their numeric value.
bool jsonKeyLess(std::string_view a, std::string_view b);

// Writes a double in the shortest decimal form that reads back to the same
// value, without a fraction when integral (12, 0.5, 1000000000000). None when
// the value is not finite.
std::optional<std::string> jsonNumber(double value);
using base::jsonString;

// One JSON object, collected member by member and written with its keys in
// jsonKeyLess order and no whitespace. A non-finite double anywhere inside
// makes the object fail to encode.
class JsonObject {
public:
    JsonObject& add(std::string_view key, std::string_view text);
    JsonObject& add(std::string_view key, const char* text) { return add(key, std::string_view(text)); }
    JsonObject& add(std::string_view key, const std::string& text) { return add(key, std::string_view(text)); }
    JsonObject& add(std::string_view key, std::int64_t value);
    JsonObject& add(std::string_view key, std::uint64_t value);
    JsonObject& add(std::string_view key, int value) { return add(key, static_cast<std::int64_t>(value)); }
    JsonObject& add(std::string_view key, bool value);
    JsonObject& addDouble(std::string_view key, double value);
    JsonObject& add(std::string_view key, const JsonObject& object);
    // An already encoded value (an array), or a failure when none.
    JsonObject& addRaw(std::string_view key, std::optional<std::string> encoded);

    template <typename T>
    JsonObject& addIf(std::string_view key, const std::optional<T>& value) {
        if (value) {
            if constexpr (std::is_same_v<T, double>) {
                addDouble(key, *value);
            } else {
                add(key, *value);
            }
        }
        return *this;
    }

    bool failed() const { return failed_; }
    // The object's text, or none when a value could not be encoded.
    std::optional<std::string> encode() const;

private:
    std::vector<std::pair<std::string, std::string>> members_;
    bool failed_ = false;
};

}  // namespace morvit_deep_recording
