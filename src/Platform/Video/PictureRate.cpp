#include "Platform/Video/PictureRate.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace platform::video {

PictureRate::PictureRate(int nominal) : nominal_(std::max(nominal, 1)), rate_(nominal_) {}

void PictureRate::setNominal(int framesPerSecond) {
    const int nominal = std::max(framesPerSecond, 1);
    if (nominal == nominal_) {
        return;
    }
    nominal_ = nominal;
    // The pictures so far came at the old capture rate.
    times_.clear();
    bursts_.clear();
    busiest_.clear();
    unpausedSince_.reset();
    aheadNanos_ = 0;
    rate_ = nominal_;
}

void PictureRate::setLeast(double framesPerSecond) {
    least_ = std::max(framesPerSecond, 1.0);
    if (rate_ < std::min(least_, static_cast<double>(nominal_))) {
        moveTo(least_);
    }
}

namespace {

// A sliding maximum: the entries that no later one reaches, oldest first, so
// the first is the largest of those still looked back over.
template <typename Value>
void keepLargest(std::deque<std::pair<std::int64_t, Value>>& largest, std::int64_t time, Value value) {
    while (!largest.empty() && largest.back().second <= value) {
        largest.pop_back();
    }
    largest.emplace_back(time, value);
}

template <typename Value>
void forgetBefore(std::deque<std::pair<std::int64_t, Value>>& entries, std::int64_t since) {
    while (!entries.empty() && entries.front().first < since) {
        entries.pop_front();
    }
}

}  // namespace

bool PictureRate::add(std::int64_t presentationTime) {
    const bool paused = times_.empty() || presentationTime - times_.back() > pauseNanos;
    if (paused) {
        unpausedSince_ = presentationTime;
    }
    if (!times_.empty()) {
        aheadNanos_ =
            std::max(aheadNanos_ + 1e9 / rate_ - static_cast<double>(presentationTime - times_.back()), 0.0);
    }
    times_.push_back(presentationTime);
    // The time just added is never older than the look back, so it ends the
    // loop before the deque runs empty.
    while (presentationTime - times_.front() > fallLookbackNanos) {
        times_.pop_front();
    }
    const std::int64_t lookedBackTo = presentationTime - fallLookbackNanos;
    // The pictures of the second that ends with this one.
    const auto inSecond = std::distance(
        std::upper_bound(times_.begin(), times_.end(), presentationTime - windowNanos), times_.end());
    keepLargest(busiest_, presentationTime, static_cast<int>(inSecond));
    // Only seconds wholly within the look back.
    forgetBefore(busiest_, lookedBackTo + windowNanos);
    const auto fast = recent(burstSpacings);
    if (fast) {
        keepLargest(bursts_, presentationTime, fast->mean);
    }
    forgetBefore(bursts_, lookedBackTo);
    // A sudden rise moves the rate at once.
    if (fast && fast->slowest >= rate_ * riseFactor) {
        return moveTo(fast->mean);
    }
    // Down to a rate that has stepped down, once a whole second without a
    // pause, and since the rate in force last moved, shows it.
    const std::int64_t steadySince = std::max(*unpausedSince_, movedAt_.value_or(*unpausedSince_));
    if (presentationTime - steadySince >= windowNanos) {
        const auto steady = steadyRate();
        if (steady && *steady * fallFactor <= rate_ && moveTo(*steady)) {
            return true;
        }
    }
    // Down to the most the last seconds show, once they tell enough: the
    // most of all but the look back's oldest second, which is what leaves it
    // next (a fall to the most of the whole look back came down again as
    // soon as the burst that made that most left too: the pictures just
    // after a held key, a fraction of a second after the key's own). Not at
    // a picture that came half as fast again as that or faster: it may begin
    // a burst (a held key's repeats) that would take the rate straight back
    // up, and each move costs the encoder a keyframe.
    if (times_.size() >= fallPictures) {
        const double most = std::max(bursts_.empty() ? 0.0 : bursts_.front().second,
                                     static_cast<double>(busiest_.front().second));
        if (most * fallFactor <= rate_) {
            const double to = mostSince(lookedBackTo + windowNanos);
            if ((paused ||
                 static_cast<double>(presentationTime - times_.end()[-2]) * to * riseFactor > 1e9) &&
                moveTo(to)) {
                return true;
            }
        }
    }
    // Up, slowly: the measured rate above the rate in force for a second without a pause.
    const auto now = measured();
    if (!now || paused || !(*now > rate_ && differs(rate_, *now))) {
        aboveSince_.reset();
        return false;
    }
    if (!aboveSince_) {
        aboveSince_ = presentationTime;
        return false;
    }
    if (presentationTime - *aboveSince_ < holdNanos) {
        return false;
    }
    return moveTo(*now);
}

