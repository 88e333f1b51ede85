/*
 * Defines the closed set of errors that wire checks can give, and the result type that carries
 * them. An error is built through a named factory, which wraps one case struct in a variant, and
 * travels as the unexpected side of a LinkResult. Callers then test for a case, read its payload
 * or print it.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace morvit_link {

// The one error of every decoder and encoder check of the link's wire and
// stored formats. Equal when case and payload are equal.
class LinkWireError {
public:
    // Holds the version that was refused, so that it can be printed.
    struct UnsupportedVersion {
        std::uint8_t version = 0;
        bool operator==(const UnsupportedVersion&) const = default;
    };
    struct UnknownType {
        std::uint8_t type = 0;
        bool operator==(const UnknownType&) const = default;
    };
    // Both numbers are signed 64-bit, so they can hold sizes beyond 32 bits.
    struct PayloadTooLarge {
        std::int64_t size = 0;
        std::int64_t limit = 0;
        bool operator==(const PayloadTooLarge&) const = default;
    };
    struct WrongLength {
        std::int64_t expected = 0;
        std::int64_t actual = 0;
        bool operator==(const WrongLength&) const = default;
    };
    struct TrailingBytes {
        std::int64_t count = 0;
        bool operator==(const TrailingBytes&) const = default;
    };
    struct InvalidField {
        std::string field;
        bool operator==(const InvalidField&) const = default;
    };
    // Carries no payload, so any two values of this case are equal. LinkWireReader gives this
    // error when a read asks for more bytes than remain.
    struct Truncated {
        bool operator==(const Truncated&) const = default;
    };
    struct BadMagic {
        bool operator==(const BadMagic&) const = default;
    };
    struct ReservedBitsSet {
        bool operator==(const ReservedBitsSet&) const = default;
    };

    // In declaration order.
    using Value = std::variant<UnsupportedVersion, UnknownType, PayloadTooLarge, WrongLength, TrailingBytes,
                               InvalidField, Truncated, BadMagic, ReservedBitsSet>;

    static LinkWireError unsupportedVersion(std::uint8_t version) {
        return LinkWireError{UnsupportedVersion{version}};
    }
    static LinkWireError unknownType(std::uint8_t type) { return LinkWireError{UnknownType{type}}; }
    static LinkWireError payloadTooLarge(std::int64_t size, std::int64_t limit) {
        return LinkWireError{PayloadTooLarge{size, limit}};
    }
    static LinkWireError wrongLength(std::int64_t expected, std::int64_t actual) {
        return LinkWireError{WrongLength{expected, actual}};
    }
    static LinkWireError trailingBytes(std::int64_t count) { return LinkWireError{TrailingBytes{count}}; }
    // Copies the name into a string, so the error stays valid after the viewed text is gone.
    static LinkWireError invalidField(std::string_view field) {
        return LinkWireError{InvalidField{std::string(field)}};
    }
    static LinkWireError truncated() { return LinkWireError{Truncated{}}; }
    static LinkWireError badMagic() { return LinkWireError{BadMagic{}}; }
    static LinkWireError reservedBitsSet() { return LinkWireError{ReservedBitsSet{}}; }

    // The reference lives only as long as this error; copy the value to keep it longer.
    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    // Gives null when another case is held, so one call can both test and read. The pointer refers
    // into this error and must not outlive it.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // The case form used in close reasons and logs: unknownType(14),
    // wrongLength(expected: 4, actual: 5), invalidField("goodbye"), truncated.
    std::string describe() const;

    // Compares the held case first and then its payload: unknownType(14) differs from
    // unknownType(15) and from unsupportedVersion(14).
    bool operator==(const LinkWireError&) const = default;

private:
    // Private, so outside code has to build errors through the factories above.
    explicit LinkWireError(Value value) : value_(std::move(value)) {}

    Value value_;
};

// Holds either the decoded value or the error; test it before dereferencing, because reading the
// value of a failed std::expected with * is undefined.
template <class T>
using LinkResult = std::expected<T, LinkWireError>;

// Shorthand for returning an error from a function that gives LinkResult<T>.
inline std::unexpected<LinkWireError> fail(LinkWireError error) {
    return std::unexpected(std::move(error));
}

}  // namespace morvit_link
