// Display mode from an iPad's request to decoded frames: a trusted iPad on the
// cable (fake usbmuxd, cable authentication) asks for Display mode; the
// receiver hands the request to the display controller, which starts a real
// streamer capturing a private Xvfb and connects through usbmuxd to the iPad's
// video port, sealed with the cable link's key; the iPad's end of the video
// channel decodes what arrives. Then Extend: a new RandR monitor is made,
// streamed and removed when the session ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "DiridaZurudidor/X11DisplayController.h"
#include "MVVirtualDisplay/RandrVirtualDisplay.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "Platform/VirtualDisplay/RandrVirtualMonitors.h"
#include "VadoruvEze/LoopbackReceiver.h"
#include "testing/ForeignXClient/ForeignXClient.h"
#include "testing/GrowableScreen/GrowableScreen.h"
#include "testing/ReceiverPeers/CableIPad.h"
#include "testing/ReceiverPeers/ReceiverRig.h"
#include "testing/ReceiverPeers/WifiPad.h"
#include "DisplayCore/PictureQuality.h"
#include "DisplayCore/SharedStreamSession.h"
#include "DisplayVT/VideoDecoderSession.h"
#include "MorvitLink/ControlRecord.h"
#include "Platform/Capture/X11Screen.h"
#include "Platform/Executor/MonotonicClock.h"
#include <unistd.h>
#include <xcb/xcb.h>

namespace dirida_zurudidor {
namespace {

using namespace base::literals;
using display_core::DisplayReply;
using display_core::DisplayRequest;
using display_core::DisplaySource;
using fake_usbmuxd::FakeUsbmuxd;

constexpr std::int64_t deviceID = 1;

// Steps `drive` 10 ms at a time until `until` holds or `limit` has passed.
template <class Drive, class Until>
bool driveUntil(Drive drive, Until until, base::Duration limit) {
    for (base::Duration done; done < limit; done += 10_ms) {
        if (until()) {
            return true;
        }
        drive(10_ms);
    }
    return until();
}

class DisplayModeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!screen_.ready()) {
            GTEST_SKIP() << screen_.failure();
        }
        // Capture opens $DISPLAY.
        setenv("DISPLAY", screen_.display().c_str(), 1);
        ASSERT_TRUE(rig_.daemon);
        ASSERT_TRUE(rig_.make(rig_.configuration(false, true)));
        rig_.start();
        rig_.settle();
        X11DisplaySetup setup;
        setup.executor = &rig_.executor;
        setup.defaults = preferences_;
        setup.display = screen_.display();
        setup.usbmuxdPath = rig_.daemon->socketPath();
        setup.log = [this](const std::string& line) { logs_.push_back(line); };
        controller_ = makeX11DisplayController(setup);
        controller_->setReceiver(std::make_shared<TabletReceiverLink>(rig_.receiver, rig_.executor, rig_.executor));

