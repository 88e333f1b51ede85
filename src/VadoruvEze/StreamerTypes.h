/*
 * Defines the values that pass between a streamer and its owner. The owner describes the source
 * with a FrameSourceKind made by one of its factories; the streamer answers with StreamerEvent
 * values given to a StreamerEventHandler, and statistics, receiver reports and the closing code
 * travel inside those events. Both classes wrap a std::variant, so code branches on the
 * alternative held. The link log enums are tied to their names in rawValue and to the EnumCases
 * lists at the end, and these have to change together.
 */
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Base/EnumCases.h"
#include "DisplayCore/EncoderSettings.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/VideoMessages.h"
#include "TabletProtocol/QueueMetrics.h"
#include "VadoruvEze/FrameSource.h"
#include "VadoruvEze/ShareTarget.h"

// The vocabulary a display streamer and its owner share: what to capture, the
// counters of a statistics window, the codes of the link log and the events.
namespace vadoruv_eze {

using display_core::CaptureScale;
using tablet_protocol::LatencySummary;

// What a streamer captures.
class FrameSourceKind {
public:
    struct Screen {
        ShareTarget target;
        // The default serves only code that builds a Screen directly; the screen factory below
        // requires a scale.
        CaptureScale scale = CaptureScale::native;
    };
    struct Synthetic {
        PixelSize size;
    };
    // A source supplied by the caller; make is called once per capture start.
    struct Injected {
        std::string label;
        // Hands ownership of the new source to whoever calls it. Copying the kind copies this
        // callable too, so it should build a fresh source on each call and not give away one
        // prepared earlier.
        std::function<std::unique_ptr<FrameSource>()> make;
    };
    using Value = std::variant<Screen, Synthetic, Injected>;

    static FrameSourceKind screen(ShareTarget target, CaptureScale scale) {
        return FrameSourceKind(Screen{std::move(target), scale});
    }
    static FrameSourceKind synthetic(PixelSize size) { return FrameSourceKind(Synthetic{size}); }
    // An empty make is accepted here and shows up only later: calling an empty std::function
    // throws std::bad_function_call.
    static FrameSourceKind injected(std::string label, std::function<std::unique_ptr<FrameSource>()> make) {
        return FrameSourceKind(Injected{std::move(label), std::move(make)});
    }

    const Value& value() const { return value_; }
    bool isScreen() const { return std::holds_alternative<Screen>(value_); }
    // The target's name, "test pattern 1920x1080", or the label.
    std::string sharingName() const;

private:
    // Private, so a kind is built through the three factories, which name the alternative they
    // create.
    explicit FrameSourceKind(Value value) : value_(std::move(value)) {}
    Value value_;
};

// One statistics window of the sender. Counters start at zero each window.
struct SenderStats {
    std::int64_t captured = 0;
    // Frames per second the capture delivered in this window (CaptureRateMeter):
    // `captured` over a window that is not quite a second long says less.
    double capturedPerSecond = 0;
    std::int64_t skippedBusy = 0;
    std::int64_t skippedSendBusy = 0;
    std::int64_t bitRate = 0;
    std::int64_t captureRate = 0;
    std::int64_t displayRate = 0;
    std::int64_t encoded = 0;
    std::int64_t keyframes = 0;
    std::int64_t encoderDropped = 0;
    std::int64_t encodeErrors = 0;
    std::int64_t bytesSent = 0;
    display_core::PrioritySendScheduler::Counters scheduler;
    std::int64_t keyframeRequestsReceived = 0;
    std::int64_t repairs = 0;
    std::int64_t discardedAfterStop = 0;
    std::int64_t resizes = 0;
    std::int64_t skippedResize = 0;
    std::int64_t skippedUnchanged = 0;
    LatencySummary captureToEncoded = LatencySummary::empty;
    LatencySummary sendQueue = LatencySummary::empty;

