#pragma once

#include <cstdint>
#include <span>

namespace tablet_protocol {

// The CRC-32 of IEEE 802.3, zlib and PNG: reflected polynomial 0xEDB88320,
// initial value and final exclusive-or 0xFFFFFFFF.
struct CRC32 {
    CRC32() = delete;

    // 0 for no bytes.
    static std::uint32_t checksum(std::span<const std::uint8_t> bytes);
};

}  // namespace tablet_protocol
