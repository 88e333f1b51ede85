#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "DisplayCore/VideoMessages.h"
#include "VadoruvEze/StreamerTypes.h"

// The display link log: one JSON object per line, each beginning with the UTC
// time stamp, of everything a display streamer did. Numbers are formatted
// without the C locale, so a user locale with a decimal comma changes nothing.
namespace vadoruv_eze {

namespace display_log {

// {"n":3,"p50_ms":1.25,"p95_ms":2.00,"max_ms":2.00}
std::string latencyJSON(const LatencySummary& summary);
// {"event":"link","state":"stream_open","detail":"usb"}
std::string linkLine(LinkLogState state, std::optional<LinkLogCode> code);
// {"event":"sender",...22 counters...,"capture_to_encoded":{...},"send_queue":{...}}
std::string senderLine(const SenderStats& stats);
// {"event":"receiver","fps":60.0,...,"stages":{...}}
std::string receiverLine(const display_core::ReceiverReport& report);
std::string encoderLine(std::string_view asked, std::string_view description);
std::string formatLine(std::string_view stream);
std::string bitrateLine(std::int64_t bitsPerSecond, std::string_view reason);
std::string resizeLine(PixelSize size, std::string_view reason);
std::string frameRateLine(std::int64_t framesPerSecond, std::string_view reason);
std::string frameRateFailedLine(std::int64_t framesPerSecond);
std::string frameRateFixedLine(std::int64_t framesPerSecond, std::int64_t failures);
std::string captureChromaLine(ChromaFormat chroma);
inline constexpr std::string_view captureChromaFailedLine = R"({"event":"capture_chroma_failed"})";
inline constexpr std::string_view captureStartedLine = R"({"event":"link","state":"capture_started"})";
inline constexpr std::string_view captureStoppedLine = R"({"event":"link","state":"capture_stopped"})";
std::string resizeFailedLine(std::string_view detail);

// "2026-12-13T03:04:05Z".
std::string timeStamp(std::chrono::system_clock::time_point time);
// The written line: the event object with "time" put first, and a line feed.
std::string stamped(std::string_view event, std::chrono::system_clock::time_point time);
// "display-2026-12-13T03-04-05Z.jsonl" in $XDG_STATE_HOME/vesk-xt (or
// ~/.local/state/vesk-xt); none when neither folder is absolute.
std::optional<std::filesystem::path> defaultPath(const std::function<const char*(const char*)>& env,
                                                 std::chrono::system_clock::time_point start);

}  // namespace display_log

// The open log file of one session. Failing to create the folder or the file
// leaves it closed, and writes then do nothing.
class DisplayLinkLog {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    DisplayLinkLog() = default;
    void setClock(WallClock clock) { clock_ = std::move(clock); }
    ~DisplayLinkLog();
    DisplayLinkLog(const DisplayLinkLog&) = delete;
    DisplayLinkLog& operator=(const DisplayLinkLog&) = delete;

    // Creates the folder (0700) and opens the file for appending (0600).
    void open(const std::filesystem::path& path);
    bool isOpen() const { return fd_ >= 0; }
    void write(std::string_view event);
    void close();

private:
    WallClock clock_ = [] { return std::chrono::system_clock::now(); };
    int fd_ = -1;
};

}  // namespace vadoruv_eze
