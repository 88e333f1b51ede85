/*
 * Converts pen samples to and from a fixed-size little-endian packet and sorts incoming bytes into
 * pen and control traffic. Decoding checks size, magic and kind before it fills a packet, then
 * judges the six floats, so a caller gets either a packet that passed or an error for the first
 * failed check. Encoding writes the same offsets without checking values. The two lane tests
 * differ in depth: a pen packet must decode in full, while control traffic is recognised by its
 * first four bytes.
 */
#include "DuroroDavedCore/SpikePacket.h"

#include <bit>
#include <cmath>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "DuroroDavedCore/SpikeCommand.h"

namespace duroro_daved_core {

namespace {

// Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would not fit a
// signed int. The span must reach at least offset + 3.
std::uint32_t loadU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

float loadFloat(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::bit_cast<float>(loadU32(bytes, offset));
}

void storeU32(std::array<std::uint8_t, SpikePacket::byteCount>& bytes, std::size_t offset,
              std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The tag reads letter, V, R, M in wire order, such as IVRM.
bool hasLinkTag(std::span<const std::uint8_t> bytes, char letter) {
    return bytes.size() >= 4 && bytes[0] == static_cast<std::uint8_t>(letter) && bytes[1] == 'V' &&
           bytes[2] == 'R' && bytes[3] == 'M';
}

// The iPad-to-Mac link message letters, in the order they are tested.
constexpr std::array<char, 8> controlLetters{'I', 'M', 'E', 'Q', 'W', 'P', 'J', 'U'};

}  // namespace

std::string SpikePacket::DecodeError::describe() const {
    // There is no catch-all handler, so a new error alternative does not compile until it has its
    // own text.
    return std::visit(
        base::Overloaded{
            [](const WrongSize& e) { return base::CaseText("wrongSize").value(e.count).str(); },
            [](const UnknownKind& e) { return base::CaseText("unknownKind").value(unsigned{e.kind}).str(); },
            [](const NotFinite& e) { return base::CaseText("notFinite").value(e.field).str(); },
            [](const OutOfRange& e) { return base::CaseText("outOfRange").value(e.field).str(); },
            [](const WrongMagic&) { return base::CaseText("wrongMagic").str(); },
        },
        value_);
}

std::expected<SpikePacket, SpikePacket::DecodeError> SpikePacket::decode(
    std::span<const std::uint8_t> bytes) {
    // Has to come first: the fixed offsets below are read without further bounds checks.
    if (bytes.size() != byteCount) {
        return std::unexpected(DecodeError::wrongSize(static_cast<std::int64_t>(bytes.size())));
    }
    if (loadU32(bytes, 0) != magic) {
        return std::unexpected(DecodeError::wrongMagic());
    }
    const std::optional<Kind> kind = base::fromRaw<SpikePacket::Kind>(bytes[8]);
    if (!kind) {
        return std::unexpected(DecodeError::unknownKind(bytes[8]));
    }
    SpikePacket packet;
    packet.sequence = loadU32(bytes, 4);
    packet.kind = *kind;
    packet.stroke = bytes[9];
    // Bit 0 alone decides. The other bits of byte 10 and all of byte 11 are ignored, so encoding a
    // decoded packet may not reproduce its bytes.
    packet.eraser = (bytes[10] & 0x01) != 0;
    packet.x = loadFloat(bytes, 12);
    packet.y = loadFloat(bytes, 16);
    packet.pressure = loadFloat(bytes, 20);
    packet.tiltX = loadFloat(bytes, 24);
    packet.tiltY = loadFloat(bytes, 28);
    packet.rotationDegrees = loadFloat(bytes, 32);

    // A sound packet passes every check at once (no comparison holds for NaN, and the
    // rotation only needs to be finite); the checks in order name the field of any other.
    if (packet.x >= 0.0f && packet.x <= 1.0f && packet.y >= 0.0f && packet.y <= 1.0f &&
        packet.pressure >= 0.0f && packet.pressure <= 1.0f && std::fabs(packet.tiltX) <= 1.0f &&
        std::fabs(packet.tiltY) <= 1.0f && std::isfinite(packet.rotationDegrees)) [[likely]] {
        return packet;
    }
    const std::array<std::pair<float, const char*>, 6> finite{{{packet.x, "x"},
                                                               {packet.y, "y"},
                                                               {packet.pressure, "pressure"},
                                                               {packet.tiltX, "tiltX"},
                                                               {packet.tiltY, "tiltY"},
                                                               {packet.rotationDegrees, "rotation"}}};
    // All six fields are tested for finiteness before any range, because NaN compares false with
    // both bounds and would slip through the range tests. With x = 1.5 and tiltX = NaN the error
    // is notFinite for tiltX, not outOfRange for x.
    for (const auto& [value, field] : finite) {
        if (!std::isfinite(value)) {
            return std::unexpected(DecodeError::notFinite(field));
        }
    }
    const std::array<std::pair<float, const char*>, 3> unit{
        {{packet.x, "x"}, {packet.y, "y"}, {packet.pressure, "pressure"}}};
    for (const auto& [value, field] : unit) {
        if (value < 0.0f || value > 1.0f) {
            return std::unexpected(DecodeError::outOfRange(field));
        }
    }
    if (std::fabs(packet.tiltX) > 1.0f) {
        return std::unexpected(DecodeError::outOfRange("tiltX"));
    }
    if (std::fabs(packet.tiltY) > 1.0f) {
        return std::unexpected(DecodeError::outOfRange("tiltY"));
    }
    return packet;
}

// Values go out as they are: x = 1.5 encodes, and decode then reports outOfRange for x.
std::array<std::uint8_t, SpikePacket::byteCount> SpikePacket::encode() const {
    std::array<std::uint8_t, byteCount> bytes{};
    storeU32(bytes, 0, magic);
    storeU32(bytes, 4, sequence);
    bytes[8] = static_cast<std::uint8_t>(kind);
    bytes[9] = stroke;
    bytes[10] = eraser ? 1 : 0;
    bytes[11] = 0;
    storeU32(bytes, 12, std::bit_cast<std::uint32_t>(x));
    storeU32(bytes, 16, std::bit_cast<std::uint32_t>(y));
    storeU32(bytes, 20, std::bit_cast<std::uint32_t>(pressure));
    storeU32(bytes, 24, std::bit_cast<std::uint32_t>(tiltX));
    storeU32(bytes, 28, std::bit_cast<std::uint32_t>(tiltY));
    storeU32(bytes, 32, std::bit_cast<std::uint32_t>(rotationDegrees));
    return bytes;
}

// Runs the whole decode, so a packet with the right size, magic and kind but a pressure of 2 does
// not count.
bool QuicLanePolicy::isPenPacket(std::span<const std::uint8_t> bytes) {
    return SpikePacket::decode(bytes).has_value();
}

// Judges the tag alone, so a command that decode would refuse still counts as control. Commands
// start with C, which is not among controlLetters, hence the separate test.
bool QuicLanePolicy::isControl(std::span<const std::uint8_t> bytes) {
    if (SpikeCommand::isCommandPacket(bytes)) {
        return true;
    }
    for (char letter : controlLetters) {
        if (hasLinkTag(bytes, letter)) {
            return true;
        }
    }
    return false;
}

}  // namespace duroro_daved_core
