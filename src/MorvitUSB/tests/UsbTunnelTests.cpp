#include "MorvitUSB/UsbTunnel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace morvit_usb {

[[maybe_unused]] static void PrintTo(const UsbTunnel::Event& event, std::ostream* os) {
    *os << event.describe();
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Event = UsbTunnel::Event;
using Events = std::vector<Event>;

constexpr std::uint64_t t0 = 1'000'000'000'000;
constexpr std::uint64_t second = 1'000'000'000;

Bytes packet(std::uint32_t tag, const std::string& entries, std::uint32_t version = 1) {
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                             entries + "</dict>\n</plist>\n";
    const auto length = static_cast<std::uint32_t>(body.size() + 16);
    Bytes out;
    for (const std::uint32_t field : {length, version, std::uint32_t{8}, tag}) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<std::uint8_t>(field >> shift));
        }
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes result(std::uint32_t tag, int number) {
    return packet(tag, "<key>MessageType</key><string>Result</string><key>Number</key><integer>" +
                           std::to_string(number) + "</integer>");
}

Bytes framed(const Bytes& payload) {
    Bytes out{static_cast<std::uint8_t>(payload.size() >> 8),
              static_cast<std::uint8_t>(payload.size() & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

const Bytes ipadHello = framed({'H', 'V', 'R', 'M', 2, 0, 1, 0});

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(UsbTunnel, MacHelloFrameIsGolden) {
    EXPECT_EQ(UsbTunnel::macHelloFrame(), (Bytes{0x00, 0x08, 'H', 'V', 'R', 'M', 0x02, 0x00, 0x02, 0x00}));
}

TEST(UsbTunnel, ReceiveSequences) {
    struct Case {
        const char* name;
        std::vector<Bytes> calls;
        std::vector<Events> expected;
        bool open;
        bool closed;
    };
    const Bytes message = framed({0x30, 0x01});
    const Bytes okResult = result(2, 0);
    const Case cases[] = {
        {"result and hello in one read",
         {join({result(2, 0), ipadHello})},
         {{Event::tunnelOpen(), Event::opened()}},
         true,
         false},
        {"zero header",
         {Bytes(16, 0), ipadHello},
         {{Event::closed("malformed usbmuxd reply: badLength(0)")}, {}},
         false,
         true},
        {"partial result waits",
         {Bytes(okResult.begin(), okResult.begin() + 10), Bytes(okResult.begin() + 10, okResult.end())},
         {{}, {Event::tunnelOpen()}},
         false,
         false},
        {"result, then the link",
         {result(2, 0), join({ipadHello, message}), message},
         {{Event::tunnelOpen()},
          {Event::opened(), Event::payload({0x30, 0x01})},
          {Event::payload({0x30, 0x01})}},
         true,
         false},
        {"refused",
         {result(2, 3)},
         {{Event::closed("usbmuxd Connect failed: connectionRefused")}},
         false,
         true},
        {"unknown result",
         {result(2, 5)},
         {{Event::closed("usbmuxd Connect failed: other(5)")}},
         false,
         true},
        {"detached under the Connect tag",
         {packet(2,
                 "<key>MessageType</key><string>Detached</string><key>DeviceID</key><integer>4</integer>")},
         {{Event::closed("usbmuxd sent detached(deviceID: 4) instead of a Connect result")}},
         false,
         true},
        {"detached under another tag",
         {packet(0,
                 "<key>MessageType</key><string>Detached</string><key>DeviceID</key><integer>4</integer>")},
         {{Event::closed("usbmuxd answered another request")}},
         false,
         true},
        {"ok under another tag",
         {result(1, 0)},
         {{Event::closed("usbmuxd answered another request")}},
         false,
         true},
        {"other message",
         {packet(2, "<key>MessageType</key><string>Paired</string>")},
         {{Event::closed("usbmuxd sent other(\"Paired\") instead of a Connect result")}},
         false,
         true},
        {"bad header",
         {packet(2, "<key>x</key>", 2)},
         {{Event::closed("malformed usbmuxd reply: badVersion(2)")}},
         false,
         true},
        {"bad plist",
         {packet(2, "<key>MessageType</key><string>Result</string><key>")},
         {{Event::closed("malformed usbmuxd reply: notAPlist")}},
         false,
         true},
        {"iPad hello of the wrong version",
         {join({result(2, 0), framed({'H', 'V', 'R', 'M', 1, 0, 1, 0})}), message},
         {{Event::tunnelOpen(), Event::closed("stream closed: versionMismatch(peer: 1)")}, {}},
         false,
         true},
        {"link framing error",
         {result(2, 0), join({ipadHello, {0x01, 0x21}})},
         {{Event::tunnelOpen()},
          {Event::opened(),
           Event::closed("stream closed: framing(LinkFraming.LinkFrameDecoder.Failure.oversize(289))")}},
         false,
         true},
        {"second hello",
         {join({result(2, 0), ipadHello, message, ipadHello, message})},
         {{Event::tunnelOpen(), Event::opened(), Event::payload({0x30, 0x01}),
           Event::closed("stream closed: duplicateHello")}},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbTunnel tunnel(t0);
        ASSERT_EQ(c.calls.size(), c.expected.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(tunnel.receive(c.calls[i], t0 + i), c.expected[i]) << "call " << i;
        }
        EXPECT_EQ(tunnel.isOpen(), c.open);
        EXPECT_EQ(tunnel.isClosed(), c.closed);
    }
}

TEST(UsbTunnel, ResultSplitAcrossReadsArrivesWhole) {
    const auto stream = join({result(2, 0), ipadHello});
    UsbTunnel tunnel(t0);
    Events got;
    for (std::size_t at = 0; at < stream.size(); at += 5) {
        const auto chunk = std::span(stream).subspan(at, std::min<std::size_t>(5, stream.size() - at));
        for (auto& e : tunnel.receive(chunk, t0)) {
            got.push_back(std::move(e));
        }
    }
    EXPECT_EQ(got, (Events{Event::tunnelOpen(), Event::opened()}));
    EXPECT_TRUE(tunnel.isOpen());
}

TEST(UsbTunnel, ConnectTimeout) {
    UsbTunnel tunnel(t0);
    EXPECT_FALSE(tunnel.tick(t0 - 1));
    EXPECT_FALSE(tunnel.tick(t0 + UsbTunnel::connectTimeoutNanos - 1));
    EXPECT_EQ(tunnel.tick(t0 + UsbTunnel::connectTimeoutNanos), "no Connect result from usbmuxd");
    EXPECT_TRUE(tunnel.isClosed());
    EXPECT_FALSE(tunnel.tick(t0 + 10 * UsbTunnel::connectTimeoutNanos));
    EXPECT_TRUE(tunnel.receive(join({result(2, 0), ipadHello}), t0).empty());
}

// The link session starts at the Result, so the hello time-out runs from there
// and the Connect time-out no longer applies.
TEST(UsbTunnel, HelloTimeoutRunsFromTheResult) {
    UsbTunnel tunnel(t0);
    EXPECT_EQ(tunnel.receive(result(2, 0), t0 + 2 * second), Events{Event::tunnelOpen()});
    EXPECT_FALSE(tunnel.tick(t0 + 4 * second - 1));
    EXPECT_FALSE(tunnel.isClosed());
    EXPECT_EQ(tunnel.tick(t0 + 4 * second), "stream closed: helloTimeout");
    EXPECT_TRUE(tunnel.isClosed());
    EXPECT_FALSE(tunnel.tick(t0 + 5 * second));
    EXPECT_TRUE(tunnel.receive(ipadHello, t0 + 5 * second).empty());
}

TEST(UsbTunnel, OpenLinkHasNoTimeout) {
    UsbTunnel tunnel(t0);
    EXPECT_EQ(tunnel.receive(join({result(2, 0), ipadHello}), t0),
              (Events{Event::tunnelOpen(), Event::opened()}));
    EXPECT_FALSE(tunnel.tick(t0 + 3600 * second));
    EXPECT_TRUE(tunnel.isOpen());
}

}  // namespace
}  // namespace morvit_usb