        rig_.on([&] { (void)rig_.receiver->trust()->pinWired(pad_.fingerprint(), pad_.label(), false); });
        FakeUsbmuxd::Device device{.deviceID = deviceID};
        device.videoPeer = [this](platform::files::UniqueFd fd) {
            std::lock_guard lock(videoMutex_);
            videoSockets_.push_back(std::move(fd));
        };
        rig_.daemon->attach(device);
        ASSERT_TRUE(driveUntil([&] { return pad_.isAdmitted() && admitted(); }, 5_s));
    }
    void TearDown() override {
        for (auto& receiver : videoReceivers_) {
            receiver->stop();
        }
        if (controller_) {
            controller_->stop();
            rig_.executor.runUntilIdle();
            controller_.reset();
        }
    }

    // Virtual time for the receiver and the controller, real time for the
    // streamer, capture and encoder threads.
    void drive(base::Duration total) {
        for (base::Duration done; done < total; done += 10_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            rig_.executor.advanceBy(10_ms);
            rig_.settle();
            pad_.pump(*rig_.daemon, deviceID, rig_.executor.now());
            rig_.settle();
            forwardDisplayEvents();
            acceptVideo();
        }
    }
    template <class Until>
    bool driveUntil(Until until, base::Duration limit) {
        return dirida_zurudidor::driveUntil([this](base::Duration step) { drive(step); }, until, limit);
    }
    bool admitted() {
        bool yes = false;
        rig_.on([&] {
            const auto links = rig_.receiver->cables().links();
            yes = !links.empty() && rig_.receiver->cables().isAdmitted(links.front());
            if (yes) {
                link_ = links.front();
            }
        });
        return yes;
    }
    // What the application's model does: each display event of the receiver goes to the controller.
    void forwardDisplayEvents() {
        for (; forwarded_ < rig_.events.size(); ++forwarded_) {
            if (const auto* display = rig_.events[forwarded_].as<morvit_receiver::ReceiverEvent::Display>()) {
                controller_->handle(display->event);
            }
        }
        rig_.executor.runUntilIdle();
    }
    // The iPad's video listener: each connection gets the iPad's end of the channel.
    void acceptVideo() {
        std::vector<platform::files::UniqueFd> arrived;
        {
            std::lock_guard lock(videoMutex_);
            arrived.swap(videoSockets_);
        }
        for (auto& fd : arrived) {
            std::optional<platform::crypto::SymmetricKey> key;
            rig_.on([&] { key = rig_.receiver->cableVideoKey(morvit_receiver::ReceiverEndpoint::usb(*link_)); });
            ASSERT_TRUE(key);
            auto security = display_core::VideoSecurity::derive(*key, session_, proofs_.mac.bytes, proofs_.iPad.bytes);
            auto receiver = vadoruv_eze::LoopbackReceiver::make(std::move(fd), security,
                                                                display_core::VideoDecodeCapabilities::hevc444, nullptr,
                                                                display_vt::HardwarePolicy::softwareOnly);
            receiver->start();
            videoReceivers_.push_back(receiver);
        }
    }
    void ask(const DisplayRequest& request) { ASSERT_TRUE(pad_.send(*rig_.daemon, deviceID, request.encode())); }
    DisplayRequest startRequest(DisplaySource source, display_core::PixelSize maxSize, bool hiDPI) {
        ++session_;
        proofs_.mac.bytes.fill(static_cast<std::uint8_t>(session_));
        proofs_.iPad.bytes.fill(static_cast<std::uint8_t>(session_ + 100));
        return *DisplayRequest::makeStart(session_, maxSize, proofs_, display_core::VideoCodecKind::h264, source,
                                          display_core::DisplayCrop::full(), display_core::DisplayQuality::drawing,
                                          hiDPI);
    }
    std::vector<DisplayReply> replies() const {
        std::vector<DisplayReply> found;
        for (const auto& payload : pad_.received()) {
            if (DisplayReply::matches(payload)) {
                if (auto reply = DisplayReply::decode(payload)) {
                    found.push_back(*reply);
                }
            }
        }
        return found;
    }
    bool replied(DisplayReply::State state, std::uint32_t session) const {
        const auto all = replies();
        return std::any_of(all.begin(), all.end(),
                           [&](const auto& r) { return r.state() == state && r.session() == session; });
    }
    std::string describeReplies() const {
        std::string text = "replies:";
        for (const auto& reply : replies()) {
            text += " " + std::to_string(static_cast<int>(reply.state())) + "/" +
                    std::string(display_core::caseName(reply.reason()));
        }
        for (const auto& line : logs_) {
            text += "\n  " + line;
        }
        return text;
    }
    std::int64_t presented(std::size_t index) {
        return index < videoReceivers_.size() ? videoReceivers_[index]->summary().presented : 0;
    }

    testing_fixtures::GrowableScreen screen_{1280, 800};
    receiver_peers::ReceiverRig rig_{true};
    receiver_peers::CableIPad pad_;
    std::shared_ptr<platform::preferences::MemoryPreferences> preferences_ =
        std::make_shared<platform::preferences::MemoryPreferences>();
    std::shared_ptr<DisplayController> controller_;
    std::vector<std::string> logs_;
    std::optional<morvit_usb::UsbLinkID> link_;
    std::size_t forwarded_ = 0;
    std::mutex videoMutex_;
    std::vector<platform::files::UniqueFd> videoSockets_;
    std::vector<std::shared_ptr<vadoruv_eze::LoopbackReceiver>> videoReceivers_;
    std::uint32_t session_ = 40;
    display_core::VideoProofs proofs_;
};

