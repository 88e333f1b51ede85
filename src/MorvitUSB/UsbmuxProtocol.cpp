/*
 * Builds length-prefixed usbmuxd request packets carrying XML property lists, and turns the bytes
 * that come back into typed replies or typed errors. Outgoing, a request lists its entries, the
 * plist encoder writes them as escaped XML, and a 16-byte header is put in front. Incoming, the
 * packet decoder gathers a header and then a payload across as many pushes as needed, and the
 * reply parser reads that payload through libplist. Only the decoder keeps state between calls;
 * everything else works from its arguments, and failures travel as std::expected values.
 */
#include "MorvitUSB/UsbmuxProtocol.h"

#include "Base/Overloaded.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

namespace morvit_usb {

namespace {

using base::Overloaded;

// A string in double quotes, escaped the way a debug text shows it, so that
// outside text cannot break a log line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Widened through unsigned char because plain char may be signed, and then bytes from 0x80
        // up would compare below 0x20 and be escaped. As it is they pass through unchanged, which
        // keeps UTF-8 text readable.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u{";
            if (byte >= 0x10) {
                out += hex[byte >> 4];
            }
            out += hex[byte & 0x0F];
            out += '}';
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Does no bounds check, so the caller must guarantee four bytes from at. Each byte is widened to
// 32 unsigned bits before its shift; as a promoted int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t readLE32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// Lowest byte goes first whatever the host's byte order: 282 (0x11A) is appended as 1A 01 00 00.
void appendLE32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift & 0xFFu));
    }
}

// Works one input character at a time, so the ampersands it adds are never escaped again. Quotes
// stay as they are, since the result is placed between tags and not inside attributes.
std::string escapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// --- reading replies -------------------------------------------------------

struct PlistDeleter {
    // Freeing the root releases the whole tree, so nodes fetched from a dictionary are borrowed
    // and must not be freed on their own or used after the root is gone.
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The largest signed 32-bit integer, although IDs are held in 64 bits here.
constexpr std::int64_t maxDeviceID = 2'147'483'647;

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An optional sign and decimal digits without leading zeros, within Int64.
bool isIntegerText(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isXmlSpace(text.back())) {
        text.remove_suffix(1);
    }
    // The sign must be noted before it is stripped, because the range test at the end depends on
    // it. Only one sign is removed, so "+-5" leaves "-5", which from_chars rejects for an unsigned
    // type.
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    // Refuses blank text and a lone sign as well as "010"; a single "0" passes.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars stops quietly at the first non-digit, so "12a" would read as 12 without the check
    // on end. A value beyond 64 bits is reported through error.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return false;
    }
    // The negative side reaches one further: -9223372036854775808 is accepted, while the same
    // digits without the minus are refused.
    const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return magnitude <= (negative ? largest + 1 : largest);
}

// libplist reads an XML <integer> with strtoull and keeps whatever that makes
// of it: "abc" or an empty element becomes 0 (a Result "ok"), "010" becomes 8.
// Such a document is refused here, as a strict reader would.
bool xmlIntegersAreWellFormed(std::string_view text) {
    constexpr std::string_view open = "<integer";
    for (auto at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        const std::size_t nameEnd = at + open.size();
        // The tag name has to end here, so that "<integers>" is not taken for an integer element.
        // Text that stops right after the name falls through and is refused below for want of a
        // closing bracket.
        if (nameEnd < text.size() && text[nameEnd] != '>' && text[nameEnd] != '/' &&
            !isXmlSpace(text[nameEnd])) {
            continue;  // a longer tag name
        }
        const auto tagEnd = text.find('>', nameEnd);
        // Self-closing elements such as <integer/> have no digits, so they are refused like an
        // unterminated tag.
        if (tagEnd == std::string_view::npos || text[tagEnd - 1] == '/') {
            return false;
        }
        // Content runs up to the next tag of any kind; for <integer></integer> it is empty, and
        // isIntegerText turns that down.
        const auto contentEnd = text.find('<', tagEnd + 1);
        if (contentEnd == std::string_view::npos ||
            !isIntegerText(text.substr(tagEnd + 1, contentEnd - tagEnd - 1))) {
            return false;
        }
    }
    return true;
}

