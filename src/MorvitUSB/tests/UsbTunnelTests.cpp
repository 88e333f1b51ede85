/*
 * Drives the state machine that turns usbmuxd's answer to a Connect request into an open link
 * stream. The helpers build raw input: plist packets for the usbmuxd stage and length-prefixed
 * frames for the link stage that follows on the same byte stream. Tests pass these bytes to
 * receive with a time and compare the returned events, or call tick to see a deadline pass. A good
 * Result yields tunnelOpen, the peer's hello then yields opened, and later frames yield payloads.
 * Once closed, the tunnel returns nothing from either call.
 */
#include "MorvitUSB/UsbTunnel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace morvit_usb {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace that
// encloses UsbTunnel; in the unnamed namespace below it would be missed.
[[maybe_unused]] static void PrintTo(const UsbTunnel::Event& event, std::ostream* os) {
    *os << event.describe();
}

namespace usb_tunnel_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Event = UsbTunnel::Event;
using Events = std::vector<Event>;
using Reason = UsbTunnel::CloseReason;
using StreamReason = link_framing::LinkSession::CloseReason;
using namespace base::literals;

// A start well above zero lets a test step to a moment before it.
constexpr base::Instant t0 = base::Instant::fromNanoseconds(1'000'000'000'000);
constexpr base::Duration second = 1_s;

// Builds one usbmuxd packet: four little-endian 32-bit fields (length, version, message type 8,
// tag), then the XML body. The length counts the 16 header bytes too, so a 200-byte body gives
// 216.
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

// Tag 2 marks the answer to Connect; number is the result code, 0 for success.
Bytes result(std::uint32_t tag, int number) {
    return packet(tag, "<key>MessageType</key><string>Result</string><key>Number</key><integer>" +
                           std::to_string(number) + "</integer>");
}

