/*
 * Runs a display controller against in-memory fakes of the receiver link, monitors, windows and
 * preferences. A request goes in through handle, the link's key or stream comes back as a posted
 * task, and the controller then makes a streamer and sends replies, which the fakes record. Tests
 * usually play the streamer themselves by passing in events with a session number. The window list
 * and the virtual display manager share one set of monitors, so a display added for a session is
 * found by the next lookup. Later tests check the order of teardown and the bounded waits, partly
 * on a real thread.
 */
#include "DiridaZurudidor/DisplayController.h"
#include "DiridaZurudidor/ControllerDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include "DiridaZurudidor/LeftRunning.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"
#include "MVVirtualDisplay/RandrVirtualDisplay.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "Platform/Quic/MemoryTransport.h"
#include "Platform/VirtualDisplay/MemoryVirtualMonitors.h"

namespace dirida_zurudidor {
namespace {

using display_core::DisplayCrop;
using display_core::DisplayReply;
using display_core::DisplayRequest;
using display_core::DisplaySource;
using display_core::DisplayStopReason;
using vadoruv_eze::LinkLogCode;
using vadoruv_eze::StreamerEvent;
using State = DisplayReply::State;

// Records what the controller sends and answers key and stream requests from the two fields a test
// sets beforehand. Answers are posted rather than given inside the call, so a session gets past
// its setup only once the executor runs.
class FakeLink final : public DisplayReceiverLink {
public:
    explicit FakeLink(platform::executor::Executor& executor) : executor_(executor) {}
    void sendDisplayReply(const DisplayReply& reply, const ReceiverEndpoint&) override { replies.push_back(reply); }
    void sendDisplaySources(std::vector<std::vector<std::uint8_t>> pages, const ReceiverEndpoint&) override {
        sentPages.push_back(std::move(pages));
    }
    void setDisplayTarget(std::optional<tablet_mapping::MapRect> target) override { targets.push_back(target); }
    void setDisplayWindowCheck(WindowCheck check) override { checks.push_back(std::move(check)); }
    void cableVideoKey(const ReceiverEndpoint&,
                       std::function<void(std::optional<platform::crypto::SymmetricKey>)> done) override {
        // Copies the key as it is at the time of the call, so a later change by the test does not
        // alter an answer already on its way. An unset key is delivered as no value, and the
        // session fails.
        executor_.post([done, key = key] { done(key); });
    }
    void videoStream(const ReceiverEndpoint&,
                     std::function<void(std::shared_ptr<platform::quic::Stream>)> done) override {
        executor_.post([done, stream = stream] { done(stream); });
    }
    // Streams run on the queue that also carries the answers. One test passes the receiver's queue
    // here instead of the controller's, to tell the two apart.
    platform::executor::Executor& streamQueue() override { return executor_; }

    platform::executor::Executor& executor_;
    std::optional<platform::crypto::SymmetricKey> key;
    // The video stream a Wi-Fi session gets; none fails it.
    std::shared_ptr<platform::quic::Stream> stream;
    std::vector<DisplayReply> replies;
    std::vector<std::vector<std::vector<std::uint8_t>>> sentPages;
    // The last entry is the current target; an entry without a value clears it.
    std::vector<std::optional<tablet_mapping::MapRect>> targets;
    // An empty function takes the check away again at the end of a session.
    std::vector<WindowCheck> checks;
};

// Monitors of the in-memory screen and windows kept by the test.
class FakeSources final : public DisplaySources {
public:
    explicit FakeSources(std::shared_ptr<platform::virtual_display::MemoryVirtualMonitors> monitors)
        : monitors_(std::move(monitors)) {}
    std::vector<std::uint32_t> activeDisplays() override {
        std::vector<std::uint32_t> ids;
        for (const auto& m : monitors_->monitors()) {
            ids.push_back(m.id);
        }
        return ids;
    }
    std::map<std::uint32_t, std::string> screenNames() override { return {}; }
    std::optional<WindowInfo> windowInfo(std::uint32_t id) override {
        const auto found = windows.find(id);
        return found == windows.end() ? std::nullopt : std::optional<WindowInfo>(found->second);
    }
    // The map yields windows by ascending id, and that order serves as front to back: window 2
    // counts as lying in front of window 9. Choose ids with this in mind.
    std::vector<WindowInfo> onScreenWindows() override {
        std::vector<WindowInfo> list;
        for (const auto& [id, window] : windows) {
            list.push_back(window);
        }
        return list;
    }
    // Offers the same single screen at each call and leaves the Extend entry to merge. Each call
    // adds to titlesAsked, so its length is also the number of lists built.
    std::vector<DisplaySourceEntry> entries(bool withTitles, bool extendAvailable) override {
        titlesAsked.push_back(withTitles);
        const auto entry = DisplaySourceEntry::make(DisplaySource::display(1), "screen", 1280, 800, true);
        return display_core::SourceList::merge(std::vector{*entry}, {}, extendAvailable);
    }
    // Resolves a source against the state at this moment, so a test changes the outcome by editing
    // windows or the monitors. Found carries the frame and the capture target, Hidden means the
    // window exists but is not visible, and Gone means nothing matches.
    Lookup lookup(const DisplaySource& source, std::optional<std::uint32_t> virtualDisplay) override {
        const auto monitors = monitors_->monitors();
        const auto frameOf = [](const auto& m) {
            return SourceFrame{double(m.area.x), double(m.area.y), double(m.area.width), double(m.area.height)};
        };
        // The first monitor counts as the main display, so the list must not be empty.
        if (source == DisplaySource::mainDisplay()) {
            return Found{frameOf(monitors.front()), ShareTarget{ShareTarget::display(monitors.front().id), "Main display"}};
        }
        if (source.isWindow()) {
            const auto info = windowInfo(source.id());
            if (!info) {
                return Gone{};
            }
            const auto state = display_core::SourceList::windowState(*info, ownPID());
            if (const auto* shown = std::get_if<display_core::SourceList::Shown>(&state)) {
                return Found{shown->frame, ShareTarget{ShareTarget::window(source.id()), "Window"}};
            }
            // The difference reaches the iPad: a hidden window ends a session as sourceHidden, a
            // gone one as sourceGone.
            return std::holds_alternative<display_core::SourceList::Hidden>(state) ? Lookup{Hidden{}} : Lookup{Gone{}};
        }
        // Without a virtual display the wanted id becomes 0; unless a monitor has that id, the
        // loop finds nothing and the lookup ends in Gone.
        const std::uint32_t wanted = source == DisplaySource::virtualDisplay() ? virtualDisplay.value_or(0) : source.id();
        for (const auto& m : monitors) {
            if (m.id == wanted) {
                return Found{frameOf(m), ShareTarget{ShareTarget::display(m.id),
                                                     source == DisplaySource::virtualDisplay() ? "New screen" : "Display"}};
            }
        }
        return Gone{};
    }
    double backingScale(const ShareTarget::Kind&, const SourceFrame&) override { return 1.0; }
    // Reports success without changing the order of the windows. This lets a test have a raise
    // that seems to work and a front check that still finds the window behind another.
    bool raiseWindow(std::uint32_t id) override {
        raised.push_back(id);
        return true;
    }
    std::int32_t ownPID() const override { return 1; }

