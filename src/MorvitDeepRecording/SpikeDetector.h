#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MorvitDeepRecording/PenSecond.h"

namespace morvit_deep_recording {

// Per route kind (cable, wireless) the history of per-second p95 totals, and
// the judgement whether a new second is a delay spike.
class SpikeDetector {
public:
    static constexpr std::int64_t minSamples = 20;
    static constexpr double factor = 2.0;
    static constexpr double addMs = 4.0;
    static constexpr std::size_t historyLimit = 600;
    static constexpr std::size_t minHistory = 30;
    static constexpr double defaultThresholdMs = 30.0;
    static constexpr double stallSpikeMs = 100.0;

    struct Verdict {
        std::string reason;
        std::optional<double> p95 = std::nullopt;
        std::optional<double> typical = std::nullopt;
        std::optional<double> threshold = std::nullopt;
        std::optional<double> stallMs = std::nullopt;
        bool operator==(const Verdict&) const = default;
    };

    std::optional<Verdict> evaluate(const PenSecond& second, bool wifi);
    std::optional<double> typical(bool wifi) const;
    double threshold(bool wifi) const;

    const std::vector<double>& history(bool wifi) const { return wifi ? wifi_ : usb_; }

private:
    std::vector<double> usb_;
    std::vector<double> wifi_;
};

// The single-probe rule of the main-thread watchdog.
class StallDetector {
public:
    static constexpr std::uint64_t pingEveryNanos = 50'000'000;
    static constexpr std::uint64_t freezeNanos = 100'000'000;

    // The probe's stamp when one is to be sent; none while one is in flight.
    std::optional<std::uint64_t> begin(std::uint64_t now);
    // The freeze's length when the answer to the probe in flight came more than
    // 100 ms after it; a stale answer changes nothing.
    std::optional<std::uint64_t> end(std::uint64_t sentAt, std::uint64_t now);
    void reset() { inFlight_.reset(); }

    std::optional<std::uint64_t> inFlight() const { return inFlight_; }

private:
    std::optional<std::uint64_t> inFlight_;
};

}  // namespace morvit_deep_recording
