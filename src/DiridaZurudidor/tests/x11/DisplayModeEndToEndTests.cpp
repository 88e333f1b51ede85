// Display mode from an iPad's request to decoded frames: a trusted iPad on the
// cable (fake usbmuxd, cable authentication) asks for Display mode; the
// receiver hands the request to the display controller, which starts a real
// streamer capturing a private Xvfb and connects through usbmuxd to the iPad's
// video port, sealed with the cable link's key; the iPad's end of the video
// channel decodes what arrives. Then Extend: a new RandR monitor is made,
// streamed and removed when the session ends.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "DiridaZurudidor/X11DisplayController.h"
#include "MVVirtualDisplay/RandrVirtualDisplay.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "Platform/VirtualDisplay/RandrVirtualMonitors.h"
#include "VadoruvEze/LoopbackReceiver.h"
#include "testing/GrowableScreen/GrowableScreen.h"
#include "testing/ReceiverPeers/CableIPad.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace dirida_zurudidor {
namespace {

using namespace base::literals;
using display_core::DisplayReply;
using display_core::DisplayRequest;
using display_core::DisplaySource;
using fake_usbmuxd::FakeUsbmuxd;

constexpr std::int64_t deviceID = 1;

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
        for (base::Duration done; done < limit; done += 10_ms) {
            if (until()) {
                return true;
            }
            drive(10_ms);
        }
        return until();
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

}  // namespace
}  // namespace dirida_zurudidor
