#pragma once

#include "MorvitLink/LinkWireError.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvit_link {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Reads little-endian fields from bytes it does not own. A read that needs more
// bytes than remain fails with truncated and leaves the position where it was.
class LinkWireReader {
public:
    explicit LinkWireReader(ByteView bytes, std::size_t position = 0)
        : bytes_(bytes), position_(position < bytes.size() ? position : bytes.size()) {}
    explicit LinkWireReader(Bytes&&, std::size_t = 0) = delete;

    LinkResult<std::uint8_t> uint8();
    LinkResult<std::uint16_t> uint16();
    LinkResult<std::uint32_t> uint32();
    LinkResult<std::uint64_t> uint64();
    // A copy of the next count bytes.
    LinkResult<Bytes> bytes(std::size_t count);
    // The next count bytes as a view into the input.
    LinkResult<ByteView> view(std::size_t count);

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool isAtEnd() const { return position_ == bytes_.size(); }

private:
    LinkResult<std::uint64_t> littleEndian(std::size_t width);

    ByteView bytes_;
    std::size_t position_;
};

// Appends little-endian fields; the encoders check their fields before writing.
class LinkWireWriter {
public:
    void uint8(std::uint8_t value) { bytes_.push_back(value); }
    void uint16(std::uint16_t value) { littleEndian(value, 2); }
    void uint32(std::uint32_t value) { littleEndian(value, 4); }
    void uint64(std::uint64_t value) { littleEndian(value, 8); }
    void bytes(ByteView run) { bytes_.insert(bytes_.end(), run.begin(), run.end()); }
    void zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }

    const Bytes& data() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    void littleEndian(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }

    Bytes bytes_;
};

}  // namespace morvit_link
