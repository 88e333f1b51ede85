#include "DuroroDavedCore/ProbeLimits.h"

#include <charconv>
#include <cmath>

namespace duroro_daved_core {

std::expected<double, PenModelError> ProbeLimits::check(std::string_view name, double value,
                                                        base::ClosedRange<double> range) {
    if (!std::isfinite(value)) {
        return std::unexpected(PenModelError{ProtocolValidationError::nonFiniteValue(name)});
    }
    if (!range.contains(value)) {
        std::string text(name);
        text += " must be within ";
        text += boundText(range.lowerBound);
        text += "...";
        text += boundText(range.upperBound);
        return std::unexpected(PenModelError{ProbeError::outOfRange(std::move(text))});
    }
    return value;
}

std::string ProbeLimits::boundText(double value) {
    // Plain decimal notation, never an exponent: the longest finite double (the smallest
    // subnormal) needs 327 characters.
    char buffer[400];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Whole numbers get a fractional part; non-finite spellings stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace duroro_daved_core
