/*
 * Ties the message types to the record alternatives of Message::Case by position and uses that tie
 * both ways: type() maps the held index to a type, and decode searches for a type's index to pick
 * the matching decoder. Compile-time checks hold the two lists to the same length and order, so a
 * new message type needs its record at the same position. Frame::make is the gate where a message
 * meets its session and sequence number, and it refuses pairs that break the rule of the type.
 */
#include "TabletProtocol/Frame.h"

#include <array>
#include <type_traits>

namespace tablet_protocol {
namespace {

constexpr std::size_t kCaseCount = std::variant_size_v<Message::Case>;
static_assert(kCaseCount == allCases<MessageType>.size());

// Each alternative sits at the position of its record's message type.
template <std::size_t... Index>
constexpr bool casesFollowTypes(std::index_sequence<Index...>) {
    return ((std::variant_alternative_t<Index, Message::Case>::messageType == allCases<MessageType>[Index]) &&
            ...);
}
static_assert(casesFollowTypes(std::make_index_sequence<kCaseCount>{}));

// Gives the record decoders one common signature so that they fit in a table. The case is built by
// index, and a record's error passes through unchanged.
template <std::size_t Index>
WireResult<Message::Case> decodeCase(WireReader& from) {
    using Record = std::variant_alternative_t<Index, Message::Case>;
    auto record = Record::decode(from);
    if (!record) {
        return std::unexpected(record.error());
    }
    return Message::Case(std::in_place_index<Index>, std::move(*record));
}

using CaseDecoder = WireResult<Message::Case> (*)(WireReader&);

// Entry i decodes alternative i, so entry 0 runs Hello::decode and entry 9 runs
// PenSamples::decode.
template <std::size_t... Index>
constexpr std::array<CaseDecoder, kCaseCount> makeDecoders(std::index_sequence<Index...>) {
    return {&decodeCase<Index>...};
}

bool sessionRuleHolds(const std::optional<Uuid>& sessionID, const Message& message) {
    switch (message.type()) {
        case MessageType::hello:
            return !sessionID.has_value();
        case MessageType::helloAck:
            // The pointer cannot be null, since type() is derived from the alternative held.
            // Comparing the two booleans refuses both an accepted hello without a session and a
            // refused one that has a session.
            return sessionID.has_value() == (message.as<HelloAck>()->result() == HelloResult::accepted);
        default:
            return sessionID.has_value();
    }
}

}  // namespace

// A message's case sits at the index of its type among the message types.
static_assert(std::variant_size_v<Message::Case> == allCases<MessageType>.size());

MessageType Message::type() const {
    return allCases<MessageType>[case_.index()];
}

Lane Message::lane() const {
    if (const auto* samples = as<PenSamples>()) {
        return samples->hasTransition() ? Lane::inputTransition : Lane::inputStream;
    }
    return tablet_protocol::lane(type());
}

WireResult<void> Message::encodePayload(WireWriter& into) const {
    return std::visit([&into](const auto& record) { return record.encode(into); }, case_);
}

WireResult<Message> Message::decode(MessageType type, WireReader& from) {
    static constexpr auto decoders = makeDecoders(std::make_index_sequence<kCaseCount>{});
    // The search compares types, so the type's own value is not used as a table index.
    for (std::size_t index = 0; index < kCaseCount; ++index) {
        if (allCases<MessageType>[index] == type) {
            auto decoded = decoders[index](from);
            if (!decoded) {
                return std::unexpected(decoded.error());
            }
            return Message(std::move(*decoded));
        }
    }
    // Only a type cast from an unchecked byte gets here.
    return std::unexpected(WireError::unknownMessageType(code(type)));
}

WireResult<Frame> Frame::make(std::optional<Uuid> sessionID, std::uint64_t sequence, MonotonicInstant sentAt,
                              Message message) {
    if (sequence == 0) {
        return std::unexpected(WireError::zeroSequence());
    }
    if (!sessionRuleHolds(sessionID, message)) {
        return std::unexpected(WireError::sessionRule(message.type()));
    }
    return Frame(sessionID, sequence, sentAt, std::move(message));
}

}  // namespace tablet_protocol