double PictureRate::mostSince(std::int64_t since) const {
    // Both hold their entries largest first: the first one since is the most.
    const auto burst = std::ranges::find_if(bursts_, [&](const auto& entry) { return entry.first >= since; });
    // A second wholly since `since` ends a window after it.
    const auto second =
        std::ranges::find_if(busiest_, [&](const auto& entry) { return entry.first >= since + windowNanos; });
    return std::max(burst != bursts_.end() ? burst->second : 0.0,
                    second != busiest_.end() ? static_cast<double>(second->second) : 0.0);
}

bool PictureRate::riseTo(double rate) {
    const double before = rate_;
    if (rate > rate_) {
        moveTo(rate);
        if (!times_.empty()) {
            keepLargest(bursts_, times_.back(), rate_);
        }
    }
    return rate_ != before;
}

bool PictureRate::riseWhenAhead(std::int64_t bufferNanos) {
    if (aheadNanos_ * 3 <= static_cast<double>(bufferNanos)) {
        return false;
    }
    const auto last = recent(burstSpacings);
    if (!last || last->slowest <= rate_ || !differs(rate_, last->slowest)) {
        return false;
    }
    return riseTo(last->mean);
}

bool PictureRate::moveTo(double rate) {
    const double to =
        std::clamp(rate, std::min(least_, static_cast<double>(nominal_)), static_cast<double>(nominal_));
    if (to == rate_) {
        return false;
    }
    rate_ = to;
    aboveSince_.reset();
    aheadNanos_ = 0;
    if (!times_.empty()) {
        movedAt_ = times_.back();
    }
    return true;
}

std::optional<double> PictureRate::measured() const {
    if (times_.empty()) {
        return std::nullopt;
    }
    std::int64_t spanned = 0;
    std::int64_t spacings = 0;
    // Each time of the last window against the one before it: the walk only
    // ever reads times the deque holds, whatever its length.
    std::optional<std::int64_t> previous;
    for (auto time = std::lower_bound(times_.begin(), times_.end(), times_.back() - windowNanos);
         time != times_.end(); ++time) {
        if (previous) {
            const std::int64_t spacing = *time - *previous;
            if (spacing > 0 && spacing <= pauseNanos) {
                spanned += spacing;
                ++spacings;
            }
        }
        previous = *time;
    }
    if (spacings == 0) {
        return std::nullopt;
    }
    return std::min(static_cast<double>(nominal_),
                    static_cast<double>(spacings) * 1e9 / static_cast<double>(spanned));
}

std::optional<PictureRate::Burst> PictureRate::recent(int spacings) const {
    if (spacings < 1 || times_.size() < static_cast<std::size_t>(spacings) + 1) {
        return std::nullopt;
    }
    std::int64_t slowest = 0;
    std::int64_t spanned = 0;
    for (std::size_t i = times_.size() - static_cast<std::size_t>(spacings); i < times_.size(); ++i) {
        const std::int64_t spacing = times_[i] - times_[i - 1];
        if (spacing <= 0 || spacing > pauseNanos) {
            return std::nullopt;
        }
        slowest = std::max(slowest, spacing);
        spanned += spacing;
    }
    const double nominal = nominal_;
    return Burst{std::min(nominal, 1e9 / static_cast<double>(slowest)),
                 std::min(nominal, 1e9 * spacings / static_cast<double>(spanned))};
}

std::optional<double> PictureRate::steadyRate() const {
    std::int64_t shortest = 0;
    std::int64_t longest = 0;
    // The spacings of the last window, newest first; the first time in it
    // starts no spacing.
    for (std::size_t i = times_.size() - 1; i > 0 && times_.back() - times_[i - 1] <= windowNanos; --i) {
        const std::int64_t spacing = times_[i] - times_[i - 1];
        shortest = shortest == 0 ? spacing : std::min(shortest, spacing);
        longest = std::max(longest, spacing);
    }
    if (shortest <= 0 || static_cast<double>(longest) > static_cast<double>(shortest) * riseFactor) {
        return std::nullopt;
    }
    return std::min(static_cast<double>(nominal_), 1e9 / static_cast<double>(shortest));
}

bool PictureRate::differs(double inForce, double measured) {
    return std::abs(measured - inForce) > inForce / 10.0;
}

}  // namespace platform::video
