// The central input handler, typing and scroll momentum steps, and Display-mode routing.

#include <algorithm>
#include <cmath>

#include "DisplayCore/DisplaySourcesPage.h"
#include "DuroroDavedCore/KeyOutcomeLine.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "LinkFraming/ScrollGesture.h"
#include "MorvitReceiver/TabletReceiver.h"

namespace morvit_receiver {

using duroro_daved_core::PenPhase;
using duroro_daved_core::SpikePacket;
using morvit_link::Bytes;
using morvit_link::ByteView;

namespace {

std::string_view typingOutcomeName(link_framing::TypeTextResult::Outcome outcome) {
    using O = link_framing::TypeTextResult::Outcome;
    switch (outcome) {
        case O::typing:
            return "typing";
        case O::inputOff:
            return "inputOff";
        case O::busy:
            return "busy";
        case O::rateLimited:
            return "rateLimited";
        case O::keysHeld:
            return "keysHeld";
        case O::notController:
            return "notController";
        case O::interrupted:
            return "interrupted";
    }
    // Reached only by a value outside the enumerators above; the switch has no default, so
    // compilers can warn when an outcome is added.
    return "typing";
}

}  // namespace

// Name for log lines. A Wi-Fi peer that is no longer in wifiPeers_ gets the bare "Wi-Fi", so a
// late message can still be logged.
std::string TabletReceiver::peerName(const ReceiverEndpoint& endpoint) const {
    if (const auto* link = endpoint.usbLink()) {
        return link->description();
    }
    if (auto found = wifiPeers_.find(*endpoint.wifiPeer()); found != wifiPeers_.end()) {
        return "Wi-Fi \"" + found->second.label + "\"";
    }
    return "Wi-Fi";
}

// Handles one input datagram in two stages. While a window check is set, pen and scroll packets
// may be held back first; whatever passes goes to the core, and the visitor turns the core's
// result into replies, events and scheduled steps. The same instant serves the peeks and the
// handling, so both judge the packet at one time.
void TabletReceiver::handleDatagram(ByteView bytes, const ReceiverEndpoint& from, base::Instant at) {
    // Lives until the method returns, on the early returns for held-back input too.
    const StepsWake wake(*this);
    const base::Instant t = at;
    // Display mode: strokes and scrolls that land on a covered part of the shown window are held back.
    if (displayWindowCheck_) {
        if (duroro_daved_core::QuicLanePolicy::isPenPacket(bytes)) {
            if (auto packet = core_.peekPenPacket(bytes, from, t)) {
                const duroro_daved_core::ScreenPoint point = core_.peekMappedPoint(*packet);
                const bool touching = packet->kind == SpikePacket::Kind::contact;
                // Read before core_.handle sees this packet, so it is the phase left by the
                // previous one. Together with `touching` it lets the gate tell a new touch from a
                // stroke already under way.
                const bool wasTouching = core_.pen().translator().phase == PenPhase::contact;
                const auto verdict = strokeGate_.gate(touching, wasTouching,
                                                      [&] { return displayWindowCheck_(point.x, point.y); });
                if (const auto* hold = std::get_if<display_core::DisplayStrokeGate::Hold>(&verdict)) {
                    // A stroke is many packets; only the first one held back makes a log line and
                    // an event, the others are dropped silently by the return below.
                    if (hold->firstOfStroke) {
                        info(
                            "Display mode: a stroke was held back: the shown window is covered where it "
                            "touched.");
                        emit(ReceiverEvent::display(DisplayLinkEvent::windowNotFront(point.x, point.y)));
                    }
                    // Returning here keeps the packet from core_.handle, so the pen state does not
                    // advance for it.
                    return;
                }
            }
        }
        if (displayWindowCheck_ && link_framing::ScrollGesture::hasTag(bytes)) {
            // Without a point there is nothing to test against the window, so the scroll goes on
            // to the core, which decides about it.
            if (auto point = core_.peekScrollPoint(bytes, from, t);
                point && !displayWindowCheck_(point->x, point->y)) {
                info(
                    "Display mode: a scroll was held back: the shown window is covered where the fingers "
                    "are.");
                emit(ReceiverEvent::display(DisplayLinkEvent::windowNotFront(point->x, point->y)));
                return;
            }
        }
    }

    const Core::DatagramResult result = core_.handle(bytes, from, t);
    if (platform_.keysLog) {
        // Only command packets make an outcome line; pen samples never do.
        if (auto line = duroro_daved_core::KeyOutcomeLine::text(bytes, result)) {
            platform_.keysLog(*line + " from " + (from.usbLink() != nullptr ? "USB" : "Wi-Fi"));
        }
    }
    using R = Core::DatagramResult;
    std::visit(base::Overloaded{
                   [&](const R::Pen& pen) {
                       // A change of controller is dealt with before a failed post, so the release
                       // that belongs to the change goes out ahead of the one for this packet.
                       if (pen.newSession) {
                           controllerChanged(*pen.newSession, from);
                       }
                       using Outcome = duroro_daved_core::SpikePenOutput::Outcome;
                       // The failure carries what has to be let go; handing it to handleRelease
                       // keeps a failed post from leaving input pressed.
                       if (const auto* failed = std::get_if<Outcome::PostFailed>(&pen.outcome.value())) {
                           noteOutputFailure(std::string(duroro_daved_core::rawValue(failed->action)));
                           handleRelease(failed->release, "post failed");
                       }
                   },
                   [&](const R::Ignored& ignored) {
                       using Reason = duroro_daved_core::SpikeIgnoreReason;
                       // An edit ignored for its rate makes no appKeyEdit event. The peer gets the
                       // catalog instead, provided the core lets it receive one.
                       if (ignored.reason == Reason::appKeyEditRateLimited) {
                           if (core_.mayReceiveCatalog(from, now())) {
                               sendCatalog(from);
                           }
                       } else if (ignored.reason == Reason::chordNotAllowed) {
                           // The result carries only the reason, so the chord itself is fetched
                           // from the core. If there is none, no event goes out.
                           if (auto chord = core_.takeRefusedChord()) {
                               emit(ReceiverEvent::keyChordRefused(*chord));
                           }
                       }
                   },
                   [&](const R::Launch& launch) {
                       info("Opening " + launch.bundleID + " (app key).");
                       emit(ReceiverEvent::openApp(launch.bundleID));
                   },
                   [&](const R::PeerInfo& peerInfo) {
                       if (peerInfo.sendCatalog) {
                           sendCatalog(from);
                       }
                       publishStatus();
                   },
                   [&](const R::Mapping& mapping) {
                       if (mapping.reply) {
                           sendTo(from, mapping.reply->encode());
                       }
                       // Logs only when status_ has no mapping yet or another mode. A change
                       // within Screen mode, for example, still reaches publishStatus but makes no
                       // log line.
                       if (!status_.mapping || status_.mapping->mode != mapping.config.mode()) {
                           const bool mouse = mapping.config.mode() == tablet_mapping::MappingMode::mouse;
                           info(std::string("Mapping: ") + (mouse ? "Mouse mode" : "Screen mode") + " from " +
                                peerName(from) + ".");
                       }
                       publishStatus();
                   },
                   [&](const R::Key& key) {
                       // The handover comes with the result whether or not the key was posted, so
                       // it is released before the outcome is looked at.
                       handleRelease(key.handover, "keys handed over");
                       using Outcome = duroro_daved_core::SyntheticOutput::Outcome;
                       if (const auto* failed = std::get_if<Outcome::Failed>(&key.outcome.value())) {
                           noteOutputFailure(std::string(failed->input.name()));
                           // Only the keys are filled in; the other parts of the release keep
                           // their defaults, so a failed key does not ask for more than its own
                           // keys to be let go.
                           Release release;
                           release.keys = failed->release;
                           handleRelease(release, "key post failed");
                       }
                   },
                   [&](const R::RunShortcut& shortcut) {
                       // The line leaves out the shortcut's name, which travels only in the event.
                       info("Running a shortcut (ExpressKey).");
                       emit(ReceiverEvent::runShortcut(shortcut.name));
                   },
                   [&](const R::AppKeyEdit& edit) {
                       info("App keys edit from " + peerName(from) + ".");
                       emit(ReceiverEvent::appKeyEdit(edit.edit, ReceiverPeer{from}));
                   },
                   [&](const R::AppPicker& picker) {
                       using Request = link_framing::AppPickerRequest;
                       // Icons are answered by the application through an event. Other picker
                       // requests are answered here from the installed pages; before these exist
                       // the iPad gets no reply and has to ask again.
                       if (const auto* icon = picker.request.as<Request::Icon>()) {
                           emit(ReceiverEvent::appIconRequested(icon->bundleID, ReceiverPeer{from}));
                       } else if (installedPages_) {
                           sendPickerRecords(*installedPages_, from);
                       } else {
                           info("The iPad asked for the app list before the scan finished.");
                       }
                   },
                   [&](const R::FrontAppWatch& watch) {
                       info(peerName(from) + " " + (watch.on ? "follows" : "stopped following") +
                            " the app in front.");
                       if (watch.reply) {
                           sendTo(from, watch.reply->encode());
                       }
                   },
                   [&](const R::TypeText& text) {
                       // The reply goes out for refusals too, so the iPad learns the outcome of
                       // its text in either case.
                       sendTo(from, text.reply.encode());
                       if (text.reply.outcome != link_framing::TypeTextResult::Outcome::typing) {
                           info("Text from " + peerName(from) +
                                " not typed: " + std::string(typingOutcomeName(text.reply.outcome)) + ".");
                       } else {
                           info("Typing " + std::to_string(text.characters) + " characters from " +
                                peerName(from) + ".");
                           // Zero delay starts the first step at once. If a step is already
                           // scheduled, this call does nothing and that step carries on the
                           // typing.
                           scheduleTyping(base::Duration());
                       }
                   },
                   [&](const R::Scroll& scroll) {
                       if (scroll.newSession) {
                           controllerChanged(*scroll.newSession, from);
                       }
                       using Outcome = duroro_daved_core::ScrollOutput::Outcome;
                       if (std::holds_alternative<Outcome::Failed>(scroll.outcome.value())) {
                           noteOutputFailure("scroll");
                       }
                       // Set while the core has a momentum step due; the delay is counted from the
                       // instant of this datagram.
                       if (auto next = core_.scroll().nextMomentumStepAt()) {
                           scheduleScrollMomentum(*next, t);
                       }
                   },
                   [&](const R::AwayWatch&) {},
               },
               result.value());
}

// Shared by pen and scroll input. What the change releases is let go before the new controller is
// announced, and the status is published last, after the other effects of the change.
void TabletReceiver::controllerChanged(const Core::NewSession& change, const ReceiverEndpoint& from) {
    timing_.noteSample(now());
    handleRelease(change.release, "controller changed");
    reportTypingInterruption();
    info(change.replacing ? "Controller switched to " + peerName(from) : "Controller: " + peerName(from));
    diagnostic(ReceiverDiagnostic::controller(from.route()));
    publishStatus();
}

// Keeps at most one typing step pending. The wait is capped at one second: for a step due in 2.5 s
// the waits are 1 s, 1 s and 0.5 s, as long as the core keeps naming the same instant.
void TabletReceiver::scheduleTyping(base::Duration delay) {
    if (typingScheduled_) {
        return;
    }
    typingScheduled_ = true;
    typingTask_ =
        later(std::min(delay, base::Duration::seconds(1)), [](TabletReceiver& self) { self.runTyping(); });
}

void TabletReceiver::runTyping() {
    // Cleared first, because scheduleTyping returns early while the flag is set; otherwise the
    // call at the end could not schedule the next step.
    typingScheduled_ = false;
    // After a stop the chain ends here with the flag already clear, so typing can be scheduled
    // again after a restart.
    if (!running_) {
        return;
    }
    const base::Instant t = now();
    // Without a session check the step gets a default observation.
    const auto observed = sessionCheck_ ? sessionCheck_() : duroro_daved_core::SystemSuspension::Observed{};
    const auto step = core_.stepTyping(t, observed);
    if (step.failed) {
        using S = duroro_daved_core::TypingStroke;
        const auto& value = step.failed->value();
        // Names only the kind of stroke, so the typed text stays out of the failure note.
        noteOutputFailure(std::holds_alternative<S::ReturnKey>(value) ? "typing return"
                          : std::holds_alternative<S::Tab>(value)     ? "typing tab"
                                                                      : "typing text");
    }
    // Comes after the step, since the step itself may have cut the typing short.
    reportTypingInterruption();
    // No next instant ends the chain; the next accepted text starts it again.
    if (step.nextAt) {
        scheduleTyping(step.nextAt->since(t));
    }
}

// Works like scheduleTyping, with its own flag and a cap of 100 ms: a step due in 250 ms is
// reached by waits of 100, 100 and 50 ms if the core keeps the due time.
void TabletReceiver::scheduleScrollMomentum(base::Instant due, base::Instant at) {
    if (scrollScheduled_) {
        return;
    }
    scrollScheduled_ = true;
    const base::Duration delay = std::min(due.since(at), base::Duration::milliseconds(100));
    scrollTask_ = later(delay, [](TabletReceiver& self) { self.runScrollMomentum(); });
}

void TabletReceiver::runScrollMomentum() {
    scrollScheduled_ = false;
    if (!running_) {
        return;
    }
    const base::Instant t = now();
    const auto step = core_.stepScrollMomentum(t);
    if (step.failed) {
        noteOutputFailure("scroll momentum");
    }
    // A failed step does not end the chain by itself; only a missing next instant, or a receiver
    // that stopped, does.
    if (step.nextAt) {
        scheduleScrollMomentum(*step.nextAt, t);
    }
}

// Tells the iPad which of its texts were cut off. Does nothing when there is no interruption, so
// callers may call it after any step that could have caused one.
void TabletReceiver::reportTypingInterruption() {
    auto interruption = core_.takeTypingInterruption();
    if (!interruption) {
        return;
    }
    info("Typing stopped early (" + std::to_string(interruption->ids.size()) + " of the iPad's texts).");
    for (const std::uint16_t id : interruption->ids) {
        link_framing::TypeTextResult result;
        result.id = id;
        result.outcome = link_framing::TypeTextResult::Outcome::interrupted;
        // One result for each text id, sent to the owner of the texts, who after a controller
        // change is not the iPad now in control.
        sendTo(interruption->owner, result.encode());
    }
}

// Display-mode routing.

bool TabletReceiver::isCableAdmitted(const morvit_usb::UsbLinkID& link) const {
    return cables_.isAdmitted(link);
}

bool TabletReceiver::mayControl(const ReceiverEndpoint& endpoint, base::Instant at) const {
    return core_.arbiter().mayControl(endpoint, at);
}

// Works out whether the sender is allowed, then reports the message as an event. Trust starts as
// false and stays so without a trust store, for a cable that is not admitted or has no proven
// peer, and for a Wi-Fi peer that is not in wifiPeers_.
void TabletReceiver::handleDisplayMessage(ByteView bytes, const ReceiverEndpoint& endpoint,
                                          base::Instant at) {
    bool trusted = false;
    if (trust_) {
        if (const auto* link = endpoint.usbLink()) {
            if (isCableAdmitted(*link)) {
                if (auto peer = cables_.provenPeer(*link)) {
                    trusted = trust_->isTrusted(*peer);
                }
            }
        } else if (auto found = wifiPeers_.find(*endpoint.wifiPeer()); found != wifiPeers_.end()) {
            trusted = trust_->isTrusted(found->second.fingerprint);
        }
    }
    // Trust alone is not enough: the receiver must be running and the arbiter must let this
    // endpoint control at the given instant.
    const bool allowed = trusted && running_ && mayControl(endpoint, at);
    // A request that decodes is reported even when it is not allowed, so whoever handles the event
    // must look at `allowed` before acting on it.
    if (auto request = display_core::DisplayRequest::decodeResult(bytes)) {
        emit(ReceiverEvent::display(DisplayLinkEvent::request(*request, DisplayEndpoint{endpoint}, allowed)));
        return;
    }
    // A request for sources has no such flag in its event, so it is dropped without a reply unless
    // allowed.
    if (display_core::DisplaySourcesRequest::isValid(bytes) && allowed) {
        emit(ReceiverEvent::display(DisplayLinkEvent::sourcesRequested(DisplayEndpoint{endpoint})));
    }
}

void TabletReceiver::sendDisplayReply(const display_core::DisplayReply& reply, const ReceiverEndpoint& to) {
    sendDisplayBytes(reply.encode(), to);
}

// Best effort: bytes for a cable no longer admitted, or for a Wi-Fi peer that is gone, are
// dropped, and the caller is not told.
void TabletReceiver::sendDisplayBytes(const Bytes& bytes, const ReceiverEndpoint& to) {
    if (const auto* link = to.usbLink()) {
        if (isCableAdmitted(*link)) {
            (void)sendToCable({bytes}, *link);
        }
    } else if (wifiPeers_.contains(*to.wifiPeer()) && server_) {
        (void)server_->sendCommand(bytes, *to.wifiPeer());
    }
}

// Checks the connection and the right to control at the time of sending, as either may have
// changed since the iPad asked for the sources.
void TabletReceiver::sendDisplaySources(const std::vector<Bytes>& encodedPages, const ReceiverEndpoint& to) {
    const bool reachable =
        to.usbLink() ? isCableAdmitted(*to.usbLink()) : wifiPeers_.contains(*to.wifiPeer());
    if (!reachable || !mayControl(to, now())) {
        return;
    }
    sendPickerRecords(encodedPages, to);
}

// Gives a stream for Wi-Fi peers only; a cable endpoint gets null. Callers must expect null for a
// connected peer too.
std::shared_ptr<platform::quic::Stream> TabletReceiver::videoStream(const ReceiverEndpoint& endpoint) {
    const auto* peer = endpoint.wifiPeer();
    if (peer == nullptr || !wifiPeers_.contains(*peer) || !server_) {
        return nullptr;
    }
    if (auto stream = server_->openVideoStream(*peer)) {
        return stream;
    }
    // A connection that has no video streams left cannot get one later, so it is closed for the
    // iPad to connect anew. This call still returns null, and the stream has to be asked for again
    // on the new connection.
    if (server_->videoStreamsUsedUp(*peer)) {
        info("Wi-Fi: " + peer->description() +
             " used up its video streams; reconnecting it for Display mode.");
        server_->disconnect(*peer, morvit_link::ControlRecord::GoodbyeReason::replaced);
    }
    return nullptr;
}

void TabletReceiver::setDisplayTarget(const std::optional<tablet_mapping::MapRect>& target) {
    // False from the core skips both the log line and the status.
    if (!core_.setDisplayTarget(target)) {
        return;
    }
    if (!target) {
        info("Display mode: the Pencil maps as Mapping says again.");
    } else {
        const auto whole = [](double value) {
            // Cuts off the fraction for the log, so 1194.7 gives "1194". NaN and infinity give
            // "0", because converting them to an integer is undefined.
            return std::isfinite(value) ? std::to_string(static_cast<long long>(std::trunc(value))) : "0";
        };
        info("Display mode: the Pencil maps onto the shown area (" + whole(target->width) + " x " +
             whole(target->height) + " pt).");
    }
    publishStatus();
}

// An empty check turns the holding back off in handleDatagram. The gate is reset with each new
// check, so a verdict on a stroke under the old check does not carry over.
void TabletReceiver::setDisplayWindowCheck(WindowCheck check) {
    displayWindowCheck_ = std::move(check);
    strokeGate_.reset();
}

// Gives a key only for an admitted cable link. Wi-Fi endpoints get nullopt, so callers must handle
// a missing key.
std::optional<platform::crypto::SymmetricKey> TabletReceiver::cableVideoKey(
    const ReceiverEndpoint& endpoint) const {
    const auto* link = endpoint.usbLink();
    if (link == nullptr || !isCableAdmitted(*link)) {
        return std::nullopt;
    }
    return cables_.videoKey(*link);
}

}  // namespace morvit_receiver
