#pragma once

#include <array>
#include <cstdint>

#include "TabletProtocol/EnumRawCheck.h"

namespace tablet_protocol {

// Which peer's monotonic clock an instant was taken on.
enum class ClockDomain : std::uint8_t { iPad = 1, mac = 2 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::ClockDomain> {
    static constexpr std::array all{tablet_protocol::ClockDomain::iPad, tablet_protocol::ClockDomain::mac};
};

namespace tablet_protocol {}  // namespace tablet_protocol
