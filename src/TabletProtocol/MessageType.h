#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "TabletProtocol/EnumRawCheck.h"

namespace tablet_protocol {

enum class PeerRole : std::uint8_t { iPad, mac };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::PeerRole> {
    static constexpr std::array all{tablet_protocol::PeerRole::iPad, tablet_protocol::PeerRole::mac};
};

namespace tablet_protocol {

// A set of peer roles, one bit per role.
struct PeerRoleSet {
    std::uint8_t rawValue = 0;

    static constexpr PeerRoleSet of(std::initializer_list<PeerRole> roles) {
        PeerRoleSet set;
        for (const PeerRole role : roles) {
            set.rawValue = static_cast<std::uint8_t>(set.rawValue | bit(role));
        }
        return set;
    }
    constexpr bool contains(PeerRole role) const { return (rawValue & bit(role)) != 0; }
    bool operator==(const PeerRoleSet&) const = default;

private:
    static constexpr std::uint8_t bit(PeerRole role) {
        return static_cast<std::uint8_t>(1u << std::to_underlying(role));
    }
};

enum class Delivery : std::uint8_t { reliableOrdered, datagram };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::Delivery> {
    static constexpr std::array all{tablet_protocol::Delivery::reliableOrdered,
                                    tablet_protocol::Delivery::datagram};
};

namespace tablet_protocol {

// Lanes never appear on the wire; their raw values only order them.
enum class Lane : std::uint8_t { control = 1, inputTransition, inputStream, video, diagnostics };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::Lane> {
    static constexpr std::array all{tablet_protocol::Lane::control, tablet_protocol::Lane::inputTransition,
                                    tablet_protocol::Lane::inputStream, tablet_protocol::Lane::video,
                                    tablet_protocol::Lane::diagnostics};
};

namespace tablet_protocol {

constexpr Delivery delivery(Lane lane) {
    return lane == Lane::inputStream || lane == Lane::video ? Delivery::datagram : Delivery::reliableOrdered;
}

// One byte on the wire; the raw value is the message code.
enum class MessageType : std::uint8_t {
    hello = 0x01,
    helloAck = 0x02,
    ping = 0x03,
    pong = 0x04,
    goodbye = 0x05,
    tabletConfig = 0x10,
    expressKeyLayout = 0x11,
    displayList = 0x12,
    configAck = 0x13,
    penSamples = 0x20,
    penPropertyUpdate = 0x21,
    proximity = 0x22,
    pencilInteraction = 0x23,
    expressKeyEvent = 0x24,
    diagnosticsReport = 0x40,
    videoChunk = 0x60,
    videoKeyframeRequest = 0x61,
};

namespace message_type_table {

struct Row {
    MessageType type;
    std::string_view name;
    Lane lane;
    PeerRoleSet allowedSenders;
    std::size_t maxPayloadBytes;
};

inline constexpr PeerRoleSet iPad = PeerRoleSet::of({PeerRole::iPad});
inline constexpr PeerRoleSet mac = PeerRoleSet::of({PeerRole::mac});
inline constexpr PeerRoleSet both = PeerRoleSet::of({PeerRole::iPad, PeerRole::mac});

// In declaration order. Each maximum is the longest encoding its record can produce.
inline constexpr std::array<Row, 17> rows{{
    {MessageType::hello, "hello", Lane::control, iPad, 41},
    {MessageType::helloAck, "helloAck", Lane::control, mac, 43},
    {MessageType::ping, "ping", Lane::control, both, 4},
    {MessageType::pong, "pong", Lane::control, both, 20},
    {MessageType::goodbye, "goodbye", Lane::control, both, 1},
    {MessageType::tabletConfig, "tabletConfig", Lane::control, iPad, 41},
    {MessageType::expressKeyLayout, "expressKeyLayout", Lane::control, iPad, 4695},
    {MessageType::displayList, "displayList", Lane::control, mac, 1509},
    {MessageType::configAck, "configAck", Lane::control, mac, 7},
    {MessageType::penSamples, "penSamples", Lane::inputStream, iPad, 737},
    {MessageType::penPropertyUpdate, "penPropertyUpdate", Lane::inputStream, iPad, 34},
    {MessageType::proximity, "proximity", Lane::inputTransition, iPad, 9},
    {MessageType::pencilInteraction, "pencilInteraction", Lane::inputTransition, iPad, 28},
    {MessageType::expressKeyEvent, "expressKeyEvent", Lane::inputTransition, iPad, 14},
    {MessageType::diagnosticsReport, "diagnosticsReport", Lane::diagnostics, both, 216},
    {MessageType::videoChunk, "videoChunk", Lane::video, mac, 1160},
    {MessageType::videoKeyframeRequest, "videoKeyframeRequest", Lane::control, iPad, 9},
}};

constexpr const Row& row(MessageType type) {
    for (const Row& candidate : rows) {
        if (candidate.type == type) {
            return candidate;
        }
    }
    // Only a value cast from an unchecked byte lands here; bytes go through messageTypeFromCode.
    return rows.front();
}

// Codes ascend in declaration order, so no code has two rows.
static_assert([] {
    for (std::size_t k = 1; k < rows.size(); ++k) {
        if (std::to_underlying(rows[k - 1].type) >= std::to_underlying(rows[k].type)) {
            return false;
        }
    }
    return true;
}());

}  // namespace message_type_table

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::MessageType> {
    static constexpr auto all = [] {
        std::array<tablet_protocol::MessageType, tablet_protocol::message_type_table::rows.size()> cases{};
        for (std::size_t k = 0; k < cases.size(); ++k) {
            cases[k] = tablet_protocol::message_type_table::rows[k].type;
        }
        return cases;
    }();
};

namespace tablet_protocol {

constexpr std::uint8_t code(MessageType type) {
    return std::to_underlying(type);
}
constexpr std::string_view name(MessageType type) {
    return message_type_table::row(type).name;
}
// The lane of the type; a single message may travel on another (see the message's own lane).
constexpr Lane lane(MessageType type) {
    return message_type_table::row(type).lane;
}
constexpr PeerRoleSet allowedSenders(MessageType type) {
    return message_type_table::row(type).allowedSenders;
}
constexpr std::size_t maxPayloadBytes(MessageType type) {
    return message_type_table::row(type).maxPayloadBytes;
}

// The type of a wire code; any byte that is no message code gives none.
constexpr std::optional<MessageType> messageTypeFromCode(std::uint8_t code) {
    return fromRaw<MessageType>(code);
}

}  // namespace tablet_protocol
