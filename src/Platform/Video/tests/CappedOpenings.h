#pragma once

#include <cstdint>

#include "Platform/Video/PictureRate.h"

// The rate in force as an encoder that budgets for one (libx265) keeps it
// under the streamer's cap, one and a half times the setting over a second:
// its rate buffer is a quarter of the cap, 0.375 s at its peak rate (two
// thirds of the cap a second), and three pictures' shares fill it, so it
// budgets for 8 pictures a second at least. Each move of the rate in force
// opens the encoder again, with a keyframe.
namespace platform::video::capped_openings {

constexpr std::int64_t bufferNanos = 375'000'000;
constexpr double leastRate = 8.0;

class EncodersRate {
public:
    explicit EncodersRate(int nominal) : rate_(nominal) { rate_.setLeast(leastRate); }

    // One picture, as the encoder takes it; true when the encoder opens again for it.
    bool add(std::int64_t presentationTime) {
        const double before = rate_.rate();
        rate_.add(presentationTime);
        rate_.riseWhenAhead(bufferNanos);
        return rate_.rate() != before;
    }

private:
    PictureRate rate_;
};

}  // namespace platform::video::capped_openings