// A double holds 2^63 exactly but not the Int64 maximum, 2^63 - 1. Range checks therefore use >=
// against this value, and -2^63 itself stays allowed.
constexpr double twoTo63 = 9'223'372'036'854'775'808.0;

// A whole number from an integer node, or from a real node holding an exact
// whole value within range; nothing for any other node.
std::optional<std::int64_t> wholeNumber(plist_t node) {
    if (node == nullptr) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_UINT: {
            std::uint64_t raw = 0;
            plist_get_uint_val(node, &raw);
            // Negative integers are stored in two's complement.
            return static_cast<std::int64_t>(raw);
        }
        case PLIST_REAL: {
            double real = 0;
            plist_get_real_val(node, &real);
            // The range has to be tested before the cast, since converting an out-of-range double
            // to an integer is undefined. 5.0 gives 5; 5.5, NaN and the infinities give nothing.
            if (!std::isfinite(real) || real < -twoTo63 || real >= twoTo63 || std::trunc(real) != real) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(real);
        }
        default:
            return std::nullopt;
    }
}

// The integer value of any number node: a real is cut towards zero; nothing
// for a real out of range or for any other node.
std::optional<std::int64_t> integerValue(plist_t node) {
    if (node != nullptr && plist_get_node_type(node) == PLIST_REAL) {
        double real = 0;
        plist_get_real_val(node, &real);
        if (!std::isfinite(real) || real < -twoTo63 || real >= twoTo63) {
            return std::nullopt;
        }
        // -2.7 becomes -2 here, where wholeNumber would give nothing.
        return static_cast<std::int64_t>(std::trunc(real));
    }
    return wholeNumber(node);
}

// Copies the text by its stored length, so the result outlives the plist tree and keeps embedded
// NULs. Absent and non-string nodes both give nothing, which callers cannot tell apart.
std::optional<std::string> stringValue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr) {
        return std::string();
    }
    return std::string(text, static_cast<std::size_t>(length));
}

// A required integer: absent is missingKey, anything but an integer (a real
// included) is badValue.
std::expected<std::int64_t, UsbmuxError> requiredInteger(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr) {
        return std::unexpected(UsbmuxError::missingKey(key));
    }
    if (plist_get_node_type(node) != PLIST_UINT) {
        return std::unexpected(UsbmuxError::badValue(key));
    }
    // The dereference relies on the type check above: wholeNumber always returns a value for
    // PLIST_UINT.
    return *wholeNumber(node);
}

// Narrows requiredInteger to 1...maxDeviceID: 0, negatives and 2147483648 become badValue, while a
// missingKey or badValue from the first step is passed on as it is.
std::expected<std::int64_t, UsbmuxError> requiredDeviceID(plist_t dict) {
    auto id = requiredInteger(dict, "DeviceID");
    if (id && (*id < 1 || *id > maxDeviceID)) {
        return std::unexpected(UsbmuxError::badValue("DeviceID"));
    }
    return id;
}

std::expected<UsbmuxReply, UsbmuxError> parseAttached(plist_t dict) {
    const auto id = requiredDeviceID(dict);
    if (!id) {
        return std::unexpected(id.error());
    }
    plist_t properties = plist_dict_get_item(dict, "Properties");
    // A Properties entry of the wrong type is reported as missingKey too, not as badValue.
    if (properties == nullptr || plist_get_node_type(properties) != PLIST_DICT) {
        return std::unexpected(UsbmuxError::missingKey("Properties"));
    }
    // The inner copy of the ID is optional, but if present it must agree with the outer one. A
    // non-number yields an empty optional, which never equals the ID, so it is refused as well; a
    // real 3.0 matches 3.
    if (plist_t inner = plist_dict_get_item(properties, "DeviceID"); inner != nullptr) {
        if (wholeNumber(inner) != *id) {
            return std::unexpected(UsbmuxError::badValue("Properties.DeviceID"));
        }
    }
    // From here on nothing can fail: a descriptive field that is absent or has the wrong type is
    // simply left empty, and the device is still reported.
    UsbDevice device;
    device.deviceID = *id;
    device.connectionType = stringValue(plist_dict_get_item(properties, "ConnectionType"));
    device.productID = integerValue(plist_dict_get_item(properties, "ProductID"));
    device.serialNumber = stringValue(plist_dict_get_item(properties, "SerialNumber"));
    return UsbmuxReply::attached(std::move(device));
}

}  // namespace

