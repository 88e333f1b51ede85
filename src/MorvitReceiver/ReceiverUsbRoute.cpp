// The cable route: usbmuxd events, cable authentication and admission of cable links.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "MorvitReceiver/PeerLabel.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Crypto/Random.h"

namespace morvit_receiver {

using morvit_link::Bytes;
using morvit_link::ByteView;
using morvit_usb::UsbLinkEvent;
using morvit_usb::UsbLinkID;
using UsbStep = ReceiverDiagnostic::UsbStep;

namespace {

// Constant texts only, so that they may reach exported diagnostics.
ReceiverDiagnostic::ConstantText closeDetail(const TabletReceiver::Cables::Close& close) {
    using F = morvit_link::UsbPeerAuth::Failure;
    // The close value is a variant. Whatever is not an Auth failure gets the same text as
    // Failure::inputBeforeProof below, so the two read alike in logs and diagnostics.
    const auto* auth = std::get_if<TabletReceiver::Cables::Close::Auth>(&close.value());
    if (auth == nullptr) {
        return "it sent input before proving its identity";
    }
    // The switch has no default. A value outside the listed enumerators falls through to the last
    // return, which repeats the text of malformed and outOfOrder.
    switch (auth->failure) {
        case F::malformed:
        case F::outOfOrder:
            return "identity exchange protocol error";
        case F::reflected:
            return "it replayed this computer's own challenge";
        case F::keyMismatch:
            return "its proof used a different key than it claimed";
        case F::badSignature:
            return "its identity proof did not verify";
        case F::badTag:
            return "a frame failed authentication (altered or injected)";
        case F::sequence:
            return "a frame was replayed or out of order";
        case F::inputBeforeProof:
            return "it sent input before proving its identity";
        case F::signingFailed:
            return "this computer could not sign with its link identity";
        case F::timeout:
            return "no identity proof in time";
        case F::pairingTimedOut:
            return "not paired within 2 minutes";
        case F::revoked:
            return "this iPad was forgotten";
    }
    return "identity exchange protocol error";
}

// No socket file, or nobody accepting on it: usbmuxd is not installed or not running.
bool isDaemonMissing(const morvit_usb::UsbListenFailure& failure) {
    // Two variants are opened in turn: the failure must be CannotReach, and its error must come
    // from the connect step. ENOENT or ECONNREFUSED there gives true. EACCES, or a failure to
    // create the socket, gives false, and handleUsbEvent then reports a lost or abandoned listener
    // instead of a missing daemon.
    const auto* unreachable = std::get_if<morvit_usb::UsbListenFailure::CannotReach>(&failure.value());
    if (unreachable == nullptr) {
        return false;
    }
    const auto* connect = std::get_if<morvit_usb::UnixSocket::ConnectError::Connect>(&unreachable->error.value());
    return connect != nullptr && (connect->error == ENOENT || connect->error == ECONNREFUSED);
}

}  // namespace

// Calling this again while usb_ is set does nothing, so a running service keeps its links. stopUsb
// clears usb_, after which a new service can be made.
void TabletReceiver::startUsb() {
    if (usb_) {
        return;
    }
    status_.usb = ReceiverStatus::Transport::starting();
    morvit_usb::UsbLinkConfiguration config(configuration_.usbProgName);
    config.port = 47281;
    config.clientVersion = "morvit-usb-1";
    config.filter.allowAnyProduct = configuration_.usbAnyProduct;
    config.connectToDevices = true;
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    // The service is owned through usb_, so its handler holds the receiver weakly; a strong
    // pointer would make the two keep each other alive. Events that arrive after the receiver is
    // gone are dropped.
    auto handler = [weak](const UsbLinkEvent& event) {
        if (auto self = weak.lock()) {
            self->checkQueue();
            self->handleUsbEvent(event);
        }
    };
    usb_ = platform_.usbmuxd
               ? morvit_usb::UsbLinkService::make(config, *platform_.usbmuxd, executor_, handler)
               : morvit_usb::UsbLinkService::make(config, executor_, handler);
    // usb_ is assigned before start(), so an event handled from here on finds the service it must
    // answer through. cableLinkOpened and applyCableStep skip their sends when usb_ is null.
    usb_->start();
    info("USB: watching usbmuxd for an iPad on a cable (port 47281).");
}

void TabletReceiver::stopUsb() {
    if (!usb_) {
        return;
    }
    // The service is moved out and usb_ cleared before stop(), so code that runs during the stop
    // sees the route as already off and does not send or close through it. The local keeps the
    // service alive until the function ends.
    auto service = std::move(usb_);
    usb_.reset();
    service->stop();
    for (const UsbLinkID& link : cables_.links()) {
        (void)cables_.remove(link, ReceiverEndpoint::usb(link), ownership_);
    }
    usbDevices_.clear();
    usbFailures_.clear();
    // Clearing the remembered text lets the first failure after a restart be logged again, even
    // when it reads the same as the last one before the stop.
    usbListenFailure_.reset();
    status_.usbmuxdMissing = false;
    status_.usb = ReceiverStatus::Transport::off();
}

// The result says whether the link was still registered. Callers use it to run a link's release
// once: whoever removes the link first does the work, and a later attempt gets false and stops.
bool TabletReceiver::forgetCableLink(const UsbLinkID& link) {
    return cables_.remove(link, ReceiverEndpoint::usb(link), ownership_);
}

// Turns the service's free text into one of a fixed set of constants that a diagnostic may carry.
// The search is case-sensitive and the first match wins: a reason that contains both "hello" and
// "closed the connection" gives "no hello from the iPad". Unknown wording gives "other", so a
// changed reason text elsewhere loses its detail here without an error.
ReceiverDiagnostic::ConstantText TabletReceiver::usbFailureText(std::string_view reason) {
    if (reason.find("connectionRefused") != std::string_view::npos) {
        return "port closed: Vesk XT is not listening on the iPad";
    }
    if (reason.find("badDevice") != std::string_view::npos) {
        return "usbmuxd does not know the device";
    }
    if (reason.find("no Connect result") != std::string_view::npos) {
        return "usbmuxd did not answer";
    }
    if (reason.find("hello") != std::string_view::npos) {
        return "no hello from the iPad";
    }
    if (reason.find("closed the connection") != std::string_view::npos) {
        return "the iPad closed it";
    }
    return "other";
}

// The result is both the log line and the key by which handleUsbEvent recognises a repeated
// failure. The same failure must therefore give the same text; adding a counter or a time here
// would make each retry log again.
std::string TabletReceiver::listenFailureText(const morvit_usb::UsbListenFailure& failure) {
    using F = morvit_usb::UsbListenFailure;
    const auto* unreachable = std::get_if<F::CannotReach>(&failure.value());
    if (unreachable == nullptr) {
        return failure.describe() + ".";
    }
    using C = morvit_usb::UnixSocket::ConnectError;
    // The general description is the fallback. When the connect or socket step left an errno, the
    // system's own wording replaces it, so ECONNREFUSED reads as "Connection refused".
    std::string why = unreachable->error.describe();
    if (const auto* connect = std::get_if<C::Connect>(&unreachable->error.value())) {
        why = std::strerror(connect->error);
    } else if (const auto* socket = std::get_if<C::Socket>(&unreachable->error.value())) {
        why = std::strerror(socket->error);
    }
    return "cannot reach usbmuxd at " + unreachable->address.describe() + ": " + why +
           ". Is usbmuxd running? It is the Debian package usbmuxd, started when an iPad is plugged in "
           "(or: sudo systemctl start usbmuxd).";
}

std::string TabletReceiver::closeReasonText(const Cables::Close& close) {
    return std::string(closeDetail(close).text());
}

// Payload and Closed publish the status themselves and return early. The other events fall through
// to the single publishStatus() at the end.
void TabletReceiver::handleUsbEvent(const UsbLinkEvent& event) {
    const StepsWake wake(*this);
    using E = UsbLinkEvent;
    const auto& value = event.value();
    if (const auto* payload = std::get_if<E::Payload>(&value)) {
        const UsbLinkID& link = payload->from;
        // Bytes can still arrive for a link this side has already forgotten, for example after
        // closeCableLink. They are dropped before any authentication work.
        if (!cables_.contains(link)) {
            return;
        }
        const base::Instant at = now();
        // The signer captures its own copy of the identity handle, not the receiver. Without an
        // identity it returns nullopt, which leaves the failed signing for the authentication code
        // to deal with.
        auto identity = identity_;
        const morvit_link::UsbPeerAuth::Signer sign = [identity](ByteView message) -> std::optional<Bytes> {
            return identity ? identity->sign(message) : std::nullopt;
        };
        const Cables::Step<ReceiverEndpoint> step = cables_.receive(
            payload->bytes, link, ReceiverEndpoint::usb(link), ownership_, trust_.get(), at, sign);
        applyCableStep(step, link);
        // applyCableStep has already handed the packet on by now, so the span from at to posted
        // covers authentication as well as delivery. Other payloads are left out of the pen
        // timings.
        if (step.deliver && duroro_daved_core::QuicLanePolicy::isPenPacket(*step.deliver)) {
            const base::Instant posted = now();
            timing_.noteReceiveToPost(at, posted);
            penTimings_.recordPacket(*step.deliver, at, posted);
        }
        // Published after every cable payload; outside readers take only the newest (LatestStatus).
        publishStatus();
        return;
    }
    if (const auto* closed = std::get_if<E::Closed>(&value)) {
        // This goes out before the check on forgetCableLink, so display listeners hear of the
        // close even when this side dropped the link first and the rest of the branch is skipped.
        emit(ReceiverEvent::display(
            DisplayLinkEvent::closed(DisplayEndpoint{ReceiverEndpoint::usb(closed->id)})));
        // False here means the link was removed earlier. In the case of closeCableLink its release
        // has already run, and a second one must not follow.
        if (!forgetCableLink(closed->id)) {
            return;
        }
        info("USB: " + closed->id.description() + " closed: " + closed->reason.describe());
        diagnostic(ReceiverDiagnostic::usb(
            UsbStep::closed, closed->id.deviceID,
            std::holds_alternative<morvit_usb::UsbLinkCloseReason::CableDetached>(closed->reason.value())
                ? ReceiverDiagnostic::ConstantText("cable detached")
                : ReceiverDiagnostic::ConstantText("by the iPad or usbmuxd")));
        handleRelease(dropEndpoint(ReceiverEndpoint::usb(closed->id)), "USB link closed");
        publishStatus();
        return;
    }
    if (std::holds_alternative<E::Listening>(value)) {
        // Forgetting the last failure text means that a later loss of the daemon is logged again,
        // even with identical wording.
        usbListenFailure_.reset();
        status_.usbmuxdMissing = false;
        status_.usb = ReceiverStatus::Transport::ready();
        info("USB: usbmuxd is listening for devices.");
        diagnostic(ReceiverDiagnostic::usb(UsbStep::listening));
    } else if (const auto* failed = std::get_if<E::ListenFailed>(&value)) {
        const std::string text = listenFailureText(failed->reason);
        // A daemon whose socket is absent or refuses is missing, not lost: the
        // cable route cannot work until it runs, and the status says so while
        // it is awaited.
        const bool missing = isDaemonMissing(failed->reason);
        status_.usbmuxdMissing = missing;
        if (missing) {
            status_.usb = ReceiverStatus::Transport::failed(std::string(ReceiverStatus::Transport::usbmuxdNotRunning));
        } else {
            status_.usb = failed->retrying ? ReceiverStatus::Transport::starting()
                                           : ReceiverStatus::Transport::failed(failed->reason.describe());
        }
        // One clear line per failure; the retries of the same failure stay quiet.
        if (!failed->retrying || usbListenFailure_ != text) {
            // Takes the comparison before the text is overwritten. Say the same missing daemon
            // fails three times: the first is logged with a diagnostic, the second, still
            // retrying, is silent, and a third that gives up is logged once more, but again is
            // true and daemonMissing is not repeated.
            const bool again = usbListenFailure_ == text;
            usbListenFailure_ = text;
            log(ReceiverLogLevel::error,
                "USB: " + text + (failed->retrying ? " Retrying quietly." : " Giving up on USB."));
            if (missing) {
                if (!again) {
                    diagnostic(ReceiverDiagnostic::usb(UsbStep::daemonMissing));
                }
            } else {
                diagnostic(
                    ReceiverDiagnostic::usb(failed->retrying ? UsbStep::listenLost : UsbStep::listenGaveUp));
            }
        }
    } else if (const auto* attached = std::get_if<E::DeviceAttached>(&value)) {
        const auto& device = attached->device;
        // The format pads to four hex digits, so 4779 prints as 0x12AB and takes seven bytes with
        // its terminator. snprintf is given the buffer size and cuts a longer value short instead
        // of overrunning.
        char product[16] = "none";
        if (device.productID) {
            std::snprintf(product, sizeof product, "0x%04llX",
                          static_cast<unsigned long long>(*device.productID));
        }
        const std::string d = "device " + std::to_string(device.deviceID) + " (" +
                              device.connectionType.value_or("?") + ", product " + product + ")";
        using V = morvit_usb::UsbDeviceFilter::Verdict;
        switch (attached->verdict) {
            case V::accept:
                // Membership in usbDevices_ is what lets ConnectFailed count failures for this
                // device. The zero written next makes its first failure count as a fresh one.
                usbDevices_.insert(device.deviceID);
                usbFailures_[device.deviceID] = 0;
                info("USB: " + d + " attached; connecting to the Vesk XT app.");
                diagnostic(ReceiverDiagnostic::usb(UsbStep::attached, device.deviceID));
                break;
            case V::notUSB:
                info("USB: " + d + " ignored: not on a cable.");
                break;
            case V::notAniPad:
                info("USB: " + d + " ignored: not a known iPad product ID.");
                diagnostic(ReceiverDiagnostic::usb(UsbStep::ignored, device.deviceID));
                break;
        }
    } else if (const auto* detached = std::get_if<E::DeviceDetached>(&value)) {
        usbDevices_.erase(detached->deviceID);
        usbFailures_.erase(detached->deviceID);
        // A version gap describes a connected iPad's app, so it goes once the last accepted device
        // is unplugged. While another device remains, the gap stays on show.
        if (usbDevices_.empty()) {
            status_.versionGap.reset();
        }
        info("USB: device " + std::to_string(detached->deviceID) + " detached.");
        diagnostic(ReceiverDiagnostic::usb(UsbStep::detached, detached->deviceID));
    } else if (const auto* connect = std::get_if<E::ConnectFailed>(&value)) {
        // The gap is read out of the failure's wording. A failure that names no version leaves an
        // earlier gap in place; a link that opens, or the last detach, clears it.
        if (auto gap =
                ReceiverStatus::versionGapFromCloseText(connect->reason.describe(), cableProtocolVersion)) {
            status_.versionGap = gap;
        }
        info("USB: device " + std::to_string(connect->deviceID) + ": " + connect->reason.describe() +
             (connect->gaveUp ? "; giving up until it is plugged in again" : "; retrying"));
        const auto found = usbFailures_.find(connect->deviceID);
        const std::int64_t n = found == usbFailures_.end() ? 0 : found->second;
        // A failure reported after the detach must not bring the erased entry back, so only
        // attached devices are counted. n is the number of failures before this one, and 0 when
        // there is no entry.
        if (usbDevices_.contains(connect->deviceID)) {
            usbFailures_[connect->deviceID] = n + 1;
        }
        // Retries can go on for long, so diagnostics are thinned while the log line above is
        // written each time. n = 0, 9, 59 and 119 report the 1st, 10th, 60th and 120th failure.
        // Giving up is reported whatever the count.
        if (connect->gaveUp) {
            diagnostic(ReceiverDiagnostic::usb(UsbStep::refusalsSpent, connect->deviceID));
        } else if (n == 0 || n == 9 || (n + 1) % 60 == 0) {
            diagnostic(ReceiverDiagnostic::usb(UsbStep::connectFailed, connect->deviceID,
                                               usbFailureText(connect->reason.describe())));
        }
    } else if (const auto* opened = std::get_if<E::Opened>(&value)) {
        status_.versionGap.reset();
        cableLinkOpened(opened->id);
    }
    publishStatus();
}

// Identity, public key, trust list, nonce and key agreement are gathered first and checked
// together. If one is missing the link is refused before cables_ knows of it, so there is nothing
// to release.
void TabletReceiver::cableLinkOpened(const UsbLinkID& link) {
    std::optional<morvit_link::UsbAuthKey> publicKey = identity_ ? identity_->publicKeyBytes() : std::nullopt;
    auto& random = platform_.randomSource();
    auto nonce = platform::crypto::randomBytes(random, 32);
    auto agreement = platform::crypto::P256PrivateKey::generate(random);
    if (!identity_ || !publicKey || !trust_ || !nonce || !agreement) {
        log(ReceiverLogLevel::warning, "USB: " + link.description() +
                                           " refused: this computer's link identity or trusted-iPad list is "
                                           "unavailable, so the iPad cannot be "
                                           "verified.");
        diagnostic(
            ReceiverDiagnostic::usb(UsbStep::refused, link.deviceID, "this computer has no link identity"));
        if (usb_) {
            usb_->refuse(link, "no link identity");
        }
        return;
    }
    morvit_link::UsbAuthNonce nonceBytes{};
    // The copy is bounded by the 32 random bytes requested above, so UsbAuthNonce must hold at
    // least that many. Nonce and agreement key are made afresh for each link.
    std::copy(nonce->begin(), nonce->end(), nonceBytes.begin());
    morvit_link::UsbPeerAuth auth(morvit_link::UsbAuthRole::mac, identity_->fingerprint(), *publicKey,
                                  configuration_.serviceName, nonceBytes, cableProtocolVersion, now(),
                                  std::move(*agreement));
    // The link is registered before its challenge is sent. handleUsbEvent drops payloads from
    // links that cables_ does not contain, so the iPad's answer would be lost the other way round.
    const Bytes challenge = cables_.open(link, std::move(auth));
    if (usb_) {
        const std::vector<Bytes> payloads{challenge};
        (void)usb_->send(payloads, link);
    }
    // A link that came up ends the run of failures, so the next refusal counts as the first again
    // and gets a diagnostic.
    usbFailures_[link.deviceID] = 0;
    info("USB: " + link.description() + " is up; verifying the iPad's identity.");
    diagnostic(ReceiverDiagnostic::usb(UsbStep::linkUp, link.deviceID));
}

// Carries out what cables_ decided, for a received payload and for a timer tick alike. One step
// can hold several parts, and their order matters: replies go out first, admission comes before
// delivery so that the core knows the endpoint, and the close comes last so that the other parts
// still have a link.
void TabletReceiver::applyCableStep(const Step& step, const UsbLinkID& link) {
    if (!step.send.empty() && usb_) {
        (void)usb_->send(step.send, link);
        // Sending can end with the link forgotten. Going on would admit or deliver for a link that
        // no longer exists.
        if (!cables_.contains(link)) {
            return;
        }
    }
    if (step.proven && !step.admitted) {
        // A proof alone does not admit. A trusted key is just noted, while an unknown one is
        // logged with its label and short fingerprint so that the user can tell which iPad is
        // asking.
        if (trust_ && trust_->isTrusted(step.proven->fingerprint)) {
            diagnostic(ReceiverDiagnostic::usb(UsbStep::provenTrusted, link.deviceID));
        } else {
            info("USB: " + link.description() + " proved the key of \"" + step.proven->label + "\" " +
                 step.proven->fingerprint.shortText() + ", which this computer has not paired.");
            diagnostic(ReceiverDiagnostic::wiredOffer(link.deviceID, step.offer));
        }
    }
    if (step.offer) {
        using O = ReceiverDiagnostic::WiredOutcome;
        if (*step.offer == O::offered || *step.offer == O::renewed) {
            // Worded as the windows put the question: its title, and the answer that pairs.
            info("Pair this iPad to use it: the tray panel and Settings \u203A iPad ask \"Allow " +
                 PeerLabel::display(step.proven ? step.proven->label : std::string("iPad")) +
                 "?\". Check that the iPad shows the same code, then click Allow.");
        } else if (*step.offer == O::rateLimited) {
            log(ReceiverLogLevel::warning,
                "Ignored an iPad on the cable for pairing: too many offers. Try again in a few minutes.");
        }
    }
    if (step.admitted) {
        const ReceiverEndpoint endpoint = ReceiverEndpoint::usb(link);
        const auto admission = core_.admit(endpoint, now(), duroro_daved_core::SpikeLinkRoute::usb);
        if (const auto* admitted = std::get_if<Core::Admission::Admitted>(&admission.value())) {
            // The core may make room by pushing out another endpoint. It names that endpoint but
            // the transport is still open, so it is closed here.
            if (admitted->evicting) {
                disconnectEndpoint(*admitted->evicting, "evicted for a new connection");
            }
            info("iPad connected over USB: \"" + step.admitted->label + "\" " +
                 step.admitted->fingerprint.shortText() + " (identity verified).");
            diagnostic(ReceiverDiagnostic::usb(UsbStep::admitted, link.deviceID));
            for (const ReceiverEndpoint& displaced : step.displaced) {
                disconnectEndpoint(displaced, "another iPad took over on the USB cable");
            }
        } else {
            log(ReceiverLogLevel::warning,
                "USB: " + link.description() + " refused: connection limit reached.");
            // The core has no room, so the link is closed rather than refused (refuse is false).
            // The return skips delivery and the step's own close, as the link is already gone.
            closeCableLink(link, "connection limit reached", false);
            return;
        }
    }
    if (step.peerVerdict == morvit_link::UsbAuthVerdict::pairingRequired) {
        info("USB: the iPad has not paired this computer yet; it shows Pair on its screen.");
        diagnostic(ReceiverDiagnostic::usb(UsbStep::iPadNotAccepting, link.deviceID));
    }
    if (step.deliver) {
        const base::Instant at = now();
        const ReceiverEndpoint endpoint = ReceiverEndpoint::usb(link);
        // Display requests take their own handler and do not reach the pen and command path. Of
        // the rest, just pen packets feed penArrivals_.
        if (display_core::DisplayRequest::matches(*step.deliver) ||
            display_core::DisplaySourcesRequest::matches(*step.deliver)) {
            handleDisplayMessage(*step.deliver, endpoint, at);
        } else {
            if (duroro_daved_core::QuicLanePolicy::isPenPacket(*step.deliver)) {
                penArrivals_.record(at);
            }
            handleDatagram(*step.deliver, endpoint, at);
        }
    }
    if (step.close) {
        using F = morvit_link::UsbPeerAuth::Failure;
        const std::string text = closeReasonText(*step.close);
        log(ReceiverLogLevel::warning, "USB: " + link.description() + " closed: " + text + ".");
        const auto* auth = std::get_if<Cables::Close::Auth>(&step.close->value());
        // Chooses the diagnostic alone: a failed signature on this side, a timeout or a forgotten
        // iPad counts as closed, while a bad tag or early input counts as refused. Whether the
        // transport refuses the link is decided separately by refusesLink() below.
        const bool plainClose =
            auth != nullptr && (auth->failure == F::signingFailed || auth->failure == F::timeout ||
                                auth->failure == F::pairingTimedOut || auth->failure == F::revoked);
        // The diagnostic detail must be constant text; closeReasonText only returns literals.
        diagnostic(ReceiverDiagnostic::usb(plainClose ? UsbStep::closed : UsbStep::refused, link.deviceID,
                                           closeDetail(*step.close)));
        closeCableLink(link, text, step.close->refusesLink());
    }
}

void TabletReceiver::tickCableLinks() {
    // The steps are collected into a local before they are applied. Applying one can remove links
    // from cables_, which must not happen while tick() is still going through them.
    const auto reports = cables_.tick(now(), trust_.get(), ownership_,
                                      [](const UsbLinkID& link) { return ReceiverEndpoint::usb(link); });
    for (const auto& [link, step] : reports) {
        applyCableStep(step, link);
    }
}

// The link is forgotten before the transport is told. The Closed event that follows then finds
// nothing to remove and does not release the endpoint again, and a repeated call ends at the first
// check.
void TabletReceiver::closeCableLink(const UsbLinkID& link, const std::string& reason, bool refuse) {
    if (!forgetCableLink(link)) {
        return;
    }
    handleRelease(dropEndpoint(ReceiverEndpoint::usb(link)), "USB link closed");
    if (usb_) {
        if (refuse) {
            usb_->refuse(link, reason);
        } else {
            usb_->close(link, reason);
        }
    }
}

void TabletReceiver::disconnectEndpoint(const ReceiverEndpoint& endpoint, const std::string& reason) {
    if (const auto* link = endpoint.usbLink()) {
        if (forgetCableLink(*link) && usb_) {
            info(link->description() + ": " + reason);
            usb_->close(*link, reason);
        }
        return;
    }
    // An endpoint without a cable link is taken to be a Wi-Fi peer, hence the unchecked
    // dereference. The entry in wifiPeers_ is left alone here: the server is asked to disconnect,
    // and wifiPeerClosed does the cleanup when the close is reported.
    const auto peer = *endpoint.wifiPeer();
    if (wifiPeers_.contains(peer)) {
        info(peerName(endpoint) + ": " + reason);
        if (server_) {
            server_->disconnect(peer, morvit_link::ControlRecord::GoodbyeReason::replaced);
        }
    }
}

bool TabletReceiver::sendToCable(const std::vector<Bytes>& payloads, const UsbLinkID& link) {
    // The views point into payloads and are used just for the call below. False means nothing was
    // handed to the service: no frames came back for this link, or the cable route is off.
    std::vector<ByteView> views(payloads.begin(), payloads.end());
    auto frames = cables_.send(views, link);
    if (!frames || frames->empty() || !usb_) {
        return false;
    }
    return usb_->send(*frames, link);
}

}  // namespace morvit_receiver
