#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DiridaZurudidor/DisplayReceiverLink.h"
#include "DiridaZurudidor/DisplaySources.h"
#include "DiridaZurudidorCore/PermissionGuides.h"
#include "DisplayCore/DisplayHostCore.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "DisplayCore/ExtendLifecycle.h"
#include "MVVirtualDisplay/ExtendController.h"
#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitReceiver/ReceiverEvent.h"
#include "MorvitReceiver/ReceiverStatus.h"
#include "Platform/Executor/Executor.h"
#include "Platform/Executor/PostGate.h"
#include "Platform/Preferences/Preferences.h"
#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/SharedVideoStream.h"

namespace dirida_zurudidor {

using morvit_receiver::DisplayEndpoint;
using morvit_receiver::DisplayLinkEvent;

// This computer's side of Display mode: lets the host session decide each
// iPad request and carries out what it decides (replies through the receiver,
// the virtual display of Extend, the streamer over the cable or the iPad's
// Wi-Fi video stream, the Pencil's target area), answers the source list,
// follows the link's health, display changes, pauses and quitting, the
// screen-recording permission and a shared window. Confined to one executor
// (the application's main thread); the receiver and the streamer are reached
// only by hops onto their queues.
class DisplayController : public std::enable_shared_from_this<DisplayController> {
public:
    using Host = display_core::DisplayHostCore<DisplayEndpoint>;
    using MakeStreamer = std::function<std::shared_ptr<vadoruv_eze::DisplayStreamer>(
        vadoruv_eze::StreamerOptions, vadoruv_eze::StreamerEventHandler)>;

    struct Options {
        platform::executor::Executor* executor = nullptr;
        std::shared_ptr<platform::preferences::Preferences> defaults;
        std::shared_ptr<DisplaySources> sources;
        // Sources for the receiver's window check, used only on the receiver's queue.
        std::function<std::shared_ptr<DisplaySources>()> windowCheckSources;
        std::shared_ptr<mv_virtual_display::ExtendController> extend;
        // The screen-recording preflight (X11: an X server answers).
        std::function<bool()> preflight;
        // What the guide's effects do here (nothing under X11 by default).
        std::function<void()> showSystemPrompt;
        std::function<void()> openSettingsPage;
        // usbmuxd's socket, the same setting the receiver uses.
        std::string usbmuxdPath = "/var/run/usbmuxd";
        // Where each streamer's JSON-lines log goes when "MorvitDisplayLog" is on.
        std::function<std::optional<std::filesystem::path>()> logLocation;
        MakeStreamer makeStreamer;
        // One log line ("display: ..."); nothing by default.
        std::function<void(const std::string&)> log;
        // Called after an observed field changed.
        std::function<void()> changed;
    };

    static constexpr std::string_view displayLogKey = "MorvitDisplayLog";
    static constexpr base::Duration permissionPoll = base::Duration::milliseconds(1500);
    static constexpr base::Duration watchInterval = base::Duration::milliseconds(250);
    static constexpr base::Duration frontCheckDelay = base::Duration::milliseconds(300);
    static constexpr base::Duration sourceListReuse = base::Duration::milliseconds(500);
    static constexpr base::Duration ownChangeWindow = base::Duration::seconds(2);
    // How long the controller, when it goes, waits for streamers still ending.
    static constexpr base::Duration streamerEndBound = base::Duration::seconds(2);

    // Runs the virtual display manager's launch check (logging a display left
    // by an earlier run).
    static std::shared_ptr<DisplayController> make(Options options);
    ~DisplayController();
    DisplayController(const DisplayController&) = delete;
    DisplayController& operator=(const DisplayController&) = delete;

    void setReceiver(std::shared_ptr<DisplayReceiverLink> receiver) { receiver_ = std::move(receiver); }

    void handle(const DisplayLinkEvent& event);
    void update(const morvit_receiver::ReceiverStatus& status);
    void setInputPaused(bool paused);
    void pauseByOwner();
    void resumeByOwner();
    void screensChanged();
    void stop();
    // Waits at most bound until every streamer told to stop has ended
    // (capture and link closed, its log written), without running the
    // executor. Streamers still running then are left running (LeftRunning.h)
    // as "Display mode". Whether they all ended in time.
    bool waitUntilStopped(base::Duration bound);
    void perform(const Host::Effects& effects);
    void handleStreamerEvent(const vadoruv_eze::StreamerEvent& event, std::uint32_t session);

    // Screen-recording permission, the panel and the diagnostics' frame rates.
    void refreshScreenRecordingPermission();
    void startPermissionTimer();
    void requestScreenRecording();
    dirida_zurudidor_core::DisplayPanelState panelState() const;
    std::optional<morvit_diagnostics::FrameRateReading> frameRateReading() const;
    std::optional<std::filesystem::path> displayLogURL() const;

    // The shared window.
    void stopWindowWatch();
    void raiseSharedWindow(std::uint32_t session, std::uint32_t window, std::optional<display_core::SourcePoint> point);
    void installWindowCheck(std::uint32_t window);

