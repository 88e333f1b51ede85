/*
 * Pins down the usbmuxd wire format in both directions. On the way out, a request becomes an XML
 * plist behind a 16-byte little-endian header, and the golden tests compare it byte for byte. On
 * the way in, the packet decoder gathers bytes until a checked header and its payload are
 * complete, and the reply parser turns a payload into a Result, a device notice or a named other
 * message. Errors come back as values in std::expected, so the tables list successes and failures
 * side by side. Helpers build the expected bytes without the encoder under test, so a mistake
 * there cannot hide on both sides of a comparison.
 */
#include "MorvitUSB/UsbmuxProtocol.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace morvit_usb {

namespace usbmux_protocol_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pushed = std::expected<std::optional<UsbmuxPacket>, UsbmuxError>;

// Puts the low byte first: 65537 becomes 01 00 01 00.
Bytes le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Writes the fields unchecked, so tests can form headers the decoder must refuse.
Bytes header(std::uint32_t length, std::uint32_t version, std::uint32_t message, std::uint32_t tag) {
    Bytes out;
    for (const auto field : {length, version, message, tag}) {
        const auto b = le32(field);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The length field is taken from the body, so the two agree. The body need not be a plist, because
// the packet decoder does not look inside it.
Bytes packet(std::uint32_t tag, const std::string& body) {
    auto out = header(static_cast<std::uint32_t>(body.size() + 16), 1, 8, tag);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The exact opening text the encoder must write, line breaks included. A changed byte here breaks
// the golden packets, and a changed size also alters their length field.
const std::string prologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";
const std::string epilogue = "</dict>\n</plist>\n";

// Serves both as expected encoder output and as parser input. entries is raw XML and is not
// escaped here.
std::string dict(const std::string& entries) {
    return prologue + entries + epilogue;
}

// Returns text so that a mismatch prints as readable XML.
std::string encoded(std::initializer_list<UsbmuxPlist::Entry> entries) {
    const std::vector<UsbmuxPlist::Entry> list(entries);
    const auto bytes = UsbmuxPlist::encode(list);
    return std::string(bytes.begin(), bytes.end());
}

TEST(UsbmuxRequest, ListenPacketIsGolden) {
    // Keys stand in alphabetical order, with key and value on separate tab-indented lines. The tag
    // 1 given to packet below is the one a Listen answer must repeat.
    const std::string body = dict(
        "\t<key>ClientVersionString</key>\n\t<string>1</string>\n"
        "\t<key>MessageType</key>\n\t<string>Listen</string>\n"
        "\t<key>ProgName</key>\n\t<string>morvit-usb-1</string>\n");
    // A fixed count guards the constant itself, since the golden body is built from it.
    EXPECT_EQ(prologue.size(), 171u);
    EXPECT_EQ(UsbmuxRequest::listen("morvit-usb-1", "1"), packet(1, body));
    const auto bytes = UsbmuxRequest::listen("morvit-usb-1", "1");
    // Compares the header on its own, so a wrong field can be told from a wrong body.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16),
              header(static_cast<std::uint32_t>(16 + body.size()), 1, 8, 1));
}

TEST(UsbmuxRequest, ConnectPacketIsGolden) {
    // Port 47281 is 0xB8B1 and goes out byte-swapped as 0xB1B8 = 45496. The last two arguments of
    // connect are the program name and then the client version, the same order that listen uses.
    const std::string body = dict(
        "\t<key>ClientVersionString</key>\n\t<string>morvit-usb-1</string>\n"
        "\t<key>DeviceID</key>\n\t<integer>17</integer>\n"
        "\t<key>MessageType</key>\n\t<string>Connect</string>\n"
        "\t<key>PortNumber</key>\n\t<integer>45496</integer>\n"
        "\t<key>ProgName</key>\n\t<string>vesk</string>\n");
    EXPECT_EQ(UsbmuxRequest::connect(17, 47281, "vesk", "morvit-usb-1"), packet(2, body));
}

TEST(UsbmuxRequest, PortNumberSwapsBytes) {
    // 0xFF00 must come out as 0x00FF: the high byte moves down and nothing is left in the upper
    // half.
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {
        {47281, 45496}, {0x0102, 0x0201}, {0, 0}, {0xFF00, 0x00FF}};
    for (const auto& [port, wire] : cases) {
        EXPECT_EQ(UsbmuxRequest::portNumber(port), wire) << port;
    }
}

TEST(UsbmuxPlist, EscapesMarkupInKeysAndStrings) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Input that already reads like an entity is escaped again, so a reader gets back the same
    // characters. Ampersands added by the escaping itself must not be escaped a second time, or a
    // less-than sign would arrive as the text of its entity. Quotes, the tab and the 0x01 byte
    // pass through unchanged.
    const Case cases[] = {
        {"a<b&c>d", "a&lt;b&amp;c&gt;d"},
        {"&lt;", "&amp;lt;"},
        {"\"quoted\" 'x'\t\x01", "\"quoted\" 'x'\t\x01"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The same text serves as key and value, so both have to go through the escape rules.
        EXPECT_EQ(encoded({{c.in, UsbmuxPlist::Value::string(c.in)}}),
                  dict("\t<key>" + c.out + "</key>\n\t<string>" + c.out + "</string>\n"));
    }
    EXPECT_EQ(encoded({}), dict(""));
    // Entries come out in the order given and a repeated key is kept, so order and uniqueness are
    // up to the caller of encode.
    EXPECT_EQ(encoded({{"n", UsbmuxPlist::Value::integer(-42)}, {"n", UsbmuxPlist::Value::integer(0)}}),
              dict("\t<key>n</key>\n\t<integer>-42</integer>\n\t<key>n</key>\n\t<integer>0</integer>\n"));
}

TEST(UsbmuxHeader, EncodeAndForPayload) {
    // 100 payload bytes plus 16 of header make 116. The tag has four different bytes, so a wrong
    // byte order would show.
    const auto h = UsbmuxHeader::forPayload(100, 0xA1B2C3D4);
    EXPECT_EQ(h, (UsbmuxHeader{116, 1, 8, 0xA1B2C3D4}));
    EXPECT_EQ(h.encode(), header(116, 1, 8, 0xA1B2C3D4));
    EXPECT_EQ(UsbmuxHeader::decode(h.encode()), h);
}

TEST(UsbmuxHeader, DecodeChecksInOrder) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::expected<UsbmuxHeader, UsbmuxError> expected;
    };
    // Both hold good fields and are off in size alone. The first must report 15, the size passed
    // in, and not the 17 in its length field.
    auto fifteen = header(17, 1, 8, 1);
    fifteen.pop_back();
    auto seventeen = header(17, 1, 8, 1);
    seventeen.push_back(0);
    // The checks run from input size to length field, version and message type, and the first
    // failure wins: header(16, 2, 7, 1) is wrong in three fields but gives badLength(16). A length
    // may be 17 to 65536, which means at least one payload byte and at most 65520.
    const Case cases[] = {
        {"15 bytes", fifteen, std::unexpected(UsbmuxError::badLength(15))},
        {"17 bytes", seventeen, std::unexpected(UsbmuxError::badLength(17))},
        {"empty", {}, std::unexpected(UsbmuxError::badLength(0))},
        {"empty payload", header(16, 1, 8, 1), std::unexpected(UsbmuxError::badLength(16))},
        {"zero length", header(0, 1, 8, 1), std::unexpected(UsbmuxError::badLength(0))},
        {"too long", header(65537, 1, 8, 1), std::unexpected(UsbmuxError::badLength(65537))},
        {"huge", header(0xFFFFFFFF, 1, 8, 1), std::unexpected(UsbmuxError::badLength(0xFFFFFFFF))},
        {"length before version", header(16, 2, 7, 1), std::unexpected(UsbmuxError::badLength(16))},
        {"version", header(100, 2, 8, 1), std::unexpected(UsbmuxError::badVersion(2))},
        {"version before message", header(100, 0, 7, 1), std::unexpected(UsbmuxError::badVersion(0))},
        {"message", header(100, 1, 7, 1), std::unexpected(UsbmuxError::badMessageType(7))},
        {"smallest", header(17, 1, 8, 9), UsbmuxHeader{17, 1, 8, 9}},
        {"largest", header(65536, 1, 8, 3), UsbmuxHeader{65536, 1, 8, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsbmuxHeader::decode(c.bytes), c.expected);
    }
}

TEST(UsbmuxPacketDecoder, TakesOnePacketPerCall) {
    const auto first = packet(1, "<a/>");
    const auto second = packet(7, "second");
    Bytes stream = first;
    stream.insert(stream.end(), second.begin(), second.end());

    UsbmuxPacketDecoder decoder;
    std::span<const std::uint8_t> source(stream);
    // push moves source past the 20 bytes it used and stops at the packet's end, so the 22 bytes
    // of the second packet remain for the next call. An empty source gives no packet and no error,
    // which lets a caller loop until nothing comes back.
    EXPECT_EQ(decoder.push(source), Pushed(UsbmuxPacket{1, bytesOf("<a/>")}));
    EXPECT_EQ(source.size(), second.size());
    EXPECT_EQ(decoder.push(source), Pushed(UsbmuxPacket{7, bytesOf("second")}));
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(decoder.push(source), Pushed(std::nullopt));
    EXPECT_EQ(decoder.bufferedCount(), 0u);
}

TEST(UsbmuxPacketDecoder, PacketFedByteByByteArrivesWithItsLastByte) {
    const auto bytes = packet(5, "payload");
    UsbmuxPacketDecoder decoder;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::span<const std::uint8_t> source(&bytes[i], 1);
        const auto got = decoder.push(source);
        // Reading *got below is undefined when push returned an error, so the test must stop here.
        ASSERT_TRUE(got);
        EXPECT_TRUE(source.empty());
        if (i + 1 < bytes.size()) {
            EXPECT_FALSE(*got) << i;
            // The count includes header bytes. The header becomes readable with its 16th byte,
            // index 15, while the 7 payload bytes are still to come.
            EXPECT_EQ(decoder.bufferedCount(), i + 1);
            EXPECT_EQ(decoder.header().has_value(), i >= 15);
        } else {
            EXPECT_EQ(*got, (UsbmuxPacket{5, bytesOf("payload")}));
        }
    }
}

