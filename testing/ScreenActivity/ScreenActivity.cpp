/*
 * Builds lists of times at which a desktop's picture changes, and pictures of noise, all
 * determined by a seed. The typing rhythms start from typingTimes and then add scrolling or held
 * keys; the pointer rhythm draws its own times. These raw lists may be unsorted, hold duplicates
 * or run past the minute, so each minute function ends in onCaptureFrames, which puts them in
 * order. A changed order or number of draws changes the later times for the same seed.
 */
#include "testing/ScreenActivity/ScreenActivity.h"

#include <algorithm>
#include <utility>

namespace testing_screen_activity {

namespace {

// Whole nanoseconds, rounded down to 16,666,666, so 60 frames come to 40 ns less than a second.
constexpr std::int64_t frame = second / 60;

// A linear congruential generator: the same spacings for a seed on every machine.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : state_(seed) {}
    int operator()(int lowest, int highest) {
        // Unsigned arithmetic wraps at 32 bits by definition, which is what keeps the sequence the
        // same everywhere.
        state_ = state_ * 1664525u + 1013904223u;
        // Both ends can be drawn: for (2, 9) the remainder of 8 is 0-7, giving 2-9. The lowest 8
        // bits are dropped because they repeat soonest in such a generator. highest must not be
        // below lowest, as highest = lowest - 1 would divide by zero.
        return lowest + static_cast<int>((state_ >> 8) % static_cast<std::uint32_t>(highest - lowest + 1));
    }

private:
    std::uint32_t state_;
};

// A held key from `held`: its press, then after `delay` a repeat every
// `every` for `repeating`; whatever else changed meanwhile is replaced.
void holdKey(std::vector<std::int64_t>& times, std::int64_t held, std::int64_t delay, std::int64_t every,
             std::int64_t repeating) {
    // The cleared span includes its start but not its end: held at 20 s with a delay of 660 ms and
    // 1500 ms of repeats, it clears from 20 s up to, not including, 22.16 s. Clearing comes first,
    // or the new press and repeats would go too.
    std::erase_if(times, [&](std::int64_t t) { return t >= held && t < held + delay + repeating; });
    times.push_back(held);
    for (std::int64_t time = held + delay; time < held + delay + repeating; time += every) {
        times.push_back(time);
    }
}

}  // namespace

std::vector<std::int64_t> onCaptureFrames(std::vector<std::int64_t> times, std::int64_t end) {
    for (auto& time : times) {
        // Rounds up for times from zero on: 20,000,000 becomes 33,333,332, the second frame, while
        // a time already on a frame stays there.
        time = (time + frame - 1) / frame * frame;
    }
    // unique drops only neighbours that are equal, so the sort has to come first.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Compared after the rounding, so a time just before the end whose next frame falls at or
    // after it is dropped too.
    times.erase(std::remove_if(times.begin(), times.end(), [end](std::int64_t t) { return t >= end; }),
                times.end());
    return times;
}

std::vector<std::int64_t> typingTimes(std::uint32_t seed, std::int64_t start, std::int64_t end,
                                      Typist typist) {
    Draw draw(seed);
    std::vector<std::int64_t> times;
    std::int64_t key = start;
    // The end is checked between words only, so the last word may run past it; callers cut the
    // excess in onCaptureFrames.
    for (int word = 0; key < end; ++word) {
        for (int letter = draw(2, 9); letter > 0; --letter) {
            times.push_back(key);
            key += draw(typist.fastestKey, typist.slowestKey) * millisecond;
        }
        // Words count from 0, so the long pause follows words 7, 15, 23 and so on. It adds to the
        // spacing already drawn after the word's last letter.
        key += (word % 8 == 7 ? draw(1500, 4000) : draw(250, 700)) * millisecond;
    }
    // Blinks are appended after all the keys, so with a cursor the list is not in time order.
    if (typist.blinkingCursor) {
        for (std::int64_t blink = start; blink < end; blink += 530 * millisecond) {
            times.push_back(blink);
        }
    }
    return times;
}

std::vector<std::int64_t> typingMinute(std::uint32_t seed, Typist typist) {
    return onCaptureFrames(typingTimes(seed, second, 60 * second, typist), 60 * second);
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
    // The repeats start at 20.66 s and stay below 22.16 s: 38 of them, 40 ms apart, the last at
    // 22.14 s.
    for (const std::int64_t held : {20 * second, 40 * second}) {
        holdKey(times, held, 660 * millisecond, 40 * millisecond, 1500 * millisecond);
    }
    return onCaptureFrames(std::move(times), 60 * second);
}

std::vector<std::int64_t> heldKeysMinute(std::uint32_t seed) {
    auto times = typingTimes(seed, second, 60 * second);
    // Another stream of draws, so the holds do not follow the typing's.
    Draw draw(seed ^ 0x5bd1e995u);
    // Only the press must come before 58 s; repeats that run past the minute are cut at the end.
    for (std::int64_t held = draw(2000, 6000) * millisecond; held < 58 * second;) {
        const std::int64_t delay = draw(400, 700) * millisecond;
        // A draw of 25 repeats a second gives a spacing of 40 ms.
        const std::int64_t every = second / draw(20, 33);
        const std::int64_t repeating = draw(300, 2000) * millisecond;
        holdKey(times, held, delay, every, repeating);
        // Counted from the end of the repeats, so one hold never clears the times of the one
        // before.
        held += delay + repeating + draw(2000, 7000) * millisecond;
    }
    return onCaptureFrames(std::move(times), 60 * second);
}

std::vector<std::int64_t> pointerMinute(std::uint32_t seed) {
    Draw draw(seed);
    std::vector<std::int64_t> times;
    for (std::int64_t move = second; move < 60 * second;) {
        const std::int64_t length = draw(200, 1500) * millisecond;
        // One move in three is slow: the pointer crosses a pixel only every few frames.
        const std::int64_t every = draw(0, 2) == 0 ? draw(2, 4) * frame : frame;
        for (std::int64_t time = move; time < move + length; time += every) {
            times.push_back(time);
        }
        move += length + draw(300, 3000) * millisecond;
    }
    return onCaptureFrames(std::move(times), 60 * second);
}

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// lambdas capture nothing, as they must to become plain function pointers.
const std::vector<Rhythm>& rhythms() {
    static const std::vector<Rhythm> all = {
        {"fast typing", [](std::uint32_t seed) { return typingMinute(seed, fastTypist); }},
        {"fast typing, steady cursor",
         [](std::uint32_t seed) {
             return typingMinute(seed, {fastTypist.fastestKey, fastTypist.slowestKey, false});
         }},
        {"slow typing", [](std::uint32_t seed) { return typingMinute(seed, slowTypist); }},
        {"slow typing, steady cursor",
         [](std::uint32_t seed) {
             return typingMinute(seed, {slowTypist.fastestKey, slowTypist.slowestKey, false});
         }},
        {"scrolling, then typing", scrollThenTypeMinute},
        {"two held keys", keyRepeatMinute},
        {"held keys", heldKeysMinute},
        {"pointer moves", pointerMinute},
    };
    return all;
}

platform::video::Picture noise(int width, int height, std::uint32_t seed) {
    auto picture = platform::video::Picture::make(platform::video::PixelFormat::yuv420, width, height);
    if (!picture) {
        return {};
    }
    // Spreads neighbouring seeds apart: seed 0 starts at 1, seed 1 at 2654435762. The state then
    // runs on from plane to plane, so the planes do not repeat one another.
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
