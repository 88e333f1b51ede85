#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitDiagnostics/DelayHistory.h"
#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitDiagnostics/DiagnosticsCollector.h"
#include "MorvitDiagnostics/DiagnosticsJson.h"
#include "MorvitDiagnostics/LatencyStats.h"
#include "MorvitDiagnostics/SessionRecorder.h"

namespace morvit_diagnostics {

// A wall-clock date, microseconds since 1970 UTC; wide enough for any year
// a stamp can name.
using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

// The shareable diagnostics document: numbers, Booleans, a fixed vocabulary
// of texts, three version numbers and a creation stamp to the minute.
struct DiagnosticsReport {
    static constexpr std::string_view formatName = "zazovev-diagnostics";
    static constexpr std::int64_t currentFormatVersion = 1;

    struct Versions {
        std::string app{};
        std::string build{};
        std::string macOS{};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Versions> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Versions&) const = default;
    };

    // Fixed English descriptions of the seven kinds of measurement.
    struct Measures {
        static const std::array<std::string_view, 7> texts;

        std::string delay{texts[0]};
        std::string roundTrip{texts[1]};
        std::string receiveToPost{texts[2]};
        std::string cpu{texts[3]};
        std::string memory{texts[4]};
        std::string reconnect{texts[5]};
        std::string frameRates{texts[6]};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Measures> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Measures&) const = default;
    };

    struct Counters {
        std::uint64_t posted = 0;
        std::uint64_t postFailures = 0;
        std::uint64_t releaseFailures = 0;
        std::uint64_t malformed = 0;

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Counters> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Counters&) const = default;
    };

    struct Reconnects {
        std::int64_t count = 0;
        std::vector<std::uint32_t> millis{};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Reconnects> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Reconnects&) const = default;
    };

    struct FrameRates {
        std::uint32_t t = 0;
        FrameRateReading rates{};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<FrameRates> fromJson(const diagnostics_json::Json& json);
        bool operator==(const FrameRates&) const = default;
    };

    struct Session {
        std::int64_t seconds = 0;
        bool recording = false;
        bool stoppedAtCap = false;
        std::optional<LatencyStats> receiveToPost{};
        std::vector<MinuteSummary> minutes{};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Session> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Session&) const = default;
    };

    std::string format{formatName};
    std::int64_t formatVersion = currentFormatVersion;
    std::string created{};
    Versions versions{};
    Measures measures{};
    std::uint32_t seconds = 0;
    std::vector<DelayPoint> history{};
    std::vector<RouteMark> routeMarks{};
    std::vector<DiagEvent> events{};
    Counters counters{};
    std::optional<DiagErrorCode> lastError{};
    Reconnects reconnects{};
    std::optional<Session> session{};
    std::optional<FrameRates> frameRates{};

    // The report of a collector. Versions that are absent or break the
    // version rule become "unknown".
    static DiagnosticsReport make(const DiagnosticsCollector& collector, const std::optional<std::string>& app,
                                  const std::optional<std::string>& build, const std::optional<std::string>& macOS,
                                  WallTime created);

    diagnostics_json::Json toJson() const;
    static diagnostics_json::JsonResult<DiagnosticsReport> fromJson(const diagnostics_json::Json& json);

    // YYYY-MM-DDTHH:MMZ in UTC, seconds dropped.
    static std::string stamp(WallTime date);
    // The version, blanks trimmed, when it keeps the rule; "unknown" otherwise.
    static std::string normalizedVersion(const std::optional<std::string>& text);
    // One to three "."-separated pieces of one to six ASCII digits.
    static bool isVersion(std::string_view text);
    // Exactly the 17 bytes of a stamp: digits, "-", "T", ":" and "Z" in place.
    static bool isStamp(std::string_view text);
    // "07", "12"; an absent value counts as 0.
    static std::string twoDigits(std::optional<std::int64_t> value);

    bool operator==(const DiagnosticsReport&) const = default;
};

}  // namespace morvit_diagnostics