TEST_F(DisplayModeEndToEnd, TheCableIPadSeesTheScreenThenAnExtendedScreenThatGoesAwayAfterwards) {
    // The main display over the cable.
    ask(startRequest(DisplaySource::mainDisplay(), {2732, 2048}, false));
    const std::uint32_t first = session_;
    ASSERT_TRUE(driveUntil([&] { return replied(DisplayReply::State::streaming, first) && presented(0) >= 1; }, 15_s))
        << describeReplies() << ", presented " << presented(0);
    const auto summary = videoReceivers_[0]->summary();
    ASSERT_TRUE(summary.format);
    EXPECT_EQ(summary.format->width(), 1280);
    EXPECT_EQ(summary.format->height(), 800);
    EXPECT_EQ(summary.decodeErrors, 0);
    EXPECT_NE(std::find(logs_.begin(), logs_.end(), "display: session started over usb"), logs_.end());

    // Extend: a new monitor right of the main one, captured and streamed.
    drive(600_ms);
    ask(startRequest(DisplaySource::virtualDisplay(), {2732, 2048}, false));
    const std::uint32_t second = session_;
    ASSERT_TRUE(driveUntil([&] { return replied(DisplayReply::State::streaming, second) && presented(1) >= 1; }, 20_s))
        << describeReplies() << ", presented " << presented(1);
    auto monitors = platform::virtual_display::RandrVirtualMonitors::open(screen_.display().c_str());
    ASSERT_TRUE(monitors);
    const auto ours = mv_virtual_display::VirtualDisplayArrangement::ourDisplays(
        **monitors, mv_virtual_display::VirtualDisplayIdentity::standard());
    ASSERT_EQ(ours.size(), 1U);
    EXPECT_EQ((*monitors)->screenArea(), (platform::virtual_display::MonitorRect{0, 0, 1280 + 1366, 1024}));
    const auto extended = videoReceivers_[1]->summary();
    ASSERT_TRUE(extended.format);
    EXPECT_EQ(extended.format->width(), 1366);
    EXPECT_EQ(extended.format->height(), 1024);

    // The iPad stops: the monitor goes and the screen shrinks back.
    ask(*DisplayRequest::stop(second));
    ASSERT_TRUE(driveUntil([&] { return !controller_->host().isActive(); }, 3_s));
    EXPECT_TRUE(mv_virtual_display::VirtualDisplayArrangement::ourDisplays(
                    **monitors, mv_virtual_display::VirtualDisplayIdentity::standard())
                    .empty());
    EXPECT_EQ((*monitors)->screenArea(), (platform::virtual_display::MonitorRect{0, 0, 1280, 800}));
    // The pen kept working throughout: the link is still admitted.
    EXPECT_TRUE(admitted());
}

// Four grey blocks, one of them a 32-pixel checkerboard, drawn by a window of
// their own over `area`: the known content. Greys read the same under every
// colour matrix, so the comparison measures the stream, not the decoder's
// choice of matrix. Without an owner the window covers the screen past the
// window manager (override-redirect); with one it is an ordinary application
// window, named and listed in the root's EWMH client lists as a window manager
// would, and close() takes it away as when its application closes it.
class PaintedWindow {
public:
    struct Owner {
        std::string appName;
        std::string title;
        std::uint32_t pid;
    };

