#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "TabletProtocol/ConfigAck.h"
#include "TabletProtocol/DiagnosticsRecords.h"
#include "TabletProtocol/DisplayList.h"
#include "TabletProtocol/ExpressKeyLayout.h"
#include "TabletProtocol/InputRecords.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/SessionRecords.h"
#include "TabletProtocol/TabletConfig.h"
#include "TabletProtocol/Uuid.h"
#include "TabletProtocol/VideoRecords.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireScalars.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

// One message of the framed protocol: exactly one payload record, one case
// per message type.
class Message {
public:
    // In the declaration order of MessageType.
    using Case =
        std::variant<Hello, HelloAck, Ping, Pong, Goodbye, TabletConfig, ExpressKeyLayout, DisplayList,
                     ConfigAck, PenSamples, PenPropertyUpdate, ProximityChange, PencilInteraction,
                     ExpressKeyEvent, DiagnosticsReport, VideoChunk, VideoKeyframeRequest>;

    static Message hello(Hello record) { return Message(std::move(record)); }
    static Message helloAck(HelloAck record) { return Message(std::move(record)); }
    static Message ping(Ping record) { return Message(record); }
    static Message pong(Pong record) { return Message(record); }
    static Message goodbye(Goodbye record) { return Message(record); }
    static Message tabletConfig(TabletConfig record) { return Message(std::move(record)); }
    static Message expressKeyLayout(ExpressKeyLayout record) { return Message(std::move(record)); }
    static Message displayList(DisplayList record) { return Message(std::move(record)); }
    static Message configAck(ConfigAck record) { return Message(std::move(record)); }
    static Message penSamples(PenSamples record) { return Message(std::move(record)); }
    static Message penPropertyUpdate(PenPropertyUpdate record) { return Message(std::move(record)); }
    static Message proximity(ProximityChange record) { return Message(record); }
    static Message pencilInteraction(PencilInteraction record) { return Message(std::move(record)); }
    static Message expressKeyEvent(ExpressKeyEvent record) { return Message(std::move(record)); }
    static Message diagnosticsReport(DiagnosticsReport record) { return Message(std::move(record)); }
    static Message videoChunk(VideoChunk record) { return Message(std::move(record)); }
    static Message videoKeyframeRequest(VideoKeyframeRequest record) { return Message(std::move(record)); }

    MessageType type() const;
    // The lane of the type, except that pen samples holding a transition go on
    // inputTransition so they are delivered reliably.
    Lane lane() const;

    // The carried record.
    const Case& payload() const { return case_; }
    template <class Record>
    const Record* as() const {
        return std::get_if<Record>(&case_);
    }

    // Appends the record's payload bytes; only the writer's capacity error can arise.
    WireResult<void> encodePayload(WireWriter& into) const;
    // Reads the payload of the given type with that record's decoder.
    static WireResult<Message> decode(MessageType type, WireReader& from);

    // For logs: the case name, e.g. "penSamples".
    std::string describe() const { return std::string(name(type())); }

    bool operator==(const Message&) const = default;

private:
    // A record, or a whole Case from a decoder.
    template <class Record>
    explicit Message(Record record) : case_(std::move(record)) {}

    Case case_;
};

// A message with its session, sequence number and send time. It exists only
// through make, so every frame obeys the session rule of its type.
class Frame {
public:
    // sequence 0: zeroSequence. Then the session rule: absent for hello; for
    // helloAck present exactly when the hello was accepted; present otherwise;
    // a violation gives sessionRule(type).
    static WireResult<Frame> make(std::optional<Uuid> sessionID, std::uint64_t sequence,
                                  MonotonicInstant sentAt, Message message);

    const std::optional<Uuid>& sessionID() const { return sessionID_; }
    std::uint64_t sequence() const { return sequence_; }
    MonotonicInstant sentAt() const { return sentAt_; }
    const Message& message() const { return message_; }
    Lane lane() const { return message_.lane(); }

    bool operator==(const Frame&) const = default;

private:
    Frame(std::optional<Uuid> sessionID, std::uint64_t sequence, MonotonicInstant sentAt, Message message)
        : sessionID_(sessionID), sequence_(sequence), sentAt_(sentAt), message_(std::move(message)) {}

    std::optional<Uuid> sessionID_;
    std::uint64_t sequence_;
    MonotonicInstant sentAt_;
    Message message_;
};

}  // namespace tablet_protocol