    std::map<std::uint32_t, WindowInfo> windows;
    std::vector<std::uint32_t> raised;
    std::vector<bool> titlesAsked;

private:
    std::shared_ptr<platform::virtual_display::MemoryVirtualMonitors> monitors_;
};

WindowInfo paintWindow(std::uint32_t id, SourceFrame frame) {
    return WindowInfo{id, 77, "Paint", "Sketch", 0, true, 1.0, frame};
}

// The ids are fixed, so each call names the same link: closing cable() hits the session that an
// earlier cable() started.
DisplayEndpoint cable() { return DisplayEndpoint{ReceiverEndpoint::usb(morvit_usb::UsbLinkID{7, 1})}; }
DisplayEndpoint wifi() { return DisplayEndpoint{ReceiverEndpoint::wifi(morvit_quic::LinkPeerID{3})}; }

// The proofs are filled with constant bytes so that a test can derive the same keys again. The
// arguments must be ones makeStart accepts, since its optional result is dereferenced here.
DisplayRequest start(std::uint32_t session, DisplaySource source = DisplaySource::mainDisplay(),
                     bool hiDPI = false, DisplayCrop crop = DisplayCrop::full()) {
    display_core::VideoProofs proofs;
    proofs.mac.bytes.fill(0x11);
    proofs.iPad.bytes.fill(0x22);
    return *DisplayRequest::makeStart(session, {2732, 2048}, proofs, display_core::VideoCodecKind::h264, source, crop,
                                      display_core::DisplayQuality::drawing, hiDPI);
}

// Members are destroyed in reverse order, so controller_ is released first, while the executor,
// the link and the vectors its callbacks write to still exist. Keep executor_ at the top and
// controller_ at the bottom when adding members.
class DisplayControllerTest : public ::testing::Test {
protected:
    DisplayControllerTest() {
        using namespace mv_virtual_display;
        // The manager places and counts monitors on the same in-memory screen that FakeSources
        // reads, and keeps its ledger in defaults_, where tests look up its keys.
        auto manager = std::make_shared<VirtualDisplayManager>(
            std::make_shared<RandrVirtualDisplayMaker>(monitors_),
            std::make_shared<PreferencesVirtualDisplayLedger>(defaults_), VirtualDisplayIdentity::standard(),
            [this](std::uint32_t id) { return VirtualDisplayArrangement::placeRightOfMain(*monitors_, id); },
            [this] { return VirtualDisplayArrangement::onlineCount(*monitors_, VirtualDisplayIdentity::standard()); },
            [this] { return executor_.now().nanoseconds(); });
        auto extend = std::make_shared<ExtendController>(
            manager,
            [this](std::uint32_t id) {
                const auto listed = monitors_->monitors();
                return std::any_of(listed.begin(), listed.end(), [id](const auto& m) { return m.id == id; });
            },
            std::make_shared<RandrVirtualDisplayModes>(monitors_), executor_);
        DisplayController::Options options;
        options.executor = &executor_;
        options.defaults = defaults_;
        options.sources = sources_;
        options.extend = extend;
        // Reads permitted_ at each call, but the controller remembers the answer. After flipping
        // permitted_ a test calls refreshScreenRecordingPermission, unless it wants to show that
        // something else reads it afresh.
        options.preflight = [this] { return permitted_; };
        options.usbmuxdPath = "/tmp/no-usbmuxd";
        options.makeStreamer = [this](vadoruv_eze::StreamerOptions streamerOptions,
                                      vadoruv_eze::StreamerEventHandler onEvent)
            -> std::shared_ptr<vadoruv_eze::DisplayStreamer> {
            if (streamerQueue_) {
                // A real streamer on the test's queue that never gets to connect.
                vadoruv_eze::StreamerEnvironment environment;
                environment.queue = streamerQueue_;
                environment.runConnect = [](base::Duration, std::function<void()>) {};
                return vadoruv_eze::DisplayStreamer::make(std::move(streamerOptions), std::move(onEvent),
                                                          std::move(environment));
            }
            // Keeps the options and the handler and returns no streamer. The controller still
            // treats the session as having one, as streamerSession() shows, so a test can act as
            // the streamer through handleStreamerEvent.
            made_.push_back(std::move(streamerOptions));
            handlers_.push_back(std::move(onEvent));
            return nullptr;
        };
        options.log = [this](const std::string& line) { logged_.push_back(line); };
        options.showSystemPrompt = [this] { effects_.emplace_back("prompt"); };
        options.openSettingsPage = [this] { effects_.emplace_back("settings"); };
        controller_ = DisplayController::make(std::move(options));
        controller_->setReceiver(link_);
        // The link reads its key when a session asks for it, so setting it after setReceiver is
        // early enough, and a test can still take it away before its first request.
        platform::crypto::Digest raw{};
        raw.fill(0x5A);
        link_->key = platform::crypto::SymmetricKey(raw);
    }