    PaintedWindow(const std::string& display, platform::video::PixelRect area, std::optional<Owner> owner = {})
        : area_(area) {
        // Another application's window: its client is another process to the server.
        connection_ = testing_fixtures::connectAsAnotherProcess(display.c_str());
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {screen->black_pixel, owner ? 0U : 1U};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, static_cast<std::int16_t>(area.x),
                          static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                          static_cast<std::uint16_t>(area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (owner) {
            const std::string wmClass = owner->appName + '\0' + owner->appName + '\0';
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(owner->title.size()),
                                owner->title.data());
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                                32, 1, &owner->pid);
        }
        xcb_map_window(connection_, window_);
        const std::uint32_t colours[] = {0x303030, 0x707070, 0xB0B0B0, 0xE0E0E0};
        const int halfWidth = area.width / 2;
        const int halfHeight = area.height / 2;
        for (int i = 0; i < 4; ++i) {
            const xcb_gcontext_t gc = xcb_generate_id(connection_);
            xcb_create_gc(connection_, gc, window_, XCB_GC_FOREGROUND, &colours[i]);
            const xcb_rectangle_t block{static_cast<std::int16_t>((i % 2) * halfWidth),
                                        static_cast<std::int16_t>((i / 2) * halfHeight),
                                        static_cast<std::uint16_t>(halfWidth), static_cast<std::uint16_t>(halfHeight)};
            xcb_poly_fill_rectangle(connection_, window_, gc, 1, &block);
        }
        const std::uint32_t dark = 0x101010;
        const xcb_gcontext_t checker = xcb_generate_id(connection_);
        xcb_create_gc(connection_, checker, window_, XCB_GC_FOREGROUND, &dark);
        std::vector<xcb_rectangle_t> squares;
        for (int y = halfHeight; y < area.height; y += 32) {
            for (int x = halfWidth + (((y - halfHeight) / 32) % 2) * 32; x < area.width; x += 64) {
                squares.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 32, 32});
            }
        }
        xcb_poly_fill_rectangle(connection_, window_, checker, static_cast<std::uint32_t>(squares.size()),
                                squares.data());
        if (owner) {
            listOnRoot({window_});
        }
        sync();
    }
    ~PaintedWindow() { xcb_disconnect(connection_); }
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

    std::uint32_t id() const { return window_; }
    platform::video::PixelRect area() const { return area_; }
    void close() {
        listOnRoot({});
        xcb_destroy_window(connection_, window_);
        sync();
    }

private:
    xcb_atom_t atom(std::string_view name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply{
            xcb_intern_atom_reply(connection_,
                                  xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
                                  nullptr),
            &std::free};
        return reply ? reply->atom : XCB_ATOM_NONE;
    }
    // What a window manager keeps on the root: the managed windows, bottom to top.
    void listOnRoot(const std::vector<xcb_window_t>& windows) {
        for (const std::string_view list : {"_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"}) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom(list), XCB_ATOM_WINDOW, 32,
                                static_cast<std::uint32_t>(windows.size()), windows.data());
        }
    }
    void sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    platform::video::PixelRect area_;
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

// The X screen's `area` as it is now against what the iPad decoded, as BT.709
// luma; none when the sizes differ.
std::optional<double> lumaPSNR(const std::string& display, platform::video::PixelRect area,
                               const platform::video::DecodedPicture& picture) {
    if (picture.width != area.width || picture.height != area.height) {
        return std::nullopt;
    }
    auto x = platform::capture::X11Screen::open(display.c_str(), false);
    if (!x) {
        return std::nullopt;
    }
    const auto grabbed = (*x)->grab(area);
    if (!grabbed) {
        return std::nullopt;
    }
    const auto luma = [](const std::uint8_t* bgr) {
        return static_cast<std::uint8_t>(std::lround(0.0722 * bgr[0] + 0.7152 * bgr[1] + 0.2126 * bgr[2]));
    };
    std::vector<std::uint8_t> shown;
    std::vector<std::uint8_t> decoded;
    for (int row = 0; row < area.height; ++row) {
        const std::uint8_t* screenRow = grabbed->planes[0] + static_cast<std::ptrdiff_t>(row) * grabbed->strides[0];
        const std::uint8_t* pictureRow = picture.bgra.data() + static_cast<std::ptrdiff_t>(row) * picture.bytesPerRow;
        for (int column = 0; column < area.width; ++column) {
            shown.push_back(luma(screenRow + column * 4));
            decoded.push_back(luma(pictureRow + column * 4));
        }
    }
    return display_core::PictureQuality::psnr(shown, decoded);
}