// --- errors ------------------------------------------------------------------

std::string UsbmuxError::describe() const {
    // Keys go through quoted(), numbers are printed in decimal, and the visitor has one lambda per
    // alternative, so a new error case will not compile until it is given a text here.
    return std::visit(
        Overloaded{
            [](const BadLength& c) { return "badLength(" + std::to_string(c.length) + ")"; },
            [](const BadVersion& c) { return "badVersion(" + std::to_string(c.version) + ")"; },
            [](const BadMessageType& c) { return "badMessageType(" + std::to_string(c.message) + ")"; },
            [](const MissingKey& c) { return "missingKey(" + quoted(c.key) + ")"; },
            [](const BadValue& c) { return "badValue(" + quoted(c.key) + ")"; },
            [](const NotAPlist&) { return std::string("notAPlist"); },
        },
        value_);
}

// --- header and packets -------------------------------------------------------

UsbmuxHeader UsbmuxHeader::forPayload(std::size_t payloadCount, std::uint32_t tag) {
    // The length field counts the header too: a 100-byte payload gives 116.
    return UsbmuxHeader{static_cast<std::uint32_t>(payloadCount + byteCount), protocolVersion, plistMessage,
                        tag};
}

// Field order is the wire order and must match the offsets 0, 4, 8 and 12 used by decode().
std::vector<std::uint8_t> UsbmuxHeader::encode() const {
    std::vector<std::uint8_t> out;
    out.reserve(byteCount);
    appendLE32(out, length);
    appendLE32(out, version);
    appendLE32(out, message);
    appendLE32(out, tag);
    return out;
}

std::expected<UsbmuxHeader, UsbmuxError> UsbmuxHeader::decode(std::span<const std::uint8_t> bytes) {
    // Guards the fixed-offset reads below. The badLength reported here holds the number of bytes
    // supplied, whereas the later one holds the length field from the header.
    if (bytes.size() != byteCount) {
        return std::unexpected(UsbmuxError::badLength(static_cast<std::int64_t>(bytes.size())));
    }
    const UsbmuxHeader header{readLE32(bytes, 0), readLE32(bytes, 4), readLE32(bytes, 8),
                              readLE32(bytes, 12)};
    // An empty payload is refused along with oversized packets.
    if (header.length <= byteCount || header.length > maxLength) {
        return std::unexpected(UsbmuxError::badLength(header.length));
    }
    if (header.version != protocolVersion) {
        return std::unexpected(UsbmuxError::badVersion(header.version));
    }
    if (header.message != plistMessage) {
        return std::unexpected(UsbmuxError::badMessageType(header.message));
    }
    return header;
}

