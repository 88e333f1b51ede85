/*
 * Draws a moving pattern in software and delivers it on an executor queue. start arms a tick that
 * advances the frame number, calls draw and passes the picture to the frame handler; resize
 * changes the size the next tick reads, and stop ends the source for good. Size, frame number and
 * handler sit in a State that ticks reach through a weak pointer. State has no lock, so calls on
 * the source must not overlap a running tick.
 */
#include "VadoruvEze/SyntheticSource.h"

#include <algorithm>
#include <cmath>

#include "DisplayCore/FrameTimeline.h"

namespace vadoruv_eze {

namespace {

struct Colour {
    double red;
    double green;
    double blue;
};

std::uint8_t channel(double value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// Fills a rectangle given with its origin at the lower left, as the pattern is specified.
void fill(platform::video::Picture& picture, double x, double y, double width, double height, Colour colour) {
    const auto column = [&](double value) {
        return static_cast<int>(std::clamp(std::lround(value), 0L, static_cast<long>(picture.width)));
    };
    const auto row = [&](double value) {
        return static_cast<int>(std::clamp(std::lround(value), 0L, static_cast<long>(picture.height)));
    };
    // Both edges are rounded and clamped separately, so a rectangle partly outside is cut and one
    // fully outside draws nothing. Rows count from the top: in a picture 1080 high, y 0 with
    // height 18 covers rows 1062 to 1079.
    const int left = column(x);
    const int right = column(x + width);
    const int top = row(picture.height - (y + height));
    const int bottom = row(picture.height - y);
    // Byte order of a BGRA pixel, fully opaque.
    const std::uint8_t pixel[4] = {channel(colour.blue), channel(colour.green), channel(colour.red), 255};
    for (int r = top; r < bottom; ++r) {
        std::uint8_t* line = picture.planes[0].data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(picture.strides[0]);
        for (int c = left; c < right; ++c) {
            std::copy(pixel, pixel + 4, line + static_cast<std::size_t>(c) * 4);
        }
    }
}

}  // namespace

struct SyntheticSource::State {
    PixelSize size;
    std::int64_t frame = 0;
    OnFrame onFrame;
};

SyntheticSource::SyntheticSource(PixelSize size) : size_(size), state_(std::make_shared<State>()) {
    state_->size = size;
}

SyntheticSource::~SyntheticSource() {
    stop();
}

std::int64_t SyntheticSource::framesDrawn() const {
    return state_->frame;
}

PictureRef SyntheticSource::draw(PixelSize size, std::int64_t frame) {
    if (size.width > 16384 || size.height > 16384) {
        return nullptr;
    }
    auto picture = platform::video::Picture::make(platform::video::PixelFormat::bgra, static_cast<int>(size.width),
                                                  static_cast<int>(size.height));
    if (!picture) {
        return nullptr;
    }
    const double w = static_cast<double>(size.width);
    const double h = static_cast<double>(size.height);
    fill(*picture, 0, 0, w, h, {0.08, 0.09, 0.14});
    // At width 1920, frame 30 puts the bar at 30 / 120 * 1920 = 480, 32 pixels wide; frame 120
    // starts again at 0.
    fill(*picture, static_cast<double>(frame % 120) / 120.0 * w, 0, w / 60.0, h, {0.55, 0.59, 1.0});
    fill(*picture, 0, static_cast<double>(frame % 180) / 180.0 * h, w, h / 60.0, {1.0, 0.8, 0.3});
    const double unit = w / 20.0;
    // Bit 0 is the leftmost square, so frame 5 (binary 101) lights the first and third. Only the
    // low 16 bits show, and the display repeats after 65536 frames.
    for (int bit = 0; bit < 16; ++bit) {
        const double grey = ((frame >> bit) & 1) != 0 ? 1.0 : 0.25;
        fill(*picture, unit * (bit + 2), unit * 0.5, unit * 0.8, unit * 0.8, {grey, grey, grey});
    }
    return std::make_shared<const platform::video::Picture>(std::move(*picture));
}

std::expected<void, CaptureError> SyntheticSource::start(platform::executor::Executor& queue, OnFrame onFrame,
                                                         OnStop) {
    // stopped_ is never cleared, so a start after stop also reports success but delivers nothing.
    if (stopped_ || timer_.isActive()) {
        return {};
    }
    state_->onFrame = std::move(onFrame);
    // The tick must not own the State: one that runs after the source is destroyed finds it gone
    // and returns.
    const std::weak_ptr<State> weak = state_;
    auto tick = [weak] {
        const auto state = weak.lock();
        if (!state) {
            return;
        }
        // Counts ticks, starting at 1, even when no picture could be made.
        state->frame += 1;
        auto image = draw(state->size, state->frame);
        if (image && state->onFrame) {
            state->onFrame(Frame{std::move(image), display_core::MonotonicClock::now().nanoseconds(), true, {}});
        }
    };
    // Posts the first frame for right now, separately from the repeating timer.
    first_ = queue.postAt(queue.now(), tick);
    timer_ = queue.every(interval, tick);
    return {};
}

void SyntheticSource::stop() {
    stopped_ = true;
    first_.cancel();
    timer_.cancel();
    state_->onFrame = nullptr;
}

bool SyntheticSource::resize(std::int64_t width, std::int64_t height) {
    // The upper limit matches the one in draw, so an accepted size is not turned away there.
    if (stopped_ || width < 2 || height < 2 || width > 16384 || height > 16384) {
        return false;
    }
    size_ = {width, height};
    state_->size = size_;
    return true;
}

}  // namespace vadoruv_eze
