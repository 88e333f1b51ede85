#include "TabletProtocol/WireError.h"

#include <charconv>
#include <cstdio>
#include <type_traits>

#include "TabletProtocol/MessageType.h"

namespace tablet_protocol {

WireError WireError::frameTooLarge(std::int64_t size, std::int64_t limit) {
    return WireError(FrameTooLarge{size, limit});
}
WireError WireError::truncated(std::string_view field) {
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
    return WireError(CountOutOfRange{std::string(field), count, allowed});
}
WireError WireError::valueOutOfRange(std::string_view field) {
    return WireError(ValueOutOfRange{std::string(field)});
}
WireError WireError::unknownEnumValue(std::string_view field, std::uint64_t raw) {
    return WireError(UnknownEnumValue{std::string(field), raw});
}
WireError WireError::invalidText(std::string_view field) {
    return WireError(InvalidText{std::string(field)});
}
WireError WireError::inconsistent(std::string_view message) {
    return WireError(Inconsistent{std::string(message)});
}
WireError WireError::checksumMismatch(std::uint32_t expected, std::uint32_t actual) {
    return WireError(ChecksumMismatch{expected, actual});
}
WireError WireError::badMagic() {
    return WireError(BadMagic{});
}
WireError WireError::zeroSequence() {
    return WireError(ZeroSequence{});
}

namespace {

// Builds "name(label: value, ...)" for log lines.
class Description {
public:
    explicit Description(std::string_view name) : text_(name) {}

    Description& number(std::string_view label, std::int64_t value) { return append(label, decimal(value)); }
    Description& unsignedNumber(std::string_view label, std::uint64_t value) {
        return append(label, decimal(value));
    }
    Description& hexByte(std::string_view label, std::uint8_t value) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        return append(label, std::string{'0', 'x', kDigits[value >> 4], kDigits[value & 0x0F]});
    }
    Description& hexWord(std::string_view label, std::uint32_t value) {
        char buffer[11];
        std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
        return append(label, buffer);
    }
    Description& text(std::string_view label, std::string_view value) {
        return append(label, '"' + std::string(value) + '"');
    }
    Description& type(std::string_view label, MessageType value) {
        return append(label, std::string(name(value)));
    }
    Description& range(std::string_view label, ClosedRange value) {
        return append(label, decimal(value.lowerBound) + "..." + decimal(value.upperBound));
    }

    std::string finish() { return hasValues_ ? text_ + ')' : text_; }

private:
    template <class Integer>
    static std::string decimal(Integer value) {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    }

    Description& append(std::string_view label, const std::string& value) {
        text_ += hasValues_ ? ", " : "(";
        hasValues_ = true;
        if (!label.empty()) {
            text_.append(label).append(": ");
        }
        text_ += value;
        return *this;
    }

    std::string text_;
    bool hasValues_ = false;
};

}  // namespace

std::string WireError::describe() const {
    return std::visit(
        [](const auto& value) -> std::string {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, FrameTooLarge>) {
                return Description("frameTooLarge")
                    .number("size", value.size)
                    .number("limit", value.limit)
                    .finish();
            } else if constexpr (std::is_same_v<C, Truncated>) {
                return Description("truncated").text("field", value.field).finish();
            } else if constexpr (std::is_same_v<C, UnsupportedWireVersion>) {
                return Description("unsupportedWireVersion").unsignedNumber("", value.version).finish();
            } else if constexpr (std::is_same_v<C, UnknownMessageType>) {
                return Description("unknownMessageType").hexByte("", value.code).finish();
            } else if constexpr (std::is_same_v<C, UnsupportedMessageVersion>) {
                return Description("unsupportedMessageVersion")
                    .type("type", value.type)
                    .unsignedNumber("version", value.version)
                    .finish();
            } else if constexpr (std::is_same_v<C, ReservedFlagsSet>) {
                return Description("reservedFlagsSet").hexByte("", value.flags).finish();
            } else if constexpr (std::is_same_v<C, PayloadLengthMismatch>) {
                return Description("payloadLengthMismatch")
                    .number("declared", value.declared)
                    .number("actual", value.actual)
                    .finish();
            } else if constexpr (std::is_same_v<C, PayloadTooLarge>) {
                return Description("payloadTooLarge")
                    .type("type", value.type)
                    .number("size", value.size)
                    .number("limit", value.limit)
                    .finish();
            } else if constexpr (std::is_same_v<C, TrailingBytes>) {
                return Description("trailingBytes")
                    .type("type", value.type)
                    .number("count", value.count)
                    .finish();
            } else if constexpr (std::is_same_v<C, SessionRule>) {
                return Description("sessionRule").type("type", value.type).finish();
            } else if constexpr (std::is_same_v<C, CountOutOfRange>) {
                return Description("countOutOfRange")
                    .text("field", value.field)
                    .number("count", value.count)
                    .range("allowed", value.allowed)
                    .finish();
            } else if constexpr (std::is_same_v<C, ValueOutOfRange>) {
                return Description("valueOutOfRange").text("field", value.field).finish();
            } else if constexpr (std::is_same_v<C, UnknownEnumValue>) {
                return Description("unknownEnumValue")
                    .text("field", value.field)
                    .unsignedNumber("raw", value.raw)
                    .finish();
            } else if constexpr (std::is_same_v<C, InvalidText>) {
                return Description("invalidText").text("field", value.field).finish();
            } else if constexpr (std::is_same_v<C, Inconsistent>) {
                return Description("inconsistent").text("", value.message).finish();
            } else if constexpr (std::is_same_v<C, ChecksumMismatch>) {
                return Description("checksumMismatch")
                    .hexWord("expected", value.expected)
                    .hexWord("actual", value.actual)
                    .finish();
            } else if constexpr (std::is_same_v<C, BadMagic>) {
                return "badMagic";
            } else {
                static_assert(std::is_same_v<C, ZeroSequence>);
                return "zeroSequence";
            }
        },
        case_);
}

}  // namespace tablet_protocol
