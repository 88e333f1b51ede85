#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "Base/ClosedRange.h"
#include "Base/EnumCases.h"
#include "Base/Time.h"
#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VideoChannel.h"
#include "DisplayCore/VideoFormatChoice.h"
#include "DisplayCore/VideoMessages.h"

namespace display_core {

// The rule that bounds the capture size.
enum class CaptureScale : std::uint8_t { native, fit1080p, fit1440p };

constexpr std::string_view rawValue(CaptureScale scale) {
    switch (scale) {
        case CaptureScale::native:
            return "native";
        case CaptureScale::fit1080p:
            return "fit1080p";
        case CaptureScale::fit1440p:
            return "fit1440p";
    }
    return {};
}

namespace capture_scale {

// native 4096 x 2304, fit1080p 1920 x 1080, fit1440p 2560 x 1440.
PixelSize box(CaptureScale scale);
// A size larger than the box is fitted into it keeping the aspect; then both
// sides are rounded down to even, at least 2. A side of 0 or less leaves the
// size unchanged.
PixelSize fit(std::int64_t width, std::int64_t height, CaptureScale scale);
// native for the virtual display asked in double density; else by quality.
CaptureScale choose(DisplayQuality quality, DisplaySource source, bool hiDPI);

}  // namespace capture_scale

// The parameters the video encoder is created with.
struct EncoderSettings {
    VideoCodecKind codec = VideoCodecKind::h264;
    ChromaFormat chroma = ChromaFormat::yuv420;
    PixelSize size;
    std::int64_t framesPerSecond = 1;
    std::int64_t averageBitRate = 0;
    std::int64_t capBytesPerWindow = 0;
    double capWindowSeconds = 1.0;
    std::int64_t maxKeyFrameInterval = 1;
    bool allowFrameReordering = false;
    bool realTime = true;

    static constexpr std::int64_t minimumBitRate = 4'000'000;
    static constexpr std::int64_t maximumBitRate = 60'000'000;

    // H.264 always reads as 4:2:0.
    VideoFormatChoice format() const { return VideoFormatChoice(codec, chroma); }
    void setFormat(const VideoFormatChoice& format) {
        codec = format.codec();
        chroma = format.chroma();
    }

    // 0.16 bit per pixel at the effective rate, kept in 4...60 Mbit/s; a cap
    // of one and a half times that per second; a keyframe a second; no
    // reordering; real time; 4:2:0.
    static EncoderSettings standard(VideoCodecKind codec, std::int64_t width, std::int64_t height,
                                    std::int64_t framesPerSecond);
    // Frames above 60 a second count half (120 counts as 90).
    static std::int64_t effectiveRate(std::int64_t framesPerSecond);

    bool operator==(const EncoderSettings&) const = default;
};

namespace display_refresh_rate {

inline constexpr std::int64_t highestRate = 120;
inline constexpr std::int64_t fallbackRate = 60;
inline constexpr double lowestReportedRate = 24;

// The capture rate for a display's reported rate, or its integer rate, or 60.
std::int64_t resolve(std::optional<double> reported, std::optional<std::int64_t> rate);
base::ClosedRange<std::int64_t> allowedRange(std::int64_t rate);

}  // namespace display_refresh_rate

// Lowers the capture rate of a display faster than 60 Hz to 60 under bitrate
// or thermal pressure, and raises it again when there is headroom.
class CaptureRateGovernor {
public:
    enum class Reason : std::uint8_t { budget, thermal, headroom };

    struct Inputs {
        std::int64_t bitrate = 0;
        std::int64_t ceiling = 0;
        bool framesSent = false;
        bool heldDown = false;
        std::optional<LinkHealth> health;
        ThermalLevel thermal = ThermalLevel::nominal;
    };

    struct Change {
        std::int64_t rate;
        Reason reason;
        bool operator==(const Change&) const = default;
    };

    static constexpr std::int64_t reduced = 60;
    static constexpr double budgetRatio = 0.7;
    static constexpr int lowWindows = 2;
    static constexpr double headroomRatio = 0.95;
    static constexpr int topWindows = 8;
    static constexpr int windowsBeforeRise = 10;

    explicit CaptureRateGovernor(std::int64_t displayRate);

    std::int64_t reducedRate() const { return std::min<std::int64_t>(displayRate_, reduced); }
    void setRate(std::int64_t rate);
    std::optional<Change> update(const Inputs& inputs);

    std::int64_t displayRate() const { return displayRate_; }
    std::int64_t rate() const { return rate_; }
    int lowRun() const { return lowRun_; }
    int topRun() const { return topRun_; }
    int windowsSinceChange() const { return windowsSinceChange_; }

private:
    std::optional<Change> riseTest(const Inputs& inputs);

    std::int64_t displayRate_;
    std::int64_t rate_;
    int lowRun_ = 0;
    int topRun_ = 0;
    int windowsSinceChange_ = 0;
};

constexpr std::string_view rawValue(CaptureRateGovernor::Reason reason) {
    switch (reason) {
        case CaptureRateGovernor::Reason::budget:
            return "budget";
        case CaptureRateGovernor::Reason::thermal:
            return "thermal";
        case CaptureRateGovernor::Reason::headroom:
            return "headroom";
    }
    return {};
}

// The iPad's choice of a display refresh range for presenting the stream.
namespace present_rate_policy {

struct Range {
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t preferred = 0;
    bool operator==(const Range&) const = default;
};

struct High {
    Range range;
    bool operator==(const High&) const = default;
};
struct Idle {
    bool operator==(const Idle&) const = default;
};
using Request = std::variant<High, Idle>;

inline constexpr std::int64_t highestRate = 120;
inline constexpr base::Duration activityWindow = base::Duration::seconds(1);
inline constexpr double highRateThreshold = 66;

Request request(std::int64_t displayRate);
// Idle also when neither activity lies within the last second.
Request request(base::Instant now, std::optional<base::Instant> lastActivityA,
                std::optional<base::Instant> lastActivityB, std::int64_t displayRate);
bool isHighRate(const std::optional<ReceiverReport>& report);

}  // namespace present_rate_policy

}  // namespace display_core

template <>
struct base::EnumCases<display_core::CaptureScale> {
    using S = display_core::CaptureScale;
    static constexpr std::array all{S::native, S::fit1080p, S::fit1440p};
};

template <>
struct base::EnumCases<display_core::CaptureRateGovernor::Reason> {
    using R = display_core::CaptureRateGovernor::Reason;
    static constexpr std::array all{R::budget, R::thermal, R::headroom};
};
