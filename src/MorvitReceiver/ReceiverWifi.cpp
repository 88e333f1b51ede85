// The Wi-Fi route: the QUIC listener with its retries, admission of iPads,
// command records, pen datagrams through the smoothing playout, link quality
// and the server's delegate.

#include <algorithm>
#include <cmath>

#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "DuroroDavedCore/SpikeCommand.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/PeerInfo.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TypeText.h"
#include "MorvitLink/LinkQualityReport.h"
#include "MorvitLink/PenDatagram.h"
#include "MorvitReceiver/TabletReceiver.h"

namespace morvit_receiver {

using morvit_link::Bytes;
using morvit_link::ByteView;
using morvit_link::PenSmoothing;
using morvit_quic::LinkPeerID;
using morvit_quic::QuicLinkServer;

// Forwards the server's reports to the receiver on its queue; holds it weakly.
class TabletReceiver::ServerDelegate final : public morvit_quic::QuicLinkServerDelegate {
public:
    explicit ServerDelegate(std::weak_ptr<TabletReceiver> receiver) : receiver_(std::move(receiver)) {}

    bool shouldAdmit(QuicLinkServer&, LinkPeerID peer,
                     const morvit_quic::PeerCertificate& certificate) override {
        // Without a receiver the answer is no, so a peer that connects during shutdown is turned
        // away. The steps are woken after a refusal too.
        auto self = load();
        const bool admitted = self && self->admitWifiPeer(peer, certificate);
        if (self) {
            self->wakeSteps();
        }
        return admitted;
    }
    void didReceivePen(QuicLinkServer&, ByteView bytes, LinkPeerID peer, base::Instant at) override {
        if (auto self = load()) {
            // A datagram without timing is still delivered, but postWifiPen leaves it out of the
            // stream, quality and delay figures.
            self->receivePenDatagram(bytes, peer, at, std::nullopt);
            self->wakeSteps();
        }
    }
    void didReceivePenTimed(QuicLinkServer&, ByteView bytes, LinkPeerID peer, base::Instant at,
                            const std::optional<morvit_link::PenSampleTiming>& timing) override {
        if (auto self = load()) {
            self->receivePenDatagram(bytes, peer, at, timing);
            self->wakeSteps();
        }
    }
    void didReceiveCommand(QuicLinkServer&, ByteView bytes, LinkPeerID peer, base::Instant at) override {
        if (auto self = load()) {
            self->handleWifiCommand(bytes, peer, at);
            self->wakeSteps();
        }
    }
    void didClose(QuicLinkServer&, LinkPeerID peer, const morvit_link::LinkCloseReason& reason,
                  const morvit_link::LinkMetrics& metrics) override {
        if (auto self = load()) {
            self->wifiPeerClosed(peer, reason, metrics);
            self->wakeSteps();
        }
    }
    void didDecideTrust(QuicLinkServer&, const std::optional<morvit_link::TrustDecision>& decision,
                        const std::optional<morvit_quic::PeerCertificate>& certificate) override {
        if (auto self = load()) {
            self->noteTrustDecision(decision, certificate);
            self->wakeSteps();
        }
    }
    void didFinishPairing(QuicLinkServer&, const morvit_link::PairingVerdict& verdict,
                          const morvit_quic::PeerCertificate& certificate,
                          const morvit_quic::KeptRecord& kept) override {
        if (auto self = load()) {
            self->notePairingVerdict(verdict, certificate, kept);
            self->wakeSteps();
        }
    }
    void didAbandonPairing(QuicLinkServer&, const std::optional<morvit_link::PairingVerdict>& verdict,
                           const morvit_quic::PeerCertificate& certificate,
                           const morvit_quic::LeftRecord& left) override {
        if (auto self = load()) {
            self->notePairingAbandoned(verdict, certificate, left);
            self->wakeSteps();
        }
    }
    void didAskToBeAllowed(QuicLinkServer&, const std::string& name, morvit_link::AllowCode,
                           const morvit_quic::PeerCertificate& certificate) override {
        if (auto self = load()) {
            self->noteAllowQuestion(name, certificate.fingerprint);
            self->wakeSteps();
        }
    }

private:
    std::shared_ptr<TabletReceiver> load() const {
        // The strong pointer returned here keeps the receiver alive until the delegate call that
        // asked for it has finished. The queue check sits here so that the delegate's reports all
        // pass through it.
        auto self = receiver_.lock();
        if (self) {
            self->checkQueue();
        }
        return self;
    }
    std::weak_ptr<TabletReceiver> receiver_;
};

namespace {

std::string_view smoothingName(PenSmoothing mode) {
    switch (mode) {
        case PenSmoothing::lowestDelay:
            return "lowest-delay";
        case PenSmoothing::automatic:
            return "automatic";
        case PenSmoothing::smoothest:
            return "smoothest";
    }
    return "automatic";
}

}  // namespace

// Listener.

void TabletReceiver::startWifi() {
    // A pending retry blocks a start just as a running server does. Code that wants to start at
    // once must first clear wifiRetry_, as retryWifi and pathChanged do.
    if (server_ || wifiRetry_.isActive()) {
        return;
    }
    pairingAtStart();
    if (!identity_ || !trust_) {
        // Picks the most specific reason for the status: a known trust problem first, then no
        // identity with no approval outstanding, then one of two approval texts, depending on
        // whether there are locked copies. No retry is scheduled from here, so another call has to
        // start Wi-Fi later.
        if (status_.trustProblem) {
            status_.wifi = ReceiverStatus::Transport::failed(*status_.trustProblem);
        } else if (!status_.keychainApproval) {
            status_.wifi =
                ReceiverStatus::Transport::failed(std::string(ReceiverStatus::Transport::noLinkIdentity));
        } else {
            status_.wifi = ReceiverStatus::Transport::failed(std::string(
                status_.keychainLockedCopies.empty() ? ReceiverStatus::Transport::pairingKeyNeedsApproval
                                                     : ReceiverStatus::Transport::lockedListNeedsApproval));
        }
        return;
    }
    if (platform_.quic == nullptr) {
        status_.wifi = ReceiverStatus::Transport::failed(std::string(ReceiverStatus::Transport::noQuicTransport));
        return;
    }
    status_.wifi = ReceiverStatus::Transport::starting();
    // The policy state belongs to one server. A new server starts with a fresh one, so it does not
    // inherit decisions made for its predecessor.
    peerToPeerPolicy_ = morvit_link::MacPeerToPeerPolicy{};
    QuicLinkServer::Limits limits;
    limits.maxPeers = 4;
    limits.maxStreamsPerPeer = 4;
    limits.tickNanos = base::Duration::milliseconds(100);
    limits.pathReportNanos = base::Duration::seconds(2);
    // Both ends of the range are accepted. Versions 5 and 6 matter again in sendQualityReport,
    // which suits its content to what the peer negotiated.
    limits.versions = base::ClosedRange<std::uint8_t>{1, 7};
    auto server =
        QuicLinkServer::make(executor_, *platform_.quic, platform_.advertiser, limits, identity_, trust_,
                             configuration_.serviceName, platform_.wifiPort, true, platform_.randomSource());
    auto delegate = std::make_shared<ServerDelegate>(weak_from_this());
    server->setDelegate(delegate);
    // Storing a pairing's record waits on the key store: never here.
    platform::executor::Executor& keyring = this->keyring();
    // The executor is captured by reference, so it has to outlive the server and the work the
    // server posts to it.
    server->setTrustChanges([&keyring](std::function<void()> work) { keyring.post(std::move(work)); });
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    // The handlers carry a weak pointer to their own server. It lets the receiver recognise a late
    // report from a server that has since been replaced, and a strong one would make the server
    // keep itself alive through its handlers.
    std::weak_ptr<QuicLinkServer> weakServer = server;
    const std::string name = configuration_.serviceName;
    server->setAdvertiseStateHandler([weak, weakServer, name](const platform::dnssd::AdvertiseState& state) {
        if (auto self = weak.lock()) {
            self->checkQueue();
            self->advertiseStateChanged(state, weakServer.lock(), name);
        }
    });
    // Stored before starting: a listener may report ready from inside start.
    server_ = server;
    serverDelegate_ = std::move(delegate);
    auto started = server->start([weak, weakServer, name](platform::quic::ListenerState state) {
        if (auto self = weak.lock()) {
            self->checkQueue();
            self->listenerStateChanged(state, weakServer.lock(), name);
        }
    });
    if (!started) {
        // The members are cleared before stop(), so state reports made during the stop are ignored
        // as stale. The local pointer keeps the server alive for that call, and tearDownServer,
        // reached through wifiFailed, finds server_ null and does not stop it twice.
        server_.reset();
        serverDelegate_.reset();
        server->stop(false);
        wifiFailed(std::string(ReceiverStatus::Transport::cannotListen) + started.error().description);
    }
}

void TabletReceiver::listenerStateChanged(platform::quic::ListenerState state,
                                          const std::shared_ptr<QuicLinkServer>& from,
                                          const std::string& serviceName) {
    // A report counts only when it comes from the current server. Without this, a late failure
    // from an old listener would tear down its working successor.
    if (!server_ || from != server_) {
        return;
    }
    using S = platform::quic::ListenerState;
    switch (state) {
        case S::waiting:
            log(ReceiverLogLevel::warning, "Wi-Fi: waiting (the network is not ready).");
            break;
        case S::failed:
            wifiFailed(std::string(ReceiverStatus::Transport::listenerStopped));
            break;
        case S::ready: {
            // Reaching ready restores the full run of retries for the next failure. A start that
            // fails before this point uses up one more step of the delay table.
            wifiAttempts_ = 0;
            status_.wifi = ReceiverStatus::Transport::ready();
            // Listening is not being found: the advertising line waits for Avahi's answer.
            const std::string port = std::to_string(server_->port().value_or(0));
            // Without an advertiser or a service name, iPads cannot discover the port, which
            // deserves a warning. If an advertising state has come in already,
            // advertiseStateChanged has dealt with it and the "asking Avahi" line would be out of
            // date.
            if (platform_.advertiser == nullptr || serviceName.empty()) {
                log(ReceiverLogLevel::warning, "Wi-Fi: listening on port " + port +
                                                   " (QUIC morvit/1), not advertised: no DNS-SD advertiser.");
            } else if (!status_.advertising) {
                info("Wi-Fi: listening on port " + port + " (QUIC morvit/1); asking Avahi to advertise \"" +
                     serviceName + "\".");
            }
            publishStatus();
            break;
        }
        case S::setup:
        case S::cancelled:
            break;
    }
}

void TabletReceiver::advertiseStateChanged(const platform::dnssd::AdvertiseState& state,
                                           const std::shared_ptr<QuicLinkServer>& from,
                                           const std::string& serviceName) {
    // An unchanged state is dropped along with stale ones, so repeated failures with the same
    // detail are logged once.
    if (!server_ || from != server_ || status_.advertising == state) {
        return;
    }
    using Kind = platform::dnssd::AdvertiseState::Kind;
    // Read before the state is overwritten. It is what makes the "answers again" line appear only
    // after a failure, not on the first registration.
    const bool wasFailed = status_.advertising && status_.advertising->kind == Kind::failed;
    status_.advertising = state;
    const std::string where =
        " (_morvit._udp, QUIC morvit/1) on port " + std::to_string(server_->port().value_or(0)) + ".";
    switch (state.kind) {
        case Kind::registering:
            break;
        case Kind::registered:
            if (wasFailed) {
                info("Wi-Fi: Avahi answers again.");
            }
            // For a registered service, detail holds the name actually in use. A difference from
            // the requested name means it was changed on the network, and the user must look for
            // the new one on the iPad. For a failure, detail holds the cause.
            if (state.detail == serviceName) {
                info("Wi-Fi: advertising \"" + serviceName + "\"" + where);
            } else {
                log(ReceiverLogLevel::warning, "Wi-Fi: the name \"" + serviceName +
                                                   "\" is taken on this network; advertising as \"" +
                                                   state.detail + "\"" + where);
            }
            break;
        case Kind::failed:
            log(ReceiverLogLevel::warning,
                "Wi-Fi: not advertised: " + state.detail +
                    ". iPads cannot find this computer on the network until Avahi (avahi-daemon) runs; "
                    "it is advertised again when Avahi answers.");
            break;
    }
    publishStatus();
}

void TabletReceiver::wifiFailed(const std::string& reason) {
    tearDownServer();
    log(ReceiverLogLevel::error, "Wi-Fi: " + reason);
    // wifiAttempts_ indexes the delay table, so the table needs at least eight entries. Counts 0
    // to 7 each schedule a retry; the ninth failure in a row finds 8 and is final, until a
    // restored network or a stop sets the count back to zero.
    if (running_ && configuration_.wifi && wifiAttempts_ <= 7) {
        const base::Duration delay = wifiRetryDelays[static_cast<std::size_t>(wifiAttempts_)];
        ++wifiAttempts_;
        status_.wifi = ReceiverStatus::Transport::retrying(reason);
        wifiRetry_ = later(delay, [](TabletReceiver& self) { self.retryWifi(); });
        publishStatus();
        return;
    }
    status_.wifi = ReceiverStatus::Transport::failed(reason);
    publishStatus();
}

void TabletReceiver::retryWifi() {
    // The handle is cleared first because startWifi returns at once while wifiRetry_ is active.
    wifiRetry_ = {};
    if (running_ && configuration_.wifi) {
        startWifi();
    }
}

void TabletReceiver::stopWifi() {
    // Cancelled before the teardown so that a waiting retry cannot bring the listener back after
    // Wi-Fi was switched off. Zeroing the count gives the next start its full run of retries.
    wifiRetry_.cancel();
    wifiAttempts_ = 0;
    tearDownServer();
    status_.wifi = ReceiverStatus::Transport::off();
}

void TabletReceiver::tearDownServer() {
    dropPlayout(std::nullopt);
    if (server_) {
        // The away notice applies to one stop. The flag is passed on here and cleared right after,
        // so a later teardown does not repeat it.
        server_->stop(awayNoticeQueued_);
    }
    awayNoticeQueued_ = false;
    server_.reset();
    serverDelegate_.reset();
    status_.advertising.reset();
    // The peers are copied out because the loop below erases from wifiPeers_. Sorting by
    // description releases them in a fixed order that does not depend on how the map is arranged.
    std::vector<LinkPeerID> peers;
    for (const auto& [peer, certificate] : wifiPeers_) {
        peers.push_back(peer);
    }
    std::sort(peers.begin(), peers.end(),
              [](LinkPeerID a, LinkPeerID b) { return a.description() < b.description(); });
    for (const LinkPeerID peer : peers) {
        // Each peer gets the same cleanup as in wifiPeerClosed. As it is already erased here, a
        // close reported afterwards stops at that function's erase check and does not release it
        // again.
        wifiPeers_.erase(peer);
        const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
        ownership_.release(endpoint);
        removePreferences(peer);
        handleRelease(dropEndpoint(endpoint), "Wi-Fi stopped");
    }
    updateLatencyActivity();
}

void TabletReceiver::startPathMonitor() {
    if (pathMonitor_ || !platform_.makePathMonitor) {
        return;
    }
    auto monitor = platform_.makePathMonitor();
    if (!monitor) {
        return;
    }
    pathMonitor_ = std::make_unique<morvit_quic::NetworkPathMonitor>(std::move(monitor));
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    pathMonitor_->start([weak](const morvit_link::NetworkPath& path) {
        if (auto self = weak.lock()) {
            self->checkQueue();
            self->pathChanged(path);
        }
    });
}

void TabletReceiver::pathChanged(const morvit_link::NetworkPath& path) {
    // Once the receiver has stopped, a path report must not restart Wi-Fi through the restored
    // case below.
    if (!running_) {
        return;
    }
    using C = morvit_link::NetworkPathTracker::Change;
    switch (pathTracker_.update(path)) {
        case C::none:
            return;
        case C::lost:
            log(ReceiverLogLevel::warning,
                "Wi-Fi: this computer left the local network; checking the connected iPad.");
            if (server_) {
                server_->networkPathChanged();
            }
            break;
        case C::restored:
            info("Wi-Fi: this computer is on a local network again.");
            if (server_) {
                server_->networkPathChanged();
            }
            // A returning network is a good reason not to sit out the delay. The pending retry is
            // cancelled, since startWifi would otherwise decline, and the attempt count starts
            // over.
            if (configuration_.wifi && !server_) {
                wifiRetry_.cancel();
                wifiAttempts_ = 0;
                startWifi();
            }
            break;
        case C::interfacesChanged:
            info("Wi-Fi: this computer's network changed; checking the connected iPad.");
            if (server_) {
                server_->networkPathChanged();
            }
            break;
    }
    publishStatus();
}

// Connections.

bool TabletReceiver::admitWifiPeer(LinkPeerID peer, const morvit_quic::PeerCertificate& certificate) {
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    const std::string name = ReceiverEvent::iPadName(certificate.label, certificate.fingerprint);
    using Claim = morvit_link::ControllerOwnership<ReceiverEndpoint>::Claim;
    // Admission has two gates: the claim on this computer by fingerprint, then a place in the
    // core. The peer enters wifiPeers_ after both, and that map is what lets its commands and pen
    // packets through.
    if (ownership_.claimWifi(endpoint, certificate.fingerprint) == Claim::busy) {
        log(ReceiverLogLevel::warning, "Refused " + name + ": another iPad is using this computer.");
        return false;
    }
    const auto admission = core_.admit(endpoint, now(), duroro_daved_core::SpikeLinkRoute::wifi);
    const auto* admitted = std::get_if<Core::Admission::Admitted>(&admission.value());
    if (admitted == nullptr) {
        // The claim was taken just above and has to be given back. Otherwise an iPad that was not
        // let in would go on holding the computer and keep others out.
        ownership_.release(endpoint);
        log(ReceiverLogLevel::warning, "Refused \"" + certificate.label + "\": connection limit reached.");
        return false;
    }
    if (admitted->evicting) {
        disconnectEndpoint(*admitted->evicting, "evicted for a new connection");
    }
    wifiPeers_.insert_or_assign(peer, certificate);
    updateLatencyActivity();
    info("iPad connected over Wi-Fi: " + name);
    publishStatus();
    return true;
}

void TabletReceiver::handleWifiCommand(ByteView bytes, LinkPeerID peer, base::Instant at) {
    if (!wifiPeers_.contains(peer)) {
        return;
    }
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    // The routing is by tag, in order: preferences, which need the peer itself, then display
    // messages, then the listed link messages and command packets. Bytes that match none of them
    // are dropped without a log line, so a new message type must be added to this list.
    if (morvit_link::LinkPreferences::hasTag(bytes)) {
        handleLinkPreferences(bytes, peer, at);
        return;
    }
    if (display_core::DisplayRequest::matches(bytes) || display_core::DisplaySourcesRequest::matches(bytes)) {
        handleDisplayMessage(bytes, endpoint, at);
        return;
    }
    using namespace link_framing;
    const bool linkMessage = PeerInfo::hasTag(bytes) || MappingConfig::hasTag(bytes) ||
                             AppKeyEdit::hasTag(bytes) || AppPickerRequest::hasTag(bytes) ||
                             TypeText::hasTag(bytes) || FrontAppWatch::hasTag(bytes) ||
                             MacAwayWatch::hasTag(bytes) || ScrollGesture::hasTag(bytes);
    if (linkMessage || duroro_daved_core::SpikeCommand::isCommandPacket(bytes)) {
        handleDatagram(bytes, endpoint, at);
    }
}

void TabletReceiver::wifiPeerClosed(LinkPeerID peer, const morvit_link::LinkCloseReason& reason,
                                    const morvit_link::LinkMetrics& metrics) {
    const ReceiverEndpoint endpoint = ReceiverEndpoint::wifi(peer);
    // The display event and the three cleanups below run for peers that were not admitted too,
    // since such a peer may still close. The release and the log lines wait for the erase check.
    emit(ReceiverEvent::display(DisplayLinkEvent::closed(DisplayEndpoint{endpoint})));
    dropPlayout(peer);
    ownership_.release(endpoint);
    removePreferences(peer);
    // Zero means the peer was not admitted or tearDownServer has already erased it. There is no
    // endpoint to release then, but a status with an open allow question is still published.
    if (wifiPeers_.erase(peer) == 0) {
        if (status_.wifiAllow) {
            publishStatus();
        }
        return;
    }
    updateLatencyActivity();
    info("iPad disconnected from Wi-Fi (" + reason.describe() + ").");
    handleRelease(dropEndpoint(endpoint), "iPad disconnected");
    std::string rows;
    for (const auto& row : metrics.rows()) {
        // Joins the rows into one line, so two rows become "a: 1; b: 2" with no separator at
        // either end.
        rows += (rows.empty() ? "" : "; ") + row.label + ": " + row.value;
    }
    info("Wi-Fi link: " + rows);
    publishStatus();
}

void TabletReceiver::updateLatencyActivity() {
    // The receiver's queue already runs at the pen's pace; the activity is a flag
    // the owner can show, and the tool keeps the process from idling meanwhile.
    latencyActivity_ = !wifiPeers_.empty() && running_;
}

// Pen datagrams and smoothing.

void TabletReceiver::receivePenDatagram(ByteView bytes, LinkPeerID peer, base::Instant receivedAt,
                                        const std::optional<morvit_link::PenSampleTiming>& timing) {
    // The two checks that the rest of the pen path relies on: the peer is admitted, and the bytes
    // have the size and form of a pen packet.
    if (!wifiPeers_.contains(peer) || !duroro_daved_core::QuicLanePolicy::isPenPacket(bytes)) {
        return;
    }
    penArrivals_.record(receivedAt);
    if (!configuration_.wifiPlayout) {
        // Straight through: the bytes are posted from the transport's buffer,
        // the peer and the packet checked just above.
        if (running_) {
            postWifiPen(bytes, peer, receivedAt, timing);
        }
        return;
    }
    // A pen packet (checked above) is exactly the item's size.
    PlayoutItem item{{}, peer, receivedAt, timing};
    // The item may wait in the playout after this call returns, while the view refers to the
    // transport's buffer. The bytes are therefore copied into the item.
    std::copy(bytes.begin(), bytes.end(), item.bytes.begin());
    const bool releasing = morvit_link::PenDatagram::isReleasingState(bytes);
    // push() hands back what is due already, and that is delivered in the order given. What stays
    // behind is left to the timer set below.
    for (const PlayoutItem& due : playout_.push(std::move(item), timing, releasing, now(), receivedAt)) {
        deliverWifiPen(due);
    }
    schedulePlayoutTimer();
}

void TabletReceiver::deliverWifiPen(const PlayoutItem& item) {
    // The checks are repeated because an item may have waited: its peer can have left, or the
    // receiver stopped, since it was pushed.
    if (!running_ || !wifiPeers_.contains(item.peer)) {
        return;
    }
    postWifiPen(item.bytes, item.peer, item.receivedAt, item.timing);
}

void TabletReceiver::postWifiPen(ByteView bytes, LinkPeerID peer, base::Instant receivedAt,
                                 const std::optional<morvit_link::PenSampleTiming>& timing) {
    const base::Instant current = now();
    // The move to a new path has to come before handleDatagram. The core then sees this packet as
    // coming from its active endpoint instead of from a competing one.
    followPathSwitch(bytes, peer);
    // The receive time can lie ahead of this clock reading. With receipt at 105 and now at 100 the
    // packet is posted as of 105, so it is not dated before its arrival.
    const base::Instant at = std::max(current, receivedAt);
    handleDatagram(bytes, ReceiverEndpoint::wifi(peer), at);
    // Every pen sample that comes here is a pen packet: receivePenDatagram
    // lets nothing else through, to the playout or straight on.
    const base::Instant reference = configuration_.wifiPlayout ? at : receivedAt;
    const base::Instant posted = now();
    // With the playout on, the deliberate wait is left out of this figure: received at 0 ms,
    // released at 8 and posted at 9 counts as 1 ms. Without the playout the same times would count
    // as 9 ms.
    timing_.noteReceiveToPost(reference, posted);
    if (penTimings_.isEnabled()) {
        morvit_diagnostics::PenTimingLog::Sample sample;
        sample.receivedAt = receivedAt;
        sample.postStart = at;
        sample.postEnd = posted;
        if (timing) {
            sample.sentAt = timing->sentAt;
            sample.excessNanos = timing->excessNanos;
        }
        // Reading index 8 needs at least nine bytes, which rests on the packet check made in
        // receivePenDatagram.
        sample.kind = bytes[8];
        sample.wifi = true;
        penTimings_.record(sample);
    }
    if (timing) {
        penStream_.record(timing->sentAt, timing->excessNanos, receivedAt, current);
        qualitySampler_.record(timing->sentAt, timing->excessNanos, receivedAt);
        // Measures the time from receipt to release, before posting. A receipt time ahead of the
        // clock counts as zero and not as a negative delay.
        delayMeter_.record(current > receivedAt ? current - receivedAt : base::Duration(), current);
    }
}

void TabletReceiver::followPathSwitch(ByteView bytes, LinkPeerID peer) {
    const auto& active = core_.arbiter().active();
    // There is nothing to move when no endpoint is active, when the active one is a cable, or when
    // the packet already comes from the active peer.
    if (!active || active->wifiPeer() == nullptr || *active->wifiPeer() == peer) {
        return;
    }
    const LinkPeerID old = *active->wifiPeer();
    const auto a = wifiPeers_.find(old);
    const auto b = wifiPeers_.find(peer);
    // Both connections must be admitted and show the same certificate fingerprint. A different
    // iPad therefore cannot take over the pen this way.
    if (a == wifiPeers_.end() || b == wifiPeers_.end() || !(a->second.fingerprint == b->second.fingerprint)) {
        return;
    }
    auto packet = duroro_daved_core::SpikePacket::decode(bytes);
    if (!packet) {
        return;
    }
    // The core gets the packet's sequence number along with the new endpoint and may decline the
    // move. After a move the stream figures start again, so that the two paths are not mixed in
    // one report.
    if (core_.moveEndpoint(*active, ReceiverEndpoint::wifi(peer), packet->sequence)) {
        penStream_ = morvit_link::PenStreamStats{};
        info("Pen moved to another Wi-Fi path of the same iPad.");
    }
}

void TabletReceiver::schedulePlayoutTimer() {
    const auto due = playout_.nextDueAt();
    if (!due) {
        return;
    }
    // An earlier or equal timer is kept, since its firing sets the next one. With a timer at 20
    // ms, an item due at 25 changes nothing, while one due at 15 replaces the timer.
    if (playoutTimer_.isActive() && playoutTimerAt_ && *playoutTimerAt_ <= *due) {
        return;
    }
    playoutTimerAt_ = *due;
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    // A strict one-shot timer at the first item's due time.
    playoutTimer_ = executor_.postAt(std::max(*due, now()), [weak] {
        if (auto self = weak.lock()) {
            self->checkQueue();
            // Cleared before releasePlayout, which schedules again. The old time would otherwise
            // still be compared with the next due time.
            self->playoutTimerAt_.reset();
            self->releasePlayout();
        }
    });
}

void TabletReceiver::releasePlayout() {
    // Also called when the smoothing mode or the cover changes, because items that are waiting may
    // then be due at once and the timer may be set for the wrong moment.
    for (const PlayoutItem& item : playout_.releaseDue(now())) {
        deliverWifiPen(item);
    }
    schedulePlayoutTimer();
}

// With a peer, its waiting items are discarded; without one, the whole playout is emptied. The
// items are not delivered.
void TabletReceiver::dropPlayout(std::optional<LinkPeerID> peer) {
    if (peer) {
        const LinkPeerID which = *peer;
        playout_.reset([which](const PlayoutItem& item) { return item.peer == which; });
    } else {
        playout_.reset([](const PlayoutItem&) { return true; });
    }
}

void TabletReceiver::updateStallCover(bool touching) {
    base::Duration value;
    // While the pen touches, only the cover already in use is asked for; a new one is adopted once
    // the pen is up. This keeps the delay from jumping in the middle of a stroke.
    if (touching) {
        value = stallCover_.applied();
    } else {
        value = stallCover_.adopt(false);
    }
    if (value == playout_.cover()) {
        return;
    }
    playout_.setCover(value);
    if (value > base::Duration()) {
        // Rounds nanoseconds to the nearest millisecond for the log: 12,600,000 becomes 12.6, and
        // with the added half the floor gives 13.
        const auto millis =
            static_cast<long long>(std::floor(static_cast<double>(value.count()) / 1e6 + 0.5));
        info("Wi-Fi Automatic smoothing: covering the iPad's regular Wi-Fi pauses, target " +
             std::to_string(millis) + " ms.");
    } else {
        info("Wi-Fi Automatic smoothing: regular Wi-Fi pauses gone, cover off.");
    }
    releasePlayout();
}

void TabletReceiver::applySmoothing(PenSmoothing mode) {
    if (mode == playout_.smoothing()) {
        return;
    }
    playout_.setSmoothing(mode);
    // With the playout switched off nothing is held back, so the meter is told lowestDelay
    // whatever mode the iPad asked for.
    delayMeter_.setSmoothing(configuration_.wifiPlayout ? mode : PenSmoothing::lowestDelay);
    info("Wi-Fi smoothing: " + std::string(smoothingName(mode)) + ".");
    releasePlayout();
}

void TabletReceiver::removePreferences(LinkPeerID peer) {
    // When the departing peer's wish affected the mode, remove() returns the one to use now.
    // Otherwise it returns nothing and the smoothing stays as it is.
    if (auto mode = peerPreferences_.remove(peer)) {
        applySmoothing(*mode);
    }
}

void TabletReceiver::handleLinkPreferences(ByteView bytes, LinkPeerID peer, base::Instant at) {
    const auto version = server_ ? server_->negotiatedVersion(peer) : std::nullopt;
    const auto& active = core_.arbiter().active();
    // Preferences are taken from connected peers, but whether the sender controls the pen at the
    // moment is passed along, as it can bear on which smoothing applies.
    const bool isController = active && active->wifiPeer() && *active->wifiPeer() == peer;
    auto outcome = peerPreferences_.receive(bytes, peer, version, isController, at);
    if (!outcome) {
        log(ReceiverLogLevel::warning,
            "Ignored malformed link preferences from " + peerName(ReceiverEndpoint::wifi(peer)) + ".");
        return;
    }
    if (outcome->smoothing) {
        applySmoothing(*outcome->smoothing);
    }
    if (outcome->wishChanged) {
        info(peerPreferences_.wantsPeerToPeer(peer) ? "The iPad asks for Direct (peer-to-peer Wi-Fi)."
                                                    : "The iPad no longer asks for Direct.");
        applyPeerToPeerPolicy();
    }
    // The reply needs a reading. Before the first assessment there is none, and nothing is sent.
    if (outcome->reply && qualityTracker_.reading()) {
        sendQualityReport(*qualityTracker_.reading(), peer, at);
    }
}

// Link quality.

bool TabletReceiver::penTouches() const {
    return core_.pen().translator().phase == duroro_daved_core::PenPhase::contact;
}

void TabletReceiver::reportPenStream() {
    const auto& active = core_.arbiter().active();
    // Figures are reported for the active Wi-Fi controller alone. Once its metrics are found the
    // function returns even when no report is ready, so the stream goes on collecting; in the
    // other cases it falls through and the figures start over.
    if (active && active->wifiPeer() && server_) {
        const LinkPeerID peer = *active->wifiPeer();
        if (auto metrics = server_->metrics(peer)) {
            const base::Instant at = now();
            const base::Duration cover =
                configuration_.wifiPlayout ? playout_.targetDelay(at) : base::Duration();
            auto report = penStream_.report(at, metrics->datagrams, configuration_.wifiPlayout, cover);
            if (report) {
                report->path = server_->wifiPath(peer);
                report->smoothing =
                    configuration_.wifiPlayout ? playout_.smoothing() : PenSmoothing::lowestDelay;
                diagnostic(ReceiverDiagnostic::wifiPen(*report));
            }
            return;
        }
    }
    penStream_ = morvit_link::PenStreamStats{};
}

void TabletReceiver::assessLinkQuality() {
    const base::Instant at = now();
    const std::optional<ReceiverEndpoint> controller = core_.arbiter().active();
    const bool touching = penTouches();
    if (!controller && !qualityController_) {
        updateStallCover(touching);
        return;
    }
    // Figures from one controller say nothing about the next, so a change clears the samples, the
    // tracker and the cover. Clearing qualityAssessedAt_ also makes the first assessment happen in
    // this same call instead of up to two seconds later.
    if (controller != qualityController_) {
        qualityController_ = controller;
        qualitySampler_.reset();
        penArrivals_.reset();
        qualityTracker_.reset();
        stallCover_.reset();
        qualityAssessedAt_.reset();
        if (!controller) {
            updateStallCover(touching);
            return;
        }
        coach_.clearLink();
    }
    updateStallCover(touching);
    // Limits the assessment to once in two seconds: with the last one at 10.0 s, a call at 11.5 s
    // skips it and one at 12.0 s runs it. A stored time ahead of now counts as due, so it cannot
    // block assessments.
    if (!qualityAssessedAt_ || *qualityAssessedAt_ > at ||
        at - *qualityAssessedAt_ >= base::Duration::seconds(2)) {
        qualityAssessedAt_ = at;
        // This has to be a copy, because the update below changes the reading it is compared with.
        // A diagnostic is written when the route or the grade differs, not for each small change
        // in the figures.
        const auto before = qualityTracker_.reading();
        // A cable is rated from its route alone; it has no radio or datagram figures to add.
        if (controller->usbLink()) {
            morvit_link::LinkQualityInput input;
            input.route = morvit_link::LinkQualityRoute::usb;
            (void)qualityTracker_.update(input);
        } else {
            assessWifiLink(*controller->wifiPeer(), at);
        }
        const auto& after = qualityTracker_.reading();
        if (after && (!before || before->route != after->route || before->grade != after->grade)) {
            diagnostic(ReceiverDiagnostic::link(*after));
        }
    }
    // Runs on each call, outside the two-second limit, so that the coach learns promptly when the
    // pen touches or lifts.
    if (auto coaching = coach_.update(qualityTracker_.reading(), touching, at)) {
        diagnostic(ReceiverDiagnostic::coaching(*coaching));
        emit(ReceiverEvent::coaching(*coaching));
    }
}

void TabletReceiver::assessWifiLink(LinkPeerID peer, base::Instant at) {
    if (!server_) {
        return;
    }
    morvit_link::LinkQualityInput input;
    input.route = server_->wifiPath(peer) == morvit_link::WifiPathChooser::Path::peerToPeer
                      ? morvit_link::LinkQualityRoute::direct
                      : morvit_link::LinkQualityRoute::wifi;
    // Without metrics the pen and round-trip figures keep their defaults, and the tracker is still
    // updated with the route and the radio reading.
    if (auto metrics = server_->metrics(peer)) {
        input.pen = qualitySampler_.window(at, metrics->datagrams);
        input.rttNanos = metrics->rtt.smoothed;
    }
    input.radio = radio_;
    input.peerToPeerChosen = peerPreferences_.wantsPeerToPeer(peer);
    stallCover_.update(input.pen);
    if (auto reading = qualityTracker_.update(input)) {
        sendQualityReport(*reading, peer, at);
    }
    // The radio is read last and its result is posted back to the queue, so it serves a later
    // assessment. The one above used the previous reading.
    refreshRadio(at);
}

void TabletReceiver::sendQualityReport(const morvit_link::LinkQualityReading& reading, LinkPeerID peer,
                                       base::Instant at) {
    if (!server_) {
        return;
    }
    const auto version = server_->negotiatedVersion(peer);
    // Peers below version 5, or without a negotiated version, get no report. Version 5 gets the
    // reading alone, and from version 6 on the playout figures are added.
    if (!version || *version < 5) {
        return;
    }
    morvit_link::LinkQualityReport report;
    report.reading = reading;
    if (*version >= 6) {
        morvit_link::LinkQualityReport::Playout playout;
        playout.smoothing = configuration_.wifiPlayout ? playout_.smoothing() : PenSmoothing::lowestDelay;
        // Lowest delay adds nothing, so it is reported as exactly 0. For the other modes the meter
        // supplies the figure, which may be absent.
        playout.addedMs =
            playout.smoothing == PenSmoothing::lowestDelay ? std::optional<int>(0) : delayMeter_.addedMs(at);
        report.playout = playout;
    }
    if (auto bytes = report.encode()) {
        (void)server_->sendCommand(*bytes, peer);
    }
}

void TabletReceiver::refreshRadio(base::Instant at) {
    // Limits radio reads to one in ten seconds. The time is noted before the read begins, so a
    // slow read does not cause a second one inside that span.
    if (radioReadAt_ && *radioReadAt_ <= at && at - *radioReadAt_ < base::Duration::seconds(10)) {
        return;
    }
    radioReadAt_ = at;
    if (platform_.radio == nullptr) {
        radio_.reset();
        return;
    }
    RadioReader* reader = platform_.radio;
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    platform::executor::Executor* executor = &executor_;
    // The read may run off the receiver's queue, so it touches no member: it holds raw pointers to
    // the reader and the executor, which must outlive it, and posts the result back. The receiver
    // is held weakly and may be gone by then.
    auto read = [reader, weak, executor] {
        auto reading = reader->read();
        executor->post([weak, reading] {
            if (auto self = weak.lock()) {
                self->checkQueue();
                self->radio_ = reading;
            }
        });
    };
    if (platform_.background) {
        platform_.background(read);
    } else {
        // Without a background runner the read happens right here and holds up the queue while it
        // lasts.
        read();
    }
}

void TabletReceiver::applyPeerToPeerPolicy() {
    if (!server_) {
        return;
    }
    std::vector<morvit_link::MacPeerToPeerPolicy::Session> sessions;
    for (const LinkPeerID peer : server_->establishedPeers()) {
        // Established connections that are not admitted have no say in the policy.
        if (wifiPeers_.contains(peer)) {
            sessions.push_back({server_->wifiPath(peer), peerPreferences_.wantsPeerToPeer(peer)});
        }
    }
    auto change = peerToPeerPolicy_.update(sessions, now());
    if (!change) {
        return;
    }
    // A failed switch is treated like a failed listener: wifiFailed tears the server down and
    // schedules a retry, so server_ must not be used after it.
    if (auto result = server_->setPeerToPeer(*change); !result) {
        wifiFailed(std::string(ReceiverStatus::Transport::cannotListen) + result.error().description);
        return;
    }
    diagnostic(ReceiverDiagnostic::peerToPeer(*change));
}

}  // namespace morvit_receiver