    // Hands over the request and runs what is due, including the link's posted answer, without
    // moving the clock. Timed work such as the window watch and the front check waits for
    // advanceBy.
    void ask(const DisplayRequest& request, const DisplayEndpoint& from = cable(), bool allowed = true) {
        controller_->handle(DisplayLinkEvent::request(request, from, allowed));
        executor_.runUntilIdle();
    }
    // Needs at least one reply to have been sent. The reference holds only until the next reply is
    // appended, as the vector may then move its contents.
    const DisplayReply& lastReply() const { return link_->replies.back(); }

    platform::executor::ManualExecutor executor_{base::Instant::fromNanoseconds(1'000'000'000'000)};
    std::shared_ptr<platform::preferences::MemoryPreferences> defaults_ =
        std::make_shared<platform::preferences::MemoryPreferences>();
    std::shared_ptr<platform::virtual_display::MemoryVirtualMonitors> monitors_ =
        std::make_shared<platform::virtual_display::MemoryVirtualMonitors>(
            1280, 800, platform::virtual_display::Capabilities{true, 4096, 2304});
    std::shared_ptr<FakeSources> sources_ = std::make_shared<FakeSources>(monitors_);
    std::shared_ptr<FakeLink> link_ = std::make_shared<FakeLink>(executor_);
    bool permitted_ = true;
    // When set, sessions get real streamers on this queue instead of none.
    std::shared_ptr<platform::executor::SerialQueue> streamerQueue_;
    // Filled in the order in which sessions get their streamers, with handlers_ in step. Both stay
    // empty for sessions that run on streamerQueue_.
    std::vector<vadoruv_eze::StreamerOptions> made_;
    std::vector<vadoruv_eze::StreamerEventHandler> handlers_;
    std::vector<std::string> logged_;
    // The guide's effects, in order: "prompt" and "settings".
    std::vector<std::string> effects_;
    std::shared_ptr<DisplayController> controller_;
};

TEST_F(DisplayControllerTest, ACableStartMakesASealedStreamerAndItsEventsReachTheIPad) {
    ask(start(41));
    ASSERT_EQ(link_->replies.size(), 1U);
    EXPECT_EQ(lastReply().state(), State::starting);
    ASSERT_EQ(made_.size(), 1U);
    const auto& options = made_.front();
    EXPECT_TRUE(options.security.hasSealKeys());
    // The keys depend on the link's key, the session number and the two proofs, so the test
    // repeats the derivation with 41, sixteen bytes of 0x11 and sixteen of 0x22.
    EXPECT_EQ(options.security, display_core::VideoSecurity::derive(*link_->key, 41, std::vector<std::uint8_t>(16, 0x11),
                                                                     std::vector<std::uint8_t>(16, 0x22)));
    // A shared stream belongs to Wi-Fi sessions; a cable session has seal keys instead.
    EXPECT_FALSE(options.sharedStream);
    EXPECT_EQ(options.sizeLimit, (display_core::PixelSize{2732, 2048}));
    EXPECT_EQ(options.adaptiveBitrate, display_core::DisplayRoutePreset::Route::usb);
    const auto* screen = std::get_if<vadoruv_eze::FrameSourceKind::Screen>(&options.source.value());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->target.kind, ShareTarget::display(1));
    EXPECT_EQ(screen->scale, display_core::CaptureScale::fit1080p);
    EXPECT_EQ(options.logPath, std::nullopt);
    EXPECT_EQ(controller_->streamerSession(), 41U);
    ASSERT_EQ(link_->targets.size(), 1U);
    // The crop is full, so the target is the whole 1280 by 800 main monitor.
    EXPECT_EQ(link_->targets[0], tablet_mapping::MapRect::make(0, 0, 1280, 800));
    EXPECT_TRUE(controller_->route() && controller_->route()->asUsb());
    EXPECT_EQ(logged_.back(), "display: session started over usb");

    // The reply carries the display's width and the video's size separately. They agree here,
    // while an Extend session with hiDPI reports 1366 for a video 2732 wide.
    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Streaming{{1280, 800}}), 41);
    EXPECT_EQ(lastReply().state(), State::streaming);
    EXPECT_EQ(lastReply().displayWidth(), 1280);
    EXPECT_EQ(lastReply().video(), (display_core::PixelSize{1280, 800}));
    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Format{"H.264 1280x800"}), 41);
    EXPECT_EQ(controller_->videoFormat(), "H.264 1280x800");
    // A streamer of another session is not listened to.
    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Ended{LinkLogCode::silence}), 40);
    EXPECT_TRUE(controller_->host().isActive());

    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Ended{LinkLogCode::silence}), 41);
    EXPECT_EQ(lastReply().state(), State::stopped);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::videoStreamFailed);
    EXPECT_FALSE(controller_->hasStreamer());
    // Ending the session clears both the target and the window check, so neither stays in force
    // for a display that is no longer streamed.
    EXPECT_EQ(link_->targets.back(), std::nullopt);
    EXPECT_FALSE(link_->checks.back());
    EXPECT_EQ(logged_.back(), "display: session stopped (videoStreamFailed)");
}

