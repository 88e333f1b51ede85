#include "testing/ScreenActivity/ScreenActivity.h"

#include <algorithm>
#include <utility>

namespace testing_screen_activity {

namespace {

constexpr std::int64_t frame = second / 60;

// A linear congruential generator: the same spacings for a seed on every machine.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : state_(seed) {}
    int operator()(int lowest, int highest) {
        state_ = state_ * 1664525u + 1013904223u;
        return lowest + static_cast<int>((state_ >> 8) % static_cast<std::uint32_t>(highest - lowest + 1));
    }

private:
    std::uint32_t state_;
};

}  // namespace

std::vector<std::int64_t> onCaptureFrames(std::vector<std::int64_t> times, std::int64_t end) {
    for (auto& time : times) {
        time = (time + frame - 1) / frame * frame;
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    times.erase(std::remove_if(times.begin(), times.end(), [end](std::int64_t t) { return t >= end; }),
                times.end());
    return times;
}

std::vector<std::int64_t> typingTimes(std::uint32_t seed, std::int64_t start, std::int64_t end) {
    Draw draw(seed);
    std::vector<std::int64_t> times;
    std::int64_t key = start;
    for (int word = 0; key < end; ++word) {
        for (int letter = draw(2, 9); letter > 0; --letter) {
            times.push_back(key);
            key += draw(80, 220) * millisecond;
        }
        key += (word % 8 == 7 ? draw(1500, 4000) : draw(250, 700)) * millisecond;
    }
    for (std::int64_t blink = start; blink < end; blink += 530 * millisecond) {
        times.push_back(blink);
    }
    return times;
}

std::vector<std::int64_t> typingMinute(std::uint32_t seed) {
    return onCaptureFrames(typingTimes(seed, second, 60 * second), 60 * second);
}

std::vector<std::int64_t> scrollThenTypeMinute(std::uint32_t seed) {
    auto times = typingTimes(seed, 3 * second + second / 2, 60 * second);
    for (std::int64_t time = second; time < 3 * second; time += frame) {
        times.push_back(time);
    }
    return onCaptureFrames(std::move(times), 60 * second);
}

std::vector<std::int64_t> keyRepeatMinute(std::uint32_t seed) {
    auto times = typingTimes(seed, second, 60 * second);
    constexpr std::int64_t delay = 660 * millisecond;
    constexpr std::int64_t repeating = 1500 * millisecond;
    for (const std::int64_t held : {20 * second, 40 * second}) {
        std::erase_if(times, [held](std::int64_t t) { return t >= held && t < held + delay + repeating; });
        times.push_back(held);
        for (std::int64_t time = held + delay; time < held + delay + repeating; time += 40 * millisecond) {
            times.push_back(time);
        }
    }
    return onCaptureFrames(std::move(times), 60 * second);
}

platform::video::Picture noise(int width, int height, std::uint32_t seed) {
    auto picture = platform::video::Picture::make(platform::video::PixelFormat::yuv420, width, height);
    if (!picture) {
        return {};
    }
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& plane : picture->planes) {
        for (auto& sample : plane) {
            // xorshift: fast enough for a few hundred pictures under the sanitizers.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            sample = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return std::move(*picture);
}

}  // namespace testing_screen_activity