// Grey blocks and edges through H.264 at the route's bit rate; the cursor is drawn into the frame.
constexpr double knownContentPSNR = 30.0;

// The same over Wi-Fi: the iPad's QUIC connection (the transport double), its
// control stream carrying the request, and the video stream the receiver opens;
// the iPad side decodes with the project's decoder and compares with the screen.
class WifiDisplayEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!screen_.ready()) {
            GTEST_SKIP() << screen_.failure();
        }
        setenv("DISPLAY", screen_.display().c_str(), 1);
        painted_.emplace(screen_.display(), platform::video::PixelRect{0, 0, 1280, 800});
        ASSERT_TRUE(road_.rig.receiver);
        X11DisplaySetup setup;
        setup.executor = &road_.rig.executor;
        setup.defaults = std::make_shared<platform::preferences::MemoryPreferences>();
        setup.display = screen_.display();
        setup.log = [this](const std::string& line) { logs_.push_back(line); };
        controller_ = makeX11DisplayController(setup);
        controller_->setReceiver(
            std::make_shared<TabletReceiverLink>(road_.rig.receiver, road_.rig.executor, road_.rig.executor));
        road_.trust(pad_);
        ASSERT_TRUE(road_.connect(pad_));
        drive(300_ms);
        ASSERT_EQ(road_.peers(), 1U);
    }
    void TearDown() override {
        if (controller_) {
            controller_->stop();
            road_.rig.executor.runUntilIdle();
            controller_.reset();
        }
    }

    void drive(base::Duration total) {
        for (base::Duration done; done < total; done += 10_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            road_.rig.advance(10_ms);
            road_.rig.on([&] {
                (void)pad_.keepAlive(road_.rig.executor.now());
                for (; forwarded_ < road_.rig.events.size(); ++forwarded_) {
                    if (const auto* shown = road_.rig.events[forwarded_].as<morvit_receiver::ReceiverEvent::Display>()) {
                        controller_->handle(shown->event);
                    }
                }
                pumpVideo();
            });
            road_.rig.settle();
        }
    }
    // The iPad's end of the video stream: the Mac's bytes into the receiver
    // session, its answers back on the stream, frames decoded. The iPad keeps
    // its own real time, as the streamer does: its pings must keep pace with the
    // streamer's silence time-out however slowly the test's virtual time runs.
    void pumpVideo() {
        if (!pad_.group || pad_.group->openedStreams.empty()) {
            return;
        }
        auto stream = std::static_pointer_cast<platform::quic::MemoryStream>(pad_.group->openedStreams.back());
        if (stream != video_) {
            video_ = stream;
            consumed_ = 0;
            session_.start(sessionID_, display_core::VideoSecurity(proofs_), padClock_.now(),
                           display_core::VideoDecodeCapabilities::hevc444);
        }
        while (video_->completeSend()) {
        }
        for (; consumed_ < video_->sent.size(); ++consumed_) {
            perform(session_.receive(video_->sent[consumed_].bytes, padClock_.now()));
        }
        perform(session_.tick(padClock_.now()));
        while (!outgoing_.empty() && video_->hasPendingReceive()) {
            (void)video_->deliver(outgoing_.front());
            outgoing_.erase(outgoing_.begin());
        }
    }
    void perform(const std::vector<display_core::SharedStreamSession::Action>& actions) {
        using Core = display_core::VideoReceiverCore;
        for (const auto& action : actions) {
            if (const auto* send = std::get_if<Core::Send>(&action)) {
                outgoing_.push_back(send->bytes);
            } else if (const auto* frame = std::get_if<Core::Decode>(&action)) {
                if (!decoder_ || !decoder_->matches(frame->format)) {
                    auto made = display_vt::VideoDecoderSession::make(frame->format,
                                                                      display_vt::HardwarePolicy::softwareOnly);
                    decoder_ = made ? *made : nullptr;
                }
                if (decoder_) {
                    if (auto picture = decoder_->decode(frame->frame.data)) {
                        last_ = std::move(*picture);
                        ++decoded_;
                    }
                }
            }
        }
    }
    template <class Until>
    bool driveUntil(Until until, base::Duration limit) {
        return dirida_zurudidor::driveUntil([this](base::Duration step) { drive(step); }, until, limit);
    }
    // The screen's `area` against the newest decoded picture (none before one), compared on
    // a thread of its own while the iPad goes on answering: on a loaded machine the
    // comparison takes seconds, and an iPad silent for as long has the streamer end the
    // stream.
    std::optional<double> compareWhileDriving(platform::video::PixelRect area) {
        if (!last_) {
            return std::nullopt;
        }
        auto comparing = std::async(std::launch::async, [display = screen_.display(), area, picture = *last_] {
            return lumaPSNR(display, area, picture);
        });
        while (comparing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            drive(10_ms);
        }
        return comparing.get();
    }
    // A start for `source`; the iPad's end of the video stream opens with this session.
    DisplayRequest startRequest(DisplaySource source) {
        ++sessionID_;
        proofs_.mac.bytes.fill(0x31);
        proofs_.iPad.bytes.fill(0x32);
        return *DisplayRequest::makeStart(sessionID_, {2732, 2048}, proofs_, display_core::VideoCodecKind::h264, source,
                                          display_core::DisplayCrop::full(), display_core::DisplayQuality::drawing,
                                          false);
    }
    void ask(const DisplayRequest& request) {
        road_.rig.on([&] {
            while (pad_.control->completeSend()) {
            }
            ASSERT_TRUE(pad_.control->deliver(*morvit_link::ControlRecord::command(request.encode()).encode()));
        });
    }

    testing_fixtures::GrowableScreen screen_{1280, 800};
    std::optional<PaintedWindow> painted_;
    receiver_peers::WifiRoad road_;
    receiver_peers::WifiPad pad_{road_.padKeys, "Drawing iPad"};
    std::shared_ptr<DisplayController> controller_;
    std::size_t forwarded_ = 0;
    std::shared_ptr<platform::quic::MemoryStream> video_;
    std::size_t consumed_ = 0;
    display_core::SharedStreamSession session_;
    platform::executor::MonotonicClock padClock_;
    std::vector<std::vector<std::uint8_t>> outgoing_;
    std::shared_ptr<display_vt::VideoDecoderSession> decoder_;
    std::optional<platform::video::DecodedPicture> last_;
    int decoded_ = 0;
    std::uint32_t sessionID_ = 70;
    std::vector<std::string> logs_;

    std::string loggedLines() const {
        std::string text;
        for (const auto& line : logs_) {
            text += "\n  " + line;
        }
        return text;
    }
    display_core::VideoProofs proofs_;
};

