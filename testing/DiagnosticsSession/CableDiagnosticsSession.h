#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Base/Time.h"
#include "MorvitDiagnostics/DiagnosticsCollector.h"
#include "MorvitDiagnostics/ReceiverFeed/ReceiverTickSource.h"
#include "MorvitDiagnostics/SendQueueRecorder.h"
#include "testing/ReceiverPeers/CableIPad.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace diagnostics_session {

// A TEST FIXTURE ONLY: a trusted iPad drawing over the cable (fake usbmuxd)
// into a real TabletReceiver on a manual executor. Virtual time moves in
// 10 ms steps; the iPad answers what the computer sends at every step and
// sends one pen state per step while it draws, noting each in its own
// send-queue recorder. Once a second, as the application's timer does, the
// receiver's latest status and pen arrivals become a tick for the collector,
// with a process reading that uses 3 % of a core.
class CableDiagnosticsSession {
public:
    static constexpr std::int64_t deviceID = 1;
    static constexpr base::Duration step = base::Duration::milliseconds(10);
    static constexpr base::Duration tickInterval = base::Duration::seconds(1);

    CableDiagnosticsSession();
    ~CableDiagnosticsSession();
    CableDiagnosticsSession(const CableDiagnosticsSession&) = delete;
    CableDiagnosticsSession& operator=(const CableDiagnosticsSession&) = delete;

    bool ready() const { return rig_.daemon && rig_.receiver; }

    // Trusts the iPad, plugs it in and waits until its link is admitted.
    bool plugIn();
    void unplug();

    // One stroke: hover, contact for the given time, lift and leave.
    bool stroke(base::Duration contact);
    // Lets time pass without drawing.
    void idle(base::Duration length);

    base::Instant now() const { return rig_.executor.now(); }
    receiver_peers::ReceiverRig& rig() { return rig_; }
    morvit_diagnostics::DiagnosticsCollector& collector() { return collector_; }
    const morvit_diagnostics::SendQueueRecorder& iPadRecorder() const { return sendQueue_; }
    std::size_t ticks() const { return ticks_; }

private:
    void advance();
    bool admitted();
    bool send(duroro_daved_core::SpikePacket::Kind kind, float x, float y);

    receiver_peers::ReceiverRig rig_;
    receiver_peers::CableIPad pad_;
    morvit_diagnostics::ReceiverTickSource source_;
    morvit_diagnostics::DiagnosticsCollector collector_;
    morvit_diagnostics::SendQueueRecorder sendQueue_;
    base::Instant started_;
    base::Instant nextTick_;
    std::size_t ticks_ = 0;
    std::uint32_t sequence_ = 0;
};

}  // namespace diagnostics_session
