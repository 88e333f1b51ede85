/*
 * Works out the numbers for capturing, encoding and presenting a stream. Picture size, bitrate,
 * refresh rate and refresh range come from plain functions that depend only on their arguments.
 * The governor is the part with memory: it counts windows and moves the capture rate between the
 * display's rate and 60. Its counters advance once per update, so update has to be called once for
 * each measured window.
 */
#include "DisplayCore/EncoderSettings.h"

#include <algorithm>
#include <cmath>

#include "DisplayCore/DisplayArithmetic.h"

namespace display_core {

namespace capture_scale {

PixelSize box(CaptureScale scale) {
    switch (scale) {
        case CaptureScale::native:
            return {4096, 2304};
        case CaptureScale::fit1080p:
            return {1920, 1080};
        case CaptureScale::fit1440p:
            return {2560, 1440};
    }
    return {};
}

PixelSize fit(std::int64_t width, std::int64_t height, CaptureScale scale) {
    if (width <= 0 || height <= 0) {
        return {width, height};
    }
    const PixelSize bounds = box(scale);
    return PixelSize::fitted(bounds.width, bounds.height, width, height);
}

CaptureScale choose(DisplayQuality quality, DisplaySource source, bool hiDPI) {
    // Tested before quality, so a double density virtual display gets the native box even when the
    // quality is drawing.
    if (source == DisplaySource::virtualDisplay() && hiDPI) {
        return CaptureScale::native;
    }
    // The boxes of fit1440p and fit1080p are the largest capture boxes of sharp and drawing.
    return quality == DisplayQuality::sharp ? CaptureScale::fit1440p : CaptureScale::fit1080p;
}

}  // namespace capture_scale

std::int64_t EncoderSettings::effectiveRate(std::int64_t framesPerSecond) {
    const std::int64_t fps = std::max<std::int64_t>(framesPerSecond, 1);
    if (fps >= 60) {
        // The division drops a half frame: 61 counts as 60, and 90 as 75.
        return 60 + (fps - 60) / 2;
    }
    return fps;
}

EncoderSettings EncoderSettings::standard(VideoCodecKind codec, std::int64_t width, std::int64_t height,
                                          std::int64_t framesPerSecond) {
    using namespace arithmetic;
    EncoderSettings settings;
    settings.codec = codec;
    settings.chroma = ChromaFormat::yuv420;
    settings.size = {width, height};
    settings.framesPerSecond = std::max<std::int64_t>(framesPerSecond, 1);
    const std::int64_t pixelRate =
        mul(mul(width, height, "pixel rate"), effectiveRate(settings.framesPerSecond), "pixel rate");
    // 1920 x 1080 at 60 is 124,416,000 pixels a second and gives 19,906,560 bits a second.
    // Multiplying by 16 before dividing by 100 keeps the fraction in whole numbers.
    settings.averageBitRate = std::clamp(mul(pixelRate, 16, "bitrate") / 100, minimumBitRate, maximumBitRate);
    // 3/16 is one and a half times the rate, divided by 8 to turn bits into bytes: 20,000,000 bits
    // give 3,750,000 bytes.
    settings.capBytesPerWindow = settings.averageBitRate * 3 / 16;
    settings.capWindowSeconds = 1.0;
    // The interval is counted in frames, so the frame rate itself makes it one second.
    settings.maxKeyFrameInterval = settings.framesPerSecond;
    settings.allowFrameReordering = false;
    settings.realTime = true;
    return settings;
}

namespace display_refresh_rate {

std::int64_t resolve(std::optional<double> reported, std::optional<std::int64_t> rate) {
    // A reported 59.94 becomes 60, while 23.976 is below the limit and falls through to the
    // integer rate. Comparing with the highest rate before the cast keeps huge values out of the
    // conversion.
    if (reported && std::isfinite(*reported) && *reported >= lowestReportedRate) {
        return *reported >= static_cast<double>(highestRate)
                   ? highestRate
                   : static_cast<std::int64_t>(std::round(*reported));
    }
    if (rate && *rate >= 24) {
        return std::min(*rate, highestRate);
    }
    return fallbackRate;
}

base::ClosedRange<std::int64_t> allowedRange(std::int64_t rate) {
    // The upper end is at least 1, so a rate of 0 gives 1 to 1 and not a reversed range.
    return {1, std::clamp<std::int64_t>(rate, 1, highestRate)};
}

}  // namespace display_refresh_rate

CaptureRateGovernor::CaptureRateGovernor(std::int64_t displayRate)
    : displayRate_(std::clamp<std::int64_t>(displayRate, 1, 120)), rate_(displayRate_) {}

void CaptureRateGovernor::setRate(std::int64_t rate) {
    // Both runs restart, but windowsSinceChange_ keeps counting from the governor's own last
    // change.
    lowRun_ = 0;
    topRun_ = 0;
    rate_ = std::min(displayRate_, std::max<std::int64_t>(rate, 1));
}

std::optional<CaptureRateGovernor::Change> CaptureRateGovernor::riseTest(const Inputs& inputs) {
    // A missing health value does not block a rise. A known one below good breaks the run.
    if (inputs.health && *inputs.health != LinkHealth::excellent && *inputs.health != LinkHealth::good) {
        topRun_ = 0;
        return std::nullopt;
    }
    arithmetic::increment(topRun_, "capture rate top run");
    // Both conditions must hold: if the 8 good windows start right after a drop, the rise still
    // waits for the 10th.
    if (topRun_ >= topWindows && windowsSinceChange_ >= windowsBeforeRise) {
        rate_ = displayRate_;
        lowRun_ = topRun_ = windowsSinceChange_ = 0;
        return Change{displayRate_, Reason::headroom};
    }
    return std::nullopt;
}

std::optional<CaptureRateGovernor::Change> CaptureRateGovernor::update(const Inputs& inputs) {
    arithmetic::increment(windowsSinceChange_, "capture rate windows");
    // At 60 or less there is no lower step to take, so such a display keeps its rate.
    if (displayRate_ <= reduced) {
        return std::nullopt;
    }
    // Comes before the test for sent frames, so heat lowers the rate even in a window that sent
    // nothing.
    if (inputs.thermal == ThermalLevel::serious || inputs.thermal == ThermalLevel::critical) {
        lowRun_ = topRun_ = 0;
        if (rate_ == reduced) {
            return std::nullopt;
        }
        rate_ = reduced;
        windowsSinceChange_ = 0;
        return Change{reduced, Reason::thermal};
    }
    // A window without frames neither extends nor breaks a run, though it was already counted
    // above.
    if (!inputs.framesSent) {
        return std::nullopt;
    }
    const bool atReduced = rate_ <= reduced;
    if (inputs.ceiling >= 1) {
        const double ratio = static_cast<double>(std::max<std::int64_t>(inputs.bitrate, 0)) /
                             static_cast<double>(inputs.ceiling);
        if (atReduced) {
            if (ratio >= headroomRatio) {
                return riseTest(inputs);
            }
            topRun_ = 0;
            return std::nullopt;
        }
        // With a ceiling of 20,000,000, two such windows in a row at 13,000,000 lower the rate,
        // and rising again takes at least 19,000,000. The space between the two ratios keeps the
        // rate from flipping back and forth.
        if (ratio <= budgetRatio && inputs.heldDown) {
            arithmetic::increment(lowRun_, "capture rate low run");
            if (lowRun_ >= lowWindows) {
                rate_ = reduced;
                windowsSinceChange_ = lowRun_ = topRun_ = 0;
                return Change{reduced, Reason::budget};
            }
            return std::nullopt;
        }
        lowRun_ = 0;
        return std::nullopt;
    }
    // Without a ceiling there is no ratio, so a rise depends on the health and the two window
    // counts alone.
    if (atReduced) {
        return riseTest(inputs);
    }
    lowRun_ = 0;
    return std::nullopt;
}

namespace present_rate_policy {

Request request(std::int64_t displayRate) {
    if (displayRate < 61) {
        return Idle{};
    }
    const std::int64_t top = std::min(displayRate, highestRate);
    // A 120 Hz display gives 80 to 120 with 120 preferred, and a 90 Hz one gives 60 to 90.
    return High{Range{top * 2 / 3, top, top}};
}

Request request(base::Instant now, std::optional<base::Instant> lastActivityA,
                std::optional<base::Instant> lastActivityB, std::int64_t displayRate) {
    const auto recent = [&](const std::optional<base::Instant>& stamp) {
        // A stamp later than now is not recent, and one exactly a second old still is.
        return stamp && *stamp <= now && now - *stamp <= activityWindow;
    };
    if (!recent(lastActivityA) && !recent(lastActivityB)) {
        return Idle{};
    }
    return request(displayRate);
}

bool isHighRate(const std::optional<ReceiverReport>& report) {
    // A window of zero length would divide by zero below.
    if (!report || report->windowNanos == 0) {
        return false;
    }
    // Skipped frames count too: 50 presented and 20 skipped in one second make 70, which is above
    // 66, while 50 alone would not be.
    const double frames =
        static_cast<double>(report->framesPresented) + static_cast<double>(report->framesSkippedByPresenter);
    return frames * 1e9 / static_cast<double>(report->windowNanos) > highRateThreshold;
}

}  // namespace present_rate_policy

}  // namespace display_core
