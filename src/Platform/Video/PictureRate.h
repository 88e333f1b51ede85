#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace platform::video {

// The rate pictures reach an encoder at, for encoders that budget their bits
// per picture: the rate in force is what the budget is made for. It is the
// capture rate the encoder is told, or lower, what the pictures' presentation
// times show when only changed pictures are sent.
//
// A move of the rate in force may cost the encoder a new start with a
// keyframe, so it moves seldom, and never below what the pictures have lately
// come at in bursts, since a rate in force below that overspends each burst:
// - at once when told a new capture rate;
// - up at once when the last few pictures come half as fast again as it (a
//   rate that rises overspends the link), to their rate;
// - up when the rate measured over the last second has stood more than a
//   tenth above it, without a pause, for a whole second;
// - down only to the fastest burst of the last few seconds, once that is at
//   most two thirds of it and those seconds held enough bursts to tell. Pauses
//   (between words, between sentences) hold no bursts, so typing keeps one
//   rate: that of its quickest keys, and moves neither after each word nor
//   after each pause.
class PictureRate {
public:
    // Times further apart than this are a pause in the picture, not a slow
    // rate: they take no part in any rate.
    static constexpr std::int64_t pauseNanos = 200'000'000;
    // The presentation times looked back over for the measured rate.
    static constexpr std::int64_t windowNanos = 1'000'000'000;
    // How long the measured rate stands above the rate in force before that follows it.
    static constexpr std::int64_t holdNanos = 1'000'000'000;
    // A burst: the last few spacings, none a pause; its rate is that of the longest.
    static constexpr int burstSpacings = 3;
    // A burst this much faster than the rate in force moves it up at once.
    static constexpr double riseFactor = 1.5;
    // The bursts looked back over before the rate in force comes down, how
    // many there must be, and how far below it their fastest must lie.
    static constexpr std::int64_t fallLookbackNanos = 5'000'000'000;
    static constexpr std::size_t fallBursts = 20;
    static constexpr double fallFactor = 1.5;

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
    // The rate of the burst the last burstSpacings spacings make, none unless
    // all of them are known and none is a pause.
    std::optional<double> burst() const;
    bool moveTo(double rate);

    int nominal_;
    double rate_;
    std::deque<std::int64_t> times_;
    // Each burst of the last fallLookbackNanos: when it ended, and its rate.
    std::deque<std::pair<std::int64_t, double>> bursts_;
    // Since when the measured rate has stood more than a tenth above the rate in force.
    std::optional<std::int64_t> aboveSince_;
};

}  // namespace platform::video
