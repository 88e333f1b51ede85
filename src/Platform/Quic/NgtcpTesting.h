#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/Quic/QuicTransport.h"

namespace platform::quic::testing {

// For the fuzz target: hands one UDP payload to a listener made by
// makeListener as if it had arrived from 127.0.0.1:9, and returns how many
// connections the listener holds afterwards.
std::size_t feedListener(Listener& listener, std::span<const std::uint8_t> packet);

}  // namespace platform::quic::testing
