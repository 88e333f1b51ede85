#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

struct WireProtocol {
    WireProtocol() = delete;

    // "MV", the first two bytes of every frame header.
    static constexpr std::array<std::uint8_t, 2> magic{0x4D, 0x56};
    static constexpr ClosedRange supportedVersions{1, 1};
    // The only message version of every message type.
    static constexpr std::uint8_t messageVersion = 1;
    static constexpr std::size_t headerBytes = 40;
};

struct WireLimits {
    WireLimits() = delete;

    // The smallest datagram size a peer may announce in its hello.
    static constexpr std::size_t minimumDatagramBytes = 1200;
    // The largest maximum payload over the message table.
    static constexpr std::size_t maxPayloadBytes =
        std::ranges::max(message_type_table::rows, {}, &message_type_table::Row::maxPayloadBytes)
            .maxPayloadBytes;
    // The longest frame any decoder accepts.
    static constexpr std::size_t maxFrameBytes = maxPayloadBytes + WireProtocol::headerBytes;
};

// A payload record of the framed protocol. Records exist only through their
// validating factory or decoder, so encode does not validate: its only error is
// the writer's capacity error. decode leaves the reader where it failed.
template <class T>
concept WirePayload = std::equality_comparable<T> &&
    requires(const T& record, WireWriter& into, WireReader& from) {
    { T::messageType } -> std::convertible_to<MessageType>;
    { record.encode(into) } -> std::same_as<WireResult<void>>;
    { T::decode(from) } -> std::same_as<WireResult<T>>;
};

}  // namespace tablet_protocol