std::vector<std::uint8_t> UsbmuxPacket::encode(std::uint32_t tag, std::span<const std::uint8_t> payload) {
    auto out = UsbmuxHeader::forPayload(payload.size(), tag).encode();
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Runs in two stages over one buffer: first 16 header bytes, then up to the header's length, with
// the header bytes kept in front. For a 20-byte packet, a push of 10 bytes returns nothing; a
// following push of 15 takes 6 to finish the header and 4 for the payload, returns the packet and
// leaves 5 in source. Callers loop until they get nothing back.
std::expected<std::optional<UsbmuxPacket>, UsbmuxError> UsbmuxPacketDecoder::push(
    std::span<const std::uint8_t>& source) {
    while (!source.empty()) {
        const std::size_t target = header_ ? header_->length : UsbmuxHeader::byteCount;
        // The subtraction cannot wrap: the buffer never exceeds target, and decode() only accepts
        // lengths above 16, so at least one byte is taken on each pass.
        const std::size_t take = std::min(source.size(), target - buffer_.size());
        buffer_.insert(buffer_.end(), source.begin(), source.begin() + static_cast<std::ptrdiff_t>(take));
        source = source.subspan(take);
        if (buffer_.size() < target) {
            continue;
        }
        if (!header_) {
            auto header = UsbmuxHeader::decode(buffer_);
            if (!header) {
                // Swapping with an empty vector also gives up the storage, which clear() would
                // keep. The source span has already moved past the bad header, so a further push
                // would read the bytes after it as a new header.
                std::vector<std::uint8_t>().swap(buffer_);
                return std::unexpected(header.error());
            }
            // The header is kept in the member, so if source ends exactly here the next push
            // carries on with the payload.
            header_ = *header;
            continue;
        }
        // Tag and payload must be copied out before the buffer and header are reset for the next
        // packet.
        UsbmuxPacket packet{header_->tag, std::vector<std::uint8_t>(buffer_.begin() + UsbmuxHeader::byteCount,
                                                                    buffer_.end())};
        buffer_.clear();
        header_.reset();
        return packet;
    }
    return std::nullopt;
}

// --- requests -------------------------------------------------------------------

std::vector<std::uint8_t> UsbmuxPlist::encode(std::span<const Entry> entries) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n";
    for (const auto& entry : entries) {
        // Keys and string values are both escaped, so a program name such as "A&B" cannot break
        // the markup.
        text += "\t<key>" + escapeXml(entry.key) + "</key>\n\t";
        text += std::visit(
            Overloaded{
                [](const Value::String& s) { return "<string>" + escapeXml(s.text) + "</string>"; },
                [](const Value::Integer& i) { return "<integer>" + std::to_string(i.number) + "</integer>"; },
            },
            entry.value.value());
        text += '\n';
    }
    text += "</dict>\n</plist>\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> UsbmuxRequest::listen(const std::string& progName,
                                                const std::string& clientVersion) {
    const UsbmuxPlist::Entry entries[] = {
        {"ClientVersionString", UsbmuxPlist::Value::string(clientVersion)},
        {"MessageType", UsbmuxPlist::Value::string("Listen")},
        {"ProgName", UsbmuxPlist::Value::string(progName)},
    };
    return UsbmuxPacket::encode(listenTag, UsbmuxPlist::encode(entries));
}

// The port is byte-swapped here, so callers pass it in ordinary host form; swapping it beforehand
// would undo the conversion. The device ID is written without a range check.
std::vector<std::uint8_t> UsbmuxRequest::connect(std::int64_t deviceID, std::uint16_t port,
                                                 const std::string& progName,
                                                 const std::string& clientVersion) {
    const UsbmuxPlist::Entry entries[] = {
        {"ClientVersionString", UsbmuxPlist::Value::string(clientVersion)},
        {"DeviceID", UsbmuxPlist::Value::integer(deviceID)},
        {"MessageType", UsbmuxPlist::Value::string("Connect")},
        {"PortNumber", UsbmuxPlist::Value::integer(portNumber(port))},
        {"ProgName", UsbmuxPlist::Value::string(progName)},
    };
    return UsbmuxPacket::encode(connectTag, UsbmuxPlist::encode(entries));
}

std::uint16_t UsbmuxRequest::portNumber(std::uint16_t port) {
    // Swaps the two bytes on any host: 47281 is 0xB8B1, which becomes 0xB1B8, or 45496. Applying
    // it twice restores the input.
    return static_cast<std::uint16_t>((port & 0xFFu) << 8 | port >> 8);
}

// --- devices, results and replies ---------------------------------------------------

std::string UsbDevice::describe() const {
    // Keeps an absent field (nil) distinct from an empty string, which shows as Optional("").
    const auto optionalText = [](const std::optional<std::string>& s) {
        return s ? "Optional(" + quoted(*s) + ")" : std::string("nil");
    };
    return "MorvitUSB.UsbDevice(deviceID: " + std::to_string(deviceID) +
           ", connectionType: " + optionalText(connectionType) + ", productID: " +
           (productID ? "Optional(" + std::to_string(*productID) + ")" : std::string("nil")) +
           ", serialNumber: " + optionalText(serialNumber) + ")";
}

