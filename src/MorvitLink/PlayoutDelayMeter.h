#pragma once

#include <deque>
#include <optional>

#include "Base/Time.h"
#include "MorvitLink/LinkPreferences.h"

namespace morvit_link {

// How much delay the pen playout really adds: the mean hold of the items
// posted in the last 2 s, in whole milliseconds.
class PlayoutDelayMeter {
public:
    static constexpr base::Duration span = base::Duration::seconds(2);
    static constexpr std::size_t capacity = 1024;

    // A different smoothing starts the measurement over.
    void setSmoothing(PenSmoothing smoothing);
    void record(base::Duration nanos, base::Instant now);
    std::optional<int> addedMs(base::Instant now);

    PenSmoothing smoothing() const { return smoothing_; }

private:
    struct Hold {
        base::Instant at;
        base::Duration nanos;
    };
    void forgetOld(base::Instant now);

    std::deque<Hold> holds_;
    std::optional<int> lastMs_;
    PenSmoothing smoothing_ = PenSmoothing::automatic;
};

}  // namespace morvit_link