TEST(UsbmuxPacketDecoder, BadHeaderDropsTheBufferAndConsumesItsBytes) {
    // The header announces 84 payload bytes, but the bad version is reported as soon as its own 16
    // bytes are in. Those are consumed and dropped, while the two 0xEE bytes stay in source.
    auto bytes = header(100, 2, 8, 1);
    bytes.insert(bytes.end(), {0xEE, 0xEE});
    UsbmuxPacketDecoder decoder;
    std::span<const std::uint8_t> source(bytes);
    EXPECT_EQ(decoder.push(source), std::unexpected(UsbmuxError::badVersion(2)));
    EXPECT_EQ(source.size(), 2u);
    EXPECT_EQ(decoder.bufferedCount(), 0u);
    EXPECT_FALSE(decoder.header());
}

// Both arguments are whole XML elements, so a case can pass a value of the wrong kind.
std::string attachedBody(const std::string& topID, const std::string& properties) {
    return dict("\t<key>MessageType</key>\n\t<string>Attached</string>\n\t<key>DeviceID</key>\n\t" + topID +
                "\n\t<key>Properties</key>\n" + properties + "\n");
}

// Builds a Result in the binary plist form, which the parser must accept just like XML.
Bytes binaryResult(std::uint64_t number) {
    plist_t root = plist_new_dict();
    // The dictionary takes ownership of the new nodes, so freeing root releases them too.
    plist_dict_set_item(root, "MessageType", plist_new_string("Result"));
    plist_dict_set_item(root, "Number", plist_new_uint(number));
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    // Copied before the release below, because data is an allocation of its own that root does not
    // own.
    Bytes out(data, data + length);
    std::free(data);
    plist_free(root);
    return out;
}