UsbmuxResult UsbmuxResult::fromCode(std::int64_t code) {
    switch (code) {
        case 0:
            return ok();
        case 1:
            return badCommand();
        case 2:
            return badDevice();
        case 3:
            return connectionRefused();
        case 6:
            return badVersion();
        // Unlisted codes, 4 and 5 among them, keep their number instead of failing the parse.
        default:
            return other(code);
    }
}

std::string UsbmuxResult::describe() const {
    return std::visit(Overloaded{
                          [](const Other& c) { return "other(" + std::to_string(c.code) + ")"; },
                          [](const Ok&) { return std::string("ok"); },
                          [](const BadCommand&) { return std::string("badCommand"); },
                          [](const BadDevice&) { return std::string("badDevice"); },
                          [](const ConnectionRefused&) { return std::string("connectionRefused"); },
                          [](const BadVersion&) { return std::string("badVersion"); },
                      },
                      value_);
}

std::string UsbmuxReply::describe() const {
    return std::visit(
        Overloaded{
            [](const Result& c) { return "result(MorvitUSB.UsbmuxResult." + c.result.describe() + ")"; },
            [](const Attached& c) { return "attached(" + c.device.describe() + ")"; },
            [](const Detached& c) { return "detached(deviceID: " + std::to_string(c.deviceID) + ")"; },
            [](const Other& c) { return "other(" + quoted(c.messageType) + ")"; },
        },
        value_);
}

std::expected<UsbmuxReply, UsbmuxError> UsbmuxReply::parse(std::span<const std::uint8_t> payload) {
    // The upper bound also makes the 32-bit size cast below lossless. A payload from the packet
    // decoder is at most 65520 bytes, since maxLength includes the header.
    if (payload.empty() || payload.size() > UsbmuxHeader::maxLength) {
        return std::unexpected(UsbmuxError::notAPlist());
    }
    // The reader is handed a NUL-terminated copy so that no parser path can run
    // past the end of the payload.
    std::vector<char> text(payload.begin(), payload.end());
    // Binary plists skip the integer scan, which only makes sense for XML text.
    const bool binary = text.size() >= 8 && std::memcmp(text.data(), "bplist00", 8) == 0;
    if (!binary && !xmlIntegersAreWellFormed(std::string_view(text.data(), text.size()))) {
        return std::unexpected(UsbmuxError::notAPlist());
    }
    // Appended only after the scan, because growing the vector may move the bytes its string_view
    // points to. The size given to libplist leaves the terminator out.
    text.push_back('\0');
    plist_t rootNode = nullptr;
    plist_from_memory(text.data(), static_cast<std::uint32_t>(payload.size()), &rootNode);
    // Takes ownership before the first check, so every return below frees the tree.
    const PlistPtr root(rootNode);
    if (rootNode == nullptr || plist_get_node_type(rootNode) != PLIST_DICT) {
        return std::unexpected(UsbmuxError::notAPlist());
    }
    const auto messageType = stringValue(plist_dict_get_item(rootNode, "MessageType"));
    if (!messageType) {
        return std::unexpected(UsbmuxError::missingKey("MessageType"));
    }
    if (*messageType == "Result") {
        const auto number = requiredInteger(rootNode, "Number");
        if (!number) {
            return std::unexpected(number.error());
        }
        // A refusal is still a successful parse: Number 3 gives a Result holding
        // connectionRefused, and callers must look at the result itself.
        return result(UsbmuxResult::fromCode(*number));
    }
    if (*messageType == "Attached") {
        return parseAttached(rootNode);
    }
    if (*messageType == "Detached") {
        const auto id = requiredDeviceID(rootNode);
        if (!id) {
            return std::unexpected(id.error());
        }
        return detached(*id);
    }
    // An unknown message type is returned as a reply with its name, not as an error, so the caller
    // decides what to do with it.
    return other(*messageType);
}

}  // namespace morvit_usb
