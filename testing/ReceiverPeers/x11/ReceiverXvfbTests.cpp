/*
 * Drives one pen stroke end to end: samples sent over a WifiLoopback reach the sink from
 * makeEventSink, and a separate Xlib connection reads back the pointer and button state that
 * result. The order matters: display bounds, sink, link start, pairing code and an established
 * session all come before the first pen sample. Without an X server the test skips instead of
 * failing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "testing/ReceiverPeers/WifiLoopback.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>

namespace receiver_peers {
namespace {

using duroro_daved_core::SpikePacket;
using Kind = SpikePacket::Kind;

struct Pointer {
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
};

// The test's own connection, to read the real pointer.
class XServer {
public:
    // XOpenDisplay gives null when no server can be reached, and unique_ptr does not call its
    // deleter on null, so a failed open needs no cleanup.
    XServer() : display_(XOpenDisplay(nullptr), &XCloseDisplay) {}
    bool isOpen() const { return display_ != nullptr; }
    // Needs an open display, so check isOpen first. The mask also carries modifier keys, which is
    // why callers test only the Button1Mask bit.
    Pointer pointer() const {
        Window root = 0;
        Window child = 0;
        int windowX = 0;
        int windowY = 0;
        Pointer p;
        XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child, &p.x, &p.y, &windowX,
                      &windowY, &p.mask);
        return p;
    }

private:
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display_;
};

// Over Wi-Fi on loopback QUIC, the paired iPad's stroke becomes real pointer
// motion and a real button press on the X server, released where it ends.
TEST(ReceiverXvfb, AWifiStrokeMovesAndPressesTheRealPointer) {
    XServer server;
    if (!server.isOpen()) {
        GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
    }
    const auto bounds = duroro_daved_cg::RandrMainDisplay::bounds();
    ASSERT_TRUE(bounds.has_value());
    duroro_daved_core::ProbeEventEncoder encoder;
    duroro_daved_cg::EventSinkOptions options;
    // With no device at this path, uinput cannot be opened and the choice has to fall to XTest.
    options.uinputPath = "/nonexistent/uinput";
    auto choice = duroro_daved_cg::makeEventSink(encoder, options, [](std::string_view) {});
    ASSERT_TRUE(choice.sink) << "XTest is needed on the X server";

    WifiLoopback road(*choice.sink);
    // Uses the same bounds as expectedX and expectedY, so both sides map 0..1 onto one rectangle.
    road.displays.geometry =
        morvit_receiver::DisplayGeometry{{bounds->x, bounds->y, bounds->width, bounds->height}, std::nullopt};
    ASSERT_TRUE(road.start());
    ASSERT_TRUE(WifiLoopback::waitUntil([&] {
        const auto status = road.status();
        return status && status->pairingCode;
    }));
    ASSERT_TRUE(road.dial(*road.status()->pairingCode));
    ASSERT_TRUE(WifiLoopback::waitUntil([&] { return road.established(); }));

    // With bounds x 0 and width 1280, for example, 0.25 maps to pixel 320.
    const auto expectedX = [&](float x) {
        return static_cast<int>(std::lround(bounds->x + x * bounds->width));
    };
    const auto expectedY = [&](float y) {
        return static_cast<int>(std::lround(bounds->y + y * bounds->height));
    };
    // Two pixels of slack absorb rounding differences along the way.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    std::uint32_t sequence = 0;
    ASSERT_TRUE(road.sendPen(ReceiverRig::pen(Kind::hover, ++sequence, 0.2f, 0.3f)));
    ASSERT_TRUE(road.sendPen(ReceiverRig::pen(Kind::contact, ++sequence, 0.25f, 0.35f)));
    EXPECT_TRUE(WifiLoopback::waitUntil([&] { return (server.pointer().mask & Button1Mask) != 0; }))
        << "the contact presses the button";
    // Ten steps of 0.03 take x from 0.25 to about 0.55; the checks after the loop use that final
    // value.
    float x = 0.25f;
    for (int i = 0; i < 10; ++i) {
        x += 0.03f;
        ASSERT_TRUE(road.sendPen(ReceiverRig::pen(Kind::contact, ++sequence, x, 0.5f)));
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    // Delivery is asynchronous, so this polls; position and button come from one reading and must
    // hold together.
    EXPECT_TRUE(WifiLoopback::waitUntil([&] {
        const Pointer p = server.pointer();
        return near(p.x, expectedX(x)) && near(p.y, expectedY(0.5f)) && (p.mask & Button1Mask) != 0;
    })) << "the pointer follows the stroke with the button held";
    ASSERT_TRUE(road.sendPen(ReceiverRig::pen(Kind::lift, ++sequence, x, 0.5f)));
    EXPECT_TRUE(WifiLoopback::waitUntil([&] {
        const Pointer p = server.pointer();
        return (p.mask & Button1Mask) == 0 && near(p.x, expectedX(x)) && near(p.y, expectedY(0.5f));
    })) << "the button is released where the stroke ends";
    road.stop();
    // Stopping the link must not leave the button held.
    EXPECT_EQ(server.pointer().mask & Button1Mask, 0u);
}

}  // namespace
}  // namespace receiver_peers