TEST(UsbmuxReply, ParsesEachMessageType) {
    struct Case {
        const char* name;
        Bytes payload;
        std::expected<UsbmuxReply, UsbmuxError> expected;
    };
    const auto result = [](const std::string& number) {
        return bytesOf(dict("\t<key>MessageType</key>\n\t<string>Result</string>\n\t<key>Number</key>\n\t" +
                            number + "\n"));
    };
    // LocationID has no field in UsbDevice and is ignored. The inner DeviceID repeats the outer
    // one and has to match it.
    const std::string fullProperties =
        "\t<dict><key>ConnectionType</key><string>USB</string><key>DeviceID</key><integer>3</integer>"
        "<key>ProductID</key><integer>4779</integer><key>SerialNumber</key><string>00008103-A</string>"
        "<key>LocationID</key><integer>0</integer></dict>";
    const UsbDevice full{3, "USB", 4779, "00008103-A"};
    // These optional fields count as absent when their kind is wrong; they do not fail the reply.
    const std::string wrongKinds =
        "\t<dict><key>ConnectionType</key><integer>1</integer><key>ProductID</key><string>4779</string>"
        "<key>SerialNumber</key><true/></dict>";
    // Reals are accepted inside Properties, although Number and the outer DeviceID refuse them
    // even when whole.
    const std::string realProduct =
        "\t<dict><key>ProductID</key><real>4779</real><key>DeviceID</key><real>3</real></dict>";
    const auto typeOnly = [](const std::string& type) {
        return bytesOf(dict("\t<key>MessageType</key>\n\t" + type + "\n"));
    };
    // id holds the key element as well as its value, so a case can leave out both.
    const auto detached = [](const std::string& id) {
        return bytesOf(dict("\t<key>MessageType</key>\n\t<string>Detached</string>\n" + id));
    };
    // A present but unusable Number or DeviceID gives badValue, while MessageType or Properties of
    // the wrong kind is reported as missing. The outer id is checked ahead of Properties: id 0
    // fails as DeviceID although the inner 3 differs too, and a reply lacking both keys names
    // DeviceID. 2147483648 is one past the largest signed 32-bit value. The fraction in 4779.75 is
    // cut off, not rounded up. The truncated case ends after 120 bytes, inside the 171-byte
    // opening text.
    const Case cases[] = {
        {"ok", result("<integer>0</integer>"), UsbmuxReply::result(UsbmuxResult::ok())},
        {"bad version", result("<integer>6</integer>"), UsbmuxReply::result(UsbmuxResult::badVersion())},
        {"unknown code", result("<integer>4</integer>"), UsbmuxReply::result(UsbmuxResult::other(4))},
        {"negative code", result("<integer>-1</integer>"), UsbmuxReply::result(UsbmuxResult::other(-1))},
        {"real number", result("<real>1.5</real>"), std::unexpected(UsbmuxError::badValue("Number"))},
        {"whole real number", result("<real>0</real>"), std::unexpected(UsbmuxError::badValue("Number"))},
        {"string number", result("<string>0</string>"), std::unexpected(UsbmuxError::badValue("Number"))},
        {"no number", typeOnly("<string>Result</string>"),
         std::unexpected(UsbmuxError::missingKey("Number"))},
        {"binary plist", binaryResult(3), UsbmuxReply::result(UsbmuxResult::connectionRefused())},
        {"attached", bytesOf(attachedBody("<integer>3</integer>", fullProperties)),
         UsbmuxReply::attached(full)},
        {"attached, no inner id", bytesOf(attachedBody("<integer>9</integer>", "\t<dict/>")),
         UsbmuxReply::attached(UsbDevice{9, std::nullopt, std::nullopt, std::nullopt})},
        {"attached, optional fields of other kinds",
         bytesOf(attachedBody("<integer>9</integer>", wrongKinds)),
         UsbmuxReply::attached(UsbDevice{9, std::nullopt, std::nullopt, std::nullopt})},
        {"attached, real numbers in properties", bytesOf(attachedBody("<integer>3</integer>", realProduct)),
         UsbmuxReply::attached(UsbDevice{3, std::nullopt, 4779, std::nullopt})},
        {"attached, fractional product id",
         bytesOf(
             attachedBody("<integer>3</integer>", "\t<dict><key>ProductID</key><real>4779.75</real></dict>")),
         UsbmuxReply::attached(UsbDevice{3, std::nullopt, 4779, std::nullopt})},
        {"attached, inner id differs", bytesOf(attachedBody("<integer>4</integer>", fullProperties)),
         std::unexpected(UsbmuxError::badValue("Properties.DeviceID"))},
        {"attached, inner id a string",
         bytesOf(
             attachedBody("<integer>3</integer>", "\t<dict><key>DeviceID</key><string>3</string></dict>")),
         std::unexpected(UsbmuxError::badValue("Properties.DeviceID"))},
        {"attached, id 0", bytesOf(attachedBody("<integer>0</integer>", fullProperties)),
         std::unexpected(UsbmuxError::badValue("DeviceID"))},
        {"attached, id too large", bytesOf(attachedBody("<integer>2147483648</integer>", "\t<dict/>")),
         std::unexpected(UsbmuxError::badValue("DeviceID"))},
        {"attached, largest id", bytesOf(attachedBody("<integer>2147483647</integer>", "\t<dict/>")),
         UsbmuxReply::attached(UsbDevice{2147483647, std::nullopt, std::nullopt, std::nullopt})},
        {"attached, no properties",
         bytesOf(dict(
             "\t<key>MessageType</key><string>Attached</string><key>DeviceID</key><integer>3</integer>")),
         std::unexpected(UsbmuxError::missingKey("Properties"))},
        {"attached, properties not a dict", bytesOf(attachedBody("<integer>3</integer>", "\t<array/>")),
         std::unexpected(UsbmuxError::missingKey("Properties"))},
        {"attached, no id", typeOnly("<string>Attached</string>"),
         std::unexpected(UsbmuxError::missingKey("DeviceID"))},
        {"detached", detached("\t<key>DeviceID</key><integer>4</integer>\n"), UsbmuxReply::detached(4)},
        {"detached, negative id", detached("\t<key>DeviceID</key><integer>-4</integer>\n"),
         std::unexpected(UsbmuxError::badValue("DeviceID"))},
        {"detached, real id", detached("\t<key>DeviceID</key><real>4</real>\n"),
         std::unexpected(UsbmuxError::badValue("DeviceID"))},
        {"detached, no id", detached(""), std::unexpected(UsbmuxError::missingKey("DeviceID"))},
        {"other", typeOnly("<string>Paired</string>"), UsbmuxReply::other("Paired")},
        {"type is case-sensitive", typeOnly("<string>result</string>"), UsbmuxReply::other("result")},
        {"type not a string", typeOnly("<integer>1</integer>"),
         std::unexpected(UsbmuxError::missingKey("MessageType"))},
        {"no type", bytesOf(dict("")), std::unexpected(UsbmuxError::missingKey("MessageType"))},
        {"array root",
         bytesOf("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"),
         std::unexpected(UsbmuxError::notAPlist())},
        {"not a plist", bytesOf("hello"), std::unexpected(UsbmuxError::notAPlist())},
        {"truncated", bytesOf(dict("").substr(0, 120)), std::unexpected(UsbmuxError::notAPlist())},
        {"empty", {}, std::unexpected(UsbmuxError::notAPlist())},
        {"over 64 KiB", Bytes(65537, ' '), std::unexpected(UsbmuxError::notAPlist())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsbmuxReply::parse(c.payload), c.expected);
    }
}

