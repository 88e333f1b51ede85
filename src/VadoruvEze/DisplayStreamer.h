#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "DisplayCore/AdaptiveQuality.h"
#include "DisplayCore/CaptureLifecycle.h"
#include "DisplayCore/EncoderSettings.h"
#include "DisplayCore/PictureLiveness.h"
#include "DisplayCore/ShareGate.h"
#include "DisplayCore/VideoFormatChoice.h"
#include "TabletProtocol/QueueMetrics.h"
#include "VadoruvEze/CaptureRateMeter.h"
#include "VadoruvEze/DisplayLinkLog.h"
#include "VadoruvEze/StreamerOptions.h"
#include "VadoruvEze/VideoEncoder.h"
#include "VadoruvEze/VideoWire.h"

namespace vadoruv_eze {

struct StreamerConnection;

// The sender of Display mode. The owner makes one per session, starts it and
// stops it; in between the streamer connects to the iPad (again after a
// failure when asked to), proves the session, captures, encodes, seals, paces
// and writes, and adapts to the link, telling the owner through events. All of
// its state lives on its own serial queue; the public calls hop onto it.
class DisplayStreamer : public std::enable_shared_from_this<DisplayStreamer> {
public:
    static constexpr base::Duration tickInterval = base::Duration::milliseconds(250);
    static constexpr base::Duration helloTimeout = base::Duration::seconds(2);
    static constexpr base::Duration silenceTimeout = base::Duration::seconds(3);
    static constexpr base::Duration statsWindow = base::Duration::seconds(1);
    static constexpr base::Duration reconnectDelay = base::Duration::seconds(1);
    static constexpr base::Duration keyframeSpacing = base::Duration::milliseconds(200);
    static constexpr base::Duration longestWake = base::Duration::milliseconds(50);
    static constexpr int maxEncodesInFlight = 2;
    static constexpr std::int64_t recorderCapacity = 512;
    static constexpr std::uint8_t helloMinVersion = 2;
    static constexpr std::uint8_t helloMaxVersion = 3;

    static std::shared_ptr<DisplayStreamer> make(StreamerOptions options, StreamerEventHandler onEvent,
                                                 StreamerEnvironment environment = {});
    ~DisplayStreamer();
    DisplayStreamer(const DisplayStreamer&) = delete;
    DisplayStreamer& operator=(const DisplayStreamer&) = delete;

    // Checks the permission and, with it, begins looking for the iPad; without
    // it raises one fatal event and stays stopped.
    void start();
    // Closes the stream, stops capture and the log; done runs on the queue
    // once capture is idle and the log is closed.
    void stop(std::function<void()> done = {});
    // stop, waiting for it; never call it from the streamer's queue.
    void stopAndWait();
    void setHealth(std::optional<display_core::LinkHealth> health);
    void setPlayout(std::optional<display_core::VideoPacer::Smoothing> playout);
    // done runs on the queue once capture is idle.
    void untilIdle(std::function<void()> done);

    // Read on the streamer's queue.
    bool isCapturing() const { return lifecycle_.isBusy(); }
    bool isRunning() const { return running_; }
    const display_core::ShareGate& gate() const { return gate_; }
    platform::executor::Executor& queue() const { return *queue_; }

private:
    using Token = std::uint64_t;

    DisplayStreamer(StreamerOptions options, StreamerEventHandler onEvent, StreamerEnvironment environment);

    // Runs work on the queue: at once when already there, else posted. The
    // streamer is held weakly while the work waits.
    void runIsolated(std::function<void(DisplayStreamer&)> work);
    base::Instant now() const { return queue_->now(); }
    void emit(StreamerEvent event);
    void startNow();
    void stopNow(std::function<void()> done);

    // Lifecycle and failure patterns.
    bool wantsCapture() const;
    void updateCapture();
    void performCaptureStep(const display_core::CaptureLifecycle::Effect& step);
    void wakeIdleWaiters();
    void updatePermission(bool granted);
    void fail(LinkLogCode code, const std::string& text);
    void endCapture(LinkLogCode code, const std::string& text);

    // Connection, hello and receive path.
    void reconnect(base::Duration delay);
    void connected(std::expected<ConnectedVideoSocket, VideoConnectError> outcome, std::uint64_t generation);
    void openConnection(ConnectedVideoSocket socket);
    void closeConnection(LinkLogCode code, std::optional<std::string> detail);
    void wireEnded(const VideoWireEnd& end, std::uint64_t generation);
    // False once the stream failed.
    bool receive(std::span<const std::uint8_t> bytes);
    bool handleMessage(const display_core::VideoMessage& message, base::Instant receivedAt);
    bool handleHello(const display_core::VideoHello& hello);

