/*
 * Turns a borrowed span into integers, byte views, identifiers and checked text while one shared
 * offset moves forward. Integers go through readLittleEndian and raw bytes through readBytes; both
 * check what remains before they move the offset. A text read combines the two and does not rewind
 * when its second step fails, so the offset then stays behind the length field. Each read starts
 * where the last one stopped, so fields must be read in wire order.
 */
#include "TabletProtocol/WireReader.h"

#include <algorithm>
#include <string>

namespace tablet_protocol {

// Clamping keeps offset_ at or below the size, so the unsigned subtraction in remaining() cannot
// wrap: offset 10 on 4 bytes starts at 4 with 0 remaining.
WireReader::WireReader(std::span<const std::uint8_t> bytes, std::size_t offset)
    : bytes_(bytes), offset_(std::min(offset, bytes.size())) {}

WireResult<std::uint64_t> WireReader::readLittleEndian(std::size_t width, std::string_view field) {
    if (remaining() < width) {
        return std::unexpected(WireError::truncated(field));
    }
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < width; ++index) {
        // The byte is widened before the shift because it would otherwise be promoted to int, too
        // narrow for the upper bytes of a 64-bit value. Bytes 0x34, 0x12 give 0x1234.
        value |= static_cast<std::uint64_t>(bytes_[offset_ + index]) << (8 * index);
    }
    offset_ += width;
    return value;
}

namespace {

// std::expected in this library has no transform(); narrow by hand.
template <class Narrow>
WireResult<Narrow> narrowed(const WireResult<std::uint64_t>& value) {
    if (!value) {
        return std::unexpected(value.error());
    }
    // Loses nothing as long as the caller asked for no more bytes than Narrow holds.
    return static_cast<Narrow>(*value);
}

}  // namespace

WireResult<std::uint8_t> WireReader::readUInt8(std::string_view field) {
    return narrowed<std::uint8_t>(readLittleEndian(1, field));
}

WireResult<std::uint16_t> WireReader::readUInt16(std::string_view field) {
    return narrowed<std::uint16_t>(readLittleEndian(2, field));
}

WireResult<std::uint32_t> WireReader::readUInt32(std::string_view field) {
    return narrowed<std::uint32_t>(readLittleEndian(4, field));
}

WireResult<std::uint64_t> WireReader::readUInt64(std::string_view field) {
    return readLittleEndian(8, field);
}

WireResult<std::span<const std::uint8_t>> WireReader::readBytes(std::int64_t count, std::string_view field) {
    // The count is compared with what remains, not added to the offset, so a huge count cannot
    // overflow.
    if (count < 0 || static_cast<std::uint64_t>(count) > remaining()) {
        return std::unexpected(WireError::truncated(field));
    }
    const auto size = static_cast<std::size_t>(count);
    const auto view = bytes_.subspan(offset_, size);
    offset_ += size;
    return view;
}

WireResult<std::optional<Uuid>> WireReader::readSessionID() {
    const auto bytes = readBytes(16, "sessionID");
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    Uuid::Bytes raw{};
    std::copy(bytes->begin(), bytes->end(), raw.begin());
    const Uuid uuid(raw);
    return uuid.isZero() ? std::nullopt : std::optional<Uuid>(uuid);
}

WireResult<BoundedText> WireReader::readTextBytes(std::int64_t length, const TextRule& rule) {
    const auto bytes = readBytes(length, rule.field());
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // The offset has already passed the text here, even if BoundedText refuses it.
    return BoundedText::make(*bytes, rule);
}

WireResult<BoundedText> WireReader::readText8(const TextRule& rule) {
    const auto length = readUInt8(rule.field() + ".length");
    if (!length) {
        return std::unexpected(length.error());
    }
    return readTextBytes(*length, rule);
}

WireResult<BoundedText> WireReader::readText16(const TextRule& rule) {
    const auto length = readUInt16(rule.field() + ".length");
    if (!length) {
        return std::unexpected(length.error());
    }
    // Only the upper bound is tested here; a length below the minimum is left to BoundedText. With
    // maxBytes 300, a declared 500 fails here even when just 10 bytes follow.
    if (*length > rule.maxBytes()) {
        return std::unexpected(WireError::countOutOfRange(rule.field(), *length, rule.byteRange()));
    }
    return readTextBytes(*length, rule);
}

}  // namespace tablet_protocol
