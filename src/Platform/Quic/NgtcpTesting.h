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

// How many connections a listener made by makeListener holds state for
// (handshakes under way, established and lingering ones).
std::size_t connectionCount(Listener& listener);

// How many connection ids route to a listener's open connections.
std::size_t routedIds(Listener& listener);

// While set, every packet the listener's socket would send is lost.
void loseOutgoing(Listener& listener, bool lose);

}  // namespace platform::quic::testing
