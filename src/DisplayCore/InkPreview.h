#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Base/Time.h"
#include "DisplayCore/FrameTimeline.h"
#include "TabletProtocol/TimestampTrace.h"

// The receiving side's own short trail of the Pencil's stroke, drawn at once on
// top of the video and handed over to the video picture once a decoded frame
// proves that the Mac's picture already shows it.
namespace display_core {

namespace InkPreviewPolicy {
inline constexpr base::Duration shortMarginNanos = base::Duration::milliseconds(50);
inline constexpr base::Duration longMarginNanos = base::Duration::milliseconds(100);
inline constexpr base::Duration stallTimeoutNanos = base::Duration::milliseconds(600);
inline constexpr base::Duration fadeNanos = base::Duration::milliseconds(80);
inline constexpr base::Duration assumedAgeNanos = base::Duration::milliseconds(150);
inline constexpr base::Duration maxUncertaintyNanos = base::Duration::milliseconds(50);
inline constexpr std::int64_t trailCapacity = 1024;
inline constexpr double baseWidth = 2.0;
inline constexpr double widthPerForce = 1.0;
inline constexpr std::array<float, 4> inkColor{0.56f, 0.56f, 0.58f, 0.9f};

// 50 ms for true, 100 ms for false.
base::Duration marginNanos(bool useShortMargin);
// 2 + min(force, 1) for a positive finite force, else 2.
double width(double force);
}  // namespace InkPreviewPolicy

// The local instant no later than which the Mac captured a decoded frame.
struct InkFrameEvidence {
    base::Instant capturedNoEarlierThan;

    // captureTime is the frame's Mac capture instant as the slices carry it; the best estimate of the
    // clock is used only when its uncertainty is at most 50 ms; otherwise the
    // frame is taken to be 150 ms old at localBound.
    static std::optional<InkFrameEvidence> fromClock(std::optional<std::int64_t> captureTime,
                                                     std::optional<base::Instant> localBound,
                                                     const ClockSync* clock);
    // The same with one estimate and no limit on its uncertainty.
    static std::optional<InkFrameEvidence> fromEstimate(
        std::optional<std::int64_t> captureTime, std::optional<base::Instant> localBound,
        const std::optional<tablet_protocol::ClockOffsetEstimate>& estimate);

    bool operator==(const InkFrameEvidence&) const = default;
};

// One vertex of the trail's triangles: normalised device coordinates, y up.
struct InkVertex {
    float x = 0;
    float y = 0;
    float alpha = 0;
    float padding = 0;

    InkVertex() = default;
    InkVertex(float xValue, float yValue, float alphaValue) : x(xValue), y(yValue), alpha(alphaValue) {}
    bool operator==(const InkVertex&) const = default;
};
static_assert(sizeof(InkVertex) == 16);

// A fixed ring of recent pen points with fading, stall handling and vertex
// output into the caller's buffer. Allocates only when created.
class InkPreviewTrail {
public:
    struct Point {
        double x = 0;
        double y = 0;
        double width = 0;
        base::Instant sampleNanos;
        std::optional<base::Instant> fadeStart;
        bool startsStroke = true;
        bool operator==(const Point&) const = default;
    };

    // The capacity is at least 2.
    InkPreviewTrail(std::int64_t capacity, base::Duration marginNanos, base::Duration fadeNanos,
                    base::Duration stallTimeoutNanos);

    bool isEmpty() const { return count_ == 0; }
    std::int64_t count() const { return count_; }
    std::int64_t capacity() const { return capacity_; }
    // 0 is the oldest held point.
    const Point& point(std::int64_t index) const;
    const std::optional<std::pair<double, double>>& tailAnchor() const { return tailAnchor_; }

    // False, and nothing changes, for a non-finite position or force.
    bool append(base::Instant sampleNanos, double x, double y, double force);
    void endStroke() { strokeOpen_ = false; }
    void clear();
    // The points the evidence covers begin to fade; returns how many.
    std::int64_t handOver(base::Instant evidence, base::Instant now);
    // Fades stalled points and drops faded ones.
    void tick(base::Instant now);
    double alpha(const Point& point, base::Instant now) const;
    // Writes six vertices per drawn point, stopping at the buffer's end; returns how many it wrote.
    std::size_t vertices(std::span<InkVertex> buffer, base::Instant now, double viewWidth,
                         double viewHeight) const;

private:
    Point& slot(std::int64_t index) {
        return storage_[static_cast<std::size_t>((head_ + index) % capacity_)];
    }
    void dropOldest();
    bool fadedOut(const Point& point, base::Instant now) const;

    std::int64_t capacity_;
    base::Duration marginNanos_;
    base::Duration fadeNanos_;
    base::Duration stallTimeoutNanos_;
    std::vector<Point> storage_;
    std::int64_t head_ = 0;
    std::int64_t count_ = 0;
    bool strokeOpen_ = false;
    std::optional<std::pair<double, double>> tailAnchor_;
};

// The newest evidence, passed from the decoding side to the drawing side.
class InkHandoverSignal {
public:
    // Keeps the larger of the stored and the given instant.
    void note(base::Instant instant);
    // Nothing until evidence came (the clock's zero counts as none).
    std::optional<base::Instant> latest() const;

private:
    mutable std::mutex mutex_;
    base::Instant state_;
};

// At most two preview presents back to back, one more per refresh, none after
// a flushed present in the same refresh; a refused or failed one is made up.
class InkPresentPacing {
public:
    static constexpr std::int64_t maxTokens = 2;

    bool mayPresent();
    void refresh();
    bool refreshAndCheck(bool pending);
    bool didPresent(bool succeeded, bool flushed);
    void clearOwed() { owed_ = false; }
    bool owed() const { return owed_; }
    std::int64_t tokens() const { return tokens_; }

    bool operator==(const InkPresentPacing&) const = default;

private:
    std::int64_t tokens_ = maxTokens;
    bool presentedThisRefresh_ = false;
    bool flushedThisRefresh_ = false;
    bool owed_ = false;
};

}  // namespace display_core
