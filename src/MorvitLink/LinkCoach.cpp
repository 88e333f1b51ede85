/*
 * Chooses which link quality reading to use and decides when a poor one deserves a tip.
 * LinkQualityMonitor prefers a recent report to its local estimate. LinkCoach takes such a
 * reading, waits until the trouble has lasted and touching has paused, then returns tips drawn
 * from the causes. Both work from timestamps passed in by the caller.
 */
#include "MorvitLink/LinkCoach.h"

#include <algorithm>

#include "Base/Overloaded.h"

namespace morvit_link {

const char* caseName(LinkTip tip) {
    switch (tip) {
        case LinkTip::cableForZeroDelay:
            return "cableForZeroDelay";
        case LinkTip::use5GHz:
            return "use5GHz";
        case LinkTip::joinSameNetworkOrCable:
            return "joinSameNetworkOrCable";
        case LinkTip::useCable:
            return "useCable";
    }
    // Reached only for a value outside the cases above. Leaving out a default label lets compilers
    // warn when a new tip has no name.
    return "";
}

LinkTip forCause(const LinkCause& cause) {
    // The visit must cover each kind of cause, so a new kind without a handler fails to compile.
    return std::visit(base::Overloaded{
                          [](const LinkCause::PeriodicStalls&) { return LinkTip::cableForZeroDelay; },
                          [](const LinkCause::HighLoss&) { return LinkTip::useCable; },
                          [](const LinkCause::HighDelay&) { return LinkTip::useCable; },
                          [](const LinkCause::WeakLink& weak) {
                              return weak.band == RadioBand::ghz2_4 ? LinkTip::use5GHz : LinkTip::useCable;
                          },
                          [](const LinkCause::NoSharedNetwork&) { return LinkTip::joinSameNetworkOrCable; },
                      },
                      cause.value());
}

std::optional<LinkCoaching> LinkCoach::update(const std::optional<LinkQualityReading>& reading, bool touching,
                                              base::Instant now) {
    // Recorded before the early return, so touches on a good link also delay a later tip.
    if (touching) {
        lastTouchAt_ = now;
    }
    // Any of these ends the bad stretch, and the next poor reading starts counting from zero.
    if (!reading || reading->route == LinkQualityRoute::usb || reading->grade == LinkGrade::excellent ||
        reading->grade == LinkGrade::good) {
        badSince_.reset();
        return std::nullopt;
    }
    if (!badSince_) {
        badSince_ = now;
    }
    // A clock that stepped back counts as too short; a stretch of exactly badStretch is long
    // enough.
    const bool stretchTooShort = now < *badSince_ || now - *badSince_ < badStretch;
    const bool touchedRecently = lastTouchAt_ && (now < *lastTouchAt_ || now - *lastTouchAt_ < touchQuiet);
    const bool coachedRecently = lastEventAt_ && now >= *lastEventAt_ && now - *lastEventAt_ < spacing;
    // badSince_ keeps running here, so a tip held back by touching can follow once the quiet time
    // is over.
    if (coachedThisSession_ || stretchTooShort || touching || touchedRecently || coachedRecently) {
        return std::nullopt;
    }
    coachedThisSession_ = true;
    lastEventAt_ = now;
    LinkCoaching coaching{*reading, {}};
    for (const LinkCause& cause : reading->causes) {
        const LinkTip tip = forCause(cause);
        // Keeps first-seen order without repeats: high loss, high delay, then stalls give
        // useCable, cableForZeroDelay.
        if (std::find(coaching.tips.begin(), coaching.tips.end(), tip) == coaching.tips.end()) {
            coaching.tips.push_back(tip);
        }
    }
    if (coaching.tips.empty()) {
        coaching.tips.push_back(LinkTip::useCable);
    }
    return coaching;
}

// Leaves coachedThisSession_ and lastEventAt_ alone, so a dropped link does not earn another tip.
void LinkCoach::clearLink() {
    badSince_.reset();
    lastTouchAt_.reset();
}

void LinkQualityMonitor::noteReport(const LinkQualityReport& report, base::Instant now) {
    report_ = Stored{report.reading, report.playout, now};
}

bool LinkQualityMonitor::fresh(base::Instant now) const {
    // A report exactly reportFreshness old still counts; one stamped later than `now` does not.
    return report_ && now >= report_->at && now - report_->at <= reportFreshness;
}

std::optional<LinkQualityReport::Playout> LinkQualityMonitor::peerPlayout(base::Instant now) const {
    return fresh(now) ? report_->playout : std::nullopt;
}

std::optional<LinkQualityReading> LinkQualityMonitor::reading(std::optional<LinkQualityRoute> route,
                                                              std::optional<base::Duration> rttNanos,
                                                              bool peerToPeerChosen, base::Instant now) {
    if (!route) {
        reset();
        return std::nullopt;
    }
    if (*route == LinkQualityRoute::usb) {
        return LinkQualityReading::cable();
    }
    if (fresh(now)) {
        return report_->reading;
    }
    LinkQualityInput input;
    input.route = *route;
    input.rttNanos = rttNanos;
    input.peerToPeerChosen = peerToPeerChosen;
    // The local estimate is fed only while no fresh report exists.
    return local_.update(input);
}

void LinkQualityMonitor::reset() {
    report_.reset();
    local_.reset();
}

}  // namespace morvit_link
