#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Time.h"
#include "DisplayCore/VideoMessages.h"
#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitDiagnostics/DiagnosticsCollector.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor_core {

// The rate of received pen packets per second, for the menu.
struct ActivityMeter {
    static constexpr std::size_t maxRates = 40;

    // Oldest first.
    std::vector<double> rates;
    std::optional<std::int64_t> lastCount;
    base::Instant lastNanos{};

    // Samples closer together than 0.05 s add no rate but still move the
    // reference; a counter that went back adds none.
    void record(std::int64_t count, base::Instant at);
    double currentRate() const { return rates.empty() ? 0 : rates.back(); }
    double peakRate() const;

    bool operator==(const ActivityMeter&) const = default;
};

// The application in front, cleaned for display and the diagnostics report.
struct TargetApp {
    std::string name;                    // 1 ... 64 characters
    std::optional<std::string> version;  // 1 ... 32 characters

    static std::optional<TargetApp> make(std::string_view name, std::optional<std::string_view> version);
    std::string displayText() const;

    bool operator==(const TargetApp&) const = default;
};

// The rows of the settings window's diagnostics panel.
struct DiagnosticsSummary {
    struct Counter {
        std::string title;
        std::string value;
        bool operator==(const Counter&) const = default;
    };
    std::vector<Counter> counters;
    std::string lastError;
    std::string targetApp;
    std::vector<Counter> penLink;
    std::vector<Counter> frameRates;

    bool operator==(const DiagnosticsSummary&) const = default;
};

// Turns the receiver's status into the once-a-second diagnostics tick and the
// panel's rows.
struct DiagnosticsFeed {
    DiagnosticsFeed() = delete;

    static std::optional<morvit_diagnostics::DiagRoute> route(const morvit_receiver::ReceiverStatus& status);
    static std::optional<morvit_diagnostics::DelaySummary> delay(
        const morvit_receiver::ReceiverStatus& status, std::optional<morvit_diagnostics::DiagRoute> route,
        std::span<const base::Instant> usbArrivals);
    static morvit_diagnostics::DiagnosticsTick tick(
        const morvit_receiver::ReceiverStatus& status, base::Instant at,
        std::span<const base::Instant> usbArrivals,
        std::optional<morvit_diagnostics::DiagErrorCode> errorCode,
        std::optional<morvit_diagnostics::ProcessSample> process,
        std::optional<morvit_diagnostics::FrameRateReading> frameRates);
    static DiagnosticsSummary summary(const morvit_receiver::ReceiverStatus& status,
                                      const std::optional<std::string>& lastError,
                                      const std::optional<TargetApp>& targetApp,
                                      const std::optional<morvit_diagnostics::FrameRateReading>& frameRates);
    // "—", "0.5 ms", "13 ms".
    static std::string msText(std::optional<double> milliseconds);
};

// The frame rates of a Display-mode stream from the streamer's statistics and
// the iPad's latest report.
struct FrameRateFeed {
    FrameRateFeed() = delete;
    static constexpr std::uint64_t maxReportAgeNanos = 3'000'000'000;

    // capturedPerSecond: the rate the capture delivered frames at over the streamer's
    // last statistics window. reportAge: none when the report's arrival time was not recorded.
    static std::optional<morvit_diagnostics::FrameRateReading> reading(
        double capturedPerSecond, std::int64_t captureRate, std::int64_t displayRate,
        const std::optional<display_core::ReceiverReport>& report, std::optional<std::uint64_t> reportAge);
};

}  // namespace dirida_zurudidor_core
