/*
 * Keeps a short trail of pen points, draws it as triangles and fades it once the video is known to
 * show the same ink. The evidence functions turn a frame's capture time into a cautious local
 * instant; handOver starts the fade of points old enough for it, and tick fades points that waited
 * too long and removes faded ones. InkHandoverSignal guards its instant with a lock, while the
 * trail has none of its own. InkPresentPacing limits how often the result is presented.
 */
#include "DisplayCore/InkPreview.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace display_core {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// The bound less the assumed age, not below the clock's zero.
base::Instant assumedAge(base::Instant localBound) {
    return localBound - InkPreviewPolicy::assumedAgeNanos;
}

// captureTime is on the Mac's clock as the slices carry it; the result is on the local clock.
std::optional<InkFrameEvidence> evidence(std::optional<std::int64_t> captureTime, base::Instant localBound,
                                         const tablet_protocol::ClockOffsetEstimate* estimate) {
    // Takes the earliest local time the capture can have had: 1,000 ms with an offset of 300 ms
    // and an uncertainty of 5 ms gives 695 ms. Erring early only keeps the preview longer; erring
    // late would fade ink the video does not show yet. A missing or negative time, or an overflow,
    // falls through to the assumed age.
    if (estimate != nullptr && captureTime && *captureTime >= 0) {
        const std::int64_t uncertainty =
            estimate->uncertaintyNanoseconds() > static_cast<std::uint64_t>(int64Max)
                ? int64Max
                : static_cast<std::int64_t>(estimate->uncertaintyNanoseconds());
        std::int64_t moved = 0;
        std::int64_t early = 0;
        if (!__builtin_sub_overflow(*captureTime, estimate->offsetNanoseconds(), &moved) &&
            !__builtin_sub_overflow(moved, uncertainty, &early)) {
            if (early < 0) {
                // The clock's zero covers no point in handOver and reads as no evidence in
                // InkHandoverSignal.
                return InkFrameEvidence{base::Instant{}};
            }
            const auto bound = base::Instant::fromNanoseconds(static_cast<std::uint64_t>(early));
            return InkFrameEvidence{std::min(localBound, bound)};
        }
    }
    return InkFrameEvidence{assumedAge(localBound)};
}

}  // namespace

base::Duration InkPreviewPolicy::marginNanos(bool useShortMargin) {
    return useShortMargin ? shortMarginNanos : longMarginNanos;
}

double InkPreviewPolicy::width(double force) {
    if (!std::isfinite(force) || force <= 0) {
        return baseWidth;
    }
    return baseWidth + widthPerForce * std::min(force, 1.0);
}

std::optional<InkFrameEvidence> InkFrameEvidence::fromClock(std::optional<std::int64_t> captureTime,
                                                            std::optional<base::Instant> localBound,
                                                            const ClockSync* clock) {
    if (!localBound) {
        return std::nullopt;
    }
    const tablet_protocol::ClockOffsetEstimate* best = nullptr;
    if (clock != nullptr) {
        for (const auto& estimate : clock->estimates()) {
            if (best == nullptr || estimate.uncertaintyNanoseconds() < best->uncertaintyNanoseconds()) {
                best = &estimate;
            }
        }
    }
    if (best != nullptr && best->uncertaintyNanoseconds() > InkPreviewPolicy::maxUncertaintyNanos.count()) {
        best = nullptr;
    }
    return evidence(captureTime, *localBound, best);
}

std::optional<InkFrameEvidence> InkFrameEvidence::fromEstimate(
    std::optional<std::int64_t> captureTime, std::optional<base::Instant> localBound,
    const std::optional<tablet_protocol::ClockOffsetEstimate>& estimate) {
    if (!localBound) {
        return std::nullopt;
    }
    return evidence(captureTime, *localBound, estimate ? &*estimate : nullptr);
}

// storage_ is sized from the clamped capacity_, so capacity_ must stay declared before it.
InkPreviewTrail::InkPreviewTrail(std::int64_t capacity, base::Duration marginNanos, base::Duration fadeNanos,
                                 base::Duration stallTimeoutNanos)
    : capacity_(std::max<std::int64_t>(capacity, 2)),
      marginNanos_(marginNanos),
      fadeNanos_(fadeNanos),
      stallTimeoutNanos_(stallTimeoutNanos),
      storage_(static_cast<std::size_t>(capacity_)) {}

