/*
 * Joins a simulated iPad, a fake usbmuxd and a real receiver on one virtual clock, and feeds what
 * the receiver reports to the diagnostics collector. Time moves through advance, which stroke,
 * idle, plugIn and unplug all call, so ticks fall due whatever the session is doing. The daemon
 * and receiver are used unchecked, so ready() must be true before anything else is called.
 */
#include "testing/DiagnosticsSession/CableDiagnosticsSession.h"

#include <cmath>

namespace diagnostics_session {

using namespace base::literals;
using Kind = duroro_daved_core::SpikePacket::Kind;

CableDiagnosticsSession::CableDiagnosticsSession()
    : rig_(true), sendQueue_(rig_.executor.now()), started_(rig_.executor.now()), nextTick_(started_) {
    if (rig_.daemon && rig_.make(rig_.configuration(false, true))) {
        rig_.start();
        rig_.settle();
    }
}

CableDiagnosticsSession::~CableDiagnosticsSession() = default;

// nextTick_ starts at the start time, so the first step already makes a tick if the receiver has a
// status. Without one the turn is still used up, and the next try comes a second later.
void CableDiagnosticsSession::advance() {
    rig_.executor.advanceBy(step);
    rig_.settle();
    pad_.pump(*rig_.daemon, deviceID, rig_.executor.now());
    rig_.settle();
    const base::Instant at = rig_.executor.now();
    if (at < nextTick_) {
        return;
    }
    nextTick_ = at + tickInterval;
    if (const auto status = rig_.lastStatus()) {
        // Processor time grows as 3/100 of the time passed: 300 ms after 10 s, which reads as 3 %.
        const morvit_diagnostics::ProcessSample process{(at - started_) * 3 / 100, 120'000'000,
                                                       morvit_diagnostics::ThermalLevel::nominal};
        collector_.ingest(source_.next(*status, rig_.receiver->penArrivals(), at, std::nullopt, process));
        ++ticks_;
    }
}

bool CableDiagnosticsSession::admitted() {
    bool yes = false;
    rig_.on([&] {
        const auto links = rig_.receiver->cables().links();
        yes = !links.empty() && rig_.receiver->cables().isAdmitted(links.front());
    });
    return yes && pad_.isAdmitted();
}

bool CableDiagnosticsSession::plugIn() {
    // Pinned before the device appears, so the receiver already trusts this fingerprint when the
    // link comes up.
    rig_.on([&] { (void)rig_.receiver->trust()->pinWired(pad_.fingerprint(), pad_.label(), false); });
    rig_.daemon->attach(fake_usbmuxd::FakeUsbmuxd::Device{.deviceID = deviceID});
    // Gives up after 5 s of virtual time, which is 500 steps.
    for (base::Duration waited; waited < 5_s; waited += step) {
        if (admitted()) {
            return true;
        }
        advance();
    }
    return admitted();
}

void CableDiagnosticsSession::unplug() {
    rig_.daemon->detach(deviceID);
    advance();
}

bool CableDiagnosticsSession::send(Kind kind, float x, float y) {
    advance();
    const base::Instant taken = rig_.executor.now();
    const bool sent = pad_.send(*rig_.daemon, deviceID, receiver_peers::ReceiverRig::pen(kind, ++sequence_, x, y));
    if (sent) {
        sendQueue_.recordSend(morvit_diagnostics::SendQueueRecorder::Route::usb, taken, rig_.executor.now(), false);
    } else {
        sendQueue_.recordDropped(morvit_diagnostics::SendQueueRecorder::Route::usb, taken);
    }
    return sent;
}

// A contact of 3 s gives 300 contact states, with x going from 0.2 to just under 0.8, where the
// lift follows. A contact shorter than one step gives none.
bool CableDiagnosticsSession::stroke(base::Duration contact) {
    bool sent = send(Kind::hover, 0.2f, 0.3f);
    const std::uint64_t steps = contact.count() / step.count();
    for (std::uint64_t i = 0; i < steps; ++i) {
        const float phase = static_cast<float>(i) / static_cast<float>(steps == 0 ? 1 : steps);
        // send stands before the && so that the later states still go out after one has failed.
        sent = send(Kind::contact, 0.2f + 0.6f * phase, 0.3f + 0.2f * std::sin(phase * 6.0f)) && sent;
    }
    sent = send(Kind::lift, 0.8f, 0.4f) && sent;
    return send(Kind::exitProximity, 0.8f, 0.4f) && sent;
}

void CableDiagnosticsSession::idle(base::Duration length) {
    for (base::Duration waited; waited < length; waited += step) {
        advance();
    }
}

}  // namespace diagnostics_session
