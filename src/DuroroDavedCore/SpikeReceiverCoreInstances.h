#pragma once

// The endpoint keys the receiver core is compiled for. Its member definitions live in the
// SpikeReceiverCore*.cpp files by concern; each file instantiates the members it defines
// for every key listed here. A new owner with a key of its own adds it to this list.

#include <cstdint>
#include <string>

#include "MorvitUSB/UsbLinkID.h"

// X(key) for each key: strings (tests and tools), 32-bit numbers (benchmarks and fuzzing)
// and the cable link's identifier.
#define SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT(X) \
    X(std::string)                               \
    X(std::uint32_t)                             \
    X(morvit_usb::UsbLinkID)
