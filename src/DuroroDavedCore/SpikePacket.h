/*
 * Models one pen sample in memory, the error a failed decode hands back, and the byte tests that
 * sort raw payloads. decode turns a span into either a packet or a DecodeError, and encode turns a
 * packet back into a fixed array of byteCount bytes. The kinds are also listed once for generic
 * code, in a specialization that has to be kept in step with the enum.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "Base/EnumCases.h"

namespace duroro_daved_core {

// One pen sample from the iPad: always 36 little-endian bytes.
struct SpikePacket {
    enum class Kind : std::uint8_t { hover = 0, contact = 1, lift = 2, exitProximity = 3 };

    // The first check that failed, with the field it names.
    class DecodeError {
    public:
        struct WrongSize {
            std::int64_t count;
            bool operator==(const WrongSize&) const = default;
        };
        // Keeps the raw byte rather than a Kind, since a value above 3 has no enumerator to name
        // it.
        struct UnknownKind {
            std::uint8_t kind;
            bool operator==(const UnknownKind&) const = default;
        };
        struct NotFinite {
            std::string field;
            bool operator==(const NotFinite&) const = default;
        };
        struct OutOfRange {
            std::string field;
            bool operator==(const OutOfRange&) const = default;
        };
        struct WrongMagic {
            bool operator==(const WrongMagic&) const = default;
        };
        using Value = std::variant<WrongSize, UnknownKind, NotFinite, OutOfRange, WrongMagic>;

        // The constructor is private, so errors are made through these factories. Each fixes the
        // variant alternative, which keeps NotFinite and OutOfRange apart although both hold just
        // a string.
        static DecodeError wrongSize(std::int64_t count) { return DecodeError{WrongSize{count}}; }
        static DecodeError unknownKind(std::uint8_t kind) { return DecodeError{UnknownKind{kind}}; }
        static DecodeError notFinite(std::string field) { return DecodeError{NotFinite{std::move(field)}}; }
        static DecodeError outOfRange(std::string field) { return DecodeError{OutOfRange{std::move(field)}}; }
        static DecodeError wrongMagic() { return DecodeError{WrongMagic{}}; }

        const Value& value() const { return value_; }
        // e.g. "wrongSize(35)", "notFinite(\"x\")", "wrongMagic".
        std::string describe() const;
        // Compares the alternative as well as its fields, so notFinite("x") and outOfRange("x")
        // differ.
        bool operator==(const DecodeError&) const = default;

    private:
        explicit DecodeError(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // "MRV0" from the most significant byte down.
    static constexpr std::uint32_t magic = 0x4D525630;
    static constexpr std::size_t byteCount = 36;

    std::uint32_t sequence = 0;
    Kind kind = Kind::hover;
    float x = 0;
    float y = 0;
    float pressure = 0;
    float tiltX = 0;
    float tiltY = 0;
    float rotationDegrees = 0;
    std::uint8_t stroke = 0;
    bool eraser = false;

    static std::expected<SpikePacket, DecodeError> decode(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, byteCount> encode() const;

    // Floats compare by value: a packet with a NaN field is unequal even to itself, while 0.0
    // equals -0.0.
    bool operator==(const SpikePacket&) const = default;
};

// Tests on raw payload bytes for the Wi-Fi receive path.
struct QuicLanePolicy {
    QuicLanePolicy() = delete;

    static bool isPenPacket(std::span<const std::uint8_t> bytes);
    // A command packet, or one of the iPad-to-Mac link message tags.
    static bool isControl(std::span<const std::uint8_t> bytes);
};

}  // namespace duroro_daved_core

// Stands outside duroro_daved_core because a specialization must be declared in a namespace that
// encloses the primary template.
template <>
struct base::EnumCases<duroro_daved_core::SpikePacket::Kind> {
    // Follows the raw values 0 to 3. Nothing derives this list from the enum, so a new Kind must
    // be added here by hand.
    static constexpr std::array all{
        duroro_daved_core::SpikePacket::Kind::hover, duroro_daved_core::SpikePacket::Kind::contact,
        duroro_daved_core::SpikePacket::Kind::lift, duroro_daved_core::SpikePacket::Kind::exitProximity};
};