    // Capture start and stop.
    void startCapture(Token token);
    void startCaptureWithFormat(Token token);
    void encoderMade(Token token, std::expected<EncoderHandOver, EncoderMakeError> made);
    void stopCapture(Token token);
    void sourceStopped(const SourceStop& stop, Token token);
    std::unique_ptr<FrameSource> makeSource(ChromaFormat chroma) const;
    VideoEncoder::Sink encoderSink(std::uint64_t epoch);
    void makeEncoder(const EncoderSettings& settings, std::uint64_t epoch,
                     std::function<void(DisplayStreamer&, std::expected<EncoderHandOver, EncoderMakeError>)> then);
    bool runningWith(Token token) const;
    std::optional<Token> runningToken() const;

    // Tick and adaptation.
    void tick();
    void adapt(const SenderStats& snapshot);
    void adaptFrameRate(const display_core::CaptureRateGovernor::Inputs& inputs);
    void matchCaptureChroma(ChromaFormat encoderChroma);
    void startReconfigure();
    void reconfigure();
    void applyFrameRate(std::int64_t rate, Token token, FrameSource& source);
    void resize(PixelSize size, Token token);
    void resizeMade(PixelSize size, Token token, std::uint64_t epoch,
                    std::expected<EncoderHandOver, EncoderMakeError> made);
    void swapEncoder();
    void replanPacer();
    void reportPermissionRevoked();

    // Encode and write pump.
    void captured(Frame frame, Token token);
    void encode(const platform::video::PictureRef& image, std::uint64_t captureTime, Token token, bool repeat);
    void repairIfOwed(base::Instant at);
    void encoded(EncodeResult result, std::optional<std::uint64_t> generation, std::uint64_t epoch);
    void pumpWrites();
    void scheduleWake(base::Duration delay);

    // Log.
    void writeLogLine(std::string_view event);
    void logLink(LinkLogState state, std::optional<LinkLogCode> code = std::nullopt);

    std::shared_ptr<platform::executor::Executor> queue_;
    StreamerEnvironment environment_;
    StreamerOptions options_;
    StreamerEventHandler onEvent_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::unique_ptr<StreamerConnection> connection_;
    display_core::ShareGate gate_;
    display_core::CaptureLifecycle lifecycle_;
    std::map<Token, std::unique_ptr<FrameSource>> sources_;
    std::vector<std::function<void()>> idleWaiters_;
    std::shared_ptr<VideoEncoder> encoder_;
    int encodesInFlight_ = 0;
    bool forceNextKeyframe_ = true;
    base::Instant lastForcedKeyframe_;
    std::uint32_t nextFrameID_ = 0;
    std::optional<std::vector<display_core::Bytes>> lastParameterSets_;
    SenderStats stats_;
    CaptureRateMeter captureMeter_;
    std::optional<display_core::CaptureRateGovernor> captureRate_;
    std::int64_t appliedFrameRate_ = 0;
    std::optional<display_core::CaptureRateGovernor::Reason> frameRateReason_;
    int frameRateFailures_ = 0;
    bool frameRateFixed_ = false;
    tablet_protocol::LatencyRecorder captureToEncoded_{recorderCapacity};
    tablet_protocol::LatencyRecorder sendQueueAges_{recorderCapacity};
    platform::executor::TaskHandle timer_;
    base::Instant lastStatsAt_;
    DisplayLinkLog log_;
    std::optional<LinkLogCode> lastConnectFailure_;
    std::optional<std::pair<Frame, Token>> lastFrame_;
    bool skippedSinceEncode_ = false;
    std::optional<std::pair<Token, std::vector<Frame>>> beforeEncoder_;
    display_core::FrameRepair repair_;
    std::optional<display_core::LinkHealth> health_;
    std::optional<display_core::VideoPacer::Smoothing> playout_;
    std::uint64_t epochCounter_ = 0;
    std::uint64_t encoderEpoch_ = 0;
    struct PendingEncoder {
        std::shared_ptr<VideoEncoder> encoder;
        PixelSize size;
        std::uint64_t epoch = 0;
    };
    std::optional<PendingEncoder> pendingEncoder_;
    std::optional<PixelSize> wantedSize_;
    bool reconfiguring_ = false;
    bool switchedSize_ = false;
    bool sizeFixed_ = false;
    bool wakeScheduled_ = false;
    platform::executor::TaskHandle wake_;
    display_core::VideoFormatChoice chosen_ = display_core::VideoFormatChoice::h264();
    ChromaFormat sourceChroma_ = ChromaFormat::yuv420;
    std::optional<ChromaFormat> wantedChroma_;
    std::optional<std::string> lastFormatLabel_;
};

}  // namespace vadoruv_eze
