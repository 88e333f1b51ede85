#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace morvit_usb {

// Why a usbmuxd packet or reply could not be read.
class UsbmuxError {
public:
    struct BadLength {
        std::int64_t length;
        bool operator==(const BadLength&) const = default;
    };
    struct BadVersion {
        std::uint32_t version;
        bool operator==(const BadVersion&) const = default;
    };
    struct BadMessageType {
        std::uint32_t message;
        bool operator==(const BadMessageType&) const = default;
    };
    struct MissingKey {
        std::string key;
        bool operator==(const MissingKey&) const = default;
    };
    struct BadValue {
        std::string key;
        bool operator==(const BadValue&) const = default;
    };
    struct NotAPlist {
        bool operator==(const NotAPlist&) const = default;
    };
    using Value = std::variant<BadLength, BadVersion, BadMessageType, MissingKey, BadValue, NotAPlist>;

    static UsbmuxError badLength(std::int64_t length) { return UsbmuxError{BadLength{length}}; }
    static UsbmuxError badVersion(std::uint32_t version) { return UsbmuxError{BadVersion{version}}; }
    static UsbmuxError badMessageType(std::uint32_t message) { return UsbmuxError{BadMessageType{message}}; }
    static UsbmuxError missingKey(std::string key) { return UsbmuxError{MissingKey{std::move(key)}}; }
    static UsbmuxError badValue(std::string key) { return UsbmuxError{BadValue{std::move(key)}}; }
    static UsbmuxError notAPlist() { return UsbmuxError{NotAPlist{}}; }

