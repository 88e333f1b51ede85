/*
 * Builds a byte buffer that never grows past a fixed capacity. Integers go through
 * appendLittleEndian, and identifiers, text and raw bytes through appendBytes; both ask checkRoom
 * before they touch the buffer. A text is two appends in a row, so its length field stays in the
 * buffer when the bytes after it do not fit.
 */
#include "TabletProtocol/WireWriter.h"

#include <limits>

namespace tablet_protocol {

WireWriter::WireWriter(std::size_t capacity, std::size_t reserve) : capacity_(capacity) {
    // The cap keeps a large reserve from allocating storage that the capacity would never let the
    // writer fill.
    bytes_.reserve(reserve < capacity ? reserve : capacity);
}

WireResult<void> WireWriter::checkRoom(std::size_t count, std::string_view field) const {
    // Subtracting from the capacity, not adding to the size, keeps a huge count from overflowing
    // the test. The subtraction cannot wrap because the size never exceeds the capacity.
    if (count > capacity_ - bytes_.size()) {
        const std::size_t reached = bytes_.size() + count;
        return std::unexpected(WireError::countOutOfRange(field, static_cast<std::int64_t>(reached),
                                                          {0, static_cast<std::int64_t>(capacity_)}));
    }
    return {};
}

WireResult<void> WireWriter::appendLittleEndian(std::uint64_t value, std::size_t width,
                                                std::string_view field) {
    // Checks the whole width once, so an integer is never written in part.
    if (auto room = checkRoom(width, field); !room) {
        return room;
    }
    for (std::size_t index = 0; index < width; ++index) {
        // The cast keeps the low eight bits of the shifted value: 0x1234 with width 2 is stored as
        // 0x34, 0x12.
        bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
    }
    return {};
}

WireResult<void> WireWriter::appendUInt8(std::uint8_t value, std::string_view field) {
    return appendLittleEndian(value, 1, field);
}

WireResult<void> WireWriter::appendUInt16(std::uint16_t value, std::string_view field) {
    return appendLittleEndian(value, 2, field);
}

WireResult<void> WireWriter::appendUInt32(std::uint32_t value, std::string_view field) {
    return appendLittleEndian(value, 4, field);
}

WireResult<void> WireWriter::appendUInt64(std::uint64_t value, std::string_view field) {
    return appendLittleEndian(value, 8, field);
}

WireResult<void> WireWriter::appendBytes(std::span<const std::uint8_t> bytes, std::string_view field) {
    if (auto room = checkRoom(bytes.size(), field); !room) {
        return room;
    }
    // The span must not view this writer's own buffer, since inserting a vector's own range into
    // it is undefined.
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
}

WireResult<void> WireWriter::appendSessionID(const std::optional<Uuid>& sessionID) {
    // An identifier of 16 zero bytes is written just like an absent one, and readSessionID returns
    // both as absent.
    return appendBytes(sessionID ? sessionID->bytes() : Uuid::Bytes{}, "sessionID");
}

WireResult<void> WireWriter::appendText8(const BoundedText& text) {
    const std::string lengthField = text.rule().field() + ".length";
    const std::size_t count = text.utf8().size();
    // A rule may allow more bytes than one length byte can say; refuse rather than cut the length.
    if (count > std::numeric_limits<std::uint8_t>::max()) {
        return std::unexpected(
            WireError::countOutOfRange(lengthField, static_cast<std::int64_t>(count), {0, 0xFF}));
    }
    // The length goes first because readText8 needs it to find the end of the text. With a
    // capacity of 3, a 3-byte text stores its length and then fails with count 4.
    if (auto length = appendUInt8(static_cast<std::uint8_t>(count), lengthField); !length) {
        return length;
    }
    return appendBytes(text.utf8(), text.rule().field());
}

WireResult<void> WireWriter::appendText16(const BoundedText& text) {
    const std::string lengthField = text.rule().field() + ".length";
    const std::size_t count = text.utf8().size();
    // 65535 bytes is the longest text that two length bytes can describe; without this test, 65536
    // would be cast to 0.
    if (count > std::numeric_limits<std::uint16_t>::max()) {
        return std::unexpected(
            WireError::countOutOfRange(lengthField, static_cast<std::int64_t>(count), {0, 0xFFFF}));
    }
    if (auto length = appendUInt16(static_cast<std::uint16_t>(count), lengthField); !length) {
        return length;
    }
    return appendBytes(text.utf8(), text.rule().field());
}

}  // namespace tablet_protocol