// The index is not checked and must lie between 0 and count_ - 1.
const InkPreviewTrail::Point& InkPreviewTrail::point(std::int64_t index) const {
    return storage_[static_cast<std::size_t>((head_ + index) % capacity_)];
}

void InkPreviewTrail::dropOldest() {
    if (count_ == 0) {
        return;
    }
    const Point dropped = storage_[static_cast<std::size_t>(head_)];
    head_ = (head_ + 1) % capacity_;
    --count_;
    // The next point may still need the dropped one as the start of its segment, so that position
    // is kept. A point that starts a stroke needs no anchor.
    if (count_ == 0 || point(0).startsStroke) {
        tailAnchor_.reset();
    } else {
        tailAnchor_ = std::pair{dropped.x, dropped.y};
    }
}

bool InkPreviewTrail::append(base::Instant sampleNanos, double x, double y, double force) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(force)) {
        return false;
    }
    // Room must be made first: in a full ring slot(count_) wraps onto the oldest point.
    if (count_ == capacity_) {
        dropOldest();
    }
    slot(count_) = Point{x, y, InkPreviewPolicy::width(force), sampleNanos, std::nullopt, !strokeOpen_};
    ++count_;
    strokeOpen_ = true;
    return true;
}

void InkPreviewTrail::clear() {
    head_ = 0;
    count_ = 0;
    strokeOpen_ = false;
    tailAnchor_.reset();
}

std::int64_t InkPreviewTrail::handOver(base::Instant evidence, base::Instant now) {
    std::int64_t faded = 0;
    // Fading points form a run from the oldest on, so the loop passes over them and stops at the
    // first uncovered one. This relies on samples being appended in time order. With a 50 ms
    // margin, a sample at 100 ms needs evidence later than 150 ms.
    for (std::int64_t i = 0; i < count_; ++i) {
        Point& held = slot(i);
        if (held.fadeStart) {
            continue;
        }
        // The sum saturates, so a sample time plus margin past the clock's end is never covered.
        if (held.sampleNanos + marginNanos_ >= evidence) {
            break;
        }
        held.fadeStart = now;
        ++faded;
    }
    return faded;
}

bool InkPreviewTrail::fadedOut(const Point& held, base::Instant now) const {
    if (!held.fadeStart || now < *held.fadeStart) {
        return false;
    }
    return now.since(*held.fadeStart) >= fadeNanos_;
}

void InkPreviewTrail::tick(base::Instant now) {
    for (std::int64_t i = 0; i < count_; ++i) {
        Point& held = slot(i);
        if (held.fadeStart) {
            continue;
        }
        // A point that no evidence covers in time fades anyway, so the trail cannot linger when
        // frames stop. A sample time ahead of now counts as not stalled.
        if (now < held.sampleNanos || now.since(held.sampleNanos) < stallTimeoutNanos_) {
            break;
        }
        held.fadeStart = now;
    }
    // Points leave only from the oldest end, so a faded one stays until all older ones have gone.
    while (count_ > 0 && fadedOut(point(0), now)) {
        dropOldest();
    }
    if (count_ == 0) {
        // The next append then starts a new stroke instead of continuing from a point no longer
        // held.
        strokeOpen_ = false;
        tailAnchor_.reset();
    }
}

double InkPreviewTrail::alpha(const Point& held, base::Instant now) const {
    if (!held.fadeStart) {
        return 1;
    }
    // With a fade of 80 ms, 20 ms after its start gives 0.75. A zero fade skips the division and
    // goes straight to 0.
    if (fadeNanos_ != base::Duration::zero() && now >= *held.fadeStart) {
        const base::Duration elapsed = now.since(*held.fadeStart);
        if (elapsed < fadeNanos_) {
            return 1.0 - static_cast<double>(elapsed.count()) / static_cast<double>(fadeNanos_.count());
        }
        return 0;
    }
    return now < *held.fadeStart ? 1 : 0;
}

