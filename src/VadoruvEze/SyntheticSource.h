#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Executor/Executor.h"
#include "VadoruvEze/FrameSource.h"

namespace vadoruv_eze {

// A moving test pattern at 60 frames per second instead of the screen: a dark
// background, a vertical bar crossing in 2 s, a horizontal bar in 3 s, and 16
// squares showing the frame number in binary. Every frame is marked changed;
// it needs no permission and never stops by itself.
class SyntheticSource final : public FrameSource {
public:
    static constexpr base::Duration interval = base::Duration::nanoseconds(16'666'667);

    explicit SyntheticSource(PixelSize size);
    ~SyntheticSource() override;

    PixelSize outputSize() const override { return size_; }
    // Never fails; a second start while running does nothing.
    std::expected<void, CaptureError> start(platform::executor::Executor& queue, OnFrame onFrame,
                                            OnStop onStop) override;
    void stop() override;
    // False for a side below 2 and after stop.
    bool resize(std::int64_t width, std::int64_t height) override;
    std::int64_t displayRefreshRate() const override { return 60; }

    // Draws frame number `frame` of the pattern at the size; none for an unusable size.
    static PictureRef draw(PixelSize size, std::int64_t frame);

    std::int64_t framesDrawn() const;

private:
    struct State;

    bool stopped_ = false;
    PixelSize size_;
    std::shared_ptr<State> state_;
    platform::executor::TaskHandle timer_;
    platform::executor::TaskHandle first_;
};

}  // namespace vadoruv_eze
