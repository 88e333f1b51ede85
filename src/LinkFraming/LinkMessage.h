#pragma once

// What every link message shares: the four-byte tag (a letter, then "VRM"),
// the version byte, little-endian fields, texts of strict UTF-8, zero reserved
// bytes, the revision hash of multi-part transfers, and the chunk layout used
// by the app icon ("N") and catalog ("A") chunks, which is defined here too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"

namespace link_framing {

struct LinkMessage {
    LinkMessage() = delete;

    static constexpr std::size_t tagBytes = 4;
    static constexpr std::size_t versionOffset = 4;
    // A one-byte length field holds at most this many bytes.
    static constexpr std::size_t maxText8Bytes = 255;
    static constexpr std::size_t maxText16Bytes = 65535;

    // The letter followed by "VRM", read as a little-endian integer.
    static constexpr std::uint32_t tag(char letter) {
        return std::uint32_t{static_cast<std::uint8_t>(letter)} | std::uint32_t{'V'} << 8 |
               std::uint32_t{'R'} << 16 | std::uint32_t{'M'} << 24;
    }

    // Only says which decoder to try: at least four bytes and they are the tag.
    static bool hasTag(std::span<const std::uint8_t> payload, std::uint32_t tag);

    // FNV-1a 32 over the bytes, with 0 replaced by 1 so a revision is never 0.
    static constexpr std::uint32_t revisionHash(std::span<const std::uint8_t> bytes) {
        std::uint32_t hash = 0x811C9DC5u;
        for (const std::uint8_t byte : bytes) {
            hash ^= byte;
            hash *= 0x01000193u;
        }
        return hash == 0 ? 1u : hash;
    }

    // Valid UTF-8 only: decoding and encoding again gives the same bytes.
    static bool isStrictUtf8(std::span<const std::uint8_t> bytes);
    static bool isStrictUtf8(std::string_view bytes);
};

// Bounds-checked reads from a payload the caller keeps alive, over a WireReader. A failed
// read gives no value, leaves the offset where it was and keeps why it failed (a
// field-labelled WireError) until the next failure, for the decoders' log lines.
class LinkReader {
public:
    explicit LinkReader(std::span<const std::uint8_t> payload, std::size_t offset = 0);
    explicit LinkReader(std::vector<std::uint8_t>&&, std::size_t = 0) = delete;

    std::optional<std::uint8_t> u8(std::string_view field = "u8");
    std::optional<std::uint16_t> u16(std::string_view field = "u16");
    std::optional<std::uint32_t> u32(std::string_view field = "u32");
    std::optional<float> f32(std::string_view field = "f32");
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count, std::string_view field = "bytes");
    // The tag then the version byte; false (offset unchanged) when either differs.
    bool header(std::uint32_t tag, std::uint8_t version);
    // Reserved bytes: true only when all count bytes are present and 0.
    bool zeros(std::size_t count = 1);
    // count bytes of strict UTF-8.
    std::optional<std::string> utf8(std::size_t count, std::string_view field = "text");
    // A one-byte (or two-byte little-endian) length of at most maxBytes, then
    // that many bytes of strict UTF-8. An empty text is read as "".
    std::optional<std::string> text8(std::size_t maxBytes, std::string_view field = "text");
    std::optional<std::string> text16(std::size_t maxBytes, std::string_view field = "text");

    std::size_t offset() const { return reader_.offset(); }
    std::size_t remaining() const { return reader_.remaining(); }
    bool isAtEnd() const { return reader_.isAtEnd(); }
    // Why the latest failed read failed; none while every read succeeded.
    const std::optional<tablet_protocol::WireError>& failure() const { return failure_; }

private:
    // Records the reason and moves back to where the failed read began.
    std::nullopt_t fail(tablet_protocol::WireError error, std::size_t start);
    std::optional<std::string> text(std::optional<std::uint64_t> length, std::size_t maxBytes,
                                    std::string_view field, std::size_t start);

    tablet_protocol::WireReader reader_;
    std::optional<tablet_protocol::WireError> failure_;
};

// Appends little-endian fields; starts with the tag.
class LinkWriter {
public:
    explicit LinkWriter(std::uint32_t tag, std::size_t reserve = 0);

    LinkWriter& u8(std::uint8_t value);
    LinkWriter& u16(std::uint16_t value);
    LinkWriter& u32(std::uint32_t value);
    LinkWriter& f32(float value);
    LinkWriter& bytes(std::span<const std::uint8_t> value);
    LinkWriter& zeros(std::size_t count = 1);
    // The length then the bytes. Callers hand texts that fit the length field;
    // a longer one is cut at a UTF-8 boundary rather than sent with a wrapped length.
    LinkWriter& text8(std::string_view text);
    LinkWriter& text16(std::string_view text);

    const std::vector<std::uint8_t>& payload() const& { return payload_; }
    std::vector<std::uint8_t> payload() && { return std::move(payload_); }

private:
    std::vector<std::uint8_t> payload_;
};

// The longest prefix of at most maxBytes that does not end inside a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// The chunk layout, with no version byte:
//   0 tag (4) | 4 revision u32 (never 0) | 8 totalLength u32 | 12 index u16 | 14 count u16 | 16 data (>= 1
//   byte)
struct LinkChunk {
    static constexpr std::size_t headerBytes = 16;

    // What one chunk message accepts beyond the layout itself.
    struct Limits {
        std::size_t maxDataBytes;
        std::uint32_t minTotalLength;
        std::uint32_t maxTotalLength;
        std::uint16_t maxCount;
    };

    std::uint32_t revision = 0;
    std::uint32_t totalLength = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    std::vector<std::uint8_t> data;

    std::vector<std::uint8_t> encode(std::uint32_t tag) const;
    // Strict: tag, payload 17 ... 16 + maxDataBytes, revision not 0, totalLength
    // within the limits, count 1 ... maxCount, index below count, data not above totalLength.
    static std::optional<LinkChunk> decode(std::span<const std::uint8_t> payload, std::uint32_t tag,
                                           const Limits& limits);
    // The whole cut into chunks of at most chunkBytes, in index order, all with
    // the whole's revision and length. Empty for an empty whole, a chunk size of
    // 0, or more than 65,535 chunks.
    static std::vector<LinkChunk> cut(std::span<const std::uint8_t> whole, std::size_t chunkBytes);

    bool operator==(const LinkChunk&) const = default;
};

}  // namespace link_framing
