#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitDeepRecording/DeepRecords.h"
#include "MorvitDeepRecording/PenSecond.h"
#include "MorvitDeepRecording/SpikeDetector.h"

namespace morvit_deep_recording {

// The text written in place of a line that could not be encoded.
inline constexpr std::string_view encodeErrorLine = R"({"type":"encodeError"})";

struct RecordingSession {
    std::string app;
    std::string build;
    std::string macOS;
    std::string model;
    bool operator==(const RecordingSession&) const = default;
};

struct StartLine {
    std::string ts;
    std::uint64_t mono = 0;
    std::string reason;
    RecordingSession session;
    std::string timeZone;
};

struct StopLine {
    std::string ts;
    std::uint64_t mono = 0;
    std::string reason;
};

struct EventLine {
    std::string ts;
    std::uint64_t mono = 0;
    DeepEvent event;
};

struct MarkLine {
    std::string ts;
    std::uint64_t mono = 0;
    std::int64_t id = 0;
    std::string source;
};

struct RawLine {
    // One row: offset µs, transport, kind, late µs, hold µs, post µs, sent µs.
    using Row = std::array<std::optional<std::int64_t>, 7>;

    std::string ts;
    std::uint64_t mono = 0;
    std::vector<std::string> reasons;
    std::vector<std::int64_t> marks;
    std::vector<Row> rows;
    bool truncated = false;
};

struct SecondLine {
    std::string ts;
    std::uint64_t mono = 0;
    std::optional<std::string> app;
    std::optional<DisplaySecond> display;
    std::optional<PenGroup> draw;
    std::optional<std::uint64_t> filled;
    std::optional<double> freezeMaxMs;
    std::optional<std::int64_t> freezes;
    std::optional<std::string> grade;
    std::optional<PenGroup> hover;
    std::optional<bool> input;
    std::optional<std::uint64_t> lost;
    std::optional<MacState> mac;
    std::optional<std::uint64_t> malformed;
    std::optional<std::int64_t> n;
    std::optional<std::string> pen;
    std::optional<std::uint64_t> posted;
    std::optional<std::uint64_t> postFailures;
    std::optional<std::uint64_t> rawDropped;
    std::optional<std::uint64_t> rawSkipped;
    std::optional<std::uint64_t> releaseFailures;
    std::optional<std::string> route;
    std::optional<std::int64_t> rtt;
    std::optional<std::string> smoothing;
    std::optional<SpikeDetector::Verdict> spike;
    std::optional<HopStats> total;
    std::optional<double> typical;
    std::uint64_t writeDropped = 0;
    std::uint64_t writeErrors = 0;
};

// The 18 fixed texts of the start line's legend.
const std::map<std::string, std::string>& deepLegend();
// The spike rule in words, from the detector's constants.
std::string deepSpikeRule();

// Each line as its JSON text without the line feed; encodeErrorLine when a value cannot be encoded.
std::string encodeLine(const StartLine& line);
std::string encodeLine(const StopLine& line);
std::string encodeLine(const EventLine& line);
std::string encodeLine(const MarkLine& line);
std::string encodeLine(const RawLine& line);
std::string encodeLine(const SecondLine& line);

}  // namespace morvit_deep_recording
