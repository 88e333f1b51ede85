/*
 * Builds, writes and reads the acknowledgement of a configuration message. Both a caller's values
 * and decoded ones pass through make, so a ConfigAck from either path meets the same rules.
 */
#include "TabletProtocol/ConfigAck.h"

namespace tablet_protocol {

WireResult<ConfigAck> ConfigAck::make(MessageType ackedType, std::uint32_t revision, ConfigStatus status,
                                      ConfigRejection rejection) {
    if (ackedType != MessageType::tabletConfig && ackedType != MessageType::expressKeyLayout) {
        return std::unexpected(
            WireError::inconsistent("configAck may acknowledge only tabletConfig or expressKeyLayout"));
    }
    // Equal results mean a contradiction: rejected with no reason (true, true), or not rejected
    // but with a reason (false, false).
    if ((status == ConfigStatus::rejected) == (rejection == ConfigRejection::none)) {
        return std::unexpected(
            WireError::inconsistent("a rejection reason is required exactly when status is rejected"));
    }
    return ConfigAck(ackedType, revision, status, rejection);
}

// Writes type, revision, status and rejection in the order decode reads them, so the two must
// change together. The first failure ends the call.
WireResult<void> ConfigAck::encode(WireWriter& writer) const {
    if (auto ok = writer.appendUInt8(code(ackedType_)); !ok) {
        return ok;
    }
    if (auto ok = writer.appendUInt32(revision_); !ok) {
        return ok;
    }
    if (auto ok = writer.appendUInt8(std::to_underlying(status_)); !ok) {
        return ok;
    }
    return writer.appendUInt8(std::to_underlying(rejection_));
}

WireResult<ConfigAck> ConfigAck::decode(WireReader& reader) {
    const auto typeRaw = reader.readUInt8("ackedType");
    if (!typeRaw) {
        return std::unexpected(typeRaw.error());
    }
    // Accepts any known message type; make then narrows it to the two that can be acknowledged.
    const auto ackedType = EnumRawCheck::check<MessageType>(*typeRaw, "ackedType");
    if (!ackedType) {
        return std::unexpected(ackedType.error());
    }
    const auto revision = reader.readUInt32("revision");
    if (!revision) {
        return std::unexpected(revision.error());
    }
    const auto statusRaw = reader.readUInt8("status");
    if (!statusRaw) {
        return std::unexpected(statusRaw.error());
    }
    const auto status = EnumRawCheck::check<ConfigStatus>(*statusRaw, "status");
    if (!status) {
        return std::unexpected(status.error());
    }
    const auto rejectionRaw = reader.readUInt8("rejection");
    if (!rejectionRaw) {
        return std::unexpected(rejectionRaw.error());
    }
    const auto rejection = EnumRawCheck::check<ConfigRejection>(*rejectionRaw, "rejection");
    if (!rejection) {
        return std::unexpected(rejection.error());
    }
    // Fields that are valid one by one can still contradict each other, such as rejected with
    // reason none, so make has the last word.
    return make(*ackedType, *revision, *status, *rejection);
}

}  // namespace tablet_protocol
