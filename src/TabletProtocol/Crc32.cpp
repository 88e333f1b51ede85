#include "TabletProtocol/Crc32.h"

#include <array>

namespace tablet_protocol {
namespace {

// Entry i is i run through eight reflected shift-and-divide steps; computed at compile time.
constexpr std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t index = 0; index < entries.size(); ++index) {
        std::uint32_t value = index;
        for (int step = 0; step < 8; ++step) {
            value = (value & 1u) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        entries[index] = value;
    }
    return entries;
}();

}  // namespace

std::uint32_t CRC32::checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        value = table[(value ^ byte) & 0xFFu] ^ (value >> 8);
    }
    return ~value;
}

}  // namespace tablet_protocol