    // Observed state.
    Host& host() { return host_; }
    const Host& host() const { return host_; }
    const dirida_zurudidor_core::ScreenRecordingGuide& guide() const { return guide_; }
    bool askedWhileOff() const { return askedWhileOff_; }
    const std::optional<DisplayEndpoint::Route>& route() const { return route_; }
    const std::optional<vadoruv_eze::SenderStats>& lastStats() const { return lastStats_; }
    const std::optional<std::string>& videoFormat() const { return videoFormat_; }
    const std::optional<display_core::ReceiverReport>& lastReport() const { return lastReport_; }
    // When the last report arrived, on the controller's clock.
    const std::optional<base::Instant>& lastReportAt() const { return lastReportAt_; }
    // Read by tests and the deep recording.
    bool hasStreamer() const { return streamerSession_.has_value(); }
    std::optional<std::uint32_t> streamerSession() const { return streamerSession_; }
    std::uint32_t sourceListID() const { return sourceListID_; }
    bool permissionPolling() const { return permissionTimer_.isActive(); }
    bool watchingWindow() const { return windowWatch_.has_value(); }
    const std::unordered_map<DisplayEndpoint, std::shared_ptr<vadoruv_eze::SharedVideoStream>>& sharedStreams()
        const {
        return sharedStreams_;
    }
    mv_virtual_display::ExtendController& extend() { return *extend_; }

private:
    struct WindowWatchState {
        std::uint32_t session = 0;
        std::uint32_t id = 0;
        display_core::DisplayCrop crop;
        display_core::WindowWatch watch;
    };

    explicit DisplayController(Options options);
    base::Instant now() const { return executor_.now(); }
    void log(const std::string& line) const;
    void changed() const;
    // Runs work later on the controller's executor while the controller exists.
    void later(std::function<void(DisplayController&)> work);
    platform::executor::TaskHandle laterAt(base::Instant when, std::function<void(DisplayController&)> work);

    Host::Permission hostPermission() const;
    Host::SourceState sourceState(const display_core::DisplayRequest& request);
    Host::SourceState shownSourceState(const display_core::DisplaySource& source, const display_core::DisplayCrop& crop);
    std::optional<std::uint32_t> virtualDisplayID() const;
    bool isCurrent(std::uint32_t session) const;

    void sendSources(const DisplayEndpoint& endpoint);
    void startSession(const Host::Session& session);
    void beginStreaming(const Host::Session& session);
    void startStreamer(const Host::Session& session, const ShareTarget& target);
    void createStreamer(const Host::Session& session, const ShareTarget& target, vadoruv_eze::StreamerOptions::Connect connect,
                        display_core::VideoSecurity security, bool shared);
    void stopStreamer(std::uint32_t session);
    void failSession(std::uint32_t session, display_core::DisplayStopReason reason);
    void applyDisplayTarget(std::optional<SourceFrame> frame, const display_core::DisplayCrop& crop);
    void clearMapping();
    void startWindowWatch(const Host::Session& session, const SourceFrame& frame);
    void watchTick();
    void permissionTick();

    platform::executor::Executor& executor_;
    // How the streamer's threads reach executor_: closed when this controller goes.
    std::shared_ptr<platform::executor::PostGate> gate_;
    Options options_;
    Host host_;
    dirida_zurudidor_core::ScreenRecordingGuide guide_;
    bool askedWhileOff_ = false;
    // Causes of failed saves already logged.
    std::set<std::string> savesLogged_;
    std::optional<DisplayEndpoint::Route> route_;
    std::optional<vadoruv_eze::SenderStats> lastStats_;
    std::optional<std::string> videoFormat_;
    std::optional<display_core::ReceiverReport> lastReport_;
    std::optional<base::Instant> lastReportAt_;
    std::shared_ptr<DisplayReceiverLink> receiver_;
    std::shared_ptr<vadoruv_eze::DisplayStreamer> streamer_;
    std::optional<std::uint32_t> streamerSession_;
    // Streamers told to stop whose stop has not finished yet.
    std::vector<std::shared_ptr<vadoruv_eze::DisplayStreamer>> stopping_;
    std::unordered_map<DisplayEndpoint, std::shared_ptr<vadoruv_eze::SharedVideoStream>> sharedStreams_;
    platform::executor::TaskHandle permissionTimer_;
    std::optional<WindowWatchState> windowWatch_;
    platform::executor::TaskHandle watchTimer_;
    display_core::PendingRaise pendingRaise_;
    std::vector<platform::executor::TaskHandle> delayed_;
    std::uint32_t sourceListID_ = 0;
    struct LastSources {
        base::Instant at;
        bool titles = false;
        std::vector<display_core::DisplaySourcesPage> pages;
    };
    std::optional<LastSources> lastSources_;
    std::optional<display_core::LinkHealth> health_;
    std::optional<display_core::VideoPacer::Smoothing> playout_;
    std::shared_ptr<mv_virtual_display::ExtendController> extend_;
};

}  // namespace dirida_zurudidor
