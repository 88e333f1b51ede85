#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace platform::video {

// The rate pictures reach an encoder at, for encoders that budget their bits
// per picture and read their rates only when they open: the rate in force is
// what the budget is made for. It is the capture rate the encoder is told, or
// lower, what the pictures' presentation times show when only changed
// pictures are sent.
//
// A move of the rate in force costs the encoder a new start with a keyframe,
// so it moves seldom, and never below what the pictures have lately come at,
// since a rate in force below that overspends:
// - at once when told a new capture rate;
// - up at once when the last few pictures come half as fast again as it (a
//   burst), to their rate, or when its owner finds they overspend (riseTo,
//   riseWhenAhead);
// - up when the rate measured over the last second has stood more than a
//   tenth above it, without a pause, for a whole second;
// - down, once the last few seconds held enough pictures to tell, to the
//   most they show: their fastest burst, or the most pictures in any one
//   second of them, once that is at most two thirds of it; the most of all
//   but their oldest second, so that it stands a second at least; and not
//   at a picture that came half as fast again as that, which may begin a
//   burst (a held key's repeats) that would take it straight back up. Pauses
//   (between words, between sentences) hold few pictures, so typing keeps
//   one rate: that of its quickest keys, and moves neither after each word
//   nor after each pause;
// - down sooner when the pictures have come at a steady rate for a whole
//   second since it last moved, their spacings alike, at most two thirds of
//   it: a rate that has stepped down.
class PictureRate {
public:
    // Times further apart than this are a pause in the picture, not a slow
    // rate: they take no part in any burst or measured rate.
    static constexpr std::int64_t pauseNanos = 200'000'000;
    // The presentation times looked back over for the measured rate.
    static constexpr std::int64_t windowNanos = 1'000'000'000;
    // How long the measured rate stands above the rate in force before that follows it.
    static constexpr std::int64_t holdNanos = 1'000'000'000;
    // A burst: the last few spacings, none a pause; its rate is their mean.
    static constexpr int burstSpacings = 3;
    // A burst each of whose spacings is this much faster than the rate in
    // force moves it up at once.
    static constexpr double riseFactor = 1.5;
    // What is looked back over before the rate in force comes down, how many
    // pictures it must hold, and how far below the rate in force what they
    // show must lie.
    static constexpr std::int64_t fallLookbackNanos = 10'000'000'000;
    static constexpr std::size_t fallPictures = 20;
    static constexpr double fallFactor = 1.5;

    explicit PictureRate(int nominal);

    // The capture rate; pictures never come faster. A new one is the rate in
    // force at once, and the pictures before it are forgotten.
    void setNominal(int framesPerSecond);
    int nominal() const { return nominal_; }

    // One picture's presentation time in nanoseconds (rising); true when the
    // rate in force moved with it.
    bool add(std::int64_t presentationTime);

    // What the last few spacings show, in pictures per second (never above
    // the nominal rate): the rate every one of them reaches (that of the
    // longest), and their mean rate.
    struct Burst {
        double slowest = 0;
        double mean = 0;
    };
    // The last `spacings` spacings, none unless all of them are known and
    // none is a pause.
    std::optional<Burst> recent(int spacings) const;

    // The rate in force rises to `rate` at once (never above the nominal
    // rate), and the look back keeps it as a burst; a lower rate moves
    // nothing. True when it moved.
    bool riseTo(double rate);

    // For an encoder that grants each picture 1 / rate() of a second whatever
    // time passed, with a rate buffer of `bufferNanos` (in time at its peak
    // rate): once the pictures have been granted more than a third of that
    // buffer beyond the time they took, counted from the last move of the rate
    // in force and never below none (a picture that comes slower gives back
    // the difference), the rate in force rises (riseTo) to the mean rate of
    // the last three spacings, none a pause, when each of them shows a rate
    // more than a tenth above it. True when it moved.
    bool riseWhenAhead(std::int64_t bufferNanos);

    // The rate in force never goes below `framesPerSecond` (nor above the
    // nominal rate), and rises to it at once: for an encoder whose picture's
    // share of its rate buffer at a slower rate would let a few quick pictures
    // spend the whole buffer before their rate shows.
    void setLeast(double framesPerSecond);

    // The rate in force, pictures per second.
    double rate() const { return rate_; }

    // Pictures per second over the last second: the mean spacing (pauses left
    // out), never above the nominal rate; none while no spacing is known.
    std::optional<double> measured() const;

    // Whether a budget made for `inForce` pictures per second is off by more
    // than a tenth for `measured`.
    static bool differs(double inForce, double measured);

private:
    // The rate of the last window when its spacings are alike, none of them
    // more than riseFactor times another: that of the shortest.
    std::optional<double> steadyRate() const;
    // The fastest burst or busiest second of the look back from `since` on
    // (the newest picture's second is always among them).
    double mostSince(std::int64_t since) const;
    // True when the rate in force moved: to `rate` within the least and the nominal rate.
    bool moveTo(double rate);

    int nominal_;
    double least_ = 1;
    double rate_;
    // The times of the look back for a fall; the last window of them measure the rate.
    std::deque<std::int64_t> times_;
    // The bursts of the look back, and the rises asked for, that no later
    // one is as fast as: when, and the rate; the first is the fastest.
    std::deque<std::pair<std::int64_t, double>> bursts_;
    // The same for the pictures of the second that ended with each picture,
    // for the seconds wholly within the look back: the first is the busiest.
    std::deque<std::pair<std::int64_t, int>> busiest_;
    // The time the pictures have been granted beyond the time they took, at
    // 1 / rate_ each: it grows with each picture that comes quicker than that
    // and shrinks with each that comes slower, never below none; a move of
    // the rate in force starts it again.
    double aheadNanos_ = 0;
    // Since when the measured rate has stood more than a tenth above the rate in force.
    std::optional<std::int64_t> aboveSince_;
    // Since when the pictures have come without a pause.
    std::optional<std::int64_t> unpausedSince_;
    // The picture at which the rate in force last moved.
    std::optional<std::int64_t> movedAt_;
};

}  // namespace platform::video
