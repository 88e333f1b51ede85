#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace link_framing::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes tagged(char letter, std::initializer_list<std::uint8_t> rest = {}) {
    Bytes bytes{static_cast<std::uint8_t>(letter), 'V', 'R', 'M'};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

inline Bytes& append(Bytes& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

inline Bytes& appendLE32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return bytes;
}

// The start of a PNG with the given sides, padded with zeros (or cut) to `size` bytes.
inline Bytes pngOf(std::uint32_t width, std::uint32_t height, std::size_t size = 40,
                   std::uint32_t ihdrLength = 13) {
    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const std::uint32_t value : {ihdrLength, 0x49484452u, width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    png.resize(size, 0);
    return png;
}

// A strict decoder refuses every truncation of a valid payload and one byte too many.
template <class Decode>
void expectExactLength(const Bytes& valid, Decode decode) {
    ASSERT_TRUE(decode(std::span<const std::uint8_t>(valid)).has_value());
    for (std::size_t length = 0; length < valid.size(); ++length) {
        EXPECT_FALSE(decode(std::span<const std::uint8_t>(valid.data(), length)).has_value())
            << "length " << length;
    }
    Bytes longer = valid;
    longer.push_back(0);
    EXPECT_FALSE(decode(std::span<const std::uint8_t>(longer)).has_value()) << "one byte too many";
}

// Refuses the same payload under another letter, and (when it has one) any other version.
template <class Decode>
void expectTagAndVersionChecked(const Bytes& valid, Decode decode, bool hasVersion = true) {
    for (std::size_t at = 0; at < 4; ++at) {
        Bytes changed = valid;
        changed[at] = static_cast<std::uint8_t>(changed[at] ^ 0x20u);
        EXPECT_FALSE(decode(std::span<const std::uint8_t>(changed)).has_value()) << "tag byte " << at;
    }
    if (!hasVersion)
        return;
    for (const std::uint8_t version : std::initializer_list<std::uint8_t>{0, 3, 255}) {
        Bytes changed = valid;
        changed[4] = version;
        EXPECT_FALSE(decode(std::span<const std::uint8_t>(changed)).has_value())
            << "version " << int{version};
    }
}

}  // namespace link_framing::testing
