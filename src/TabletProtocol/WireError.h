/*
 * Defines the single error value that encoders, decoders and validating factories return through
 * WireResult. An error starts in one of the static factories, because the constructor that takes a
 * Case is private. Callers then test its kind with is, fetch the values with as, or visit variant
 * directly. Comparison covers the kind together with its values, so a test can state the exact
 * error it expects.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "Base/ClosedRange.h"

namespace tablet_protocol {

// Declared in MessageType.h; its fixed underlying type lets the error carry it
// without that header depending back on this one.
enum class MessageType : std::uint8_t;

// A closed range of counts, lowerBound...upperBound.
using ClosedRange = base::ClosedRange<std::int64_t>;

// The one error of the wire formats. It carries values only: the texts it holds
// are the field labels or fixed sentences given by the code that raised it.
class WireError {
public:
    struct FrameTooLarge {
        std::int64_t size = 0;
        std::int64_t limit = 0;
        bool operator==(const FrameTooLarge&) const = default;
    };
    // WireReader raises this when a read needs more bytes than remain, and also for a negative
    // count, so the case alone does not prove that the input was short.
    struct Truncated {
        std::string field;
        bool operator==(const Truncated&) const = default;
    };
    struct UnsupportedWireVersion {
        std::uint8_t version = 0;
        bool operator==(const UnsupportedWireVersion&) const = default;
    };
    struct UnknownMessageType {
        std::uint8_t code = 0;
        bool operator==(const UnknownMessageType&) const = default;
    };
    struct UnsupportedMessageVersion {
        // Empty braces give the value 0, because no enumerators are visible here; 0 need not be a
        // named message type.
        MessageType type{};
        std::uint8_t version = 0;
        bool operator==(const UnsupportedMessageVersion&) const = default;
    };
    struct ReservedFlagsSet {
        std::uint8_t flags = 0;
        bool operator==(const ReservedFlagsSet&) const = default;
    };
    struct PayloadLengthMismatch {
        std::int64_t declared = 0;
        std::int64_t actual = 0;
        bool operator==(const PayloadLengthMismatch&) const = default;
    };
    struct PayloadTooLarge {
        MessageType type{};
        std::int64_t size = 0;
        std::int64_t limit = 0;
        bool operator==(const PayloadTooLarge&) const = default;
    };
    struct TrailingBytes {
        MessageType type{};
        std::int64_t count = 0;
        bool operator==(const TrailingBytes&) const = default;
    };
    struct SessionRule {
        MessageType type{};
        bool operator==(const SessionRule&) const = default;
    };
    // What count means depends on the code that raises it. BoundedText reports the byte length of
    // the text, while WireWriter reports the total length its buffer would have reached: a 4-byte
    // field appended after 39 bytes with a capacity of 41 gives count 43 and allowed 0...41, not
    // count 4.
    struct CountOutOfRange {
        std::string field;
        std::int64_t count = 0;
        ClosedRange allowed;
        bool operator==(const CountOutOfRange&) const = default;
    };
    struct ValueOutOfRange {
        std::string field;
        bool operator==(const ValueOutOfRange&) const = default;
    };
    struct UnknownEnumValue {
        std::string field;
        // Wide enough for every integer WireReader can read, so a raw value is reported without
        // being cut.
        std::uint64_t raw = 0;
        bool operator==(const UnknownEnumValue&) const = default;
    };
    struct InvalidText {
        std::string field;
        bool operator==(const InvalidText&) const = default;
    };
    struct Inconsistent {
        std::string message;
        bool operator==(const Inconsistent&) const = default;
    };
    struct ChecksumMismatch {
        std::uint32_t expected = 0;
        std::uint32_t actual = 0;
        bool operator==(const ChecksumMismatch&) const = default;
    };
    // With no values to carry, the case itself is the whole message, and two of these always
    // compare equal.
    struct BadMagic {
        bool operator==(const BadMagic&) const = default;
    };
    struct ZeroSequence {
        bool operator==(const ZeroSequence&) const = default;
    };

    // In declaration order.
    using Case =
        std::variant<FrameTooLarge, Truncated, UnsupportedWireVersion, UnknownMessageType,
                     UnsupportedMessageVersion, ReservedFlagsSet, PayloadLengthMismatch, PayloadTooLarge,
                     TrailingBytes, SessionRule, CountOutOfRange, ValueOutOfRange, UnknownEnumValue,
                     InvalidText, Inconsistent, ChecksumMismatch, BadMagic, ZeroSequence>;

    // The size comes first and the limit second. Both have the same type, so a swapped call still
    // compiles and reports the wrong numbers; the same care is needed for payloadLengthMismatch,
    // payloadTooLarge and checksumMismatch.
    static WireError frameTooLarge(std::int64_t size, std::int64_t limit);
    // The label arrives as a view but is kept as a std::string, so it need not outlive the call.
    // WireReader relies on this when it passes a temporary such as rule.field() + ".length".
    static WireError truncated(std::string_view field);
    static WireError unsupportedWireVersion(std::uint8_t version);
    static WireError unknownMessageType(std::uint8_t code);
    static WireError unsupportedMessageVersion(MessageType type, std::uint8_t version);
    static WireError reservedFlagsSet(std::uint8_t flags);
    static WireError payloadLengthMismatch(std::int64_t declared, std::int64_t actual);
    static WireError payloadTooLarge(MessageType type, std::int64_t size, std::int64_t limit);
    static WireError trailingBytes(MessageType type, std::int64_t count);
    static WireError sessionRule(MessageType type);
    static WireError countOutOfRange(std::string_view field, std::int64_t count, ClosedRange allowed);
    static WireError valueOutOfRange(std::string_view field);
    static WireError unknownEnumValue(std::string_view field, std::uint64_t raw);
    static WireError invalidText(std::string_view field);
    static WireError inconsistent(std::string_view message);
    static WireError checksumMismatch(std::uint32_t expected, std::uint32_t actual);
    static WireError badMagic();
    static WireError zeroSequence();

    const Case& variant() const { return case_; }
    template <class C>
    bool is() const {
        // Compiles only if C appears exactly once in Case, which is why cases with the same fields
        // still have a struct of their own.
        return std::holds_alternative<C>(case_);
    }
    // The case's values, or null when the error is another case.
    template <class C>
    const C* as() const {
        // The pointer leads into this error, so it must not be used after the error is destroyed
        // or assigned another case.
        return std::get_if<C>(&case_);
    }

    // For logs: the case name and its values, e.g. countOutOfRange(field: "u8", count: 42, allowed: 0...41).
    std::string describe() const;

    // The variant compares the kind before the values, so truncated("label") and
    // invalidText("label") differ although both hold the same string.
    bool operator==(const WireError&) const = default;

private:
    // Taking the case by value and moving it spares a second copy of its strings; explicit keeps a
    // bare Case from turning into an error unnoticed.
    explicit WireError(Case value) : case_(std::move(value)) {}

    Case case_;
};

// What every encoder, decoder and validating factory of the wire formats returns.
template <class T>
using WireResult = std::expected<T, WireError>;

}  // namespace tablet_protocol