TEST_F(DisplayControllerTest, ACableLinkWithoutAProvenKeyOrAWifiLinkWithoutAStreamFails) {
    // The link now answers with no key. The session is stopped before a streamer is made, rather
    // than started without seal keys.
    link_->key.reset();
    ask(start(41));
    EXPECT_TRUE(made_.empty());
    EXPECT_EQ(lastReply().state(), State::stopped);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::videoStreamFailed);

    executor_.advanceBy(base::Duration::seconds(1));
    // No stream was set on the link, so the Wi-Fi request is answered with a null one and fails
    // with the same reason.
    ask(start(42), wifi());
    EXPECT_TRUE(made_.empty());
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::videoStreamFailed);
}

TEST_F(DisplayControllerTest, RefusalsAndThePermissionPoll) {
    ask(start(41), cable(), false);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::notAllowed);

    permitted_ = false;
    controller_->refreshScreenRecordingPermission();
    // The link's own allowance is judged before the permission: a link that is not allowed neither
    // marks the controller as asked while off nor starts the poll.
    ask(start(42), cable(), false);
    EXPECT_FALSE(controller_->askedWhileOff());
    EXPECT_FALSE(controller_->permissionPolling());
    // The first allowed request finds the permission off and starts the poll. The reason follows
    // the saved record: permissionNotAsked until the prompt has been shown, permissionDenied
    // afterwards, as session 44 gets.
    ask(start(43));
    EXPECT_EQ(lastReply().state(), State::permissionNeeded);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::permissionNotAsked);
    EXPECT_TRUE(controller_->askedWhileOff());
    EXPECT_TRUE(controller_->permissionPolling());
    EXPECT_EQ(controller_->panelState().action, dirida_zurudidor_core::DisplayPanelState::Action::requestPermission);

    controller_->requestScreenRecording();
    EXPECT_EQ(defaults_->boolean(dirida_zurudidor_core::ScreenRecordingGuide::promptShownKey), true);
    ask(start(44));
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::permissionDenied);

    permitted_ = true;
    // One interval is enough: the poll sees the permission, clears the pending request and ends
    // itself.
    executor_.advanceBy(DisplayController::permissionPoll);
    EXPECT_FALSE(controller_->askedWhileOff());
    EXPECT_FALSE(controller_->permissionPolling());
    // Each request reads the permission afresh, poll or not.
    permitted_ = false;
    // Leaves the controller with a remembered refusal although permitted_ is true again from the
    // next line on.
    controller_->refreshScreenRecordingPermission();
    permitted_ = true;
    executor_.advanceBy(base::Duration::seconds(1));
    ask(start(45));
    EXPECT_EQ(lastReply().state(), State::starting);
    ask(*DisplayRequest::stop(45));
    EXPECT_EQ(controller_->guide().stage, dirida_zurudidor_core::GuideStage::allowed);
}

TEST_F(DisplayControllerTest, ARequestReadsThePermissionAtOnceAndThenPollsIt) {
    using dirida_zurudidor_core::GuideStage;
    permitted_ = false;
    controller_->refreshScreenRecordingPermission();
    // Granted while the request was on its way: seen at once.
    permitted_ = true;
    // The executor is not run after this, so the prompt, the settings page and the reading of the
    // permission all happen inside the call, in that order for the first two.
    controller_->requestScreenRecording();
    EXPECT_EQ(controller_->guide().stage, GuideStage::allowed);

    EXPECT_THAT(effects_, ::testing::ElementsAre("prompt", "settings"));

    permitted_ = false;
    controller_->refreshScreenRecordingPermission();
    controller_->requestScreenRecording();
    // The system prompt shows once; later requests open the settings page only.
    EXPECT_THAT(effects_, ::testing::ElementsAre("prompt", "settings", "settings"));
    EXPECT_NE(controller_->guide().stage, GuideStage::allowed);
    EXPECT_TRUE(controller_->permissionPolling());
    permitted_ = true;
    executor_.advanceBy(DisplayController::permissionPoll);
    EXPECT_EQ(controller_->guide().stage, GuideStage::allowed);
}

TEST_F(DisplayControllerTest, ARequestWhoseRecordCannotBeSavedIsLoggedOncePerCause) {
    permitted_ = false;
    controller_->refreshScreenRecordingPermission();
    // The record that the prompt was shown cannot be written now. Both requests fail for the same
    // cause, so the log gets one line, and the key afterwards has no value at all, neither true
    // nor false.
    defaults_->failWrites(true);
    controller_->requestScreenRecording();
    controller_->requestScreenRecording();
    const auto notSaved = std::count_if(logged_.begin(), logged_.end(), [](const std::string& line) {
        // Only the fixed start of the line is compared, because the cause follows it.
        return line.starts_with("display: screen recording request not saved: ");
    });
    EXPECT_EQ(notSaved, 1);
    EXPECT_EQ(defaults_->boolean(dirida_zurudidor_core::ScreenRecordingGuide::promptShownKey), std::nullopt);
}

