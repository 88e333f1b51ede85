#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayCore/VideoChannel.h"
#include "DisplayCore/VideoMessages.h"
#include "DisplayCore/VideoReceiverCore.h"
#include "DisplayCore/VideoSecurity.h"
#include "DisplayVT/VideoDecoderSession.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Files/UniqueFd.h"
#include "TabletProtocol/QueueMetrics.h"

namespace vadoruv_eze {

// Plays the iPad's end of the video channel on this machine: reads the
// channel from one end of a local socket pair, runs it through the iPad's
// receiver state machine, writes its replies back, decodes every assembled
// frame and records per-stage latencies. A developer tool; the application
// does not use it.
class LoopbackReceiver : public std::enable_shared_from_this<LoopbackReceiver> {
public:
    static constexpr const char* queueLabel = "com.ferrowgate.morvit.display.loopback";
    static constexpr std::size_t readChunkBytes = 65'536;
    static constexpr base::Duration tickInterval = base::Duration::milliseconds(50);

    static constexpr const char* senderClosedReason = "the sender closed the stream";
    static constexpr const char* controlWriteFailedReason = "control write failed";

    struct Summary {
        std::int64_t presented = 0;
        std::int64_t unmeasured = 0;
        std::map<display_core::FrameStage, tablet_protocol::LatencySummary> stages;
        std::int64_t decodeErrors = 0;
        std::optional<display_core::ReceiverReport> lastReport;
        std::optional<std::uint64_t> offsetUncertainty;
        std::optional<display_core::StreamFormat> format;
    };

    // fd: the receiver's end of the pair, owned from now on and closed when
    // reading stops. queue: the receiver's serial executor; without one the
    // receiver makes its own thread. Nothing is read before start.
    static std::shared_ptr<LoopbackReceiver> make(
        platform::files::UniqueFd fd, display_core::VideoSecurity security,
        display_core::VideoDecodeCapabilities capabilities,
        std::shared_ptr<platform::executor::Executor> queue = nullptr,
        display_vt::HardwarePolicy decoderPolicy = display_vt::HardwarePolicy::preferHardware);
    ~LoopbackReceiver();
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    // These run on the receiver's queue and wait for it; never call them from it.
    void start();
    void stop();
    Summary summary();
    std::optional<std::string> closedReason();
    // The picture of the frame decoded last; none before the first.
    std::optional<platform::video::DecodedPicture> lastPicture();

    platform::executor::Executor& queue() const { return *queue_; }

private:
    LoopbackReceiver(platform::files::UniqueFd fd, display_core::VideoSecurity security,
                     display_core::VideoDecodeCapabilities capabilities,
                     std::shared_ptr<platform::executor::Executor> queue, display_vt::HardwarePolicy decoderPolicy);

    void startOnQueue();
    void stopOnQueue();
    Summary summaryOnQueue() const;
    void readAvailable();
    void perform(std::vector<display_core::VideoReceiverCore::Action> actions);
    void decode(const display_core::AssembledFrame& frame, const display_core::StreamFormat& format);
    void closeWith(std::string reason);

    std::shared_ptr<platform::executor::Executor> queue_;
    // Before the watches: members are destroyed in reverse order.
    platform::files::UniqueFd fd_;
    display_core::VideoReceiverCore core_;
    std::shared_ptr<display_vt::VideoDecoderSession> decoder_;
    platform::executor::TaskHandle read_;
    platform::executor::TaskHandle timer_;
    std::int64_t decodeErrors_ = 0;
    std::optional<platform::video::DecodedPicture> lastPicture_;
    std::optional<std::string> closedReason_;
    display_vt::HardwarePolicy decoderPolicy_;
};

}  // namespace vadoruv_eze