// Prefixes a big-endian 16-bit length that counts the payload alone, so 8 bytes get 00 08. A
// payload over 65535 bytes would lose the upper length bits.
Bytes framed(const Bytes& payload) {
    Bytes out{static_cast<std::uint8_t>(payload.size() >> 8),
              static_cast<std::uint8_t>(payload.size() & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The 2 after the four letters is the version the tunnel accepts; a 1 in its place gives
// versionMismatch(1) below. The seventh payload byte is 1 here and 2 in the Mac's own hello.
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
    // Entry i of calls goes into one receive call, and entry i of expected lists the events that
    // call must return. open and closed are read after the last call; both are false while the
    // tunnel waits for a Result or a hello.
    struct Case {
        const char* name;
        std::vector<Bytes> calls;
        std::vector<Events> expected;
        bool open;
        bool closed;
    };
    const Bytes message = framed({0x30, 0x01});
    const Bytes okResult = result(2, 0);
    // The bytes 01 21 in the framing case read as 0x0121 = 289. The length alone causes the
    // failure, with no payload sent.
    const auto oversize289 = link_framing::LinkFrameDecoder::Failure::oversize(289);
    // The tag is checked before the content: Detached under tag 2 is an unexpected reply, but
    // under tag 0 it answers another request, as does a successful Result under tag 1. Bytes
    // behind a Result in the same read pass on to the link stage, so one call can return both
    // tunnelOpen and opened. Events gathered before a failure are still returned ahead of closed,
    // and input after it gives none.
    const Case cases[] = {
        {"result and hello in one read",
         {join({result(2, 0), ipadHello})},
         {{Event::tunnelOpen(), Event::opened()}},
         true,
         false},
        {"zero header",
         {Bytes(16, 0), ipadHello},
         {{Event::closed(Reason::malformedReply(UsbmuxError::badLength(0)))}, {}},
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
         {{Event::closed(Reason::connectRefused(UsbmuxResult::connectionRefused()))}},
         false,
         true},
        {"unknown result",
         {result(2, 5)},
         {{Event::closed(Reason::connectRefused(UsbmuxResult::other(5)))}},
         false,
         true},
        {"detached under the Connect tag",
         {packet(2,
                 "<key>MessageType</key><string>Detached</string><key>DeviceID</key><integer>4</integer>")},
         {{Event::closed(Reason::unexpectedReply(UsbmuxReply::detached(4)))}},
         false,
         true},
        {"detached under another tag",
         {packet(0,
                 "<key>MessageType</key><string>Detached</string><key>DeviceID</key><integer>4</integer>")},
         {{Event::closed(Reason::answeredAnotherRequest())}},
         false,
         true},
        {"ok under another tag",
         {result(1, 0)},
         {{Event::closed(Reason::answeredAnotherRequest())}},
         false,
         true},
        {"other message",
         {packet(2, "<key>MessageType</key><string>Paired</string>")},
         {{Event::closed(Reason::unexpectedReply(UsbmuxReply::other("Paired")))}},
         false,
         true},
        {"bad header",
         {packet(2, "<key>x</key>", 2)},
         {{Event::closed(Reason::malformedReply(UsbmuxError::badVersion(2)))}},
         false,
         true},
        {"bad plist",
         {packet(2, "<key>MessageType</key><string>Result</string><key>")},
         {{Event::closed(Reason::malformedReply(UsbmuxError::notAPlist()))}},
         false,
         true},
        {"iPad hello of the wrong version",
         {join({result(2, 0), framed({'H', 'V', 'R', 'M', 1, 0, 1, 0})}), message},
         {{Event::tunnelOpen(), Event::closed(Reason::streamClosed(StreamReason::versionMismatch(1)))}, {}},
         false,
         true},
        {"link framing error",
         {result(2, 0), join({ipadHello, {0x01, 0x21}})},
         {{Event::tunnelOpen()},
          {Event::opened(), Event::closed(Reason::streamClosed(StreamReason::framing(oversize289)))}},
         false,
         true},
        {"second hello",
         {join({result(2, 0), ipadHello, message, ipadHello, message})},
         {{Event::tunnelOpen(), Event::opened(), Event::payload({0x30, 0x01}),
           Event::closed(Reason::streamClosed(StreamReason::duplicateHello()))}},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbTunnel tunnel(t0);
        // Stops on a length mismatch, since the loop indexes expected by the position in calls.
        ASSERT_EQ(c.calls.size(), c.expected.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(tunnel.receive(c.calls[i], t0 + base::Duration::nanoseconds(i)), c.expected[i])
                << "call " << i;
        }
        EXPECT_EQ(tunnel.isOpen(), c.open);
        EXPECT_EQ(tunnel.isClosed(), c.closed);
    }
}

// The texts owners log and report for each way a tunnel ends.
TEST(UsbTunnel, CloseReasonTexts) {
    // The framing reason embeds the decoder failure's qualified name; the other nested values
    // print in their short form.
    const std::pair<Reason, std::string> cases[] = {
        {Reason::malformedReply(UsbmuxError::badLength(0)), "malformed usbmuxd reply: badLength(0)"},
        {Reason::malformedReply(UsbmuxError::badVersion(2)), "malformed usbmuxd reply: badVersion(2)"},
        {Reason::malformedReply(UsbmuxError::notAPlist()), "malformed usbmuxd reply: notAPlist"},
        {Reason::connectRefused(UsbmuxResult::connectionRefused()),
         "usbmuxd Connect failed: connectionRefused"},
        {Reason::connectRefused(UsbmuxResult::other(5)), "usbmuxd Connect failed: other(5)"},
        {Reason::unexpectedReply(UsbmuxReply::detached(4)),
         "usbmuxd sent detached(deviceID: 4) instead of a Connect result"},
        {Reason::unexpectedReply(UsbmuxReply::other("Paired")),
         "usbmuxd sent other(\"Paired\") instead of a Connect result"},
        {Reason::answeredAnotherRequest(), "usbmuxd answered another request"},
        {Reason::noConnectResult(), "no Connect result from usbmuxd"},
        {Reason::streamClosed(StreamReason::versionMismatch(1)), "stream closed: versionMismatch(peer: 1)"},
        {Reason::streamClosed(StreamReason::framing(link_framing::LinkFrameDecoder::Failure::oversize(289))),
         "stream closed: framing(LinkFraming.LinkFrameDecoder.Failure.oversize(289))"},
        {Reason::streamClosed(StreamReason::duplicateHello()), "stream closed: duplicateHello"},
        {Reason::streamClosed(StreamReason::helloTimeout()), "stream closed: helloTimeout"},
    };
    for (const auto& [reason, text] : cases) {
        EXPECT_EQ(reason.describe(), text);
        EXPECT_EQ(Event::closed(reason).describe(), "closed(" + text + ")");
    }
}

TEST(UsbTunnel, ResultSplitAcrossReadsArrivesWhole) {
    const auto stream = join({result(2, 0), ipadHello});
    UsbTunnel tunnel(t0);
    Events got;
    // Five-byte steps cut through the 16-byte header, which completes in the fourth read, and
    // through the body and the hello frame. The last chunk is shortened because a subspan past the
    // end is undefined.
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
    // A clock reading before the start must not pass for a long wait. The limit is inclusive: one
    // nanosecond short is still in time, the exact moment closes the tunnel.
    EXPECT_FALSE(tunnel.tick(t0 - 1_ns));
    EXPECT_FALSE(tunnel.tick(t0 + UsbTunnel::connectTimeoutNanos - 1_ns));
    EXPECT_EQ(tunnel.tick(t0 + UsbTunnel::connectTimeoutNanos), Reason::noConnectResult());
    EXPECT_TRUE(tunnel.isClosed());
    // The reason is reported once; a later tick stays silent and a valid Result no longer revives
    // the tunnel.
    EXPECT_FALSE(tunnel.tick(t0 + UsbTunnel::connectTimeoutNanos * 10));
    EXPECT_TRUE(tunnel.receive(join({result(2, 0), ipadHello}), t0).empty());
}

// The link session starts at the Result, so the hello time-out runs from there
// and the Connect time-out no longer applies.
TEST(UsbTunnel, HelloTimeoutRunsFromTheResult) {
    UsbTunnel tunnel(t0);
    // A Result at 2 s leaves 2 s for the hello, so its deadline is 4 s after t0.
    EXPECT_EQ(tunnel.receive(result(2, 0), t0 + second * 2), Events{Event::tunnelOpen()});
    EXPECT_FALSE(tunnel.tick(t0 + second * 4 - 1_ns));
    EXPECT_FALSE(tunnel.isClosed());
    EXPECT_EQ(tunnel.tick(t0 + second * 4), Reason::streamClosed(StreamReason::helloTimeout()));
    EXPECT_TRUE(tunnel.isClosed());
    EXPECT_FALSE(tunnel.tick(t0 + second * 5));
    EXPECT_TRUE(tunnel.receive(ipadHello, t0 + second * 5).empty());
}

TEST(UsbTunnel, OpenLinkHasNoTimeout) {
    UsbTunnel tunnel(t0);
    EXPECT_EQ(tunnel.receive(join({result(2, 0), ipadHello}), t0),
              (Events{Event::tunnelOpen(), Event::opened()}));
    // An hour of silence closes nothing, since neither deadline applies once the hello has
    // arrived.
    EXPECT_FALSE(tunnel.tick(t0 + second * 3600));
    EXPECT_TRUE(tunnel.isOpen());
}

}  // namespace
}  // namespace usb_tunnel_tests
}  // namespace morvit_usb
