/*
 * Turns raw error texts, counters, rates and sizes into the small set of values the diagnostics
 * keep. The functions hold no state, and unusable input mostly becomes an absent value instead of
 * a substitute number. cleanMeasurement is the common gate for measured values: frame rates and
 * weighted means pass through it, and it hands the rounding to roundTenth.
 */
#include "MorvitDiagnostics/DiagVocabulary.h"

#include "MorvitDiagnostics/LatencyStats.h"

namespace morvit_diagnostics {

std::optional<DiagErrorCode> classify(const std::optional<std::string_view>& text) {
    if (!text) {
        return std::nullopt;
    }
    // Both ends must match, and what lies between them is ignored. The two patterns may share one
    // space, so "Posting failed" matches too.
    if (text->starts_with("Posting ") && text->ends_with(" failed")) {
        return DiagErrorCode::postFailed;
    }
    if (text->starts_with("Release failed")) {
        return DiagErrorCode::releaseFailed;
    }
    return DiagErrorCode::other;
}

OutputCounters OutputCounters::since(const OutputCounters& earlier) const {
    // Each counter is judged separately: 120 after 100 gives 20, while 7 after 100 gives 7.
    const auto delta = [](std::uint64_t now, std::uint64_t before) { return now >= before ? now - before : now; };
    // The braces fill the fields by position and all four have the same type, so a changed order
    // would still compile; keep it as declared in OutputCounters.
    return {delta(posted, earlier.posted), delta(postFailures, earlier.postFailures),
            delta(releaseFailures, earlier.releaseFailures), delta(malformed, earlier.malformed)};
}

OutputCounters OutputCounters::operator+(const OutputCounters& other) const {
    return {posted + other.posted, postFailures + other.postFailures, releaseFailures + other.releaseFailures,
            malformed + other.malformed};
}

FrameRateReading FrameRateReading::cleaned(std::optional<double> captureFps, std::optional<std::int64_t> captureTarget,
                                           std::optional<std::int64_t> displayHz, std::optional<double> presentFps) {
    const auto rate = [](std::optional<std::int64_t> value) -> std::optional<std::int64_t> {
        // Values outside the range are dropped, not clamped: 1000 stays, while 0 and 1001 give
        // none.
        if (value && *value >= 1 && *value <= 1000) {
            return value;
        }
        return std::nullopt;
    };
    return {cleanMeasurement(captureFps), rate(captureTarget), rate(displayHz), cleanMeasurement(presentFps)};
}

diagnostics_json::Json FrameRateReading::toJson() const {
    diagnostics_json::Json json = diagnostics_json::Json::object();
    diagnostics_json::put(json, "captureFps", captureFps);
    diagnostics_json::put(json, "captureTarget", captureTarget);
    diagnostics_json::put(json, "displayHz", displayHz);
    diagnostics_json::put(json, "presentFps", presentFps);
    return json;
}

diagnostics_json::JsonResult<FrameRateReading> FrameRateReading::fromJson(const diagnostics_json::Json& json) {
    diagnostics_json::ObjectReader read(json);
    FrameRateReading reading;
    reading.captureFps = read.optional<double>("captureFps");
    reading.captureTarget = read.optional<std::int64_t>("captureTarget");
    reading.displayHz = read.optional<std::int64_t>("displayHz");
    reading.presentFps = read.optional<double>("presentFps");
    return read.finish(reading);
}

double millisecondsFromNanos(base::Duration nanos) {
    return roundedMilliseconds(nanos);
}

double roundTenth(double value) {
    // The cap also turns positive infinity into a finite number. NaN passes the comparison
    // unchanged, so cleanMeasurement tests for finite values before calling this.
    const double capped = value > 1'000'000.0 ? 1'000'000.0 : value;
    return std::round(capped * 10.0) / 10.0;
}

std::optional<double> cleanMeasurement(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value < 0) {
        return std::nullopt;
    }
    return roundTenth(*value);
}

std::optional<double> weightedMean(double weightedSum, std::uint64_t weight) {
    // Without this test a zero weight would divide by zero.
    if (weight == 0) {
        return std::nullopt;
    }
    return cleanMeasurement(weightedSum / static_cast<double>(weight));
}

std::optional<double> megabytes(std::optional<std::uint64_t> bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    // An unsigned count cannot be negative or infinite, so rounding alone is enough: 1,572,864
    // bytes give 1.5, and 0 bytes give 0.0, not none.
    return roundTenth(static_cast<double>(*bytes) / 1'048'576.0);
}

}  // namespace morvit_diagnostics