TEST_F(WifiDisplayEndToEnd, TheWifiIPadDecodesTheScreensKnownContent) {
    ask(startRequest(DisplaySource::mainDisplay()));
    ASSERT_TRUE(driveUntil([&] { return decoded_ >= 1; }, 15_s)) << "streaming " << controller_->host().streaming();
    EXPECT_TRUE(controller_->host().streaming());
    ASSERT_EQ(last_->width, 1280);
    ASSERT_EQ(last_->height, 800);

    const auto quality = compareWhileDriving({0, 0, 1280, 800});
    ASSERT_TRUE(quality);
    EXPECT_GT(*quality, knownContentPSNR);
    std::printf("luma PSNR of the decoded screen: %.1f dB\n", *quality);
    EXPECT_TRUE(controller_->sharedStreams().size() == 1);
}


// A window of another application, named and listed as a window manager would:
// the iPad asks for it, sees its content, and the session ends with the reason
// `sourceGone` when the window is closed.
TEST_F(WifiDisplayEndToEnd, TheWifiIPadSeesASharedWindowUntilItIsClosed) {
    const PaintedWindow::Owner owner{"Canvas", "Known content", static_cast<std::uint32_t>(getppid())};
    PaintedWindow window(screen_.display(), {96, 64, 640, 480}, owner);
    ask(startRequest(DisplaySource::window(window.id())));
    std::optional<double> quality;
    ASSERT_TRUE(driveUntil(
        [&] {
            quality = compareWhileDriving(window.area());
            return quality && *quality > knownContentPSNR;
        },
        15_s))
        << "decoded " << decoded_ << (last_ ? " at " + std::to_string(last_->width) + "x" + std::to_string(last_->height)
                                            : std::string())
        << ", PSNR " << quality.value_or(0) << ", streaming " << controller_->host().streaming() << loggedLines();
    std::printf("luma PSNR of the decoded window: %.1f dB\n", *quality);
    ASSERT_TRUE(controller_->host().isActive());

    window.close();
    ASSERT_TRUE(driveUntil([&] { return !controller_->host().isActive(); }, 3_s));
    EXPECT_EQ(controller_->host().lastStop(), display_core::DisplayStopReason::sourceGone);
    EXPECT_FALSE(controller_->host().streaming());
}

