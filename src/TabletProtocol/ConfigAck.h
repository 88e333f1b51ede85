/*
 * Defines the reply that reports what became of a tablet configuration or key layout, with the
 * enums for its outcome and its refusal reason. The constructor is private, so other code gets an
 * ack from make or decode, both of which return a WireResult that may hold an error instead.
 * encode writes through a WireWriter and decode reads through a WireReader.
 */
#pragma once

#include <array>
#include <cstdint>

#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

enum class ConfigStatus : std::uint8_t { applied = 0, deferredUntilNeutral = 1, rejected = 2 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::ConfigStatus> {
    // Listed by hand, so a new status has to be added here as well as in the enum.
    static constexpr std::array all{tablet_protocol::ConfigStatus::applied,
                                    tablet_protocol::ConfigStatus::deferredUntilNeutral,
                                    tablet_protocol::ConfigStatus::rejected};
};

namespace tablet_protocol {

// Raw 4 names no reason.
enum class ConfigRejection : std::uint8_t {
    none = 0,
    unknownDisplay = 1,
    regionOutsideDisplay = 2,
    staleRevision = 3,
    unsupported = 5,
};

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::ConfigRejection> {
    // The raw values skip 4, so a plain range check of 0...5 would admit a value with no
    // enumerator; the cases are named one by one.
    static constexpr std::array all{
        tablet_protocol::ConfigRejection::none, tablet_protocol::ConfigRejection::unknownDisplay,
        tablet_protocol::ConfigRejection::regionOutsideDisplay,
        tablet_protocol::ConfigRejection::staleRevision, tablet_protocol::ConfigRejection::unsupported};
};

namespace tablet_protocol {

// The answer to a tablet configuration or a key layout. Always 7 bytes on the wire.
class ConfigAck {
public:
    static constexpr MessageType messageType = MessageType::configAck;

    // ackedType must be tabletConfig or expressKeyLayout; a rejection reason is
    // given exactly when status is rejected. Revision 0 is not refused.
    static WireResult<ConfigAck> make(MessageType ackedType, std::uint32_t revision, ConfigStatus status,
                                      ConfigRejection rejection);

    MessageType ackedType() const { return ackedType_; }
    std::uint32_t revision() const { return revision_; }
    ConfigStatus status() const { return status_; }
    ConfigRejection rejection() const { return rejection_; }

    WireResult<void> encode(WireWriter& writer) const;
    static WireResult<ConfigAck> decode(WireReader& reader);

    // Compares all four fields, so two acks for the same revision with different reasons are
    // unequal.
    bool operator==(const ConfigAck&) const = default;

private:
    // Stores its arguments unchecked; the rules on ackedType and rejection have to be enforced
    // before it is called.
    ConfigAck(MessageType ackedType, std::uint32_t revision, ConfigStatus status, ConfigRejection rejection)
        : ackedType_(ackedType), revision_(revision), status_(status), rejection_(rejection) {}

    MessageType ackedType_;
    std::uint32_t revision_;
    ConfigStatus status_;
    ConfigRejection rejection_;
};

}  // namespace tablet_protocol