TEST_F(DisplayControllerTest, TheStreamersEndBecomesTheSessionsReason) {
    // Several codes fold into one reason: both permission codes give permissionRevoked, both
    // capture codes captureFailed, and a bad seal or a refused route videoStreamFailed. sckStopped
    // gives captureFailed here because the source, the main display, is still there; a closed
    // window would give sourceGone.
    const struct {
        LinkLogCode code;
        DisplayStopReason reason;
    } cases[] = {
        {LinkLogCode::notPermitted, DisplayStopReason::permissionRevoked},
        {LinkLogCode::permissionRevoked, DisplayStopReason::permissionRevoked},
        {LinkLogCode::captureFailed, DisplayStopReason::captureFailed},
        {LinkLogCode::sckStopped, DisplayStopReason::captureFailed},
        {LinkLogCode::encoderStart, DisplayStopReason::encoderFailed},
        {LinkLogCode::targetGone, DisplayStopReason::sourceGone},
        {LinkLogCode::badSeal, DisplayStopReason::videoStreamFailed},
        {LinkLogCode::routeRefused, DisplayStopReason::videoStreamFailed},
    };
    // Incremented before use, so the eight cases run as sessions 51 to 58 and the pause below uses
    // 59, 60 and 61.
    std::uint32_t session = 50;
    for (const auto& c : cases) {
        executor_.advanceBy(base::Duration::seconds(1));
        ask(start(++session));
        ASSERT_EQ(controller_->streamerSession(), session);
        controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Ended{c.code}), session);
        EXPECT_EQ(lastReply().reason(), c.reason) << vadoruv_eze::rawValue(c.code);
        EXPECT_FALSE(controller_->host().isActive());
    }

    executor_.advanceBy(base::Duration::seconds(1));
    ask(start(++session));
    // userStopped counts as a pause by the owner, not as a failure. The pause outlasts the
    // session: 60 is refused because of it, and 61 starts once resumeByOwner has lifted it.
    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Ended{LinkLogCode::userStopped}), session);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::pausedOnMac);
    EXPECT_TRUE(controller_->host().pausedByOwner());
    executor_.advanceBy(base::Duration::seconds(1));
    ask(start(++session));
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::pausedOnMac);
    controller_->resumeByOwner();
    ask(start(++session));
    EXPECT_EQ(lastReply().state(), State::starting);
}

TEST_F(DisplayControllerTest, TheSourceListIsReusedForHalfASecondPerKindOfRoute) {
    // List 1 is made for Wi-Fi at 0 ms and reused at 100 ms. The cable gets list 2 at 100 ms; at
    // 600 ms that list is exactly 500 ms old and list 3 replaces it, so an age of 500 ms is
    // already too old.
    controller_->handle(DisplayLinkEvent::sourcesRequested(wifi()));
    executor_.advanceBy(base::Duration::milliseconds(100));
    controller_->handle(DisplayLinkEvent::sourcesRequested(wifi()));
    EXPECT_EQ(controller_->sourceListID(), 1U);
    controller_->handle(DisplayLinkEvent::sourcesRequested(cable()));
    EXPECT_EQ(controller_->sourceListID(), 2U);
    // Window titles are asked for over Wi-Fi and not over the cable, so a list made for one kind
    // of route cannot serve the other.
    EXPECT_EQ(sources_->titlesAsked, (std::vector<bool>{true, false}));
    executor_.advanceBy(base::Duration::milliseconds(500));
    controller_->handle(DisplayLinkEvent::sourcesRequested(cable()));
    EXPECT_EQ(controller_->sourceListID(), 3U);
    // Four requests, four sendings: a reused list is sent again, only not built again.
    ASSERT_EQ(link_->sentPages.size(), 4U);
    const auto page = display_core::DisplaySourcesPage::decode(link_->sentPages.back().front());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->listID(), 3U);
    // The Extend entry is offered where the server can carry a virtual display.
    EXPECT_EQ(page->entries().back(), display_core::DisplaySourceEntry::extend());
}

TEST_F(DisplayControllerTest, AnExtendSessionStreamsANewMonitorAndGivesItBackAtTheEnd) {
    ask(start(61, DisplaySource::virtualDisplay(), true));
    EXPECT_EQ(lastReply().state(), State::starting);
    // With hiDPI the panel's 2732 pixels count as 2732 / 2 = 1366 points, which is the width the
    // iPad is told; the monitor itself is 2732 wide.
    EXPECT_EQ(lastReply().displayWidth(), 1366);
    // Setting up the monitor takes time on the executor, so the clock is moved on before the
    // streamer is looked for.
    executor_.advanceBy(base::Duration::seconds(4));
    ASSERT_EQ(made_.size(), 1U);
    const auto* screen = std::get_if<vadoruv_eze::FrameSourceKind::Screen>(&made_[0].source.value());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->target.name, "New screen");
    EXPECT_EQ(screen->scale, display_core::CaptureScale::native);
    const auto ours = mv_virtual_display::VirtualDisplayArrangement::ourDisplays(
        *monitors_, mv_virtual_display::VirtualDisplayIdentity::standard());
    ASSERT_EQ(ours.size(), 1U);
    EXPECT_EQ(screen->target.kind, ShareTarget::display(ours[0]));
    // The new monitor begins at x = 1280, the right edge of the main one, and the screen grows to
    // 1280 + 2732 = 4012.
    EXPECT_EQ(link_->targets.back(), tablet_mapping::MapRect::make(1280, 0, 2732, 2048));
    EXPECT_EQ(monitors_->screen().width, 4012U);
    EXPECT_EQ(controller_->panelState().title.empty(), false);

    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Streaming{{2732, 2048}}), 61);
    EXPECT_EQ(lastReply().state(), State::streaming);
    EXPECT_EQ(lastReply().displayWidth(), 1366);

    // Giving the monitor back undoes all of it: the monitor itself, the wider screen and the
    // ledger's mark, which then reads false instead of being absent.
    ask(*DisplayRequest::stop(61));
    EXPECT_FALSE(controller_->host().isActive());
    EXPECT_TRUE(mv_virtual_display::VirtualDisplayArrangement::ourDisplays(
                    *monitors_, mv_virtual_display::VirtualDisplayIdentity::standard())
                    .empty());
    EXPECT_EQ(monitors_->screen().width, 1280U);
    EXPECT_EQ(defaults_->boolean(mv_virtual_display::PreferencesVirtualDisplayLedger::liveKey), false);
}

