/*
 * Exercises the session that follows a usbmuxd Listen connection from its first reply on. Helpers
 * build whole packets, and the tests join or cut them before passing the bytes to receive. The
 * session buffers until a packet is complete and returns the events that the call produced. It has
 * to see a successful Result under tag 1 before anything else; from then on attach and detach
 * notices become events. A failure is final: it comes last in its call, and input after it gives
 * nothing.
 */
#include "MorvitUSB/UsbmuxListenSession.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace morvit_usb {

// Lets a failed comparison show the text of describe(); lookup goes by the namespace of the
// event's outer class.
[[maybe_unused]] static void PrintTo(const UsbmuxListenSession::Event& event, std::ostream* os) {
    *os << event.describe();
}

namespace usbmux_listen_session_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Event = UsbmuxListenSession::Event;
using Fail = UsbmuxListenSession::FailReason;
using Events = std::vector<Event>;

// The length is computed from the body and the message type is fixed, so version is the one header
// field a test can spoil.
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

// Tag 1 belongs to the Listen request; other tags stand for an answer to something else.
Bytes result(std::uint32_t tag, int number) {
    return packet(tag, "<key>MessageType</key><string>Result</string><key>Number</key><integer>" +
                           std::to_string(number) + "</integer>");
}

// Notices carry tag 0, as they answer no request. SerialNumber is left out, which is why device()
// expects nullopt in its last field.
Bytes attached(int id, int product) {
    return packet(0, "<key>MessageType</key><string>Attached</string><key>DeviceID</key><integer>" +
                         std::to_string(id) +
                         "</integer><key>Properties</key><dict><key>ConnectionType</key><string>USB</string>"
                         "<key>ProductID</key><integer>" +
                         std::to_string(product) + "</integer></dict>");
}

// Passing 0 makes a well-formed plist whose DeviceID the reply parser refuses.
Bytes detached(int id) {
    return packet(0, "<key>MessageType</key><string>Detached</string><key>DeviceID</key><integer>" +
                         std::to_string(id) + "</integer>");
}

// A readable message of a type the session has no event for.
Bytes paired() {
    return packet(0, "<key>MessageType</key><string>Paired</string>");
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

UsbDevice device(int id, int product) {
    return UsbDevice{id, "USB", product, std::nullopt};
}

TEST(UsbmuxListenSession, ReceiveSequences) {
    struct Case {
        const char* name;
        std::vector<Bytes> calls;
        std::vector<Events> expected;
        UsbmuxListenSession::Phase phase;
    };
    using Phase = UsbmuxListenSession::Phase;
    // The header is right but the body leaves a key element open, so the failure comes from the
    // plist step.
    const Bytes malformedPlist = packet(0, "<key>MessageType</key><string>Attached</string><key>");
    // A zero code under tag 7 still fails, as refused(ok), and the device packet behind it is
    // dropped. Before the Result, a device notice and an unknown message give the same failure.
    // Once listening, further Results are ignored, even result(9, 2) with its foreign tag and
    // error code, and so is Paired. A notice with a bad value is not skipped, though: detached(0)
    // ends the session.
    const Case cases[] = {
        {"result then a device in one read",
         {join({result(1, 0), attached(3, 4779)})},
         {{Event::listening(), Event::attached(device(3, 4779))}},
         Phase::listening},
        {"ok under another tag",
         {join({result(7, 0), attached(3, 4779)})},
         {{Event::failed(Fail::refused(UsbmuxResult::ok()))}},
         Phase::failed},
        {"refused",
         {result(1, 3)},
         {{Event::failed(Fail::refused(UsbmuxResult::connectionRefused()))}},
         Phase::failed},
        {"unknown refusal",
         {result(1, 9)},
         {{Event::failed(Fail::refused(UsbmuxResult::other(9)))}},
         Phase::failed},
        {"notification first",
         {attached(3, 4779)},
         {{Event::failed(Fail::notificationBeforeResult())}},
         Phase::failed},
        {"unknown message first",
         {paired()},
         {{Event::failed(Fail::notificationBeforeResult())}},
         Phase::failed},
        {"header version 2",
         {packet(1, "<key>MessageType</key><string>Result</string>", 2)},
         {{Event::failed(Fail::malformedMessage(UsbmuxError::badVersion(2)))}},
         Phase::failed},
        {"results and other messages are ignored while listening",
         {result(1, 0), join({result(1, 0), paired(), detached(5), result(9, 2), attached(6, 1)})},
         {{Event::listening()}, {Event::detached(5), Event::attached(device(6, 1))}},
         Phase::listening},
        {"events before a failure are kept, input after it dropped",
         {join({result(1, 0), attached(3, 4779), malformedPlist, detached(3)}), detached(3)},
         {{Event::listening(), Event::attached(device(3, 4779)),
           Event::failed(Fail::malformedMessage(UsbmuxError::notAPlist()))},
          {}},
         Phase::failed},
        {"bad reply values fail",
         {join({result(1, 0), detached(0)})},
         {{Event::listening(), Event::failed(Fail::malformedMessage(UsbmuxError::badValue("DeviceID")))}},
         Phase::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbmuxListenSession session;
        ASSERT_EQ(c.calls.size(), c.expected.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(session.receive(c.calls[i]), c.expected[i]) << "call " << i;
        }
        EXPECT_EQ(session.phase(), c.phase);
        // Must be false after a failure too, even one that came while listening.
        EXPECT_EQ(session.isListening(), c.phase == Phase::listening);
    }
}

TEST(UsbmuxListenSession, PacketsSplitAcrossReadsArriveWhenComplete) {
    const auto stream = join({result(1, 0), attached(3, 4779), detached(3)});
    UsbmuxListenSession session;
    Events got;
    // Seven does not divide 16, so the first header ends inside the third read, bytes 14 to 20,
    // together with the start of the body. Events are collected across the calls, so their order
    // is checked as well.
    for (std::size_t at = 0; at < stream.size(); at += 7) {
        const auto chunk = std::span(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at));
        for (auto& e : session.receive(chunk)) {
            got.push_back(std::move(e));
        }
    }
    EXPECT_EQ(got, (Events{Event::listening(), Event::attached(device(3, 4779)), Event::detached(3)}));
}

// The texts owners report for each way the Listen connection becomes unusable.
TEST(UsbmuxListenSession, FailureTexts) {
    // The first text looks contradictory but does occur: a zero result code under a tag other than
    // 1 is a refusal, as in the table above.
    const std::pair<Fail, std::string> cases[] = {
        {Fail::refused(UsbmuxResult::ok()), "usbmuxd refused Listen: ok"},
        {Fail::refused(UsbmuxResult::connectionRefused()), "usbmuxd refused Listen: connectionRefused"},
        {Fail::refused(UsbmuxResult::other(9)), "usbmuxd refused Listen: other(9)"},
        {Fail::notificationBeforeResult(), "usbmuxd sent a notification before the Listen result"},
        {Fail::malformedMessage(UsbmuxError::badVersion(2)), "malformed usbmuxd message: badVersion(2)"},
        {Fail::malformedMessage(UsbmuxError::notAPlist()), "malformed usbmuxd message: notAPlist"},
        {Fail::malformedMessage(UsbmuxError::badValue("DeviceID")),
         "malformed usbmuxd message: badValue(\"DeviceID\")"},
    };
    for (const auto& [reason, text] : cases) {
        EXPECT_EQ(reason.describe(), text);
        EXPECT_EQ(Event::failed(reason).describe(), "failed(" + text + ")");
    }
}

}  // namespace
}  // namespace usbmux_listen_session_tests
}  // namespace morvit_usb
