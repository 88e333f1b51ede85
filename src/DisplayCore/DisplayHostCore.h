/*
 * Turns requests, capture events and pauses on the Mac into an ordered list of stop, start and
 * reply effects, holding at most one session at a time. A start request passes through the refusal
 * checks, then the restart guard, then replaces whatever session is current. Later reports about
 * the stream, the source or a failure carry a session id and do nothing unless it is the current
 * one. Endings go through one private step that clears the session before it builds the effects.
 * Times are passed in by the caller, so the class reads no clock itself.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Base/Time.h"
#include "DisplayCore/DisplayRequest.h"

namespace display_core {

// The Mac's side of the Display mode handshake: decides whether a request
// starts a session, which refusal it gets, when the one current session stops
// and why, and what to answer. Every operation returns the effects to carry
// out, in order; the owner does all input and output.
template <class Endpoint>
requires std::equality_comparable<Endpoint> && requires(const Endpoint& e) {
    std::hash<Endpoint>{}(e);
}
class DisplayHostCore {
public:
    // An endpoint that started a session less than this long ago gets a stopped reply instead of
    // another start. The window is half open: a request 499 ms later is held back, one exactly 500
    // ms later is not.
    static constexpr base::Duration restartGuard = base::Duration::milliseconds(500);
    // Bounds lastStart_ when many endpoints start within one guard window; the oldest entry makes
    // room for the newest.
    static constexpr std::size_t maxRememberedStarts = 32;

    // A snapshot of the accepted request plus the native pixel size worked out at that moment. The
    // id comes from the request, so a stop request has to match the endpoint as well as the id.
    struct Session {
        Endpoint endpoint;
        std::uint32_t id = 0;
        VideoProofs proofs;
        PixelSize maxSize;
        VideoCodecKind codec = VideoCodecKind::h264;
        DisplaySource source = DisplaySource::mainDisplay();
        DisplayCrop crop = DisplayCrop::full();
        DisplayQuality quality = DisplayQuality::drawing;
        bool hiDPI = false;
        PixelSize native;

        bool operator==(const Session&) const = default;
    };

    struct Reply {
        DisplayReply reply;
        Endpoint to;
        bool operator==(const Reply&) const = default;
    };
    struct Start {
        Session session;
        bool operator==(const Start&) const = default;
    };
    struct Stop {
        Session session;
        DisplayStopReason reason;
        bool operator==(const Stop&) const = default;
    };
    using Effect = std::variant<Reply, Start, Stop>;
    using Effects = std::vector<Effect>;

    enum class Permission : std::uint8_t { granted, notAsked, denied };

    // Width and height are in points; multiplied by scale they give the native pixels, see
    // nativeSide.
    struct Available {
        double width = 0;
        double height = 0;
        double scale = 1;
        bool operator==(const Available&) const = default;
    };
    struct Hidden {
        bool operator==(const Hidden&) const = default;
    };
    struct Gone {
        bool operator==(const Gone&) const = default;
    };
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    using SourceState = std::variant<Available, Hidden, Gone, Unsupported>;

    enum class SourceEvent : std::uint8_t { resized, hidden, gone, notFront };

    bool isActive() const { return current_.has_value(); }

    Effects handle(const DisplayRequest& request, const Endpoint& endpoint, bool allowed,
                   Permission permission, const SourceState& sourceState, base::Instant now,
                   bool skipsRestartGuard = false) {
        // A stop is honoured even when the peer is no longer allowed, because this runs before the
        // refusal checks. The iPad asked for it, so no reply is sent, and a stop for another
        // endpoint or an older id changes nothing.
        if (request.op() == DisplayRequest::Op::stop) {
            if (current_ && current_->endpoint == endpoint && current_->id == request.session()) {
                return stopCurrent(DisplayStopReason::iPadStopped, false);
            }
            return {};
        }
        // A refused start leaves the current session running, since nothing has been touched yet.
        if (auto refusal = refusalReason(allowed, permission, sourceState)) {
            return {refusalReply(refusal->first, refusal->second, request.session(), endpoint)};
        }
        // The get cannot miss: refusalReason has already refused Hidden, Gone and Unsupported.
        const auto& available = std::get<Available>(sourceState);
        const PixelSize native{nativeSide(available.width, available.scale),
                               nativeSide(available.height, available.scale)};

        Effects effects;
        if (!skipsRestartGuard) {
            // Entries that have left the window are dropped, and so are entries later than now,
            // which would otherwise hold an endpoint back for as long as the clock lags behind
            // them.
            std::erase_if(lastStart_, [&](const auto& entry) {
                return !(now >= entry.second && now - entry.second < restartGuard);
            });
            // The old session still ends, because the iPad has moved on to a new session number.
            // The start time is not renewed here, so repeated requests cannot stretch the guard:
            // after a start at 0 ms, requests at 200 and 400 ms are held back and one at 500 ms
            // goes through.
            if (lastStart_.contains(endpoint)) {
                if (current_ && current_->endpoint == endpoint) {
                    effects = stopCurrent(DisplayStopReason::iPadStopped, false);
                }
                effects.push_back(refusalReply(DisplayReply::State::stopped, DisplayStopReason::none,
                                               request.session(), endpoint));
                return effects;
            }
        }
        // The same iPad replacing its own session needs no notice about the old one. A different
        // iPad is told busy, addressed to the old endpoint with the old id, before the newcomer
        // starts.
        if (current_) {
            effects = current_->endpoint == endpoint ? stopCurrent(DisplayStopReason::iPadStopped, false)
                                                     : stopCurrent(DisplayStopReason::busy, true);
        }
        // The reply is built before the session is stored, so sizes that make no valid reply end
        // in captureFailed without a Start effect. The previous session has already been stopped
        // by then, which is why its effects are still returned.
        const auto reply =
            DisplayReply::make(DisplayReply::State::starting, DisplayStopReason::none, request.session(),
                               available.width, available.height, {0, 0}, request.source(), native);
        if (!reply) {
            effects.push_back(refusalReply(DisplayReply::State::stopped, DisplayStopReason::captureFailed,
                                           request.session(), endpoint));
            return effects;
        }
        Session session{
            endpoint,         request.session(), request.proofs(),  request.maxSize(), request.codec(),
            request.source(), request.crop(),    request.quality(), request.hiDPI(),   native};
        // The new session begins as not streaming, which lets streamStarted answer once for it,
        // and the stop reason of the session before it is forgotten.
        current_ = session;
        streaming_ = false;
        lastStop_.reset();
        if (!skipsRestartGuard) {
            // The endpoint cannot be in the map here, as the guard above would have returned, so
            // storing it adds an entry: at 32 the oldest goes and the size stays 32.
            if (lastStart_.size() >= maxRememberedStarts) {
                lastStart_.erase(
                    std::min_element(lastStart_.begin(), lastStart_.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; }));
            }
            lastStart_[endpoint] = now;
        }
        // Capture is asked for before the iPad hears that it is starting.
        effects.push_back(Start{session});
        effects.push_back(Reply{*reply, endpoint});
        return effects;
    }

    // Announces the real video size once per session. A second call, a stale id or a size that
    // does not fit the reply returns nothing and leaves the session as it was.
    Effects streamStarted(std::uint32_t id, PixelSize video, double displayWidth, double displayHeight) {
        if (!current_ || current_->id != id || streaming_ ||
            !DisplayReply::displaySides.contains(displayWidth) ||
            !DisplayReply::displaySides.contains(displayHeight) || video.width >= 65536 ||
            video.height >= 65536 || current_->native.width >= 65536 || current_->native.height >= 65536) {
            return {};
        }
        const auto reply =
            DisplayReply::make(DisplayReply::State::streaming, DisplayStopReason::none, id, displayWidth,
                               displayHeight, video, current_->source, current_->native);
        if (!reply) {
            return {};  // a negative video side
        }
        streaming_ = true;
        return {Reply{*reply, current_->endpoint}};
    }

    // Ends the session on a failure reported by the owner. A late report for a session that has
    // been replaced is dropped by the id check.
    Effects fail(std::uint32_t id, DisplayStopReason reason) {
        if (!current_ || current_->id != id) {
            return {};
        }
        return stopCurrent(reason, true);
    }

    // No reply is made, as the endpoint that would receive it has gone.
    Effects endpointGone(const Endpoint& endpoint) {
        if (!current_ || current_->endpoint != endpoint) {
            return {};
        }
        return stopCurrent(DisplayStopReason::disconnected, false);
    }

    // The reason is remembered even without a session. Later starts are refused for asleep,
    // screenLocked and sessionInactive, see refusalReason; another reason stored here ends the
    // session but blocks nothing afterwards.
    Effects suspend(DisplayStopReason reason) {
        suspended_.insert(reason);
        return stopCurrent(reason, true);
    }
    // Lifts the block without starting anything; a session begins again with the next start
    // request.
    void resume(DisplayStopReason reason) { suspended_.erase(reason); }

    Effects stopAll(DisplayStopReason reason) { return stopCurrent(reason, true); }
    Effects permissionRevoked() { return stopAll(DisplayStopReason::permissionRevoked); }
    Effects displayChanged() { return stopAll(DisplayStopReason::displayChanged); }
    Effects stopByMac() { return stopAll(DisplayStopReason::macStopped); }

    Effects sourceChanged(std::uint32_t id, SourceEvent event) {
        if (!current_ || current_->id != id) {
            return {};
        }
        switch (event) {
            case SourceEvent::resized:
                return stopCurrent(DisplayStopReason::displayChanged, true);
            case SourceEvent::hidden:
                return stopCurrent(DisplayStopReason::sourceHidden, true);
            case SourceEvent::gone:
                return stopCurrent(DisplayStopReason::sourceGone, true);
            case SourceEvent::notFront:
                return stopCurrent(DisplayStopReason::windowNotFront, true);
        }
        return {};
    }

    // The flag outlasts the session and refuses starts until resumeByOwner is called.
    Effects pauseByOwner() {
        pausedByOwner_ = true;
        return stopCurrent(DisplayStopReason::pausedOnMac, true);
    }
    // With a stale id neither the flag nor the session changes, so a late pause cannot block a
    // newer session.
    Effects pauseSession(std::uint32_t id) {
        if (!current_ || current_->id != id) {
            return {};
        }
        return pauseByOwner();
    }
    void resumeByOwner() { pausedByOwner_ = false; }

    // Pausing ends the session and blocks new ones; clearing the flag has no effects of its own.
    Effects setInputPaused(bool flag) {
        inputPaused_ = flag;
        return flag ? stopCurrent(DisplayStopReason::inputPaused, true) : Effects{};
    }

    // A display that still exists did not go away: its capture failed, which
    // the iPad counts towards giving up instead of retrying the same display
    // without end.
    static DisplayStopReason captureLossReason(DisplaySource source, const SourceState& state) {
        if (!source.isWindow()) {
            return std::holds_alternative<Available>(state) ? DisplayStopReason::captureFailed
                                                            : DisplayStopReason::sourceGone;
        }
        if (std::holds_alternative<Hidden>(state)) {
            return DisplayStopReason::sourceHidden;
        }
        if (std::holds_alternative<Gone>(state)) {
            return DisplayStopReason::sourceGone;
        }
        return DisplayStopReason::captureFailed;
    }

    // Points times scale (a scale that is not a finite number above 0 counts
    // as 1), 0 when not finite, rounded half away from zero, kept in 0...65535.
    static std::int64_t nativeSide(double points, double scale) {
        // 1440 points at scale 2 give 2880, and at scale 0 they stay 1440. 40000 points at scale 2
        // give 80000, which is cut to 65535, and a negative product becomes 0. The finite check
        // has to come before the cast, because converting a NaN to an integer is undefined.
        const double factor = std::isfinite(scale) && scale > 0 ? scale : 1;
        const double product = points * factor;
        if (!std::isfinite(product)) {
            return 0;
        }
        return static_cast<std::int64_t>(std::clamp(std::round(product), 0.0, 65535.0));
    }

    const std::optional<Session>& current() const { return current_; }
    const std::set<DisplayStopReason>& suspended() const { return suspended_; }
    bool streaming() const { return streaming_; }
    std::optional<DisplayStopReason> lastStop() const { return lastStop_; }
    bool pausedByOwner() const { return pausedByOwner_; }
    bool inputPaused() const { return inputPaused_; }
    const std::unordered_map<Endpoint, base::Instant>& lastStart() const { return lastStart_; }

private:
    // Without a session this returns no effects and keeps lastStop_. Otherwise the session is
    // moved out and the state cleared first, then Stop comes before the optional reply, which goes
    // to the endpoint of the session that ended.
    Effects stopCurrent(DisplayStopReason reason, bool withReply) {
        if (!current_) {
            return {};
        }
        Session session = std::move(*current_);
        current_.reset();
        streaming_ = false;
        lastStop_ = reason;
        Effects effects{Stop{session, reason}};
        if (withReply) {
            effects.push_back(
                refusalReply(DisplayReply::State::stopped, reason, session.id, session.endpoint));
        }
        return effects;
    }

    // Sizes are zero and the source is a placeholder, as a refusal describes no picture. The
    // result of make is used unchecked, so it must accept these values for each state and reason
    // passed in.
    static Effect refusalReply(DisplayReply::State state, DisplayStopReason reason, std::uint32_t session,
                               const Endpoint& endpoint) {
        return Reply{
            *DisplayReply::make(state, reason, session, 0, 0, {0, 0}, DisplaySource::mainDisplay(), {0, 0}),
            endpoint};
    }

    std::optional<std::pair<DisplayReply::State, DisplayStopReason>> refusalReason(
        bool allowed, Permission permission, const SourceState& sourceState) const {
        using State = DisplayReply::State;
        using R = DisplayStopReason;
        // The first match wins, so the order decides what the iPad is told. A peer that is not
        // allowed learns nothing about sleep, pauses or permissions, and a Mac both asleep and
        // locked reports asleep.
        if (!allowed) {
            return std::pair{State::stopped, R::notAllowed};
        }
        for (const R reason : {R::asleep, R::screenLocked, R::sessionInactive}) {
            if (suspended_.contains(reason)) {
                return std::pair{State::stopped, reason};
            }
        }
        if (pausedByOwner_) {
            return std::pair{State::stopped, R::pausedOnMac};
        }
        if (inputPaused_) {
            return std::pair{State::stopped, R::inputPaused};
        }
        if (permission == Permission::notAsked) {
            return std::pair{State::permissionNeeded, R::permissionNotAsked};
        }
        if (permission == Permission::denied) {
            return std::pair{State::permissionNeeded, R::permissionDenied};
        }
        if (std::holds_alternative<Hidden>(sourceState)) {
            return std::pair{State::stopped, R::sourceHidden};
        }
        if (std::holds_alternative<Gone>(sourceState)) {
            return std::pair{State::stopped, R::sourceGone};
        }
        if (std::holds_alternative<Unsupported>(sourceState)) {
            return std::pair{State::stopped, R::extendUnavailable};
        }
        // Reaching this point means the source is Available, which handle relies on.
        return std::nullopt;
    }

    std::optional<Session> current_;
    std::set<DisplayStopReason> suspended_;
    bool streaming_ = false;
    std::optional<DisplayStopReason> lastStop_;
    bool pausedByOwner_ = false;
    bool inputPaused_ = false;
    std::unordered_map<Endpoint, base::Instant> lastStart_;
};

}  // namespace display_core
