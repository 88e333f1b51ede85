#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "DisplayCore/DisplayHostCore.h"
#include "DisplayCore/DisplayModeCore.h"

namespace display_core {
namespace {

using Host = DisplayHostCore<int>;
using Requester = DisplayModeCore;
using R = DisplayStopReason;

base::Instant at(std::uint64_t ms) {
    return base::Instant::fromNanoseconds(ms * 1'000'000);
}

VideoProofs proofs(base::Instant) {
    VideoProofs value;
    value.mac.bytes.fill(1);
    value.iPad.bytes.fill(2);
    return value;
}

// The iPad asks for the main display over Wi-Fi; the computer accepts each
// request and then loses the capture of a display that is still there. Runs
// for a minute of virtual time and returns what the iPad did.
struct Outcome {
    int requests = 0;
    std::vector<Requester::Effect> effects;
    bool active = true;
};

Outcome loseCaptureRepeatedly(const Host::SourceState& state, bool requesterOnly = false) {
    Host host;
    Requester requester(2732, 2048, VideoCodecKind::hevc, proofs);
    Outcome outcome;
    const auto carryOut = [&](const Requester::Effects& effects, base::Instant now) {
        for (const auto& effect : effects) {
            outcome.effects.push_back(effect);
            const auto* send = std::get_if<Requester::Send>(&effect);
            if (send == nullptr || send->request.op() != DisplayRequest::Op::start) {
                continue;
            }
            ++outcome.requests;
            for (const auto& hostEffect :
                 host.handle(send->request, 1, true, Host::Permission::granted, state, now)) {
                if (const auto* reply = std::get_if<Host::Reply>(&hostEffect)) {
                    (void)requester.handleReply(reply->reply, now);
                }
            }
            // The capture starts and fails at once.
            const R lost =
                requesterOnly ? R::sourceGone : Host::captureLossReason(DisplaySource::mainDisplay(), state);
            for (const auto& hostEffect : host.fail(send->request.session(), lost)) {
                if (const auto* reply = std::get_if<Host::Reply>(&hostEffect)) {
                    const auto more =
                        requester.handleReply(reply->reply, now + base::Duration::milliseconds(50));
                    outcome.effects.insert(outcome.effects.end(), more.begin(), more.end());
                }
            }
        }
    };
    requester.setRoute(DisplayRoute::wifi, false, at(0));
    carryOut(requester.setWantsDisplay(true, at(0)), at(0));
    for (std::uint64_t ms = 250; ms <= 60'000; ms += 250) {
        carryOut(requester.tick(at(ms)), at(ms));
    }
    outcome.active = requester.isActive();
    return outcome;
}

bool fellBack(const Outcome& outcome, R reason) {
    return std::any_of(outcome.effects.begin(), outcome.effects.end(), [&](const Requester::Effect& effect) {
        const auto* fallBack = std::get_if<Requester::FallBack>(&effect);
        return fallBack != nullptr && fallBack->reason == reason;
    });
}

TEST(CaptureFailureFallback, TheMainDisplayThatStillExistsFailsItsCaptureAndTheIpadGivesUp) {
    EXPECT_EQ(Host::captureLossReason(DisplaySource::mainDisplay(), Host::Available{1920, 1080, 1}),
              R::captureFailed);
    EXPECT_EQ(Host::captureLossReason(DisplaySource::display(2), Host::Available{1920, 1080, 1}),
              R::captureFailed);
    EXPECT_EQ(Host::captureLossReason(DisplaySource::display(2), Host::Gone{}), R::sourceGone);

    const Outcome outcome = loseCaptureRepeatedly(Host::Available{1920, 1080, 1});
    EXPECT_TRUE(fellBack(outcome, R::captureFailed));
    EXPECT_FALSE(outcome.active);
    EXPECT_EQ(outcome.requests, 3) << "three counted failures, then no more requests";
}

// A computer that reports the main display gone although it is the display
// the iPad goes back to: the iPad counts that too instead of asking forever.
TEST(CaptureFailureFallback, TheMainDisplayReportedGoneCountsAsAFailure) {
    const Outcome outcome = loseCaptureRepeatedly(Host::Available{1920, 1080, 1}, true);
    EXPECT_TRUE(fellBack(outcome, R::sourceGone));
    EXPECT_FALSE(outcome.active);
    EXPECT_EQ(outcome.requests, 3);
}

}  // namespace
}  // namespace display_core
