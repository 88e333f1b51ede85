/*
 * Writes display events to a log file as JSON, one object per line. The line functions each build
 * an object that starts with its event name and has no time or line end. DisplayLinkLog::write
 * passes such an object through stamped, which puts the time in front and a newline behind, and
 * appends it to the file. Events written before open, or after an open that failed, are dropped
 * without an error. The defaultPath function only works out a file name; creating the folder and
 * the file is left to open.
 */
#include "VadoruvEze/DisplayLinkLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <system_error>

#include "Base/JsonString.h"
#include "DisplayCore/VideoFormatChoice.h"

namespace vadoruv_eze {

namespace display_log {

namespace {

// The stage's case name, the key of its latency object.
std::string_view stageKey(display_core::FrameStage stage) {
    using display_core::FrameStage;
    // There is no default case, so a compiler that checks enum switches can point out a stage
    // without a key. Such a value would end up with an empty key.
    switch (stage) {
        case FrameStage::captureToEncoded:
            return "captureToEncoded";
        case FrameStage::sendQueue:
            return "sendQueue";
        case FrameStage::transport:
            return "transport";
        case FrameStage::decode:
            return "decode";
        case FrameStage::present:
            return "present";
        case FrameStage::captureToGlass:
            return "captureToGlass";
    }
    return {};
}

// A fixed-point number with the given decimals, independent of the locale.
std::string fixed(double value, int decimals) {
    // The largest duration millis can pass on is 18446744073709.55, which is 17 characters, so 64
    // leave ample room.
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return std::string(buffer.data(), result.ptr);
}

std::string millis(std::uint64_t nanoseconds) {
    // Two decimals of a millisecond: 1,234,567 ns becomes 1.23.
    return fixed(static_cast<double>(nanoseconds) / 1'000'000.0, 2);
}

// Builds a JSON object by appending. The constructor writes the event as the first member, so each
// later member can start with a comma without checking. The methods return the object itself,
// which lets callers chain them, even on a temporary, as long as done ends the chain in the same
// statement.
class Object {
public:
    explicit Object(std::string_view event) { text_ = R"({"event":")" + std::string(event) + '"'; }
    Object& number(std::string_view key, std::int64_t value) { return raw(key, std::to_string(value)); }
    Object& text(std::string_view key, std::string_view value) { return raw(key, base::jsonString(value)); }
    // Neither key nor value is escaped here. The value must already be valid JSON, such as a
    // number or the result of latencyJSON; plain strings go through text, which quotes them.
    Object& raw(std::string_view key, std::string_view value) {
        text_ += ",\"";
        text_ += key;
        text_ += "\":";
        text_ += value;
        return *this;
    }
    // Returns a closed copy and leaves the stored text open.
    std::string done() { return text_ + '}'; }

private:
    std::string text_;
};

}  // namespace

// The result is a bare object to be nested in a line through raw. It has no event name and is not
// a line of its own.
std::string latencyJSON(const LatencySummary& summary) {
    return R"({"n":)" + std::to_string(summary.count()) + R"(,"p50_ms":)" + millis(summary.p50()) +
           R"(,"p95_ms":)" + millis(summary.p95()) + R"(,"max_ms":)" + millis(summary.max()) + "}";
}

std::string linkLine(LinkLogState state, std::optional<LinkLogCode> code) {
    Object object("link");
    object.text("state", rawValue(state));
    // Without a code the detail key is left out, not written as null.
    if (code) {
        object.text("detail", rawValue(*code));
    }
    return object.done();
}

std::string senderLine(const SenderStats& s) {
    Object object("sender");
    object.number("captured", s.captured)
        .number("skipped_busy", s.skippedBusy)
        .number("encoded", s.encoded)
        .number("keyframes", s.keyframes)
        .number("encoder_dropped", s.encoderDropped)
        .number("encode_errors", s.encodeErrors)
        .number("bytes_sent", s.bytesSent)
        .number("frames_completed", s.scheduler.framesCompleted)
        .number("frames_replaced", s.scheduler.framesReplaced)
        .number("frames_abandoned", s.scheduler.framesAbandoned)
        .number("frames_expired", s.scheduler.framesExpired)
        .number("frames_refused", s.scheduler.framesRefused)
        .number("keyframe_requests", s.keyframeRequestsReceived)
        .number("repairs", s.repairs)
        .number("discarded_after_stop", s.discardedAfterStop)
        .number("skipped_send_busy", s.skippedSendBusy)
        .number("bit_rate", s.bitRate)
        .number("resizes", s.resizes)
        .number("skipped_resize", s.skippedResize)
        .number("capture_rate", s.captureRate)
        .number("display_rate", s.displayRate)
        .number("skipped_unchanged", s.skippedUnchanged)
        .raw("capture_to_encoded", latencyJSON(s.captureToEncoded))
        .raw("send_queue", latencyJSON(s.sendQueue));
    return object.done();
}

std::string receiverLine(const display_core::ReceiverReport& r) {
    using display_core::FrameStage;
    // Uses the measured length of the window, not an assumed second: 150 frames in 2,500,000,000
    // ns give 60.0. An empty window gives 0.0 instead of a division by zero.
    const double fps = r.windowNanos == 0 ? 0.0
                                          : static_cast<double>(r.framesPresented) * 1'000'000'000.0 /
                                                static_cast<double>(r.windowNanos);
    std::string stages = "{";
    // Going through the list of stages, not the map, fixes the order of the keys. A stage the
    // report has no entry for is left out.
    for (const FrameStage stage : base::allCases<FrameStage>) {
        const auto found = r.stages.find(stage);
        if (found == r.stages.end()) {
            continue;
        }
        // The text starts as a single brace, so a size above 1 means that a stage has been written
        // and a comma is due.
        if (stages.size() > 1) {
            stages += ',';
        }
        stages += '"';
        stages += stageKey(stage);
        stages += "\":";
        stages += latencyJSON(found->second);
    }
    stages += '}';
    Object object("receiver");
    object.raw("fps", fixed(fps, 1))
        .number("presented", r.framesPresented)
        .number("incomplete", r.framesIncomplete)
        .number("discarded_awaiting_keyframe", r.framesDiscardedAwaitingKeyframe)
        .number("skipped_by_presenter", r.framesSkippedByPresenter)
        .number("decode_errors", r.decodeErrors)
        .number("keyframes", r.keyframesReceived)
        .number("keyframe_requests", r.keyframeRequests)
        .number("unmeasured", r.framesUnmeasured)
        .raw("offset_uncertainty_ms", millis(r.offsetUncertainty))
        .raw("stages", stages);
    return object.done();
}

std::string encoderLine(std::string_view asked, std::string_view description) {
    return Object("encoder").text("asked", asked).text("description", description).done();
}

std::string formatLine(std::string_view stream) {
    return Object("format").text("stream", stream).done();
}

std::string bitrateLine(std::int64_t bitsPerSecond, std::string_view reason) {
    return Object("bitrate").number("bps", bitsPerSecond).text("reason", reason).done();
}

std::string resizeLine(PixelSize size, std::string_view reason) {
    return Object("resize").number("width", size.width).number("height", size.height).text("reason", reason).done();
}

std::string frameRateLine(std::int64_t framesPerSecond, std::string_view reason) {
    return Object("frame_rate").number("fps", framesPerSecond).text("reason", reason).done();
}

std::string frameRateFailedLine(std::int64_t framesPerSecond) {
    return Object("frame_rate_failed").number("fps", framesPerSecond).done();
}

std::string frameRateFixedLine(std::int64_t framesPerSecond, std::int64_t failures) {
    return Object("frame_rate_fixed").number("fps", framesPerSecond).number("failures", failures).done();
}

std::string captureChromaLine(ChromaFormat chroma) {
    return Object("capture_chroma").text("chroma", display_core::name(chroma)).done();
}

std::string resizeFailedLine(std::string_view detail) {
    return Object("resize_failed").text("detail", detail).done();
}

std::string timeStamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    std::array<char, 32> buffer{};
    // The result has 20 characters and fits the buffer with its terminator. The Z is a literal and
    // holds because the parts were broken down as UTC above.
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(buffer.data(), length);
}

std::string stamped(std::string_view event, std::chrono::system_clock::time_point time) {
    std::string line = R"({"time":")" + timeStamp(time) + "\",";
    // The event's opening brace is dropped because the line has its own: {"event":"link"} turns
    // into {"time":"...","event":"link"}. The comma is already written, so the event must have at
    // least one member, which an Object gets from its constructor.
    if (!event.empty() && event.front() == '{') {
        event.remove_prefix(1);
    }
    line += event;
    line += '\n';
    return line;
}

