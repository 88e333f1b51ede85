#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/EncoderSettings.h"
#include "DisplayCore/SourceList.h"
#include "Platform/Executor/SerialQueue.h"
#include "VadoruvEze/CaptureGeometry.h"
#include "VadoruvEze/FrameSource.h"
#include "VadoruvEze/ShareTarget.h"

namespace vadoruv_eze {

// Captures one X11 display or window, cropped and scaled as asked, in the
// encoder's pixel format with the cursor drawn in. Each frame says whether the
// screen changed (DAMAGE, or the pointer moving on or near the area); unchanged
// frames carry the previous image. The X connection lives on a capture thread
// of its own; frames are posted to the queue given to start. Started at most once.
class ScreenCapture final : public FrameSource, public ChromaSwitchable {
public:
    struct Options {
        ShareTarget target;
        CaptureScale scale = CaptureScale::native;
        std::optional<PixelSize> limit;
        DisplayCrop crop = DisplayCrop::full();
        ChromaFormat chroma = ChromaFormat::yuv420;
        // The permission check; by default whether an X server answers.
        std::function<bool()> permitted;
        // nullptr takes $DISPLAY.
        std::optional<std::string> display;
        bool allowSharedMemory = true;
    };

    // How often a display's presence is checked, in frames.
    static constexpr int displayCheckFrames = 30;
    static constexpr int displayWaits = 10;
    static constexpr base::Duration displayWait = base::Duration::milliseconds(100);

    explicit ScreenCapture(Options options);
    ~ScreenCapture() override;

    PixelSize outputSize() const override { return outputSize_; }
    // Fails with notPermitted, targetGone(name), or stream(reason) when X cannot be read.
    std::expected<void, CaptureError> start(platform::executor::Executor& queue, OnFrame onFrame,
                                            OnStop onStop) override;
    void stop() override;
    // False for a side below 2, after stop and before start; odd sides are rounded down to even.
    bool resize(std::int64_t width, std::int64_t height) override;
    std::int64_t displayRefreshRate() const override { return displayRefreshRate_; }
    // The rate is min(displayRefreshRate, max(requested, 1)).
    bool setFrameRate(std::int64_t framesPerSecond) override;
    ChromaFormat chroma() const override { return chroma_; }
    bool switchChroma(ChromaFormat chroma) override;

    PixelSize sourceSize() const { return sourceSize_; }
    std::optional<SourceFrame> captureArea() const { return captureArea_; }
    std::int64_t framesPerSecond() const { return framesPerSecond_; }
    bool usesSharedMemory() const;

private:
    struct Engine;

    bool reconfigure(PixelSize size, std::int64_t framesPerSecond, ChromaFormat chroma);

    Options options_;
    PixelSize outputSize_;
    PixelSize sourceSize_;
    std::optional<SourceFrame> captureArea_;
    std::int64_t displayRefreshRate_ = 60;
    std::int64_t framesPerSecond_ = 60;
    ChromaFormat chroma_;
    bool cancelled_ = false;
    bool started_ = false;
    std::shared_ptr<bool> live_;
    std::unique_ptr<platform::executor::SerialQueue> captureQueue_;
    std::shared_ptr<Engine> engine_;
};

}  // namespace vadoruv_eze
