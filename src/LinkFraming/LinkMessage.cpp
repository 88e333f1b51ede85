/*
 * Supplies the shared reading, writing and chunking of link payloads. LinkReader wraps a
 * WireReader and gives composite reads, such as a header or a text with its length, all-or-nothing
 * behaviour: each notes its starting offset and returns there through fail. LinkWriter appends
 * fields in the byte order the reader expects. LinkChunk uses both to split a large block into
 * self-describing parts and to check each part on arrival.
 */
#include "LinkFraming/LinkMessage.h"

#include <algorithm>
#include <bit>

#include "Platform/Unicode/Unicode.h"

namespace link_framing {

bool LinkMessage::hasTag(std::span<const std::uint8_t> payload, std::uint32_t tag) {
    if (payload.size() < tagBytes)
        return false;
    const std::uint32_t read = std::uint32_t{payload[0]} | std::uint32_t{payload[1]} << 8 |
                               std::uint32_t{payload[2]} << 16 | std::uint32_t{payload[3]} << 24;
    return read == tag;
}

bool LinkMessage::isStrictUtf8(std::span<const std::uint8_t> bytes) {
    return platform::unicode::isWellFormedUtf8(bytes);
}

bool LinkMessage::isStrictUtf8(std::string_view bytes) {
    return platform::unicode::isWellFormedUtf8(bytes);
}

using tablet_protocol::WireError;

LinkReader::LinkReader(std::span<const std::uint8_t> payload, std::size_t offset)
    : reader_(payload, offset) {}

// The error is taken by value, so callers can pass *failure_ itself to keep the reason while
// moving further back. The reader is rebuilt only when the offset has moved.
std::nullopt_t LinkReader::fail(WireError error, std::size_t start) {
    failure_ = std::move(error);
    if (reader_.offset() != start) {
        reader_ = tablet_protocol::WireReader(reader_.bytes(), start);
    }
    return std::nullopt;
}

std::optional<std::uint8_t> LinkReader::u8(std::string_view field) {
    auto value = reader_.readUInt8(field);
    if (!value)
        return fail(value.error(), offset());
    return *value;
}

std::optional<std::uint16_t> LinkReader::u16(std::string_view field) {
    auto value = reader_.readUInt16(field);
    if (!value)
        return fail(value.error(), offset());
    return *value;
}

std::optional<std::uint32_t> LinkReader::u32(std::string_view field) {
    auto value = reader_.readUInt32(field);
    if (!value)
        return fail(value.error(), offset());
    return *value;
}

std::optional<float> LinkReader::f32(std::string_view field) {
    const auto bits = u32(field);
    if (!bits)
        return std::nullopt;
    // Reinterprets the bits without a range check, so NaN and infinity come through as values.
    return std::bit_cast<float>(*bits);
}

std::optional<std::span<const std::uint8_t>> LinkReader::bytes(std::size_t count, std::string_view field) {
    // Compared while still unsigned, so a huge count is refused before the cast to a signed type
    // could turn it negative.
    if (count > remaining())
        return fail(WireError::truncated(field), offset());
    auto view = reader_.readBytes(static_cast<std::int64_t>(count), field);
    if (!view)
        return fail(view.error(), offset());
    return *view;
}

bool LinkReader::header(std::uint32_t tag, std::uint8_t version) {
    const std::size_t start = offset();
    const auto read = u32("tag");
    if (!read)
        return false;
    if (*read != tag) {
        fail(WireError::badMagic(), start);
        return false;
    }
    const auto readVersion = u8("version");
    if (!readVersion) {
        // The failed u8 went back only to the version byte. Failing again with the same reason
        // moves back to before the tag, so another header can be tried.
        fail(*failure_, start);
        return false;
    }
    if (*readVersion != version) {
        fail(WireError::valueOutOfRange("version"), start);
        return false;
    }
    return true;
}

bool LinkReader::zeros(std::size_t count) {
    const std::size_t start = offset();
    const auto view = bytes(count, "reserved");
    if (!view)
        return false;
    if (std::ranges::any_of(*view, [](std::uint8_t byte) { return byte != 0; })) {
        // The bytes were already consumed, so the saved start is needed to undo the read.
        fail(WireError::valueOutOfRange("reserved"), start);
        return false;
    }
    return true;
}

std::optional<std::string> LinkReader::utf8(std::size_t count, std::string_view field) {
    const std::size_t start = offset();
    const auto view = bytes(count, field);
    if (!view)
        return std::nullopt;
    if (!LinkMessage::isStrictUtf8(*view))
        return fail(WireError::invalidText(field), start);
    return std::string(view->begin(), view->end());
}

// Shared second half of text8 and text16, called with the length already read and start pointing
// before it. A missing length needs no further work, since the failed read has recorded its reason
// and left the offset in place.
std::optional<std::string> LinkReader::text(std::optional<std::uint64_t> length, std::size_t maxBytes,
                                            std::string_view field, std::size_t start) {
    if (!length)
        return std::nullopt;
    // Tested before the text is read. With a limit of 64, a length byte of 70 at offset 16 is
    // reported as out of range and the offset returns to 16, not 17.
    if (*length > maxBytes) {
        return fail(WireError::countOutOfRange(field, static_cast<std::int64_t>(*length),
                                               {0, static_cast<std::int64_t>(maxBytes)}),
                    start);
    }
    auto value = utf8(static_cast<std::size_t>(*length), field);
    // utf8 went back only to just after the length, so this moves before the length and keeps its
    // reason.
    if (!value)
        return fail(*failure_, start);
    return value;
}

std::optional<std::string> LinkReader::text8(std::size_t maxBytes, std::string_view field) {
    // Saved first because reading the length moves the offset.
    const std::size_t start = offset();
    return text(u8(field), maxBytes, field, start);
}

std::optional<std::string> LinkReader::text16(std::size_t maxBytes, std::string_view field) {
    const std::size_t start = offset();
    return text(u16(field), maxBytes, field, start);
}

// The reserve is only a capacity hint; a payload may grow beyond it.
LinkWriter::LinkWriter(std::uint32_t tag, std::size_t reserve) {
    payload_.reserve(reserve);
    u32(tag);
}

LinkWriter& LinkWriter::u8(std::uint8_t value) {
    payload_.push_back(value);
    return *this;
}

LinkWriter& LinkWriter::u16(std::uint16_t value) {
    payload_.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    payload_.push_back(static_cast<std::uint8_t>(value >> 8));
    return *this;
}

LinkWriter& LinkWriter::u32(std::uint32_t value) {
    // Low byte first, so 0x01020304 is written as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        payload_.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
    return *this;
}

LinkWriter& LinkWriter::f32(float value) {
    return u32(std::bit_cast<std::uint32_t>(value));
}

LinkWriter& LinkWriter::bytes(std::span<const std::uint8_t> value) {
    payload_.insert(payload_.end(), value.begin(), value.end());
    return *this;
}

LinkWriter& LinkWriter::zeros(std::size_t count) {
    payload_.insert(payload_.end(), count, std::uint8_t{0});
    return *this;
}

LinkWriter& LinkWriter::text8(std::string_view text) {
    // Without this cut a 300-byte text would get the length byte 44 and the reader would take the
    // rest for other fields.
    const auto fitting = utf8Prefix(text, LinkMessage::maxText8Bytes);
    u8(static_cast<std::uint8_t>(fitting.size()));
    payload_.insert(payload_.end(), fitting.begin(), fitting.end());
    return *this;
}

LinkWriter& LinkWriter::text16(std::string_view text) {
    const auto fitting = utf8Prefix(text, LinkMessage::maxText16Bytes);
    u16(static_cast<std::uint16_t>(fitting.size()));
    payload_.insert(payload_.end(), fitting.begin(), fitting.end());
    return *this;
}

// The result is a view into the caller's text and lasts no longer than it. For the bytes 61 C3 A9
// and a limit of 2, the byte at index 2 is a continuation, so the end steps back to 1 and only 61
// remains. That index is valid because the text is longer than the limit.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes (10xxxxxx) so no sequence is split.
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0u) == 0x80u)
        --end;
    return text.substr(0, end);
}

