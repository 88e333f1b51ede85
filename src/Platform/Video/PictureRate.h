#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace platform::video {

// The rate pictures reach an encoder at, for encoders that budget their bits
// per picture: the rate in force is what the budget is made for. It is the
// capture rate the encoder is told, or lower, what the pictures' presentation
// times show when only changed pictures are sent.
//
// The rate in force moves seldom, because each move opens the encoder again
// with a keyframe: at once when told a new capture rate; at once when the last
// few pictures come half as fast again as it (a rate that rises overspends the
// link); and otherwise only when the rate measured over the last second has
// stood more than a tenth away from it, on the same side and without a pause,
// for a whole second. A rate that wobbles, as typing does, moves nothing.
class PictureRate {
public:
    // Times further apart than this are a pause in the picture, not a slow
    // rate: they take no part in any rate.
    static constexpr std::int64_t pauseNanos = 200'000'000;
    // The presentation times looked back over.
    static constexpr std::int64_t windowNanos = 1'000'000'000;
    // How long the measured rate stands away from the rate in force before that follows it.
    static constexpr std::int64_t holdNanos = 1'000'000'000;
    // A sudden rise: the last few spacings each this much shorter than the rate in force asks.
    static constexpr int riseSpacings = 3;
    static constexpr double riseFactor = 1.5;

    explicit PictureRate(int nominal);

    // The capture rate; pictures never come faster. A new one is the rate in
    // force at once, and the pictures before it are forgotten.
    void setNominal(int framesPerSecond);
    int nominal() const { return nominal_; }

    // One picture's presentation time in nanoseconds (rising); true when the
    // rate in force moved with it.
    bool add(std::int64_t presentationTime);

    // The rate in force, pictures per second.
    double rate() const { return rate_; }

    // Pictures per second over the last second: the mean spacing (pauses left
    // out), never above the nominal rate; none while no spacing is known.
    std::optional<double> measured() const;

    // Whether a budget made for `inForce` pictures per second is off by more
    // than a tenth for `measured`.
    static bool differs(double inForce, double measured);

private:
    // The rate the last riseSpacings spacings all show (that of the longest),
    // none unless all of them are known and none is a pause.
    std::optional<double> recent() const;
    void moveTo(double rate);

    int nominal_;
    double rate_;
    std::deque<std::int64_t> times_;
    // Since when the measured rate has stood more than a tenth above (+1) or
    // below (-1) the rate in force.
    std::optional<std::int64_t> awaySince_;
    int awaySide_ = 0;
};

}  // namespace platform::video