std::size_t InkPreviewTrail::vertices(std::span<InkVertex> buffer, base::Instant now, double viewWidth,
                                      double viewHeight) const {
    if (!(std::isfinite(viewWidth) && viewWidth > 0 && std::isfinite(viewHeight) && viewHeight > 0) ||
        count_ == 0) {
        return 0;
    }
    std::size_t written = 0;
    const Point* previous = nullptr;
    const auto vertex = [&](double px, double py, double a) {
        // Maps the view to -1..1 and flips y: in a view 200 wide and 100 high, (50, 0) becomes
        // (-0.5, 1).
        buffer[written++] = InkVertex(static_cast<float>(px / viewWidth * 2 - 1),
                                      static_cast<float>(1 - py / viewHeight * 2), static_cast<float>(a));
    };
    for (std::int64_t i = 0; i < count_; ++i) {
        const Point& p = point(i);
        double sx = p.x;
        double sy = p.y;
        // The segment starts at the point before, or at the tail anchor for the oldest held point.
        // With neither, it starts and ends at the point itself.
        if (!p.startsStroke) {
            if (previous != nullptr) {
                sx = previous->x;
                sy = previous->y;
            } else if (tailAnchor_) {
                sx = tailAnchor_->first;
                sy = tailAnchor_->second;
            }
        }
        // Set before the alpha check, so a visible point still joins up with a faded one before
        // it.
        previous = &p;
        const double a = alpha(p, now);
        if (a <= 0) {
            continue;
        }
        // Only whole quads are written. written never exceeds the buffer size, so the unsigned
        // subtraction cannot wrap.
        if (buffer.size() - written < 6) {
            break;
        }
        const double dx = p.x - sx;
        const double dy = p.y - sy;
        const double length = std::sqrt(dx * dx + dy * dy);
        // A segment without length gets the direction (1, 0), which avoids a division by zero. As
        // both ends reach out by half the width, it becomes a square dot.
        const double ux = length > 1e-9 ? dx / length : 1;
        const double uy = length > 1e-9 ? dy / length : 0;
        const double nx = -uy;
        const double ny = ux;
        const double h = p.width / 2;
        const std::array<std::pair<double, double>, 4> corners{
            std::pair{sx - h * ux + h * nx, sy - h * uy + h * ny},    // A
            std::pair{sx - h * ux - h * nx, sy - h * uy - h * ny},    // B
            std::pair{p.x + h * ux + h * nx, p.y + h * uy + h * ny},  // C
            std::pair{p.x + h * ux - h * nx, p.y + h * uy - h * ny},  // D
        };
        // Triangles A-B-C and C-B-D share the edge B-C and fill the rectangle.
        for (const int corner : {0, 1, 2, 2, 1, 3}) {
            vertex(corners[static_cast<std::size_t>(corner)].first,
                   corners[static_cast<std::size_t>(corner)].second, a);
        }
    }
    return written;
}

void InkHandoverSignal::note(base::Instant instant) {
    std::lock_guard lock(mutex_);
    state_ = std::max(state_, instant);
}

std::optional<base::Instant> InkHandoverSignal::latest() const {
    std::lock_guard lock(mutex_);
    if (state_ == base::Instant{}) {
        return std::nullopt;
    }
    return state_;
}

// Spends no token; didPresent does that after a success. A refusal is remembered so that
// refreshAndCheck reports it.
bool InkPresentPacing::mayPresent() {
    if (!flushedThisRefresh_ && tokens_ != 0) {
        return true;
    }
    owed_ = true;
    return false;
}

void InkPresentPacing::refresh() {
    tokens_ = std::min(tokens_ + 1, maxTokens);
    presentedThisRefresh_ = false;
    flushedThisRefresh_ = false;
}

bool InkPresentPacing::refreshAndCheck(bool pending) {
    // Must be read before refresh clears it. Pending ink counts only if no flushed present went
    // out in the refresh just ended; an owed one counts regardless.
    const bool flushedBefore = flushedThisRefresh_;
    refresh();
    return owed_ || (pending && !flushedBefore);
}

bool InkPresentPacing::didPresent(bool succeeded, bool flushed) {
    if (succeeded) {
        // The floor covers a present made without a token. A failed present keeps its token.
        tokens_ = std::max<std::int64_t>(tokens_ - 1, 0);
        presentedThisRefresh_ = true;
        if (flushed) {
            flushedThisRefresh_ = true;
        }
        owed_ = false;
    } else {
        owed_ = true;
    }
    return succeeded;
}

}  // namespace display_core