TEST_F(DisplayControllerTest, AnExtendPanelOutsideTheSupportedSidesIsRefused) {
    // Built by hand because start() has a fixed panel size. The request is turned down before the
    // monitors are touched: sets() stays at 0 and no streamer is made.
    const auto request = *DisplayRequest::makeStart(62, {1279, 1000}, {}, display_core::VideoCodecKind::h264,
                                                    DisplaySource::virtualDisplay(), DisplayCrop::full(),
                                                    display_core::DisplayQuality::drawing, true);
    ask(request);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::extendUnavailable);
    EXPECT_TRUE(made_.empty());
    EXPECT_EQ(monitors_->sets(), 0);
}

TEST_F(DisplayControllerTest, ASharedWindowIsRaisedWatchedAndFollowed) {
    sources_->windows[9] = paintWindow(9, {100, 100, 400, 300});
    // For a window, starting also raises it, begins the timed watch and gives the link a check to
    // ask about points.
    ask(start(71, DisplaySource::window(9)));
    EXPECT_EQ(sources_->raised, std::vector<std::uint32_t>{9});
    EXPECT_TRUE(controller_->watchingWindow());
    ASSERT_EQ(link_->checks.size(), 1U);
    EXPECT_TRUE(link_->checks[0](300, 250));
    EXPECT_EQ(link_->targets.back(), tablet_mapping::MapRect::make(100, 100, 400, 300));

    // The watch sees the move at its next interval and sends the new frame as the target. A move
    // alone does not end the session.
    sources_->windows[9].frame = {150, 120, 400, 300};
    executor_.advanceBy(DisplayController::watchInterval);
    EXPECT_EQ(link_->targets.back(), tablet_mapping::MapRect::make(150, 120, 400, 300));
    EXPECT_TRUE(controller_->host().isActive());

    // The front check after 0.3 s finds it in front; then it closes.
    executor_.advanceBy(base::Duration::milliseconds(100));
    EXPECT_TRUE(controller_->host().isActive());
    sources_->windows.erase(9);
    // The closing is noticed by the watch as well, since the front check has already had its turn.
    executor_.advanceBy(DisplayController::watchInterval);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::sourceGone);
    EXPECT_FALSE(controller_->watchingWindow());
}

// Capture of a window stops by itself: closed, the window is gone; still there, capture failed.
TEST_F(DisplayControllerTest, AWindowsCaptureThatStopsEndsWithWhatBecameOfTheWindow) {
    sources_->windows[9] = paintWindow(9, {100, 100, 400, 300});
    ask(start(73, DisplaySource::window(9)));
    ASSERT_EQ(controller_->streamerSession(), 73U);
    // The window is still listed, so its capture has failed by itself. Session 74 gets the same
    // code after the window was erased and ends with the other reason.
    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Ended{LinkLogCode::sckStopped}), 73);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::captureFailed);

    executor_.advanceBy(base::Duration::seconds(1));
    ask(start(74, DisplaySource::window(9)));
    ASSERT_EQ(controller_->streamerSession(), 74U);
    // No time passes between the closing and the event, so the watch has no turn; the reason comes
    // from looking up the window when the event is handled.
    sources_->windows.erase(9);
    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Ended{LinkLogCode::sckStopped}), 74);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::sourceGone);
    EXPECT_FALSE(controller_->host().isActive());
}

TEST_F(DisplayControllerTest, AWindowThatCannotBeBroughtToTheFrontEndsTheSession) {
    sources_->windows[9] = paintWindow(9, {100, 100, 400, 300});
    // Window 2 covers the whole 1280 by 800 screen and comes before 9 in the map, so it lies in
    // front. raiseWindow reports success but reorders nothing, and the session lives until the
    // front check finds window 9 covered.
    sources_->windows[2] = WindowInfo{2, 88, "Mail", "Inbox", 0, true, 1.0, {0, 0, 1280, 800}};
    ask(start(72, DisplaySource::window(9)));
    EXPECT_TRUE(controller_->host().isActive());
    executor_.advanceBy(DisplayController::frontCheckDelay);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::windowNotFront);
    EXPECT_EQ(logged_.back(), "display: session stopped (windowNotFront)");
}

// Closed or hidden between the last watch and the front check: the session ends
// with what became of the window, not as one that stayed behind others.
TEST_F(DisplayControllerTest, AWindowGoneBeforeTheFrontCheckEndsWithWhatBecameOfIt) {
    // Stops 10 ms short of the front check. The assertion below guards the premise that the first
    // watch has already run when the window changes, so it has seen the window in good order.
    const auto beforeCheck = DisplayController::frontCheckDelay - base::Duration::milliseconds(10);
    ASSERT_GT(beforeCheck, DisplayController::watchInterval);
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "minimised");
        // Put back on each pass, because the first one erases it.
        sources_->windows[9] = paintWindow(9, {100, 100, 400, 300});
        ask(start(closed ? 75 : 76, DisplaySource::window(9)));
        ASSERT_TRUE(controller_->host().isActive());
        executor_.advanceBy(beforeCheck);
        if (closed) {
            sources_->windows.erase(9);
        } else {
            sources_->windows[9].onScreen = false;
        }
        // Completes the delay exactly, so the front check runs now and has to look at the window's
        // state before its place among the others.
        executor_.advanceBy(base::Duration::milliseconds(10));
        EXPECT_FALSE(controller_->host().isActive());
        EXPECT_EQ(lastReply().reason(), closed ? DisplayStopReason::sourceGone : DisplayStopReason::sourceHidden);
        executor_.advanceBy(base::Duration::seconds(2));
    }
}

