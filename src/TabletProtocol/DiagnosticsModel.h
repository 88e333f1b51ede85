#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TabletProtocol/DiagnosticsRecords.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/SessionGate.h"
#include "TabletProtocol/TimestampTrace.h"
#include "TabletProtocol/Uuid.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireScalars.h"

namespace tablet_protocol {

// What one peer keeps about its own link for display: the session in force,
// the last few pipeline stamps taken on its side, and received frames counted
// by verdict.
class DiagnosticsModel {
public:
    static constexpr std::size_t recentLimit = 16;
    // The newest stamps shown as rows.
    static constexpr std::size_t shownStamps = 4;

    struct Stamp {
        TimestampPoint point = TimestampPoint::penCapture;
        // Nanoseconds on this side's clock.
        MonotonicInstant instant;
        bool operator==(const Stamp&) const = default;
    };

    struct Row {
        std::string label;
        std::string value;
        bool operator==(const Row&) const = default;
    };

    explicit DiagnosticsModel(PeerRole role) : role_(role) {}

    PeerRole role() const { return role_; }
    bool isMac() const { return role_ == PeerRole::mac; }
    const std::optional<Uuid>& sessionID() const { return sessionID_; }
    std::optional<std::uint8_t> negotiatedWireVersion() const { return negotiatedWireVersion_; }
    // Oldest first.
    const std::vector<Stamp>& recent() const { return recent_; }
    const ReceiveCounters& counters() const { return counters_; }

    void sessionStarted(const Uuid& sessionID, std::uint8_t wireVersion);
    // Stamps and counters stay.
    void sessionEnded();

    // A point of the other side's pipeline is not kept (false); otherwise the
    // stamp is appended and only the newest 16 stay.
    bool record(TimestampPoint point, MonotonicInstant instant);

    // Each adds one to a counter, wrapping at 2^32.
    void count(const Admission& admission);
    void count(const WireError& error);

    // Protocol, Session, Frames, then the newest stamps (or "None recorded").
    std::vector<Row> rows() const;

    bool operator==(const DiagnosticsModel&) const = default;

private:
    PeerRole role_;
    std::optional<Uuid> sessionID_;
    std::optional<std::uint8_t> negotiatedWireVersion_;
    std::vector<Stamp> recent_;
    ReceiveCounters counters_;
};

}  // namespace tablet_protocol