// Checks nothing itself: a chunk without data is written as a bare header, which decode refuses.
std::vector<std::uint8_t> LinkChunk::encode(std::uint32_t tag) const {
    LinkWriter writer(tag, headerBytes + data.size());
    writer.u32(revision).u32(totalLength).u16(index).u16(count).bytes(data);
    return std::move(writer).payload();
}

std::optional<LinkChunk> LinkChunk::decode(std::span<const std::uint8_t> payload, std::uint32_t tag,
                                           const Limits& limits) {
    if (payload.size() <= headerBytes || payload.size() > headerBytes + limits.maxDataBytes)
        return std::nullopt;
    if (!LinkMessage::hasTag(payload, tag))
        return std::nullopt;
    // Starts behind the tag just checked; LinkReader::header does not fit here, as it expects a
    // version byte.
    LinkReader reader(payload, LinkMessage::tagBytes);
    LinkChunk chunk;
    chunk.revision = reader.u32().value_or(0);
    chunk.totalLength = reader.u32().value_or(0);
    chunk.index = reader.u16().value_or(0);
    chunk.count = reader.u16().value_or(0);
    // The data has no length field: everything after the header belongs to it, so there are no
    // trailing bytes to test for.
    const auto data = reader.bytes(reader.remaining());
    if (chunk.revision == 0)
        return std::nullopt;
    if (chunk.totalLength < limits.minTotalLength || chunk.totalLength > limits.maxTotalLength)
        return std::nullopt;
    if (chunk.count < 1 || chunk.count > limits.maxCount || chunk.index >= chunk.count)
        return std::nullopt;
    // Compares this chunk only with the total it states itself; agreement with other chunks is not
    // checked here.
    if (!data || data->size() > chunk.totalLength)
        return std::nullopt;
    chunk.data.assign(data->begin(), data->end());
    return chunk;
}

std::vector<LinkChunk> LinkChunk::cut(std::span<const std::uint8_t> whole, std::size_t chunkBytes) {
    if (whole.empty() || chunkBytes == 0)
        return {};
    // Rounds up so a remainder gets its own chunk: 600 bytes in chunks of 256 give 855 / 256 = 3,
    // the last holding 88.
    const std::size_t count = (whole.size() + chunkBytes - 1) / chunkBytes;
    // Keeps the casts below from losing bits, as index and count have 16 bits and the total length
    // has 32.
    if (count > 0xFFFFu || whole.size() > 0xFFFFFFFFu)
        return {};
    const std::uint32_t revision = LinkMessage::revisionHash(whole);
    std::vector<LinkChunk> chunks;
    chunks.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t begin = j * chunkBytes;
        // Every chunk is full except possibly the last, which takes what is left.
        const std::size_t size = std::min(chunkBytes, whole.size() - begin);
        const auto part = whole.subspan(begin, size);
        chunks.push_back(LinkChunk{.revision = revision,
                                   .totalLength = static_cast<std::uint32_t>(whole.size()),
                                   .index = static_cast<std::uint16_t>(j),
                                   .count = static_cast<std::uint16_t>(count),
                                   .data = {part.begin(), part.end()}});
    }
    return chunks;
}

}  // namespace link_framing