// A streamer's thread can report after the controller is gone, when its
// executor may be gone too: such a report posts nothing.
TEST_F(DisplayControllerTest, AStreamersLateReportPostsNothingOnceTheControllerIsGone) {
    ask(start(77));
    ASSERT_EQ(handlers_.size(), 1U);
    // A copy of the handler, such as a streamer's thread would hold, which outlives the
    // controller.
    const auto report = handlers_.back();
    const StreamerEvent ended(StreamerEvent::Ended{LinkLogCode::sckStopped});
    // The handler posts one task instead of acting at once, which keeps the session's work on the
    // executor. That task is run before the reset, so the count below starts from zero.
    report(ended);
    EXPECT_EQ(executor_.pendingTaskCount(), 1U);
    executor_.runUntilIdle();
    controller_.reset();
    report(ended);
    EXPECT_EQ(executor_.pendingTaskCount(), 0U);
}

// A streamer can hold a Wi-Fi video stream past the controller; let go then on
// the streamer's thread, it must have nothing left to post to the receiver's
// queue, which may be gone: the controller closes its streams as it goes.
TEST_F(DisplayControllerTest, AVideoStreamAStreamerStillHoldsIsClosedWithTheController) {
    const auto connection = std::make_shared<platform::quic::MemoryStream>(4);
    link_->stream = connection;
    ask(start(78), wifi());
    ASSERT_EQ(made_.size(), 1U);
    ASSERT_EQ(controller_->sharedStreams().size(), 1U);
    // made_ still holds the session's options, and with them the shared stream, as a running
    // streamer would. The controller must therefore close the stream itself and cannot leave that
    // to the last holder.
    controller_.reset();
    executor_.runUntilIdle();
    EXPECT_TRUE(connection->cancelled);
    // Lets go of the stream the way a late streamer would. It is closed by now, so no task may
    // appear.
    made_.clear();
    EXPECT_EQ(executor_.pendingTaskCount(), 0U);
}

// The model's display seam holds the receiver whose queue the Wi-Fi video
// streams run on: it lets that receiver go only after the controller, which
// closes those streams (posting to the receiver's queue) as it goes.
TEST_F(DisplayControllerTest, TheModelsSeamLetsTheReceiverGoAfterTheController) {
    testing::Journal journal;
    auto receiver = std::make_shared<testing::JournalReceiver>(journal);
    std::weak_ptr<testing::JournalReceiver> watched = receiver;
    // Refers into the receiver, so it can be used only until display.reset() lets the receiver go.
    auto& receiverQueue = receiver->queue;
    auto link = std::make_shared<FakeLink>(receiverQueue);
    link->key = link_->key;
    link->stream = std::make_shared<platform::quic::MemoryStream>(4);
    // exchange leaves controller_ empty, so the fixture keeps no reference of its own. The
    // receiver is handed over the same way below, so that it expires at the end only if display
    // has released it.
    auto display = std::make_unique<ControllerDisplay>(std::exchange(controller_, nullptr),
                                                       [link](const std::shared_ptr<ReceiverPort>&) { return link; });
    display->setReceiver(std::exchange(receiver, nullptr));
    display->handle(DisplayLinkEvent::request(start(79), wifi(), true));
    // The controller and the link run on different queues and post to each other. Several rounds
    // over both carry the request to the link, the stream back, and the session on to its shared
    // stream.
    for (int turn = 0; turn < 3; ++turn) {
        executor_.runUntilIdle();
        receiverQueue.runUntilIdle();
    }
    ASSERT_EQ(display->controller().sharedStreams().size(), 1U);
    display.reset();
    EXPECT_TRUE(watched.expired());
}

