#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/Uuid.h"
#include "TabletProtocol/WireError.h"

namespace tablet_protocol {

// Reads little-endian fields from bytes it does not own (the caller keeps them
// alive). A read that needs more bytes than remain fails with truncated(field)
// and leaves the offset where it was; the offset never passes the end.
class WireReader {
public:
    // An offset past the end starts the reader at the end.
    explicit WireReader(std::span<const std::uint8_t> bytes, std::size_t offset = 0);
    // A temporary buffer would be gone before the first read.
    explicit WireReader(std::vector<std::uint8_t>&&, std::size_t = 0) = delete;

    WireResult<std::uint8_t> readUInt8(std::string_view field);
    WireResult<std::uint16_t> readUInt16(std::string_view field);
    WireResult<std::uint32_t> readUInt32(std::string_view field);
    WireResult<std::uint64_t> readUInt64(std::string_view field);
    // A view into the input, not a copy; a negative count is truncated(field) too.
    WireResult<std::span<const std::uint8_t>> readBytes(std::int64_t count, std::string_view field);
    // 16 bytes under "sessionID"; all zero reads as no identifier.
    WireResult<std::optional<Uuid>> readSessionID();

    // A one-byte length under the rule's field + ".length", then that many bytes
    // checked by BoundedText. A declared length whose bytes are missing is truncated(field).
    WireResult<BoundedText> readText8(const TextRule& rule);
    // As readText8 with a two-byte length, but a length above maxBytes fails with
    // countOutOfRange before any text byte is read.
    WireResult<BoundedText> readText16(const TextRule& rule);
    // The same read as readText8, under the name some formats use.
    WireResult<BoundedText> readBoundedText(const TextRule& rule) { return readText8(rule); }

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    bool isAtEnd() const { return offset_ == bytes_.size(); }

private:
    WireResult<std::uint64_t> readLittleEndian(std::size_t width, std::string_view field);
    WireResult<BoundedText> readTextBytes(std::int64_t length, const TextRule& rule);

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_;
};

}  // namespace tablet_protocol
