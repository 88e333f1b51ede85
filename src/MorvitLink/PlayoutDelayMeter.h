#pragma once

#include <array>
#include <cstddef>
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
    Hold& hold(std::size_t index) { return holds_[(first_ + index) % capacity]; }
    void popFront();

    // The holds as a ring of fixed size, oldest first: recording one on every
    // pen datagram allocates nothing.
    std::array<Hold, capacity> holds_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    // Whether the holds are in time order (they are unless the clock went
    // back), so the old ones are a run at the front.
    bool ordered_ = true;
    std::optional<int> lastMs_;
    PenSmoothing smoothing_ = PenSmoothing::automatic;
};

}  // namespace morvit_link