    const Value& value() const { return value_; }
    // e.g. "badLength(16)", "missingKey(\"MessageType\")", "notAPlist".
    std::string describe() const;
    bool operator==(const UsbmuxError&) const = default;

private:
    explicit UsbmuxError(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The 16-byte packet header: length (header included), version, message, tag; each LE32.
struct UsbmuxHeader {
    static constexpr std::size_t byteCount = 16;
    static constexpr std::uint32_t protocolVersion = 1;
    static constexpr std::uint32_t plistMessage = 8;
    static constexpr std::uint32_t maxLength = 65536;

    std::uint32_t length;
    std::uint32_t version;
    std::uint32_t message;
    std::uint32_t tag;

    // payloadCount must leave room for the header in 32 bits.
    static UsbmuxHeader forPayload(std::size_t payloadCount, std::uint32_t tag);
    std::vector<std::uint8_t> encode() const;
    // Accepts only 16 bytes with length 17...65536, version 1 and message 8.
    static std::expected<UsbmuxHeader, UsbmuxError> decode(std::span<const std::uint8_t> bytes);

    bool operator==(const UsbmuxHeader&) const = default;
};

struct UsbmuxPacket {
    std::uint32_t tag;
    std::vector<std::uint8_t> payload;

    static std::vector<std::uint8_t> encode(std::uint32_t tag, std::span<const std::uint8_t> payload);

    bool operator==(const UsbmuxPacket&) const = default;
};

// Reads packets from a usbmuxd connection's byte stream, one at a time.
class UsbmuxPacketDecoder {
public:
    // Consumes bytes from the front of source until one packet is complete and
    // returns it, leaving the rest of source unread; nothing when source runs
    // out first (the partial packet stays buffered). A bad header drops the
    // buffer and is returned as the error.
    std::expected<std::optional<UsbmuxPacket>, UsbmuxError> push(std::span<const std::uint8_t>& source);

    std::size_t bufferedCount() const { return buffer_.size(); }
    const std::optional<UsbmuxHeader>& header() const { return header_; }

    bool operator==(const UsbmuxPacketDecoder&) const = default;

private:
    std::vector<std::uint8_t> buffer_;
    std::optional<UsbmuxHeader> header_;
};

// The XML property lists of the requests, written by hand.
struct UsbmuxPlist {
    class Value {
    public:
        struct String {
            std::string text;
            bool operator==(const String&) const = default;
        };
        struct Integer {
            std::int64_t number;
            bool operator==(const Integer&) const = default;
        };
        using Variant = std::variant<String, Integer>;

        static Value string(std::string text) { return Value{String{std::move(text)}}; }
        static Value integer(std::int64_t number) { return Value{Integer{number}}; }

        const Variant& value() const { return value_; }
        bool operator==(const Value&) const = default;

    private:
        explicit Value(Variant value) : value_(std::move(value)) {}
        Variant value_;
    };

    struct Entry {
        std::string key;
        Value value;
        bool operator==(const Entry&) const = default;
    };

    // A dictionary of the entries in the given order, as UTF-8 XML.
    static std::vector<std::uint8_t> encode(std::span<const Entry> entries);
};

struct UsbmuxRequest {
    static constexpr std::uint32_t listenTag = 1;
    static constexpr std::uint32_t connectTag = 2;

    static std::vector<std::uint8_t> listen(const std::string& progName, const std::string& clientVersion);
    static std::vector<std::uint8_t> connect(std::int64_t deviceID, std::uint16_t port,
                                             const std::string& progName, const std::string& clientVersion);
    // usbmuxd wants the port in network byte order: 47281 gives 45496.
    static std::uint16_t portNumber(std::uint16_t port);
};

// An attached device as usbmuxd describes it. The reply parser only yields
// deviceID in 1...2147483647.
struct UsbDevice {
    std::int64_t deviceID = 0;
    std::optional<std::string> connectionType;
    std::optional<std::int64_t> productID;
    std::optional<std::string> serialNumber;

    // "MorvitUSB.UsbDevice(deviceID: 3, connectionType: Optional(\"USB\"), productID: nil, serialNumber:
    // nil)"
    std::string describe() const;
    bool operator==(const UsbDevice&) const = default;
};

class UsbmuxResult {
public:
    struct Other {
        std::int64_t code;
        bool operator==(const Other&) const = default;
    };
    struct Ok {
        bool operator==(const Ok&) const = default;
    };
    struct BadCommand {
        bool operator==(const BadCommand&) const = default;
    };
    struct BadDevice {
        bool operator==(const BadDevice&) const = default;
    };
    struct ConnectionRefused {
        bool operator==(const ConnectionRefused&) const = default;
    };
    struct BadVersion {
        bool operator==(const BadVersion&) const = default;
    };
    using Value = std::variant<Other, Ok, BadCommand, BadDevice, ConnectionRefused, BadVersion>;

    static UsbmuxResult other(std::int64_t code) { return UsbmuxResult{Other{code}}; }
    static UsbmuxResult ok() { return UsbmuxResult{Ok{}}; }
    static UsbmuxResult badCommand() { return UsbmuxResult{BadCommand{}}; }
    static UsbmuxResult badDevice() { return UsbmuxResult{BadDevice{}}; }
    static UsbmuxResult connectionRefused() { return UsbmuxResult{ConnectionRefused{}}; }
    static UsbmuxResult badVersion() { return UsbmuxResult{BadVersion{}}; }
    // 0 ok, 1 badCommand, 2 badDevice, 3 connectionRefused, 6 badVersion, else other(code).
    static UsbmuxResult fromCode(std::int64_t code);

    bool isOk() const { return std::holds_alternative<Ok>(value_); }
    const Value& value() const { return value_; }
    // The case name, or "other(n)".
    std::string describe() const;
    bool operator==(const UsbmuxResult&) const = default;

private:
    explicit UsbmuxResult(Value value) : value_(value) {}
    Value value_;
};

class UsbmuxReply {
public:
    struct Result {
        UsbmuxResult result;
        bool operator==(const Result&) const = default;
    };
    struct Attached {
        UsbDevice device;
        bool operator==(const Attached&) const = default;
    };
    struct Detached {
        std::int64_t deviceID;
        bool operator==(const Detached&) const = default;
    };
    struct Other {
        std::string messageType;
        bool operator==(const Other&) const = default;
    };
    using Value = std::variant<Result, Attached, Detached, Other>;

    static UsbmuxReply result(UsbmuxResult result) { return UsbmuxReply{Result{result}}; }
    static UsbmuxReply attached(UsbDevice device) { return UsbmuxReply{Attached{std::move(device)}}; }
    static UsbmuxReply detached(std::int64_t deviceID) { return UsbmuxReply{Detached{deviceID}}; }
    static UsbmuxReply other(std::string messageType) { return UsbmuxReply{Other{std::move(messageType)}}; }

    // Reads one packet payload (any property list format libplist recognises).
    static std::expected<UsbmuxReply, UsbmuxError> parse(std::span<const std::uint8_t> payload);

    const Value& value() const { return value_; }
    // e.g. "detached(deviceID: 4)", "result(MorvitUSB.UsbmuxResult.ok)".
    std::string describe() const;
    bool operator==(const UsbmuxReply&) const = default;

private:
    explicit UsbmuxReply(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace morvit_usb
