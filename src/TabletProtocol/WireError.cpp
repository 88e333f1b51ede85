/*
 * Builds the errors of the wire format and turns them into text for people to read. Each factory
 * wraps one case type holding the details of its failure, and describe picks the matching text by
 * the type held. A new kind of error therefore needs a case, a factory and a branch in describe.
 * Codes, flags and checksums are shown in hexadecimal, while sizes, counts and versions are passed
 * on as numbers.
 */
#include "TabletProtocol/WireError.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "Base/CaseText.h"
#include "TabletProtocol/MessageType.h"

namespace tablet_protocol {

WireError WireError::frameTooLarge(std::int64_t size, std::int64_t limit) {
    // The braces fill the case's fields by position. Both arguments have the same type, so
    // swapping them would still compile and would merely report the wrong numbers.
    return WireError(FrameTooLarge{size, limit});
}
WireError WireError::truncated(std::string_view field) {
    // The name is copied into a string that the error owns, so the error can outlive the text the
    // caller passed in. The other factories that take text do the same.
    return WireError(Truncated{std::string(field)});
}
WireError WireError::unsupportedWireVersion(std::uint8_t version) {
    return WireError(UnsupportedWireVersion{version});
}
WireError WireError::unknownMessageType(std::uint8_t code) {
    return WireError(UnknownMessageType{code});
}
WireError WireError::unsupportedMessageVersion(MessageType type, std::uint8_t version) {
    return WireError(UnsupportedMessageVersion{type, version});
}
WireError WireError::reservedFlagsSet(std::uint8_t flags) {
    return WireError(ReservedFlagsSet{flags});
}
WireError WireError::payloadLengthMismatch(std::int64_t declared, std::int64_t actual) {
    // The declared size comes from the header and the actual one from the bytes received.
    // WireCodec::decodeFrame can pass an actual size below zero, so it must stay signed.
    return WireError(PayloadLengthMismatch{declared, actual});
}
WireError WireError::payloadTooLarge(MessageType type, std::int64_t size, std::int64_t limit) {
    return WireError(PayloadTooLarge{type, size, limit});
}
WireError WireError::trailingBytes(MessageType type, std::int64_t count) {
    return WireError(TrailingBytes{type, count});
}
WireError WireError::sessionRule(MessageType type) {
    return WireError(SessionRule{type});
}
WireError WireError::countOutOfRange(std::string_view field, std::int64_t count, ClosedRange allowed) {
    // The allowed range travels with the count, so the text can show the limit that was broken: an
    // empty video chunk gives a count of 0 against 1...1136.
    return WireError(CountOutOfRange{std::string(field), count, allowed});
}
WireError WireError::valueOutOfRange(std::string_view field) {
    return WireError(ValueOutOfRange{std::string(field)});
}
WireError WireError::unknownEnumValue(std::string_view field, std::uint64_t raw) {
    // The raw value is 64 bits wide, so a code from a narrower field, such as the one-byte video
    // flags, is kept without loss.
    return WireError(UnknownEnumValue{std::string(field), raw});
}
WireError WireError::invalidText(std::string_view field) {
    return WireError(InvalidText{std::string(field)});
}
WireError WireError::inconsistent(std::string_view message) {
    return WireError(Inconsistent{std::string(message)});
}
WireError WireError::checksumMismatch(std::uint32_t expected, std::uint32_t actual) {
    // Expected is the checksum stored in the record and actual is the one computed from the data,
    // which is the order VideoChunk::decode passes them in.
    return WireError(ChecksumMismatch{expected, actual});
}
WireError WireError::badMagic() {
    return WireError(BadMagic{});
}
WireError WireError::zeroSequence() {
    return WireError(ZeroSequence{});
}

namespace {

std::string hexByte(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The high half of the byte picks the first digit and the low half the second: 0x1F gives 1
    // and 15, hence "0x1F". The braces build the string from a list of four characters.
    return std::string{'0', 'x', kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::string hexWord(std::uint32_t value) {
    // Two characters of prefix, eight digits and the closing zero make exactly 11. The width is
    // fixed, so 0x1A prints as "0x0000001A" and two checksums can be compared digit by digit.
    char buffer[11];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    return buffer;
}

// Both ends belong to the range, and the text follows the notation used in the comments, such as
// "1...1136".
std::string range(ClosedRange value) {
    return std::to_string(value.lowerBound) + "..." + std::to_string(value.upperBound);
}

}  // namespace

std::string WireError::describe() const {
    // The return type is spelled out because some branches return a plain literal and others a
    // string; without it the lambda's deduced types would differ between cases.
    return std::visit(
        [](const auto& value) -> std::string {
            using C = std::decay_t<decltype(value)>;
            // The choice is made at compile time, because a branch naming value.size would not
            // compile for a case without that field. The type is decayed first, as the visitor
            // receives a const reference that would match none of the names.
            if constexpr (std::is_same_v<C, FrameTooLarge>) {
                return base::CaseText("frameTooLarge")
                    .field("size", value.size)
                    .field("limit", value.limit)
                    .str();
            } else if constexpr (std::is_same_v<C, Truncated>) {
                return base::CaseText("truncated").field("field", value.field).str();
            } else if constexpr (std::is_same_v<C, UnsupportedWireVersion>) {
                return base::CaseText("unsupportedWireVersion").value(value.version).str();
            } else if constexpr (std::is_same_v<C, UnknownMessageType>) {
                return base::CaseText("unknownMessageType").printed(hexByte(value.code)).str();
            } else if constexpr (std::is_same_v<C, UnsupportedMessageVersion>) {
                // The message type is shown by its name and the version as a number, so the text
                // tells which message was refused without a table of codes.
                return base::CaseText("unsupportedMessageVersion")
                    .printedField("type", name(value.type))
                    .field("version", value.version)
                    .str();
            } else if constexpr (std::is_same_v<C, ReservedFlagsSet>) {
                return base::CaseText("reservedFlagsSet").printed(hexByte(value.flags)).str();
            } else if constexpr (std::is_same_v<C, PayloadLengthMismatch>) {
                return base::CaseText("payloadLengthMismatch")
                    .field("declared", value.declared)
                    .field("actual", value.actual)
                    .str();
            } else if constexpr (std::is_same_v<C, PayloadTooLarge>) {
                return base::CaseText("payloadTooLarge")
                    .printedField("type", name(value.type))
                    .field("size", value.size)
                    .field("limit", value.limit)
                    .str();
            } else if constexpr (std::is_same_v<C, TrailingBytes>) {
                return base::CaseText("trailingBytes")
                    .printedField("type", name(value.type))
                    .field("count", value.count)
                    .str();
            } else if constexpr (std::is_same_v<C, SessionRule>) {
                return base::CaseText("sessionRule").printedField("type", name(value.type)).str();
            } else if constexpr (std::is_same_v<C, CountOutOfRange>) {
                // The range has no single number to print, so it is turned into text first and
                // handed over as a finished piece.
                return base::CaseText("countOutOfRange")
                    .field("field", value.field)
                    .field("count", value.count)
                    .printedField("allowed", range(value.allowed))
                    .str();
            } else if constexpr (std::is_same_v<C, ValueOutOfRange>) {
                return base::CaseText("valueOutOfRange").field("field", value.field).str();
            } else if constexpr (std::is_same_v<C, UnknownEnumValue>) {
                return base::CaseText("unknownEnumValue")
                    .field("field", value.field)
                    .field("raw", value.raw)
                    .str();
            } else if constexpr (std::is_same_v<C, InvalidText>) {
                return base::CaseText("invalidText").field("field", value.field).str();
            } else if constexpr (std::is_same_v<C, Inconsistent>) {
                return base::CaseText("inconsistent").value(value.message).str();
            } else if constexpr (std::is_same_v<C, ChecksumMismatch>) {
                return base::CaseText("checksumMismatch")
                    .printedField("expected", hexWord(value.expected))
                    .printedField("actual", hexWord(value.actual))
                    .str();
            } else if constexpr (std::is_same_v<C, BadMagic>) {
                return "badMagic";
            } else {
                // This last branch takes whatever the ones above left over. The assertion stops
                // the build if a case is added without its own branch, which would otherwise be
                // described as a zero sequence.
                static_assert(std::is_same_v<C, ZeroSequence>);
                return "zeroSequence";
            }
        },
        case_);
}

}  // namespace tablet_protocol
