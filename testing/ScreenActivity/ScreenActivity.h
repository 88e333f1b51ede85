#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Video/Picture.h"

// Synthetic screen activity for the encoder's tests and benchmarks: when a
// desktop's picture changes under a person's hands, as presentation times on
// a 60 Hz capture clock, and pictures no encoder can shrink.
namespace testing_screen_activity {

constexpr std::int64_t second = 1'000'000'000;
constexpr std::int64_t millisecond = 1'000'000;

// The capture times of changed pictures: each time moved up to the next frame
// of a 60 Hz display, one picture per frame at most, sorted, those at or after
// `end` left out.
std::vector<std::int64_t> onCaptureFrames(std::vector<std::int64_t> times, std::int64_t end);

// How a person types: keys within a word this many milliseconds apart, and
// whether a cursor blinks beside the text every 530 ms.
struct Typist {
    int fastestKey = 80;
    int slowestKey = 220;
    bool blinkingCursor = true;
};
constexpr Typist fastTypist{80, 220, true};
constexpr Typist slowTypist{150, 300, true};

// Typing from `start` to `end`: words of 2-9 letters, 250-700 ms between words
// and 1.5-4 s after every eighth word; `seed` draws the spacings. Raw times,
// not yet on capture frames.
std::vector<std::int64_t> typingTimes(std::uint32_t seed, std::int64_t start, std::int64_t end,
                                      Typist typist = fastTypist);

// A minute of typing on the capture clock, from 1 s on.
std::vector<std::int64_t> typingMinute(std::uint32_t seed, Typist typist = fastTypist);

// A minute that starts with 2 s of scrolling (a changed picture every frame)
// and goes on typing from 3.5 s.
std::vector<std::int64_t> scrollThenTypeMinute(std::uint32_t seed);

// A minute of typing in which a key is held twice, at 20 s and at 40 s: after
// the 660 ms delay it repeats 25 times a second for 1.5 s, and nothing else
// changes meanwhile.
std::vector<std::int64_t> keyRepeatMinute(std::uint32_t seed);

// A minute of typing in which a key is held every 4-9 s: after a delay of
// 400-700 ms it repeats 20-33 times a second for 0.3-2 s.
std::vector<std::int64_t> heldKeysMinute(std::uint32_t seed);

// A minute of pointer work: moves of 0.2-1.5 s, a changed picture every frame
// or, for a slow move, every 2-4 frames, with 0.3-3 s of stillness between.
std::vector<std::int64_t> pointerMinute(std::uint32_t seed);

// Every rhythm above by name, for sweeps over all of them.
struct Rhythm {
    const char* name;
    std::vector<std::int64_t> (*minute)(std::uint32_t seed);
};
const std::vector<Rhythm>& rhythms();

// A 4:2:0 picture of random samples: every picture from another seed is new
// throughout, the most an encoder can be asked to spend on.
platform::video::Picture noise(int width, int height, std::uint32_t seed);

}  // namespace testing_screen_activity
