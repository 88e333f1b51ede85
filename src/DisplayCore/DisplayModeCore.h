/*
 * Declares the iPad side of Display mode as a state machine that does no outside work itself,
 * along with the types for sorting link payloads and for the scene shown to the user. Callers pass
 * events in, mostly with the current instant, and methods that need something done return a list
 * of Effects for the caller to carry out. The phase, counters and stored instants are shared by
 * these methods, while the accessors only read them. Results are plain values with defaulted
 * equality, so two scenes, phases or effects can be compared directly.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "Base/Time.h"
#include "DisplayCore/DisplayRequest.h"

namespace display_core {

// Classifies one payload from the link: a display request (with whether its
// sender may use Display mode), a request for the source list, or neither.
struct DisplayLinkPolicy {
    struct Request {
        DisplayRequest request;
        // Starts false, so a Request built without a verdict counts as not allowed.
        bool allowed = false;
        bool operator==(const Request&) const = default;
    };
    struct SendSources {
        bool operator==(const SendSources&) const = default;
    };
    struct Ignore {
        bool operator==(const Ignore&) const = default;
    };
    using Action = std::variant<Request, SendSources, Ignore>;

    // All three must hold: a trusted, admitted sender still gets false while running is false.
    static bool isAllowed(bool trusted, bool running, bool admitted) {
        return trusted && running && admitted;
    }
    static Action action(std::span<const std::uint8_t> payload, bool trusted, bool running, bool admitted);
    // Leaves trusted and running out, so the source list may go out while isAllowed gives false,
    // for example when running is false.
    static bool maySendSources(bool connected, bool admitted) { return connected && admitted; }
};

enum class DisplayRoute : std::uint8_t { none, usb, wifi };

// What the iPad shows the user about Display mode.
struct DisplayScene {
    struct PermissionNeeded {
        bool asked = false;
        // The comparison includes asked, so a change of that flag alone makes two scenes differ.
        bool operator==(const PermissionNeeded&) const = default;
    };
    struct MacUnavailable {
        DisplayStopReason reason;
        bool operator==(const MacUnavailable&) const = default;
    };
    // Carries the same reason type as MacUnavailable but is a separate alternative, so the two
    // never compare equal, even with equal reasons.
    struct Refused {
        DisplayStopReason reason;
        bool operator==(const Refused&) const = default;
    };
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Disconnected {
        bool operator==(const Disconnected&) const = default;
    };
    struct Syncing {
        bool operator==(const Syncing&) const = default;
    };
    struct MacTooOld {
        bool operator==(const MacTooOld&) const = default;
    };
    struct SourceHidden {
        bool operator==(const SourceHidden&) const = default;
    };
    struct Live {
        bool operator==(const Live&) const = default;
    };
    using Value = std::variant<PermissionNeeded, MacUnavailable, Refused, Off, Disconnected, Syncing,
                               MacTooOld, SourceHidden, Live>;

    // Not explicit, so a case can stand where a scene is expected, as in the initializer of
    // scene_.
    template <class C>
    DisplayScene(C scene) : value(scene) {}

    template <class C>
    bool is() const {
        // Compiles only for a type listed exactly once in Value, so a misspelt or unlisted case is
        // a build error rather than a false.
        return std::holds_alternative<C>(value);
    }

    Value value;
    bool operator==(const DisplayScene&) const = default;
};

// The iPad's side of the handshake: asks the Mac for a picture, matches the
// replies to its own session numbers, times out and retries, counts failures,
// gives up with a reason, and derives the scene the user sees.
class DisplayModeCore {
public:
    struct Send {
        DisplayRequest request;
        bool operator==(const Send&) const = default;
    };
    struct Expect {
        // DisplayRequest::make refuses session 0, so the default can't be mistaken for the session
        // of a real request.
        std::uint32_t session = 0;
        VideoProofs proofs;
        DisplayRoute route = DisplayRoute::none;
        bool operator==(const Expect&) const = default;
    };
    struct FallBack {
        DisplayStopReason reason;
        bool operator==(const FallBack&) const = default;
    };
    struct SourceGone {
        DisplaySource source;
        DisplayStopReason reason;
        bool operator==(const SourceGone&) const = default;
    };
    struct StopVideo {
        bool operator==(const StopVideo&) const = default;
    };
    using Effect = std::variant<Send, Expect, FallBack, SourceGone, StopVideo>;
    using Effects = std::vector<Effect>;

    // Accepted has no instant, so a time that must outlive this phase needs a field of its own in
    // the core.
    struct Requested {
        std::uint32_t session = 0;
        base::Instant at;
        bool operator==(const Requested&) const = default;
    };
    struct Accepted {
        std::uint32_t session = 0;
        bool operator==(const Accepted&) const = default;
    };
    struct Retry {
        base::Instant at;
        bool operator==(const Retry&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    using Phase = std::variant<Requested, Accepted, Retry, Idle, Waiting>;

    // A type apart from PixelSize, so points and pixels can't be swapped unnoticed. The sides are
    // doubles, as in DisplayReply's accessors.
    struct PointSize {
        double width = 0;
        double height = 0;
        bool operator==(const PointSize&) const = default;
    };

    using MakeProofs = std::function<VideoProofs(base::Instant)>;

    static constexpr base::Duration requestTimeout = base::Duration::seconds(3);
    static constexpr int unansweredLimit = 3;
    // Equal to unansweredLimit today but a separate budget, as the core counts unanswered_ and
    // failures_ apart.
    static constexpr int failureLimit = 3;
    static constexpr base::Duration quickRetry = base::Duration::seconds(1);
    static constexpr base::Duration retryDelay = base::Duration::seconds(3);
    static constexpr base::Duration pictureTimeout = base::Duration::seconds(10);
    static constexpr base::Duration liveReset = base::Duration::seconds(10);
    static constexpr base::Duration listenerWait = base::Duration::seconds(5);
    static constexpr base::Duration routeMoveGrace = base::Duration::seconds(5);
    // Has the type of recentMoves_.size(), which avoids a signed and unsigned comparison.
    static constexpr std::size_t flappingMoves = 3;
    static constexpr base::Duration flappingWindow = base::Duration::seconds(60);

    // The panel size becomes the largest picture to ask for (scaled into
    // 8192 x 8192, even sides); a panel side of 0 or less leaves it 0 x 0, which
    // ends Display mode with notAllowed at the first request.
    DisplayModeCore(std::int64_t panelWidth, std::int64_t panelHeight, VideoCodecKind codec,
                    MakeProofs makeProofs);

    // Tells what was asked for, not whether a picture is showing; phase_ and scene_ hold that
    // progress.
    bool isActive() const { return wantsDisplay_; }
    // Returns no effects, so a new size can't send a request by itself; one can leave only through
    // a method that returns Effects.
    void setPanelSize(std::int64_t width, std::int64_t height);
    // The caller must carry out the returned effects: dropping them leaves the core's state ahead
    // of what was really sent or stopped.
    Effects setWantsDisplay(bool want, base::Instant now);
    Effects setSource(DisplaySource source, DisplayCrop crop, DisplayQuality quality, bool hiDPI,
                      base::Instant now);
    Effects setRoute(DisplayRoute route, bool listenerReady, base::Instant now);
    void setMacAway(DisplayStopReason reason);
    Effects handleReply(const DisplayReply& reply, base::Instant now);
    // Takes the session so that a late failure from an earlier one can be told from a failure of
    // the current one.
    Effects videoFailed(std::uint32_t session, base::Instant now);
    // Whether the picture is live (the liveness of the decoded picture changed).
    void pictureChanged(bool live, base::Instant now);
    // The core stores instants, not timers, so it can notice an expired limit only when a call
    // brings a later time.
    Effects tick(base::Instant now);

    // Refers to the member itself, so copy it before calling a method that may change the scene if
    // the old value is still needed.
    const DisplayScene& scene() const { return scene_; }
    const std::optional<PointSize>& display() const { return display_; }
    std::uint32_t session() const { return session_; }
    DisplaySource source() const { return source_; }
    DisplayCrop crop() const { return crop_; }
    DisplayQuality quality() const { return quality_; }
    bool hiDPI() const { return hiDPI_; }
    const std::optional<DisplaySource>& shownSource() const { return shownSource_; }
    std::optional<DisplayStopReason> macAway() const { return macAway_; }
    const std::optional<PixelSize>& native() const { return native_; }
    bool listenerReady() const { return listenerReady_; }
    std::optional<DisplayStopReason> lastFallback() const { return lastFallback_; }
    const Phase& phase() const { return phase_; }
    DisplayRoute route() const { return route_; }
    PixelSize maxSize() const { return maxSize_; }
    int unanswered() const { return unanswered_; }
    int failures() const { return failures_; }

    // For tests and restoring: the last session number drawn.
    void setNextSession(std::uint32_t value) { nextSession_ = value; }

private:
    Effects sendRequest(base::Instant now);
    Effects fallBack(DisplayStopReason reason);
    Effects reconcile(base::Instant now);
    Effects applyStop(DisplayStopReason reason, base::Instant now);
    // Being const, it can only append to the caller's list; any change of phase is left to the
    // calling method.
    void sendStopIfLinked(Effects& effects) const;
    // Being const, it can't remove old entries from recentMoves_, so trimming must happen
    // elsewhere.
    bool isFlapping(base::Instant now) const;
    bool isRequestedOrAccepted() const;
    DisplayScene absentScene() const;

    bool wantsDisplay_ = false;
    DisplayRoute route_ = DisplayRoute::none;
    bool listenerReady_ = false;
    DisplayScene scene_ = DisplayScene::Off{};
    std::optional<PointSize> display_;
    std::uint32_t session_ = 0;
    std::optional<DisplayStopReason> lastFallback_;
    DisplaySource source_ = DisplaySource::mainDisplay();
    DisplayCrop crop_ = DisplayCrop::full();
    DisplayQuality quality_ = DisplayQuality::drawing;
    bool hiDPI_ = false;
    std::optional<DisplaySource> shownSource_;
    std::optional<DisplayStopReason> macAway_;
    std::optional<PixelSize> native_;
    Phase phase_ = Idle{};
    // The last number drawn, not the next one. A draw that wraps from 4294967295 to 0 can't form a
    // request, because DisplayRequest::make refuses 0.
    std::uint32_t nextSession_ = 0;
    int unanswered_ = 0;
    int failures_ = 0;
    std::optional<base::Instant> liveSince_;
    std::optional<base::Instant> listenerWaitSince_;
    std::optional<base::Instant> pictureWaitSince_;
    bool hadLink_ = false;
    std::optional<base::Instant> routeMovedAt_;
    std::deque<base::Instant> recentMoves_;
    // A start needs both sides in 64...8192, so 0 x 0 can't produce one.
    PixelSize maxSize_;
    VideoCodecKind codec_;
    // Must hold a callable, since calling an empty std::function throws. It returns plain proofs,
    // not an optional, so the supplier has to settle a failed random draw itself.
    MakeProofs makeProofs_;
};

}  // namespace display_core