// The XML reader would make 0 of an unreadable integer, so it must not get one.
TEST(UsbmuxReply, IntegerTextsMustBeWholeDecimalNumbers) {
    struct Case {
        std::string text;
        std::expected<UsbmuxReply, UsbmuxError> expected;
    };
    // An unreadable integer spoils the whole document, so these give notAPlist and not a badValue
    // for Number.
    const auto refused = std::unexpected(UsbmuxError::notAPlist());
    // Goes through fromCode, so a number without a named result, such as 5, becomes other(5).
    const auto code = [](std::int64_t n) { return UsbmuxReply::result(UsbmuxResult::fromCode(n)); };
    // Space around the number, a leading plus and -0 are accepted; inner space, leading zeros, hex
    // and trailing letters are not. The bounds are those of a signed 64-bit integer:
    // 9223372036854775807 passes and one more is refused, even though an unsigned one could hold
    // it.
    const Case cases[] = {
        {"<integer>abc</integer>", refused},
        {"<integer></integer>", refused},
        {"<integer/>", refused},
        {"<integer />", refused},
        {"<integer>12abc</integer>", refused},
        {"<integer>3 4</integer>", refused},
        {"<integer>010</integer>", refused},
        {"<integer>0x10</integer>", refused},
        {"<integer>--1</integer>", refused},
        {"<integer>+</integer>", refused},
        {"<integer>9223372036854775808</integer>", refused},
        {"<integer>-9223372036854775809</integer>", refused},
        {"<integer>18446744073709551615</integer>", refused},
        {"<integer>0</integer>", code(0)},
        {"<integer> 5\n</integer>", code(5)},
        {"<integer>+7</integer>", code(7)},
        {"<integer>-0</integer>", code(0)},
        {"<integer>9223372036854775807</integer>", code(std::numeric_limits<std::int64_t>::max())},
        {"<integer>-9223372036854775808</integer>", code(std::numeric_limits<std::int64_t>::min())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto body = dict(
            "\t<key>MessageType</key>\n\t<string>Result</string>\n\t<key>Number</key>\n\t" + c.text + "\n");
        EXPECT_EQ(UsbmuxReply::parse(bytesOf(body)), c.expected);
    }

    // A binary list holds no integer text; its strings are not looked into.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "MessageType", plist_new_string("Paired"));
    // A plain search of the bytes for integer elements would trip over this string and refuse a
    // good reply.
    plist_dict_set_item(root, "Note", plist_new_string("<integer>x</integer>"));
    char* data = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    const Bytes binary(data, data + length);
    std::free(data);
    plist_free(root);
    EXPECT_EQ(UsbmuxReply::parse(binary), UsbmuxReply::other("Paired"));
}

TEST(UsbmuxResult, FromCode) {
    // Codes 4 and 5 lie between named ones and must not be mapped to a neighbour; other keeps the
    // number so that describe can show it.
    const std::pair<std::int64_t, UsbmuxResult> cases[] = {
        {0, UsbmuxResult::ok()},         {1, UsbmuxResult::badCommand()},
        {2, UsbmuxResult::badDevice()},  {3, UsbmuxResult::connectionRefused()},
        {4, UsbmuxResult::other(4)},     {5, UsbmuxResult::other(5)},
        {6, UsbmuxResult::badVersion()}, {7, UsbmuxResult::other(7)},
    };
    for (const auto& [code, result] : cases) {
        EXPECT_EQ(UsbmuxResult::fromCode(code), result) << code;
    }
}

TEST(UsbmuxTexts, DescribeGivesTheFixedForms) {
    const std::pair<std::string, const char*> cases[] = {
        {UsbmuxResult::ok().describe(), "ok"},
        {UsbmuxResult::badCommand().describe(), "badCommand"},
        {UsbmuxResult::badDevice().describe(), "badDevice"},
        {UsbmuxResult::connectionRefused().describe(), "connectionRefused"},
        {UsbmuxResult::badVersion().describe(), "badVersion"},
        {UsbmuxResult::other(-7).describe(), "other(-7)"},
        {UsbmuxError::badLength(16).describe(), "badLength(16)"},
        {UsbmuxError::badVersion(2).describe(), "badVersion(2)"},
        {UsbmuxError::badMessageType(4294967295u).describe(), "badMessageType(4294967295)"},
        {UsbmuxError::missingKey("MessageType").describe(), "missingKey(\"MessageType\")"},
        {UsbmuxError::badValue("Properties.DeviceID").describe(), "badValue(\"Properties.DeviceID\")"},
        {UsbmuxError::notAPlist().describe(), "notAPlist"},
        {UsbmuxReply::detached(4).describe(), "detached(deviceID: 4)"},
        {UsbmuxReply::other("Paired").describe(), "other(\"Paired\")"},
        {UsbmuxReply::other("a\"b\\c\nd\x01").describe(), "other(\"a\\\"b\\\\c\\nd\\u{1}\")"},
        {UsbmuxReply::result(UsbmuxResult::ok()).describe(), "result(MorvitUSB.UsbmuxResult.ok)"},
        {UsbmuxReply::result(UsbmuxResult::other(5)).describe(), "result(MorvitUSB.UsbmuxResult.other(5))"},
        {UsbmuxReply::attached(UsbDevice{3, "USB", 4779, "X1"}).describe(),
         "attached(MorvitUSB.UsbDevice(deviceID: 3, connectionType: Optional(\"USB\"), productID: "
         "Optional(4779), serialNumber: Optional(\"X1\")))"},
        {UsbmuxReply::attached(UsbDevice{8, std::nullopt, std::nullopt, std::nullopt}).describe(),
         "attached(MorvitUSB.UsbDevice(deviceID: 8, connectionType: nil, productID: nil, serialNumber: "
         "nil))"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(text, expected);
    }
}

}  // namespace
}  // namespace usbmux_protocol_tests
}  // namespace morvit_usb
