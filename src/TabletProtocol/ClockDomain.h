#pragma once

#include <array>
#include <cstdint>

#include "TabletProtocol/EnumRawCheck.h"

namespace tablet_protocol {

// Which peer's monotonic clock an instant was taken on.
enum class ClockDomain : std::uint8_t { iPad = 1, mac = 2 };

template <>
struct EnumCases<ClockDomain> {
    static constexpr std::array all{ClockDomain::iPad, ClockDomain::mac};
};

}  // namespace tablet_protocol
