/*
 * Condenses a histogram into a count, two percentiles and a maximum, and converts that summary to
 * and from JSON. Durations pass through one rounding step to tenths of a millisecond, shared by
 * the numeric and the text form, so both show the same value. Reading checks the members one at a
 * time and returns the first error, with the member's name.
 */
#include "MorvitDiagnostics/LatencyStats.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace morvit_diagnostics {

namespace {

using Json = nlohmann::ordered_json;
using tablet_protocol::JsonDecodingError;
using Reason = JsonDecodingError::Reason;

// Rounds half up: 149'999 ns gives 1 tenth and 150'000 ns gives 2. Testing the remainder avoids
// adding half a unit first, which could overflow for huge durations.
std::uint64_t roundedTenths(base::Duration duration) {
    const std::uint64_t nanos = duration.count();
    return nanos / 100'000 + (nanos % 100'000 >= 50'000 ? 1 : 0);
}

tablet_protocol::JsonResult<const Json*> requiredKey(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::unexpected(JsonDecodingError{Reason::keyNotFound, std::string(key)});
    }
    // The pointer refers into object and is valid only while that document exists unchanged.
    return &*found;
}

tablet_protocol::JsonResult<double> readNumber(const Json& object, std::string_view key) {
    const auto value = requiredKey(object, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_number()) {
        return std::unexpected(JsonDecodingError{Reason::typeMismatch, std::string(key)});
    }
    const double number = (*value)->get<double>();
    // JSON text has no form for NaN or infinity, but a document built in memory can hold them.
    if (!std::isfinite(number)) {
        return std::unexpected(JsonDecodingError{Reason::dataCorrupted, std::string(key)});
    }
    return number;
}

tablet_protocol::JsonResult<std::uint64_t> readCount(const Json& object, std::string_view key) {
    const auto value = requiredKey(object, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    // Non-negative integers may be stored as unsigned or signed, and both are accepted. -1 is
    // dataCorrupted, while 3.0 is a typeMismatch.
    if ((*value)->is_number_unsigned()) {
        return (*value)->get<std::uint64_t>();
    }
    if (!(*value)->is_number_integer()) {
        return std::unexpected(JsonDecodingError{Reason::typeMismatch, std::string(key)});
    }
    const auto signedValue = (*value)->get<std::int64_t>();
    if (signedValue < 0) {
        return std::unexpected(JsonDecodingError{Reason::dataCorrupted, std::string(key)});
    }
    return static_cast<std::uint64_t>(signedValue);
}

}  // namespace

double roundedMilliseconds(base::Duration duration) {
    return static_cast<double>(roundedTenths(duration)) / 10.0;
}

std::string millisecondsText(base::Duration duration) {
    // Integer tenths keep the digits exact: 12'340'000 ns is 123 tenths and prints as "12.3 ms".
    const std::uint64_t tenths = roundedTenths(duration);
    std::array<char, 24> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), tenths / 10);
    std::string text(digits.data(), written.ptr);
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
    text += " ms";
    return text;
}

std::optional<LatencyStats> LatencyStats::make(const LatencyHistogram& histogram) {
    if (histogram.total() == 0) {
        return std::nullopt;
    }
    // Percentiles are bucket edges capped by the maximum, not exact samples. A single 0.32 ms
    // sample gives 0.3 for all three figures after rounding.
    const auto p50 = histogram.percentile(0.5);
    const auto p95 = histogram.percentile(0.95);
    if (!p50 || !p95) {
        return std::nullopt;
    }
    return LatencyStats{histogram.total(), roundedMilliseconds(*p50), roundedMilliseconds(*p95),
                        roundedMilliseconds(histogram.maximum())};
}

Json LatencyStats::toJson() const {
    // The ordered document type keeps the members in the order assigned here.
    Json json = Json::object();
    json["count"] = count;
    json["p50Ms"] = p50Ms;
    json["p95Ms"] = p95Ms;
    json["maxMs"] = maxMs;
    return json;
}

tablet_protocol::JsonResult<LatencyStats> LatencyStats::fromJson(const Json& json) {
    if (!json.is_object()) {
        return std::unexpected(JsonDecodingError{Reason::notAnObject, ""});
    }
    const auto count = readCount(json, "count");
    if (!count) {
        return std::unexpected(count.error());
    }
    const auto p50 = readNumber(json, "p50Ms");
    if (!p50) {
        return std::unexpected(p50.error());
    }
    const auto p95 = readNumber(json, "p95Ms");
    if (!p95) {
        return std::unexpected(p95.error());
    }
    const auto max = readNumber(json, "maxMs");
    if (!max) {
        return std::unexpected(max.error());
    }
    return LatencyStats{*count, *p50, *p95, *max};
}

}  // namespace morvit_diagnostics
