/*
 * Takes fixed-width integers and byte runs from the front of the unread input. Each read checks
 * the remaining length first and moves the position only on success, so a failed read can be
 * followed by a shorter one.
 */
#include "MorvitLink/LinkWireReader.h"

namespace morvit_link {

LinkResult<std::uint64_t> LinkWireReader::littleEndian(std::size_t width) {
    // Compares with what is left instead of adding width to the position, so the sum cannot
    // overflow.
    if (remaining() < width) {
        return fail(LinkWireError::truncated());
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // The first byte is the lowest: 34 12 gives 0x34 | 0x12 << 8 = 0x1234. Widening before the
        // shift is needed for bytes past the fourth.
        value |= static_cast<std::uint64_t>(bytes_[position_ + i]) << (8 * i);
    }
    position_ += width;
    return value;
}

LinkResult<std::uint8_t> LinkWireReader::uint8() {
    auto value = littleEndian(1);
    if (!value) {
        return fail(value.error());
    }
    return static_cast<std::uint8_t>(*value);
}

LinkResult<std::uint16_t> LinkWireReader::uint16() {
    auto value = littleEndian(2);
    if (!value) {
        return fail(value.error());
    }
    return static_cast<std::uint16_t>(*value);
}

LinkResult<std::uint32_t> LinkWireReader::uint32() {
    auto value = littleEndian(4);
    if (!value) {
        return fail(value.error());
    }
    return static_cast<std::uint32_t>(*value);
}

LinkResult<std::uint64_t> LinkWireReader::uint64() {
    return littleEndian(8);
}

LinkResult<ByteView> LinkWireReader::view(std::size_t count) {
    if (remaining() < count) {
        return fail(LinkWireError::truncated());
    }
    // The view shares the caller's memory and is valid only while that input lives.
    const auto run = bytes_.subspan(position_, count);
    position_ += count;
    return run;
}

LinkResult<Bytes> LinkWireReader::bytes(std::size_t count) {
    auto run = view(count);
    if (!run) {
        return fail(run.error());
    }
    return Bytes(run->begin(), run->end());
}

}  // namespace morvit_link
