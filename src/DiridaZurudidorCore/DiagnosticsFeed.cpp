/*
 * Turns pen packet counts, the receiver's status, the front application's name and display stream
 * statistics into values and texts ready to show. Packet counts become a short history of rates,
 * and names are cleaned before they are kept. Route, delay and tick go straight to the
 * diagnostics' own rules, while the panel's rows are put together here. Frame rates take two
 * steps: a reading is made from the streamer's numbers and the iPad's report, and the summary
 * later words such a reading.
 */
#include "DiridaZurudidorCore/DiagnosticsFeed.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "DiridaZurudidorCore/TextTrim.h"
#include "MorvitDiagnostics/ReceiverFeed/ReceiverTickSource.h"
#include "Platform/Unicode/Unicode.h"

namespace dirida_zurudidor_core {

using morvit_diagnostics::DelaySummary;
using morvit_diagnostics::DiagRoute;
using morvit_diagnostics::FrameRateReading;
using morvit_receiver::ReceiverStatus;

namespace {

// Whole milliseconds, halves up.
std::uint64_t wholeMilliseconds(base::Duration nanos) {
    // Adding half a millisecond before the integer division does the rounding: 12,500,000 ns gives
    // 13 and 12,499,999 ns gives 12.
    return (nanos.count() + 500'000) / 1'000'000;
}

// "0" for what is not a positive finite rate, else the rate held at 1,000 and rounded.
std::string frameRateText(double rate) {
    // This test must come before the cast below, because converting NaN or infinity to an integer
    // is undefined. A rate of 59.94 gives "60".
    if (!std::isfinite(rate) || rate <= 0) {
        return "0";
    }
    return std::to_string(static_cast<std::int64_t>(std::round(std::min(rate, 1000.0))));
}

// Drops C0 and C1 controls, keeps the first n characters and trims blanks.
std::optional<std::string> cleaned(std::string_view text, std::size_t characters) {
    std::string kept;
    const auto scalars = platform::unicode::decodeUtf8(text);
    if (!scalars) {
        return std::nullopt;
    }
    std::size_t at = 0;
    for (const char32_t scalar : *scalars) {
        // The byte length follows from the scalar's value, as UTF-8 defines it: U+00E9 takes 2
        // bytes and U+20AC takes 3. That lets the loop copy slices of the original text without
        // encoding anything again.
        std::size_t length = scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
        if (!(scalar < 32 || (scalar >= 127 && scalar <= 159))) {
            kept.append(text.substr(at, length));
        }
        // The position moves on for dropped controls too, or each later slice would start at the
        // wrong byte.
        at += length;
    }
    // Counting starts after the controls are gone, so they use up none of the limit. Cutting
    // between grapheme clusters keeps a letter together with its combining accents.
    const auto clusters = platform::unicode::graphemeClusters(kept);
    if (!clusters) {
        return std::nullopt;
    }
    std::string first;
    for (std::size_t i = 0; i < clusters->size() && i < characters; ++i) {
        first.append((*clusters)[i]);
    }
    // Trimming comes last, so blanks count towards the limit and a blank left at the cut goes too:
    // with a limit of 64, a text whose 64th character is a space ends up with 63.
    std::string result(trimBlanks(first));
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace

void ActivityMeter::record(std::int64_t count, base::Instant at) {
    // The first sample only sets the reference, and a sample whose time did not move forward adds
    // no rate. A count that stayed the same does add one, a rate of 0.
    if (lastCount && count >= *lastCount && at > lastNanos) {
        const double seconds = (at - lastNanos).inSeconds();
        if (seconds >= 0.05) {
            // From 100 packets to 160 in half a second is 120 per second.
            rates.push_back(static_cast<double>(count - *lastCount) / seconds);
            if (rates.size() > maxRates) {
                // Drops from the front, where the oldest rates are, so the last entry stays the
                // current rate.
                rates.erase(rates.begin(), rates.end() - static_cast<std::ptrdiff_t>(maxRates));
            }
        }
    }
    lastCount = count;
    lastNanos = at;
}

double ActivityMeter::peakRate() const {
    // The peak covers just the rates still held, so it falls again once a high one is dropped.
    return rates.empty() ? 0 : *std::ranges::max_element(rates);
}

std::optional<TargetApp> TargetApp::make(std::string_view name, std::optional<std::string_view> version) {
    auto cleanName = cleaned(name, 64);
    if (!cleanName) {
        return std::nullopt;
    }
    // A version that cleans to nothing is left out and the application is kept, whereas a name
    // that does so above rejects the whole application.
    return TargetApp{std::move(*cleanName), version ? cleaned(*version, 32) : std::nullopt};
}

std::string TargetApp::displayText() const {
    return version ? name + " " + *version : name;
}

// The tick's rules are the diagnostics' own; the feed hands the status to them.
std::optional<DiagRoute> DiagnosticsFeed::route(const ReceiverStatus& status) {
    return morvit_diagnostics::ReceiverFeed::route(status);
}

std::optional<DelaySummary> DiagnosticsFeed::delay(const ReceiverStatus& status,
                                                   std::optional<DiagRoute> route,
                                                   std::span<const base::Instant> usbArrivals) {
    return morvit_diagnostics::ReceiverFeed::delay(status, route, usbArrivals);
}

morvit_diagnostics::DiagnosticsTick DiagnosticsFeed::tick(
    const ReceiverStatus& status, base::Instant at, std::span<const base::Instant> usbArrivals,
    std::optional<morvit_diagnostics::DiagErrorCode> errorCode,
    std::optional<morvit_diagnostics::ProcessSample> process, std::optional<FrameRateReading> frameRates) {
    return morvit_diagnostics::ReceiverFeed::tick(status, at, usbArrivals, errorCode, process, frameRates);
}

DiagnosticsSummary DiagnosticsFeed::summary(const ReceiverStatus& status,
                                            const std::optional<std::string>& lastError,
                                            const std::optional<TargetApp>& targetApp,
                                            const std::optional<FrameRateReading>& frameRates) {
    DiagnosticsSummary summary;
    summary.counters = {{"Posted", std::to_string(status.eventsPosted)},
                        {"Post failures", std::to_string(status.postFailures)},
                        {"Release failures", std::to_string(status.releaseFailures)},
                        {"Malformed", std::to_string(status.malformed)}};
    // The status's own error wins over the one passed in, and "None" stands when neither is there.
    summary.lastError = status.lastError ? *status.lastError : lastError.value_or("None");
    summary.targetApp = targetApp ? targetApp->displayText() : "None yet";

    if (!status.controller) {
        summary.penLink = {{"Connection", "No iPad connected"}};
    } else if (status.controller->route == morvit_receiver::ReceiverRoute::usb) {
        summary.penLink = {{"Connection", "USB"}, {"Wi-Fi delay", "Not on Wi-Fi"}};
    } else {
        const auto& pen = status.wifiPen;
        std::string delayText = "Draw for a few seconds";
        // Both figures are needed for the text; with one missing the row keeps asking the owner to
        // draw.
        if (pen && pen->delayMedianNanos && pen->delayWorstNanos) {
            delayText = std::to_string(wholeMilliseconds(*pen->delayMedianNanos)) + " ms typical · " +
                        std::to_string(wholeMilliseconds(*pen->delayWorstNanos)) + " ms worst (" +
                        (pen->delayIsEarlier ? "last time you drew" : "last 5 s") + ")";
        }
        const std::uint64_t lost = pen ? pen->lostSamples : 0;
        const std::uint64_t filled = pen ? pen->filledSamples : 0;
        summary.penLink = {{"Connection", "Wi-Fi"},
                           {"Wi-Fi delay", delayText},
                           {"Samples lost", std::to_string(lost) + " · " + std::to_string(filled) +
                                                " filled in from the next packet"}};
    }

    // Without a Display-mode reading there are no rates to show: the row stays empty (the
    // "Video" tile already says that nothing is shared).
    if (frameRates && frameRates->captureTarget) {
        // A missing capture rate reads as "0 fps", while a missing presented rate below gets a
        // waiting text, so that it differs from a measured 0.
        std::string capture = frameRateText(frameRates->captureFps.value_or(0)) + " fps of " +
                              std::to_string(*frameRates->captureTarget);
        if (frameRates->displayHz) {
            capture += " · display " + std::to_string(*frameRates->displayHz) + " Hz";
        }
        summary.frameRates = {
            {"Screen capture", capture},
            {"iPad present", frameRates->presentFps ? frameRateText(*frameRates->presentFps) + " fps"
                                                    : "Waiting for the iPad"}};
    }
    return summary;
}

std::string DiagnosticsFeed::msText(std::optional<double> milliseconds) {
    if (!milliseconds || !std::isfinite(*milliseconds)) {
        return "—";
    }
    char buffer[64];
    if (*milliseconds < 1) {
        // Below 1 ms one decimal is kept, so 0.46 reads "0.5 ms" and not "0 ms"; from 1 ms up
        // whole numbers do, and 12.6 reads "13 ms". std::to_chars ignores the locale, so the
        // decimal mark is a point everywhere.
        const double tenths = std::round(*milliseconds * 10) / 10;
        const auto written =
            std::to_chars(buffer, buffer + sizeof buffer, tenths, std::chars_format::fixed, 1);
        return std::string(buffer, written.ptr) + " ms";
    }
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, std::round(*milliseconds), std::chars_format::fixed, 0);
    return std::string(buffer, written.ptr) + " ms";
}

std::optional<FrameRateReading> FrameRateFeed::reading(
    double capturedPerSecond, std::int64_t captureRate, std::int64_t displayRate,
    const std::optional<display_core::ReceiverReport>& report, std::optional<std::uint64_t> reportAge) {
    // Without a capture rate of at least 1 there is no reading at all, and the summary then leaves
    // its frame rate rows empty.
    if (captureRate < 1) {
        return std::nullopt;
    }
    std::optional<double> present;
    // An empty window is refused because it is the divisor below. A report exactly 3 s old still
    // counts, and so does one whose age is unknown.
    if (report && report->windowNanos != 0 && (!reportAge || *reportAge <= maxReportAgeNanos)) {
        // The factor 1e9 turns frames per nanosecond into frames per second: 90 frames over
        // 1,500,000,000 ns give 60.
        present =
            static_cast<double>(report->framesPresented) * 1e9 / static_cast<double>(report->windowNanos);
    }
    return FrameRateReading::cleaned(std::max(capturedPerSecond, 0.0), captureRate,
                                     displayRate >= 1 ? std::optional(displayRate) : std::nullopt, present);
}

}  // namespace dirida_zurudidor_core