std::optional<std::filesystem::path> defaultPath(const std::function<const char*(const char*)>& env,
                                                 std::chrono::system_clock::time_point start) {
    std::optional<std::filesystem::path> base;
    // A relative XDG_STATE_HOME is invalid and ignored, as for every XDG folder.
    if (const char* state = env("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        base = std::filesystem::path(state);
    } else if (const char* home = env("HOME"); home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "state";
    }
    // Neither variable held an absolute path, so there is no default place for a log.
    if (!base) {
        return std::nullopt;
    }
    std::string name = timeStamp(start);
    for (char& c : name) {
        // Only the colons of the time change: 12:34:56 becomes 12-34-56 in the file name.
        if (c == ':') {
            c = '-';
        }
    }
    // The name is exact to the second. Two logs started within the same second get the same path,
    // and open then appends to the one file.
    return *base / "vesk-xt" / ("display-" + name + ".jsonl");
}

}  // namespace display_log

DisplayLinkLog::~DisplayLinkLog() {
    close();
}

void DisplayLinkLog::open(const std::filesystem::path& path) {
    // Lets open be called again for another path without leaking the descriptor of the first.
    close();
    std::error_code ignored;
    // Only a folder created here is restricted to its owner; one that exists keeps its
    // permissions. Errors are not reported at this point, as a folder that could not be made shows
    // up as a failed open below.
    if (path.has_parent_path() && !std::filesystem::exists(path.parent_path(), ignored)) {
        std::filesystem::create_directories(path.parent_path(), ignored);
        std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ignored);
    }
    // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail
    // if the last part of the path is a symbolic link. The mode applies only when the file is
    // created. On failure the descriptor is -1, which write takes as closed.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void DisplayLinkLog::write(std::string_view event) {
    if (fd_ < 0) {
        return;
    }
    const std::string line = display_log::stamped(event, clock_());
    std::size_t done = 0;
    // One call may take only part of the line, so the loop goes on from the bytes already written.
    // An interrupted call is repeated; on another error the rest of the line is given up, and the
    // caller is not told.
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void DisplayLinkLog::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the log as closed, so that the destructor after an explicit close does not close
        // the number again, which by then may belong to another file.
        fd_ = -1;
    }
}

}  // namespace vadoruv_eze
