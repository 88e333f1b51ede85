#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "Base/EnumCases.h"
#include "Base/Time.h"
#include "MorvitLink/LinkQuality.h"
#include "MorvitLink/LinkQualityReport.h"
#include "MorvitLink/LinkQualityTracker.h"

namespace morvit_link {

enum class LinkTip : std::uint8_t { cableForZeroDelay, use5GHz, joinSameNetworkOrCable, useCable };

// The case name, as the logs write it.
const char* caseName(LinkTip tip);
// The tip that answers one cause.
LinkTip forCause(const LinkCause& cause);

struct LinkCoaching {
    LinkQualityReading reading;
    std::vector<LinkTip> tips;  // never empty
    bool operator==(const LinkCoaching&) const = default;
};

// Raises one piece of coaching after 10 s of a bad Wi-Fi link, never within
// 1 s of pen contact, at most once per coach and never twice within 10 minutes.
class LinkCoach {
public:
    static constexpr base::Duration badStretch = base::Duration::seconds(10);
    static constexpr base::Duration touchQuiet = base::Duration::seconds(1);
    static constexpr base::Duration spacing = base::Duration::seconds(600);

    std::optional<LinkCoaching> update(const std::optional<LinkQualityReading>& reading, bool touching,
                                       base::Instant now);
    void clearLink();
    void noteTouch(base::Instant now) { lastTouchAt_ = now; }

    std::optional<base::Instant> badSince() const { return badSince_; }
    bool coachedThisSession() const { return coachedThisSession_; }

private:
    std::optional<base::Instant> badSince_;
    bool coachedThisSession_ = false;
    std::optional<base::Instant> lastEventAt_;
    std::optional<base::Instant> lastTouchAt_;
};

// The iPad's view of its link quality: the Mac's report while it is fresh
// (5 s), else its own estimate from the ping round trip.
class LinkQualityMonitor {
public:
    static constexpr base::Duration reportFreshness = base::Duration::seconds(5);

    void noteReport(const LinkQualityReport& report, base::Instant now);
    std::optional<LinkQualityReport::Playout> peerPlayout(base::Instant now) const;
    std::optional<LinkQualityReading> reading(std::optional<LinkQualityRoute> route,
                                              std::optional<base::Duration> rttNanos, bool peerToPeerChosen,
                                              base::Instant now);
    void reset();

private:
    struct Stored {
        LinkQualityReading reading;
        std::optional<LinkQualityReport::Playout> playout;
        base::Instant at;
    };
    bool fresh(base::Instant now) const;

    std::optional<Stored> report_;
    LinkQualityTracker local_;
};

}  // namespace morvit_link

template <>
struct base::EnumCases<morvit_link::LinkTip> {
    static constexpr std::array all{morvit_link::LinkTip::cableForZeroDelay, morvit_link::LinkTip::use5GHz,
                                    morvit_link::LinkTip::joinSameNetworkOrCable,
                                    morvit_link::LinkTip::useCable};
};