// Extend over Wi-Fi: a new RandR monitor right of the main one, captured (the
// known content painted where it appears reaches the iPad), removed when the
// iPad stops.
TEST_F(WifiDisplayEndToEnd, TheWifiIPadExtendsTheDeskOntoANewMonitorThatGoesAwayAfterwards) {
    // Past the right edge of the desk until the screen grows there.
    const PaintedWindow onExtended(screen_.display(), {1280, 0, 1366, 1024});
    ask(startRequest(DisplaySource::virtualDisplay()));
    std::optional<double> quality;
    int compared = 0;
    ASSERT_TRUE(driveUntil(
        [&] {
            if (decoded_ == compared) {
                return false;  // each decoded picture is compared once
            }
            compared = decoded_;
            quality = compareWhileDriving(onExtended.area());
            return quality && *quality > knownContentPSNR;
        },
        20_s))
        << "decoded " << decoded_ << (last_ ? " at " + std::to_string(last_->width) + "x" + std::to_string(last_->height)
                                            : std::string())
        << ", PSNR " << quality.value_or(0) << ", streaming " << controller_->host().streaming() << loggedLines();
    std::printf("luma PSNR of the extended screen: %.1f dB\n", *quality);
    auto monitors = platform::virtual_display::RandrVirtualMonitors::open(screen_.display().c_str());
    ASSERT_TRUE(monitors);
    const auto identity = mv_virtual_display::VirtualDisplayIdentity::standard();
    const auto ours = mv_virtual_display::VirtualDisplayArrangement::ourDisplays(**monitors, identity);
    ASSERT_EQ(ours.size(), 1U);
    EXPECT_EQ((*monitors)->screenArea(), (platform::virtual_display::MonitorRect{0, 0, 1280 + 1366, 1024}));

    ask(*DisplayRequest::stop(sessionID_));
    ASSERT_TRUE(driveUntil([&] { return !controller_->host().isActive(); }, 3_s)) << loggedLines();
    EXPECT_EQ(controller_->host().lastStop(), display_core::DisplayStopReason::iPadStopped) << loggedLines();
    EXPECT_TRUE(mv_virtual_display::VirtualDisplayArrangement::ourDisplays(**monitors, identity).empty());
    EXPECT_EQ((*monitors)->screenArea(), (platform::virtual_display::MonitorRect{0, 0, 1280, 800}));
    EXPECT_EQ(road_.peers(), 1U);
}

}  // namespace
}  // namespace dirida_zurudidor
