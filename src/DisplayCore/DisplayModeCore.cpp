/*
 * Runs the iPad's side of Display mode as a state machine: requests go out, replies, route changes
 * and picture reports come in, and each step returns effects for the owner to carry out in order.
 * The phase moves from waiting to requested to accepted, and a stop or failure leads to a timed
 * retry. The scene, kept beside the phase, says what to show. Time comes in as an argument, so
 * timeouts and retries happen only when tick is called. Failures are counted across sessions until
 * the limit makes the mode fall back.
 */
#include "DisplayCore/DisplayModeCore.h"

#include <algorithm>
#include <limits>

#include "DisplayCore/DisplayArithmetic.h"
#include "DisplayCore/DisplaySourcesPage.h"

namespace display_core {

// A display request that decodes is returned even when it is not allowed, with that verdict
// attached, so the caller can still answer it. A request for the source list that is not allowed
// ends as Ignore, just like an unknown payload.
DisplayLinkPolicy::Action DisplayLinkPolicy::action(std::span<const std::uint8_t> payload, bool trusted,
                                                    bool running, bool admitted) {
    if (auto request = DisplayRequest::decodeResult(payload)) {
        return Request{*request, isAllowed(trusted, running, admitted)};
    }
    if (DisplaySourcesRequest::isValid(payload) && isAllowed(trusted, running, admitted)) {
        return SendSources{};
    }
    return Ignore{};
}

namespace {

constexpr std::int64_t largestSide = 8192;

// A panel size made fit for a request: scaled into 8192 x 8192 keeping the
// aspect, then each side even and at least 2. Sides of 0 or less give nothing.
std::optional<PixelSize> requestSize(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // The longer side becomes 8192 and the other follows, multiplying before dividing to keep
    // precision: 10000 x 5001 gives 40968192 / 10000 = 4096, so 8192 x 4096.
    if (width > largestSide || height > largestSide) {
        if (width >= height) {
            height = arithmetic::mul(height, largestSide, "panel size") / width;
            width = largestSide;
        } else {
            width = arithmetic::mul(width, largestSide, "panel size") / height;
            height = largestSide;
        }
    }
    // Odd sides go down by one, 2731 to 2730, and anything below 3 becomes 2. That also covers a
    // side the scaling took to 0, as with 20000 x 1.
    const auto even = [](std::int64_t side) { return side < 3 ? std::int64_t{2} : side - (side & 1); };
    return PixelSize{even(width), even(height)};
}

// A now earlier than since counts as not elapsed.
bool elapsed(base::Instant now, base::Instant since, base::Duration span) {
    return now >= since && now - since >= span;
}

}  // namespace

DisplayModeCore::DisplayModeCore(std::int64_t panelWidth, std::int64_t panelHeight, VideoCodecKind codec,
                                 MakeProofs makeProofs)
    : codec_(codec), makeProofs_(std::move(makeProofs)) {
    setPanelSize(panelWidth, panelHeight);
}

// A size with a side of 0 or less keeps the previous one. A request already sent is not repeated;
// the new size goes into the next one.
void DisplayModeCore::setPanelSize(std::int64_t width, std::int64_t height) {
    if (const auto size = requestSize(width, height)) {
        maxSize_ = *size;
    }
}

bool DisplayModeCore::isRequestedOrAccepted() const {
    return std::holds_alternative<Requested>(phase_) || std::holds_alternative<Accepted>(phase_);
}

// True when the list of moves is full and its oldest entry still lies inside the window. setRoute
// trims the list to flappingMoves, so its front is the move that many moves back.
bool DisplayModeCore::isFlapping(base::Instant now) const {
    return recentMoves_.size() == flappingMoves && recentMoves_.front() <= now &&
           now - recentMoves_.front() < flappingWindow;
}

// A known reason for the Mac being away comes before the state of the link, as it tells the user
// more.
DisplayScene DisplayModeCore::absentScene() const {
    if (macAway_) {
        return DisplayScene::MacUnavailable{*macAway_};
    }
    if (route_ != DisplayRoute::none) {
        return DisplayScene::Syncing{};
    }
    return DisplayScene::Disconnected{};
}

// Session 0 means nothing has been requested yet, see the numbering in sendRequest.
void DisplayModeCore::sendStopIfLinked(Effects& effects) const {
    if (route_ != DisplayRoute::none && session_ != 0) {
        effects.push_back(Send{*DisplayRequest::stop(session_)});
    }
}

// Each request takes a new session number, so a reply to an earlier one fails the comparison in
// handleReply. Both wait timers are cleared because they belonged to the previous attempt.
DisplayModeCore::Effects DisplayModeCore::sendRequest(base::Instant now) {
    listenerWaitSince_.reset();
    pictureWaitSince_.reset();
    // After 4294967295 comes 1, which keeps 0 free to mean no session.
    nextSession_ = nextSession_ == std::numeric_limits<std::uint32_t>::max() ? 1 : nextSession_ + 1;
    session_ = nextSession_;
    const VideoProofs proofs = makeProofs_(now);
    const auto request =
        DisplayRequest::makeStart(session_, maxSize_, proofs, codec_, source_, crop_, quality_,
                                  hiDPI_ && source_ == DisplaySource::virtualDisplay());
    if (!request) {
        return fallBack(DisplayStopReason::notAllowed);  // maxSize outside 64...8192
    }
    phase_ = Requested{session_, now};
    // Other scenes, such as a refusal or a missing permission, stay up while the retry is under
    // way, so the message does not flicker with each attempt.
    if (scene_.is<DisplayScene::Off>() || scene_.is<DisplayScene::Disconnected>() ||
        scene_.is<DisplayScene::Syncing>()) {
        scene_ = DisplayScene::Syncing{};
    }
    // Expect precedes Send so that the owner knows the session and its proofs before the Mac can
    // answer.
    return {Expect{session_, proofs, route_}, Send{*request}};
}

// Gives up and switches the wish for a display off, so tick does nothing more until
// setWantsDisplay turns it on again. The stop is built while session_ still names the abandoned
// session.
DisplayModeCore::Effects DisplayModeCore::fallBack(DisplayStopReason reason) {
    listenerWaitSince_.reset();
    pictureWaitSince_.reset();
    Effects effects{StopVideo{}};
    sendStopIfLinked(effects);
    effects.push_back(FallBack{reason});
    wantsDisplay_ = false;
    lastFallback_ = reason;
    failures_ = 0;
    phase_ = Idle{};
    scene_ = DisplayScene::Off{};
    display_.reset();
    shownSource_.reset();
    native_.reset();
    return effects;
}

// Brings the phase in line with the wish, the route and the listener. A pending request or retry
// is left alone; callers that want a new attempt set the phase to Waiting first.
DisplayModeCore::Effects DisplayModeCore::reconcile(base::Instant now) {
    if (wantsDisplay_) {
        if (isRequestedOrAccepted() || std::holds_alternative<Retry>(phase_)) {
            return {};
        }
        if (route_ == DisplayRoute::none) {
            scene_ = DisplayScene::Disconnected{};
            return {};
        }
        // Wi-Fi needs no listener, while another route holds the request until listenerReady_ is
        // set.
        if (route_ == DisplayRoute::wifi || listenerReady_) {
            return sendRequest(now);
        }
        scene_ = DisplayScene::Syncing{};
        // The first moment is kept, so repeated calls do not push the deadline back.
        if (!listenerWaitSince_) {
            listenerWaitSince_ = now;
        }
        return {};
    }
    Effects effects;
    // A stop is sent in Retry too, because the Mac may still hold the session, for instance after
    // the video failed on this side. In Waiting only the local video needs stopping.
    if (isRequestedOrAccepted() || std::holds_alternative<Retry>(phase_)) {
        effects.push_back(StopVideo{});
        sendStopIfLinked(effects);
    } else if (std::holds_alternative<Waiting>(phase_)) {
        effects.push_back(StopVideo{});
    }
    phase_ = Idle{};
    scene_ = DisplayScene::Off{};
    display_.reset();
    shownSource_.reset();
    native_.reset();
    liveSince_.reset();
    listenerWaitSince_.reset();
    pictureWaitSince_.reset();
    return effects;
}

DisplayModeCore::Effects DisplayModeCore::setWantsDisplay(bool want, base::Instant now) {
    if (want == wantsDisplay_) {
        return {};
    }
    wantsDisplay_ = want;
    if (want) {
        lastFallback_.reset();
    }
    // A fresh wish starts with its full allowance of attempts.
    unanswered_ = 0;
    failures_ = 0;
    return reconcile(now);
}

DisplayModeCore::Effects DisplayModeCore::setSource(DisplaySource source, DisplayCrop crop,
                                                    DisplayQuality quality, bool hiDPI, base::Instant now) {
    // hiDPI applies to the virtual display alone. Clearing it before the comparison keeps a toggle
    // on another source from restarting the session.
    hiDPI = hiDPI && source == DisplaySource::virtualDisplay();
    if (source == source_ && crop == crop_ && quality == quality_ && hiDPI == hiDPI_) {
        return {};
    }
    source_ = source;
    crop_ = crop;
    quality_ = quality;
    hiDPI_ = hiDPI;
    // The choice is stored in any case and goes into the next request; a running retry delay is
    // not cut short.
    if (!wantsDisplay_ || route_ == DisplayRoute::none || !isRequestedOrAccepted()) {
        return {};
    }
    unanswered_ = 0;
    liveSince_.reset();
    // No stop is sent for the old session: DisplayHostCore replaces a session when the same
    // endpoint asks again.
    Effects effects{StopVideo{}};
    const auto request = sendRequest(now);
    effects.insert(effects.end(), request.begin(), request.end());
    return effects;
}

DisplayModeCore::Effects DisplayModeCore::setRoute(DisplayRoute route, bool listenerReady,
                                                   base::Instant now) {
    if (route == route_ && listenerReady == listenerReady_) {
        return {};
    }
    const bool routeChanged = route != route_;
    const bool hadLinkBefore = hadLink_;
    route_ = route;
    listenerReady_ = listenerReady;
    if (route != DisplayRoute::none) {
        hadLink_ = true;
    }
    // The route and hadLink_ are recorded above even while no display is wanted, so a later start
    // knows them.
    if (!wantsDisplay_) {
        return {};
    }
    Effects effects;
    if (routeChanged) {
        if (isRequestedOrAccepted()) {
            effects.push_back(StopVideo{});
        }
        // Waiting also replaces a pending retry, so a new route is tried at once. A change of
        // listenerReady alone keeps the phase.
        phase_ = Waiting{};
        unanswered_ = 0;
        liveSince_.reset();
        listenerWaitSince_.reset();
        // The first link ever is not a move. Losing the link sets routeMovedAt_ but adds no entry,
        // so USB to none to Wi-Fi counts as one move.
        if (hadLinkBefore) {
            routeMovedAt_ = now;
            if (route != DisplayRoute::none) {
                recentMoves_.push_back(now);
                if (recentMoves_.size() > flappingMoves) {
                    recentMoves_.pop_front();
                }
            }
        }
        // A new route clears earlier failures, except while flapping, where constant moves would
        // otherwise keep the limit out of reach.
        if (!isFlapping(now)) {
            failures_ = 0;
        }
    }
    const auto more = reconcile(now);
    effects.insert(effects.end(), more.begin(), more.end());
    return effects;
}

void DisplayModeCore::setMacAway(DisplayStopReason reason) {
    using R = DisplayStopReason;
    // These three reasons mark the Mac as away; any other reason clears the mark. Live, refusal
    // and permission scenes are not overwritten.
    if (reason == R::asleep || reason == R::screenLocked || reason == R::sessionInactive) {
        if (macAway_ == reason) {
            return;
        }
        macAway_ = reason;
        if (wantsDisplay_ &&
            (scene_.is<DisplayScene::Off>() || scene_.is<DisplayScene::Disconnected>() ||
             scene_.is<DisplayScene::Syncing>() || scene_.is<DisplayScene::MacUnavailable>())) {
            scene_ = DisplayScene::MacUnavailable{reason};
        }
        return;
    }
    if (!macAway_) {
        return;
    }
    const DisplayStopReason old = *macAway_;
    macAway_.reset();
    // The scene is replaced only if it still shows the old reason, so a scene set in the meantime
    // survives.
    if (wantsDisplay_ && scene_ == DisplayScene(DisplayScene::MacUnavailable{old})) {
        scene_ = route_ != DisplayRoute::none ? DisplayScene(DisplayScene::Syncing{})
                                              : DisplayScene(DisplayScene::Disconnected{});
    }
}

DisplayModeCore::Effects DisplayModeCore::handleReply(const DisplayReply& reply, base::Instant now) {
    // Replies during Waiting or Retry are dropped as well, so a late answer cannot revive an
    // attempt that has ended.
    if (!wantsDisplay_ || session_ == 0 || reply.session() != session_ || !isRequestedOrAccepted()) {
        return {};
    }
    unanswered_ = 0;
    switch (reply.state()) {
        case DisplayReply::State::starting:
        case DisplayReply::State::streaming: {
            // The picture timer starts with the first acceptance only; a streaming reply after a
            // starting one does not extend it.
            if (std::holds_alternative<Requested>(phase_)) {
                pictureWaitSince_ = now;
            }
            phase_ = Accepted{session_};
            display_ = PointSize{reply.displayWidth(), reply.displayHeight()};
            shownSource_ = reply.source();
            const PixelSize native = reply.native();
            // A side of 0 means the native size is unknown.
            native_ = native.width >= 1 && native.height >= 1 ? std::optional(native) : std::nullopt;
            // The picture may arrive before the streaming reply, and then the live scene has to
            // stay.
            if (!scene_.is<DisplayScene::Live>()) {
                scene_ = DisplayScene::Syncing{};
            }
            return {};
        }
        case DisplayReply::State::permissionNeeded:
            scene_ = DisplayScene::PermissionNeeded{reply.reason() == DisplayStopReason::permissionDenied};
            phase_ = Retry{now + retryDelay};
            return {StopVideo{}};
        case DisplayReply::State::stopped:
            return applyStop(reply.reason(), now);
    }
    return {};
}

// Maps a stop reason to a scene and the time of the next attempt. Apart from the fallback, each
// reason ends in Retry, which tick picks up.
DisplayModeCore::Effects DisplayModeCore::applyStop(DisplayStopReason reason, base::Instant now) {
    using R = DisplayStopReason;
    liveSince_.reset();
    pictureWaitSince_.reset();
    // The main display cannot go away: going back to it would retry the same
    // capture without end, so its loss counts like a failed capture.
    const bool mainDisplayLost = reason == R::sourceGone && source_ == DisplaySource::mainDisplay();
    switch (mainDisplayLost ? R::captureFailed : reason) {
        case R::asleep:
        case R::screenLocked:
        case R::sessionInactive:
            scene_ = DisplayScene::MacUnavailable{reason};
            phase_ = Retry{now + retryDelay};
            return {StopVideo{}};
        case R::permissionRevoked:
        case R::permissionNotAsked:
        case R::permissionDenied:
            scene_ = DisplayScene::PermissionNeeded{reason != R::permissionNotAsked};
            phase_ = Retry{now + retryDelay};
            return {StopVideo{}};
        case R::captureFailed:
        case R::encoderFailed:
        case R::videoStreamFailed: {
            // Failures while the Mac is known to be away are expected and do not use up the
            // allowance.
            if (macAway_) {
                scene_ = DisplayScene::MacUnavailable{*macAway_};
                phase_ = Retry{now + retryDelay};
                return {StopVideo{}};
            }
            // A failure shortly after a route move is blamed on the move and not counted, unless
            // the route is flapping. A move time later than now gives no such grace.
            const bool counts = !routeMovedAt_ || isFlapping(now) || now < *routeMovedAt_ ||
                                now - *routeMovedAt_ >= routeMoveGrace;
            if (counts) {
                arithmetic::increment(failures_, "display failures");
            }
            if (failures_ >= failureLimit) {
                return fallBack(reason);
            }
            scene_ = DisplayScene::Syncing{};
            phase_ = Retry{now + quickRetry};
            return {StopVideo{}};
        }
        case R::notAllowed:
        case R::busy:
        case R::pausedOnMac:
        case R::inputPaused:
        case R::windowNotFront:
            scene_ = DisplayScene::Refused{reason};
            phase_ = Retry{now + retryDelay};
            return {StopVideo{}};
        case R::sourceGone:
        case R::extendUnavailable: {
            // The lost source is kept for the SourceGone effect before the settings return to the
            // whole main display. Retry{now} makes the next tick ask for it without delay.
            const DisplaySource previous = source_;
            source_ = DisplaySource::mainDisplay();
            crop_ = DisplayCrop::full();
            hiDPI_ = false;
            scene_ = absentScene();
            phase_ = Retry{now};
            return {StopVideo{}, SourceGone{previous, reason}};
        }
        case R::sourceHidden:
            scene_ = DisplayScene::SourceHidden{};
            phase_ = Retry{now + retryDelay};
            return {StopVideo{}};
        case R::none:
        case R::iPadStopped:
        case R::disconnected:
        case R::displayChanged:
        case R::macStopped:
            // These endings are no failures: they retry quickly and leave failures_ as it is, so
            // they do not lead to a fallback.
            scene_ = absentScene();
            phase_ = Retry{now + quickRetry};
            return {StopVideo{}};
    }
    return {};
}

DisplayModeCore::Effects DisplayModeCore::videoFailed(std::uint32_t session, base::Instant now) {
    if (!wantsDisplay_ || session != session_ || !std::holds_alternative<Accepted>(phase_)) {
        return {};
    }
    return applyStop(DisplayStopReason::videoStreamFailed, now);
}

void DisplayModeCore::pictureChanged(bool live, base::Instant now) {
    if (!wantsDisplay_ || !std::holds_alternative<Accepted>(phase_)) {
        return;
    }
    if (live) {
        // Repeated live reports keep the first time, so liveSince_ measures one unbroken stretch
        // of picture.
        if (!scene_.is<DisplayScene::Live>()) {
            liveSince_ = now;
        }
        scene_ = DisplayScene::Live{};
        pictureWaitSince_.reset();
        return;
    }
    scene_ = absentScene();
    // A picture lost after being live gets the full timeout again; further reports without a
    // picture do not renew it.
    if (!pictureWaitSince_) {
        pictureWaitSince_ = now;
    }
}

DisplayModeCore::Effects DisplayModeCore::tick(base::Instant now) {
    if (!wantsDisplay_) {
        return {};
    }
    // One good moment is not enough: the picture must stay live for liveReset before earlier
    // failures are forgiven.
    if (liveSince_ && scene_.is<DisplayScene::Live>() && elapsed(now, *liveSince_, liveReset)) {
        failures_ = 0;
    }
    if (const auto* retry = std::get_if<Retry>(&phase_)) {
        if (now >= retry->at) {
            // The phase must leave Retry first, or reconcile would return without sending.
            phase_ = Waiting{};
            return reconcile(now);
        }
        return {};
    }
    if (std::holds_alternative<Waiting>(phase_)) {
        if (route_ == DisplayRoute::usb && !listenerReady_ && listenerWaitSince_ &&
            elapsed(now, *listenerWaitSince_, listenerWait)) {
            // The timer restarts, so each further full listenerWait without a listener counts as
            // one more failure.
            listenerWaitSince_ = now;
            if (!macAway_) {
                arithmetic::increment(failures_, "display failures");
            }
            if (failures_ >= failureLimit) {
                return fallBack(DisplayStopReason::videoStreamFailed);
            }
        }
        return {};
    }
    if (std::holds_alternative<Accepted>(phase_)) {
        if (pictureWaitSince_ && elapsed(now, *pictureWaitSince_, pictureTimeout)) {
            const std::uint32_t session = session_;
            Effects effects = applyStop(DisplayStopReason::videoStreamFailed, now);
            // The Mac still believes the session runs and has to be told. If applyStop fell back,
            // its effects already hold the stop, and a second one is avoided.
            const bool sent = std::any_of(effects.begin(), effects.end(), [](const Effect& effect) {
                return std::holds_alternative<Send>(effect);
            });
            if (!sent && route_ != DisplayRoute::none && session != 0) {
                effects.push_back(Send{*DisplayRequest::stop(session)});
            }
            return effects;
        }
        return {};
    }
    if (const auto* requested = std::get_if<Requested>(&phase_)) {
        if (!elapsed(now, requested->at, requestTimeout)) {
            return {};
        }
        arithmetic::increment(unanswered_, "unanswered requests");
        // Below the limit the request is repeated at once under a new number.
        if (unanswered_ < unansweredLimit) {
            Effects effects{StopVideo{}};
            const auto request = sendRequest(now);
            effects.insert(effects.end(), request.begin(), request.end());
            return effects;
        }
        // The count stays at the limit until something resets it, such as a reply, so each later
        // timeout leads straight back here while attempts go on at the slower pace.
        scene_ = DisplayScene::MacTooOld{};
        phase_ = Retry{now + retryDelay};
        return {StopVideo{}};
    }
    return {};
}

}  // namespace display_core