    // Compares member by member, including the floating-point rate, so two windows are equal only
    // if that rate matches exactly. Each member type has to be comparable itself; Stats and
    // StreamerEvent build their own equality on this one.
    bool operator==(const SenderStats&) const = default;
};

// A new state also needs a case in rawValue and an entry in the EnumCases list below.
enum class LinkLogState : std::uint8_t {
    streamOpen,
    ipadHello,
    captureStarted,
    captureStopped,
    disconnected,
    connectFailed,
    fatal,
};

// The order matters: rawValue uses the numeric value as an index into its table of names. Add a
// code at the same position in that table and in the EnumCases list, or later codes are logged
// under the wrong name.
enum class LinkLogCode : std::uint8_t {
    usb,
    wifi,
    simulator,
    stopped,
    ipadClosed,
    readFailed,
    writeFailed,
    incompatibleVersion,
    controlLaneFull,
    protocolError,
    badProof,
    badSeal,
    helloTimeout,
    silence,
    noDevice,
    usbmuxd,
    refused,
    socket,
    connectError,
    targetGone,
    notPermitted,
    captureFailed,
    encoderStart,
    sckStopped,
    routeRefused,
    permissionRevoked,
    userStopped,
};

// "stream_open", ...
std::string_view rawValue(LinkLogState state);
// "usb", "ipad_closed", ...
std::string_view rawValue(LinkLogCode code);

// targetGone, captureFailed (stream) or notPermitted.
LinkLogCode linkLogCodeFor(const CaptureError& error);

// What a streamer tells its owner, on the streamer's queue.
class StreamerEvent {
public:
    struct Status {
        std::string text;
        bool operator==(const Status&) const = default;
    };
    struct Connected {
        std::string peer;
        bool operator==(const Connected&) const = default;
    };
    struct Disconnected {
        std::string detail;
        bool operator==(const Disconnected&) const = default;
    };
    struct Encoder {
        std::string description;
        bool operator==(const Encoder&) const = default;
    };
    struct Streaming {
        PixelSize size;
        bool operator==(const Streaming&) const = default;
    };
    struct Format {
        std::string summary;
        bool operator==(const Format&) const = default;
    };
    // Carries the whole window, but describe returns just "stats" for it; a reader who wants the
    // counters takes them through as<Stats>().
    struct Stats {
        SenderStats stats;
        bool operator==(const Stats&) const = default;
    };
    struct Report {
        display_core::ReceiverReport report;
        bool operator==(const Report&) const = default;
    };
    struct Fatal {
        std::string text;
        bool operator==(const Fatal&) const = default;
    };
    struct Ended {
        // Has no initializer of its own, and Ended{} would read as value 0, which is usb, so name
        // the code whenever an Ended is built.
        LinkLogCode code;
        bool operator==(const Ended&) const = default;
    };
    using Value = std::variant<Status, Connected, Disconnected, Encoder, Streaming, Format, Stats, Report, Fatal,
                               Ended>;

    // Lets an alternative be passed where an event is expected, as in
    // handler(StreamerEvent::Status{text}). The constraint keeps this template out of the way when
    // a non-const StreamerEvent is copied: it would otherwise match better than the copy
    // constructor and fail while initializing value_.
    template <class C>
    requires std::is_constructible_v<Value, C&&> StreamerEvent(C&& value) : value_(std::forward<C>(value)) {}

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    // Null when the event holds another alternative. The pointer leads into this event, so it must
    // not outlive it.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    // "status: Looking for the iPad…", "ended: silence", "streaming: 64x48", "stats", "report".
    std::string describe() const;

    // Equal when both hold the same alternative with equal contents.
    bool operator==(const StreamerEvent&) const = default;

private:
    Value value_;
};

using StreamerEventHandler = std::function<void(const StreamerEvent&)>;

}  // namespace vadoruv_eze

// Stands outside vadoruv_eze because a specialization has to be declared in a namespace that
// encloses the primary template. It must also be seen before anything uses EnumCases for this
// enum.
template <>
struct base::EnumCases<vadoruv_eze::LinkLogState> {
    using S = vadoruv_eze::LinkLogState;
    // The array size is deduced from the list, so a forgotten state still compiles and is merely
    // absent.
    static constexpr std::array all{S::streamOpen,   S::ipadHello,     S::captureStarted, S::captureStopped,
                                    S::disconnected, S::connectFailed, S::fatal};
};

template <>
struct base::EnumCases<vadoruv_eze::LinkLogCode> {
    using C = vadoruv_eze::LinkLogCode;
    // Same 27 codes in the same order as the enum; here too the deduced size hides an omission.
    static constexpr std::array all{
        C::usb,          C::wifi,          C::simulator,  C::stopped,        C::ipadClosed,  C::readFailed,
        C::writeFailed,  C::incompatibleVersion,          C::controlLaneFull, C::protocolError, C::badProof,
        C::badSeal,      C::helloTimeout,  C::silence,    C::noDevice,       C::usbmuxd,     C::refused,
        C::socket,       C::connectError,  C::targetGone, C::notPermitted,   C::captureFailed, C::encoderStart,
        C::sckStopped,   C::routeRefused,  C::permissionRevoked,             C::userStopped};
};