// The end of the program waits for Display mode's streamer at most a bound,
// without running the executor: one whose queue is busy (an encoder that
// hangs) is given up on and kept running rather than destroyed under its own
// thread, noted once, whether the shutdown waits for it or the controller goes.
TEST_F(DisplayControllerTest, TheEndWaitsForAStreamerAtMostItsBound) {
    using std::chrono::steady_clock;
    // With this set the fixture makes real streamers, because the waits below need a thread that
    // can be blocked.
    streamerQueue_ = std::make_shared<platform::executor::SerialQueue>("display-test");
    ask(start(91));
    ASSERT_TRUE(controller_->hasStreamer());
    // Returns once the queue has run what was posted before, so the first stop meets an idle
    // queue.
    streamerQueue_->invokeSync([] {});
    // Other tests may have added entries with this name, so only the growth since before counts.
    const auto noted = [] {
        const auto listed = leftRunning();
        return std::count(listed.begin(), listed.end(), "Display mode");
    };
    const long before = noted();
    auto asked = steady_clock::now();
    controller_->stop();
    // The executor is not run between the stop and the wait, so the wait has to succeed without
    // it. Returning well before 60 s shows that the streamer ended and the bound was not used up.
    EXPECT_TRUE(controller_->waitUntilStopped(base::Duration::seconds(60)));
    EXPECT_LT(steady_clock::now() - asked, std::chrono::seconds(30)) << "the stop was waited for past its end";
    EXPECT_FALSE(controller_->hasStreamer());
    EXPECT_EQ(noted(), before);

    // A waiting shared future also wakes when its promise is destroyed, so the queue is freed even
    // if an assertion leaves the test early.
    std::promise<void> release;
    const auto held = release.get_future().share();
    executor_.advanceBy(base::Duration::seconds(1));
    ask(start(92));
    ASSERT_TRUE(controller_->hasStreamer());
    // Occupies the queue ahead of the stop, so streamer 92 cannot end within the 200 ms it is
    // given.
    streamerQueue_->post([held] { held.wait(); });
    asked = steady_clock::now();
    controller_->stop();
    // After the bound the controller notes the streamer once and drops it from those it waits for.
    // That is why the second wait returns true although the queue is still blocked.
    EXPECT_FALSE(controller_->waitUntilStopped(base::Duration::milliseconds(200)));
    EXPECT_GE(steady_clock::now() - asked, std::chrono::milliseconds(200));
    EXPECT_EQ(noted(), before + 1);
    EXPECT_TRUE(controller_->waitUntilStopped(base::Duration::seconds(60)))
        << "the streamer is no longer waited for";

    // The controller goes with a streamer that does not end.
    executor_.advanceBy(base::Duration::seconds(1));
    ask(start(93));
    ASSERT_TRUE(controller_->hasStreamer());
    asked = steady_clock::now();
    // The controller's destruction makes the same kind of wait by itself, limited by
    // streamerEndBound. Streamer 93 sits on the queue that is still blocked, so the full bound
    // passes; the upper limit leaves 3 s for a slow machine.
    controller_.reset();
    const auto waited = steady_clock::now() - asked;
    EXPECT_GE(waited, std::chrono::nanoseconds(DisplayController::streamerEndBound.count()));
    EXPECT_LT(waited, std::chrono::nanoseconds(DisplayController::streamerEndBound.count()) + std::chrono::seconds(3));
    EXPECT_THAT(logged_, ::testing::Contains("display: a streamer did not end within 2 s; it is left running"));
    EXPECT_EQ(noted(), before + 2);
    // What the kept streamers were asked runs before the test's parts go.
    release.set_value();
    streamerQueue_->invokeSync([] {});
}

TEST_F(DisplayControllerTest, ClosedLinksDisplayChangesAndQuitting) {
    ask(start(81));
    // Counted before the link closes: its session ends, but no stopped reply is sent to a link
    // that is no longer there.
    const auto replies = link_->replies.size();
    controller_->handle(DisplayLinkEvent::closed(cable()));
    EXPECT_FALSE(controller_->host().isActive());
    EXPECT_EQ(link_->replies.size(), replies);

    executor_.advanceBy(base::Duration::seconds(1));
    ask(start(82));
    // The session is not carried over to the new layout; it is stopped, and the reply names the
    // change as the reason.
    controller_->screensChanged();
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::displayChanged);

    // Quitting with no session still gives the virtual display back.
    executor_.advanceBy(base::Duration::seconds(3));
    ask(start(83, DisplaySource::virtualDisplay(), false));
    executor_.advanceBy(base::Duration::seconds(1));
    ask(*DisplayRequest::stop(83));
    ask(start(84));
    // Session 83 with its virtual display has been stopped, and 84 asked for the main display. The
    // stop sends its macStopped reply before it returns, without a run of the executor, and leaves
    // no virtual monitor behind.
    controller_->stop();
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::macStopped);
    EXPECT_TRUE(mv_virtual_display::VirtualDisplayArrangement::ourDisplays(
                    *monitors_, mv_virtual_display::VirtualDisplayIdentity::standard())
                    .empty());
}

// The model's display seam: a suspension stops the session with its reason and
// refuses new ones until that reason resumes; the recorded second reads the
// streamer's counters and when the iPad's last report came.
TEST_F(DisplayControllerTest, TheModelsSeamSuspendsPerReasonAndFeedsTheRecordedSecond) {
    // Shares the fixture's controller and is given no receiver, so replies still go to link_.
    ControllerDisplay display(controller_, [](const std::shared_ptr<ReceiverPort>&) { return nullptr; });
    ask(start(41));
    vadoruv_eze::SenderStats stats;
    stats.captured = 60;
    stats.encoded = 58;
    stats.bytesSent = 123'456;
    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Stats{stats}), 41);
    // Sets the report 5 ms apart from the counters, so reportAt has to carry the moment of the
    // report and not that of the stats.
    executor_.advanceBy(base::Duration::milliseconds(5));
    controller_->handleStreamerEvent(StreamerEvent(StreamerEvent::Report{display_core::ReceiverReport{}}), 41);
    const auto second = display.displaySecondInput();
    EXPECT_TRUE(second.hasStreamer);
    ASSERT_TRUE(second.stats);
    EXPECT_EQ(second.stats->captured, 60);
    EXPECT_EQ(second.stats->encoded, 58);
    EXPECT_EQ(second.stats->bytesSent, 123'456);
    EXPECT_TRUE(second.report);
    EXPECT_EQ(second.reportAt, executor_.now().nanoseconds());

    display.suspend(DisplayStopReason::screenLocked);
    executor_.runUntilIdle();
    EXPECT_EQ(lastReply().state(), State::stopped);
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::screenLocked);
    // Once the session is stopped, the recorded second no longer claims a streamer.
    EXPECT_FALSE(display.displaySecondInput().hasStreamer);
    ask(start(42));
    EXPECT_EQ(lastReply().reason(), DisplayStopReason::screenLocked) << "refused while locked";
    display.resume(DisplayStopReason::screenLocked);
    // Only the lock is ruled out as the reason for the answer to 43; whether that session starts
    // is not asserted.
    ask(start(43));
    EXPECT_EQ(lastReply().session(), 43U);
    EXPECT_NE(lastReply().reason(), DisplayStopReason::screenLocked) << "the lock no longer refuses";
}

}  // namespace
}  // namespace dirida_zurudidor
