#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Little-endian byte helpers shared by the display control records.
namespace display_core {

// Appends the low two bytes of value, low byte first.
inline void appendUInt16LE(std::uint64_t value, std::vector<std::uint8_t>& bytes) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

inline void appendUInt32LE(std::uint32_t value, std::vector<std::uint8_t>& bytes) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

// Callers check the length first; offset + 1 must lie inside bytes.
inline std::uint16_t readUInt16LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Callers check the length first; offset + 3 must lie inside bytes.
inline std::uint32_t readUInt32LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// The four magic bytes of a display control record, compared as one
// little-endian 32-bit value: a letter followed by "VRM".
constexpr std::uint32_t displayMagic(char letter) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(letter)) | (std::uint32_t{'V'} << 8) |
           (std::uint32_t{'R'} << 16) | (std::uint32_t{'M'} << 24);
}

inline bool hasDisplayMagic(std::span<const std::uint8_t> bytes, std::uint32_t magic) {
    return bytes.size() >= 4 && readUInt32LE(bytes, 0) == magic;
}

}  // namespace display_core
