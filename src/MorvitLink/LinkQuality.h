/*
 * Types that carry link measurements to a grade and its explanation. A LinkQualityInput snapshot
 * goes into LinkQuality::read, which gives a LinkQualityReading or nothing; causes takes that
 * reading together with the same input. The structs compare by content, and the report encoder
 * depends on that when it decodes its own bytes and compares the result. Several raw enum values
 * and limits here are also fixed in the report's byte format, so they cannot be changed on this
 * side alone.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Base/EnumCases.h"
#include "Base/Time.h"

namespace morvit_link {

// The raw value is byte 6 of the quality report. The decoder takes only 1 and 2 there, so a usb
// route never travels.
enum class LinkQualityRoute : std::uint8_t { usb = 0, wifi = 1, direct = 2 };

// Ordered by raw value: a larger grade is worse.
enum class LinkGrade : std::uint8_t { excellent = 0, good = 1, fair = 2, poor = 3 };

// The raw value is byte 9 of the quality report when a weak link is named. Renumbering would
// change the meaning of that byte for the peer.
enum class RadioBand : std::uint8_t { unknown = 0, ghz2_4 = 1, ghz5 = 2, ghz6 = 3 };

// "Excellent", "Good", "Fair", "Poor".
const char* title(LinkGrade grade);
const char* caseName(LinkQualityRoute route);
const char* caseName(RadioBand band);

// A Wi-Fi radio reading; a signal strength outside -127...-1 dBm is kept as absent.
class RadioReading {
public:
    RadioReading(RadioBand band, std::optional<int> rssiDBm);

    RadioBand band() const { return band_; }
    std::optional<int> rssiDBm() const { return rssiDBm_; }
    bool operator==(const RadioReading&) const = default;

private:
    RadioBand band_;
    std::optional<int> rssiDBm_;
};

// The pen samples of the last few seconds, as the grading sees them.
struct PenWindow {
    // A gap between two consecutive samples that grew on the way: they arrived further apart than
    // they were sent.
    struct Stall {
        // Receive time of the sample before the gap, not of the delayed one.
        base::Instant at;
        // Only the excess over the send gap: samples sent 10 ms apart that arrive 60 ms apart give
        // 50 ms.
        base::Duration durationNanos;
        bool operator==(const Stall&) const = default;
    };

    int samples = 0;
    // Sum of the send gaps of at most 50 ms, so pauses between strokes do not count as activity.
    base::Duration activeNanos;
    base::Duration delayMedianNanos;
    base::Duration delayP95Nanos;
    base::Duration delayWorstNanos;
    std::vector<Stall> stalls;
    // Growth of the late, lost and recoveredLate counters together, measured from the oldest
    // counter snapshot still kept.
    std::uint64_t lost = 0;
    // Growth of the recovered counter over the same stretch.
    std::uint64_t filled = 0;
    bool operator==(const PenWindow&) const = default;
};

struct LinkQualityInput {
    LinkQualityRoute route = LinkQualityRoute::wifi;
    std::optional<PenWindow> pen;
    std::optional<base::Duration> rttNanos;
    std::optional<RadioReading> radio;
    // The iPad asked for the peer-to-peer link; a direct route without that
    // wish means the devices share no network.
    bool peerToPeerChosen = false;
    bool operator==(const LinkQualityInput&) const = default;
};

// Why a link is fair or poor.
class LinkCause {
public:
    // The order differs from that of the alternatives in Value, so the variant's index must not be
    // used as a Kind. The report decoder rebuilds causes in this order, and a reading that lists
    // them otherwise cannot be encoded.
    enum class Kind : std::uint8_t {
        noSharedNetwork = 0,
        periodicStalls = 1,
        weakLink = 2,
        highLoss = 3,
        highDelay = 4,
    };

    struct PeriodicStalls {
        int intervalMs = 0;
        int stallMs = 0;
        int count = 0;
        bool operator==(const PeriodicStalls&) const = default;
    };
    // The report has no field of its own for this number: decoding fills it from the reading's
    // lossPerMille, so the two must be equal for a report to be written.
    struct HighLoss {
        int perMille = 0;
        bool operator==(const HighLoss&) const = default;
    };
    // Tied to the reading's delayP95Ms in the same way as HighLoss is to lossPerMille.
    struct HighDelay {
        int p95Ms = 0;
        bool operator==(const HighDelay&) const = default;
    };
    struct WeakLink {
        RadioBand band = RadioBand::unknown;
        std::optional<int> rssiDBm;
        bool operator==(const WeakLink&) const = default;
    };
    struct NoSharedNetwork {
        bool operator==(const NoSharedNetwork&) const = default;
    };
    using Value = std::variant<PeriodicStalls, HighLoss, HighDelay, WeakLink, NoSharedNetwork>;

    static LinkCause periodicStalls(int intervalMs, int stallMs, int count) {
        return LinkCause{PeriodicStalls{intervalMs, stallMs, count}};
    }
    static LinkCause highLoss(int perMille) { return LinkCause{HighLoss{perMille}}; }
    static LinkCause highDelay(int p95Ms) { return LinkCause{HighDelay{p95Ms}}; }
    static LinkCause weakLink(RadioBand band, std::optional<int> rssiDBm) {
        return LinkCause{WeakLink{band, rssiDBm}};
    }
    static LinkCause noSharedNetwork() { return LinkCause{NoSharedNetwork{}}; }

    const Value& value() const { return value_; }
    // Null when the cause holds another alternative. The pointer leads into this object, so it
    // must not outlive the cause.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    Kind kind() const;
    // The kind's bit in the quality report's cause flags.
    static std::uint8_t flag(Kind kind);
    std::string describe() const;
    bool operator==(const LinkCause&) const = default;

private:
    // Private, so a cause with given numbers is made through the named factories above.
    explicit LinkCause(Value value) : value_(value) {}
    Value value_;
};

struct LinkQualityReading {
    enum class Basis : std::uint8_t { cable = 0, pen = 1, ping = 2 };

    LinkQualityRoute route = LinkQualityRoute::wifi;
    LinkGrade grade = LinkGrade::excellent;
    Basis basis = Basis::ping;
    // A report can carry 1 to 9999 here, 0 to 9999 in delayP95Ms and 0 to 1000 in lossPerMille;
    // other values make encoding fail.
    std::optional<int> displayMs;
    std::optional<int> delayP95Ms;
    std::optional<int> lossPerMille;
    // For a report: at most one cause of each kind, in ascending Kind order, and none at all for
    // an excellent or good grade.
    std::vector<LinkCause> causes;

    static LinkQualityReading cable();
    // "12 ms", or none without a round trip.
    std::optional<std::string> delayText() const;
    bool operator==(const LinkQualityReading&) const = default;
};

// Grades a snapshot of link measurements: the pen stream when it has enough
// samples, else the ping round trip; a cable is always excellent.
namespace LinkQuality {

struct Thresholds {
    static constexpr int minimumPenSamples = 120;
    static constexpr base::Duration minimumActiveNanos = base::Duration::milliseconds(500);
    // Three rising bounds, one fewer than there are grades.
    static constexpr std::array<base::Duration, 3> delayP95Limits = {
        base::Duration::milliseconds(8), base::Duration::milliseconds(20), base::Duration::milliseconds(45)};
    static constexpr std::array<double, 3> stallRateLimits = {0.2, 1.0, 3.0};
    static constexpr std::array<int, 3> lossLimits = {5, 20, 50};
    static constexpr std::array<base::Duration, 3> pingLimits = {
        base::Duration::milliseconds(10), base::Duration::milliseconds(25), base::Duration::milliseconds(60)};
    // Equal to the middle entry of delayP95Limits, as highLossPerMille is to the middle entry of
    // lossLimits.
    static constexpr base::Duration highDelay = base::Duration::milliseconds(20);
    static constexpr int highLossPerMille = 20;
    static constexpr int weakSignalDBm = -70;
};

struct Periodicity {
    // The report decoder repeats these bounds as plain numbers: at least 4 stalls, a period of 150
    // to 2000 ms, and at most 1000 for stall length and count. Widening them here alone would
    // produce causes that the report refuses to encode.
    static constexpr std::size_t minimumStalls = 4;
    // Four stalls have exactly three intervals between them.
    static constexpr std::size_t minimumIntervals = 3;
    static constexpr double minimumPeriodMs = 150;
    static constexpr double maximumPeriodMs = 2000;
    static constexpr int maximumDivisor = 3;
    static constexpr int maximumMultiple = 4;
    static constexpr double tolerance = 0.2;
    static constexpr double minimumFitShare = 0.75;
    static constexpr int largestReported = 1000;
};

// When this gives nothing, the tracker goes on showing its previous reading.
std::optional<LinkQualityReading> read(const LinkQualityInput& input);
// A periodicStalls cause, or none when the stalls show no regular pattern.
std::optional<LinkCause> periodicStalls(std::span<const PenWindow::Stall> stalls);
std::vector<LinkCause> causes(const LinkQualityInput& input, const LinkQualityReading& reading);

}  // namespace LinkQuality

}  // namespace morvit_link

// The cases are listed by hand here and in the specialisations below, so a new enumerator has to
// be added in both places.
template <>
struct base::EnumCases<morvit_link::LinkQualityRoute> {
    static constexpr std::array all{morvit_link::LinkQualityRoute::usb, morvit_link::LinkQualityRoute::wifi,
                                    morvit_link::LinkQualityRoute::direct};
};
template <>
struct base::EnumCases<morvit_link::LinkGrade> {
    static constexpr std::array all{morvit_link::LinkGrade::excellent, morvit_link::LinkGrade::good,
                                    morvit_link::LinkGrade::fair, morvit_link::LinkGrade::poor};
};
template <>
struct base::EnumCases<morvit_link::RadioBand> {
    static constexpr std::array all{morvit_link::RadioBand::unknown, morvit_link::RadioBand::ghz2_4,
                                    morvit_link::RadioBand::ghz5, morvit_link::RadioBand::ghz6};
};
template <>
struct base::EnumCases<morvit_link::LinkQualityReading::Basis> {
    static constexpr std::array all{morvit_link::LinkQualityReading::Basis::cable,
                                    morvit_link::LinkQualityReading::Basis::pen,
                                    morvit_link::LinkQualityReading::Basis::ping};
};
// The report decoder rejects cause flags above 31, which leaves room for five bits; a sixth kind
// would need that check raised as well.
template <>
struct base::EnumCases<morvit_link::LinkCause::Kind> {
    static constexpr std::array all{
        morvit_link::LinkCause::Kind::noSharedNetwork, morvit_link::LinkCause::Kind::periodicStalls,
        morvit_link::LinkCause::Kind::weakLink, morvit_link::LinkCause::Kind::highLoss,
        morvit_link::LinkCause::Kind::highDelay};
};
