#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Base/Time.h"
#include "DisplayCore/FrameReassembler.h"
#include "DisplayCore/FrameTimeline.h"
#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayCore/VideoSecurity.h"

namespace display_core {

// The receiving end of the video channel (the iPad's side, also run by the
// developer tools): checks the Mac's hello and proof, opens sealed messages,
// reassembles and gates frames, answers the clock exchange and reports once a
// second. Does no I/O: every call returns the actions for its owner.
class VideoReceiverCore {
public:
    struct Send {
        Bytes bytes;
        bool operator==(const Send&) const = default;
    };
    struct Decode {
        AssembledFrame frame;
        StreamFormat format;
        bool operator==(const Decode&) const = default;
    };
    struct Close {
        std::string reason;
        bool operator==(const Close&) const = default;
    };
    // A Close is always the last action of a list.
    using Action = std::variant<Send, Decode, Close>;

    static constexpr base::Duration pingInterval = base::Duration::milliseconds(250);
    static constexpr base::Duration reportInterval = base::Duration::seconds(1);
    static constexpr base::Duration helloTimeout = base::Duration::seconds(3);
    static constexpr base::Duration silenceTimeout = base::Duration::seconds(3);
    static constexpr base::Duration maxClockUncertaintyNanos = base::Duration::milliseconds(2);

    VideoReceiverCore(base::Instant now, VideoSecurity security, VideoDecodeCapabilities capabilities);

    // Restarts the hello timeout.
    std::vector<Action> start(base::Instant now);
    // Bytes from the Mac, a run of any size.
    std::vector<Action> receive(std::span<const std::uint8_t> bytes, base::Instant now);
    // One whole raw frame, as a splitter gives it.
    std::vector<Action> receiveFrame(std::span<const std::uint8_t> frame, base::Instant now) {
        return receive(frame, now);
    }
    // Timeouts, pings and reports.
    std::vector<Action> tick(base::Instant now);
    // The owner's decoder failed on a frame.
    std::vector<Action> requestKeyframe(base::Instant now);
    // The owner dropped an assembled frame without decoding it.
    std::vector<Action> frameDiscarded(base::Instant now);
    // Asks for a keyframe for lost frames without closing the gate.
    std::vector<Action> requestRecoveryKeyframe(base::Instant now);
    // The owner presented a frame; its timeline carries decodeStart, decodeEnd and present.
    void framePresented(const FrameTimeline& timeline);
    void presenterSkipped();

    bool peerReady() const { return peerReady_; }
    bool closed() const { return closed_; }
    const std::optional<StreamFormat>& format() const { return format_; }
    const std::optional<ReceiverReport>& lastReport() const { return lastReport_; }
    const ClockSync& clock() const { return clock_; }
    const DecodeChain& chain() const { return chain_; }
    const FrameReassembler& reassembler() const { return reassembler_; }
    const DisplayStatsWindow& window() const { return window_; }
    const std::map<FrameStage, tablet_protocol::LatencyRecorder>& session() const { return session_; }
    std::int64_t sessionPresented() const { return sessionPresented_; }
    std::int64_t sessionUnmeasured() const { return sessionUnmeasured_; }
    const VideoSecurity& security() const { return security_; }
    VideoDecodeCapabilities capabilities() const { return capabilities_; }
    const std::optional<VideoCipher>& cipher() const { return cipher_; }

private:
    // Encodes, and seals when the stream is sealed.
    Bytes outgoing(const VideoMessage& message);
    void sendRequest(std::vector<Action>& actions, const std::optional<KeyframeRequest>& request);
    // Handles one message; a close reason when the stream must end.
    std::optional<std::string> handle(VideoMessage message, base::Instant now, std::vector<Action>& actions);
    std::optional<std::string> handlePlain(VideoMessage message, base::Instant now,
                                           std::vector<Action>& actions);
    std::optional<std::string> handleHello(const VideoHello& hello, base::Instant now,
                                           std::vector<Action>& actions);
    void handleSlice(const VideoSlice& slice, base::Instant now, std::vector<Action>& actions);
    std::vector<Action> closeWith(std::vector<Action> actions, std::string reason);

    VideoChannelDeframer deframer_{VideoPeer::iPad};
    FrameReassembler reassembler_;
    DecodeChain chain_;
    ClockSync clock_{maxClockUncertaintyNanos};
    DisplayStatsWindow window_;
    base::Instant openedAt_;
    base::Instant lastReceive_;
    std::optional<base::Instant> lastPing_;
    std::uint32_t nextPingID_ = 1;
    base::Instant lastReportAt_;
    bool peerReady_ = false;
    std::optional<StreamFormat> format_;
    std::optional<ReceiverReport> lastReport_;
    std::map<FrameStage, tablet_protocol::LatencyRecorder> session_;
    std::int64_t sessionPresented_ = 0;
    std::int64_t sessionUnmeasured_ = 0;
    bool closed_ = false;
    VideoSecurity security_;
    std::optional<VideoCipher> cipher_;
    VideoDecodeCapabilities capabilities_;
};

}  // namespace display_core
