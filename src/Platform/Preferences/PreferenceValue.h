#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::preferences {

class Value;
using Data = std::vector<std::uint8_t>;
using List = std::vector<Value>;

// One stored preference: a truth value, a whole number, a real number, a text,
// raw bytes or a list of such values. Texts and data are kept apart: a text is
// never read back as data or the other way round.
class Value {
public:
    using Variant = std::variant<bool, std::int64_t, double, std::string, Data, List>;

    static Value boolean(bool value) { return Value(Variant(std::in_place_type<bool>, value)); }
    static Value integer(std::int64_t value) {
        return Value(Variant(std::in_place_type<std::int64_t>, value));
    }
    static Value real(double value) { return Value(Variant(std::in_place_type<double>, value)); }
    static Value text(std::string value) {
        return Value(Variant(std::in_place_type<std::string>, std::move(value)));
    }
    static Value data(Data value) { return Value(Variant(std::in_place_type<Data>, std::move(value))); }
    static Value list(List value) { return Value(Variant(std::in_place_type<List>, std::move(value))); }

    const Variant& variant() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

    // A whole number, or a real number for a whole number (stored numbers
    // convert from integer to real, never back).
    std::optional<double> asReal() const;

    // For logs and test failures: true, 12, 1.5, "text", data(3 bytes), [1, 2].
    std::string describe() const;

    bool operator==(const Value&) const = default;

private:
    explicit Value(Variant value) : value_(std::move(value)) {}
    Variant value_;
};

}  // namespace platform::preferences
