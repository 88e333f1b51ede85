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

// Appends little-endian fields up to a fixed capacity. Every append checks the
// capacity first and writes nothing when it would be passed, failing with
// countOutOfRange(field, the length it would have reached, 0...capacity).
class WireWriter {
public:
    // reserve only sizes the storage up front; it never limits or grows the capacity.
    explicit WireWriter(std::size_t capacity, std::size_t reserve = 0);

    WireResult<void> appendUInt8(std::uint8_t value, std::string_view field = "u8");
    WireResult<void> appendUInt16(std::uint16_t value, std::string_view field = "u16");
    WireResult<void> appendUInt32(std::uint32_t value, std::string_view field = "u32");
    WireResult<void> appendUInt64(std::uint64_t value, std::string_view field = "u64");
    WireResult<void> appendBytes(std::span<const std::uint8_t> bytes, std::string_view field);
    // The identifier's 16 bytes in text order under "sessionID"; an absent one as 16 zero bytes.
    WireResult<void> appendSessionID(const std::optional<Uuid>& sessionID);
    // The byte count in one (or two, little-endian) bytes under the rule's field + ".length",
    // then the bytes under the rule's field; the counterparts of WireReader::readText8/16.
    WireResult<void> appendText8(const BoundedText& text);
    WireResult<void> appendText16(const BoundedText& text);

    const std::vector<std::uint8_t>& bytes() const& { return bytes_; }
    std::vector<std::uint8_t> bytes() && { return std::move(bytes_); }
    std::size_t capacity() const { return capacity_; }

private:
    WireResult<void> checkRoom(std::size_t count, std::string_view field) const;
    WireResult<void> appendLittleEndian(std::uint64_t value, std::size_t width, std::string_view field);

    std::vector<std::uint8_t> bytes_;
    std::size_t capacity_;
};

}  // namespace tablet_protocol
