/*
 * Runs the listening end of the link: it makes and replaces the listener, takes connections in as
 * peers, closes them and answers questions about them. start() makes the listener, whose handler
 * passes new connections to acceptGroup. Once one is ready, groupStateChanged checks its
 * certificate again, binds the session to the channel and opens the datagram flow. closePeer takes
 * a peer out of peers_ and leaves the connection to scheduleCancel, which cuts it after a linger.
 * The state is shared without locks, so start, stop and the queries first check that they run on
 * the executor.
 */
#include "MorvitQUIC/QuicLinkServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "MorvitLink/LinkProtocol.h"

namespace morvit_quic {

using morvit_link::LinkCloseReason;
using morvit_link::LinkServerSession;
using platform::quic::ConnectionState;
using platform::quic::ListenerState;
using platform::quic::QuicError;
using GoodbyeReason = morvit_link::ControlRecord::GoodbyeReason;

std::shared_ptr<QuicLinkServer> QuicLinkServer::make(
    platform::executor::Executor& executor, platform::quic::Transport& transport,
    platform::dnssd::ServiceAdvertiser* advertiser, Limits limits,
    std::shared_ptr<const LinkIdentity> identity, std::shared_ptr<TrustAuthority> trust,
    std::optional<std::string> serviceName, std::uint16_t port, bool peerToPeer,
    platform::crypto::RandomSource& random) {
    // Uses new because std::make_shared cannot reach the private constructor. The shared pointer
    // must exist before start(), since the handlers are built from weak_from_this().
    return std::shared_ptr<QuicLinkServer>(
        new QuicLinkServer(executor, transport, advertiser, limits, std::move(identity), std::move(trust),
                           std::move(serviceName), port, peerToPeer, random));
}

// Only stores its arguments. No socket is opened and no timer runs until start().
QuicLinkServer::QuicLinkServer(platform::executor::Executor& executor, platform::quic::Transport& transport,
                               platform::dnssd::ServiceAdvertiser* advertiser, Limits limits,
                               std::shared_ptr<const LinkIdentity> identity,
                               std::shared_ptr<TrustAuthority> trust, std::optional<std::string> serviceName,
                               std::uint16_t port, bool peerToPeer, platform::crypto::RandomSource& random)
    : executor_(executor),
      transport_(transport),
      advertiser_(advertiser),
      limits_(limits),
      identity_(std::move(identity)),
      trust_(std::move(trust)),
      serviceName_(std::move(serviceName)),
      requestedPort_(port),
      peerToPeer_(peerToPeer),
      random_(random) {}

// Tears down directly instead of through closePeer: by now the weak pointers no longer lock, so no
// handler can come back in, and the delegate hears nothing. Connections are cut at once, without a
// linger.
QuicLinkServer::~QuicLinkServer() {
    timer_.cancel();
    if (listener_) {
        listener_->cancel();
    }
    if (advertiser_ != nullptr && advertisedPort_) {
        advertiser_->withdraw();
    }
    for (auto& [id, peer] : peers_) {
        peer->closed = true;
        // Work that runs off the executor may still hold this flag, and it learns from it that the
        // peer has left.
        peer->gone->store(true);
        peer->group->cancel();
    }
    for (auto& [handle, group] : lingers_) {
        // An inactive handle means the delayed cancel is done with. For an active one the task is
        // dropped and its cancel is made here, so that no connection stays open behind the server.
        if (handle.isActive()) {
            handle.cancel();
            group->cancel();
        }
    }
}

// Ends the process in all builds, not just debug ones: a call from another thread would race on
// peers_ and listener_, and going on could corrupt them.
void QuicLinkServer::checkQueue() const {
    if (!executor_.isCurrent()) {
        std::fputs("QuicLinkServer called off its executor\n", stderr);
        std::abort();
    }
}

QuicLinkServer::PeerPtr QuicLinkServer::find(LinkPeerID id) const {
    const auto found = peers_.find(id);
    return found == peers_.end() ? nullptr : found->second;
}

// Also leaves out a peer that is marked closed. closePeer sets the mark shortly before it erases
// the entry, and a callback made in between could still find it.
QuicLinkServer::PeerPtr QuicLinkServer::findOpen(LinkPeerID id) const {
    auto peer = find(id);
    return peer && !peer->closed ? peer : nullptr;
}

// ---------------------------------------------------------------------------
// Listener

std::expected<std::shared_ptr<platform::quic::Listener>, QuicError> QuicLinkServer::makeListener(
    std::uint16_t port, bool restartOnFailure) {
    platform::quic::ListenerConfig config;
    config.quic = linkQuicOptions();
    // The listener keeps these handlers and the server keeps the listener, so a strong pointer
    // here would form a cycle and neither would be freed.
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    // A handshake that outlives the server is refused: nobody could admit it.
    config.tls = linkTlsOptions(*identity_, [weak](const std::optional<Bytes>& leaf) {
        return verifyPeerTrust(leaf, [&](const std::optional<PeerCertificate>& certificate) {
            if (auto server = weak.lock()) {
                return server->verifyPeer(certificate);
            }
            return false;
        });
    });
    config.port = port;
    // Raised to at least 0 before the cast: a maxPeers of -1 would otherwise turn into a huge
    // unsigned limit.
    config.maxConnections = static_cast<std::size_t>(std::max(limits_.maxPeers, 0));
    // A handshake may take no longer than the hello that must follow it.
    config.handshakeTimeout = morvit_link::LinkProtocol::handshakeTimeout;
    // Peer-to-peer Wi-Fi does not exist on Linux and the listener requires
    // no interface: the socket takes every interface, whatever peerToPeer_ says.

    auto made = transport_.makeListener(std::move(config));
    if (!made) {
        return std::unexpected(made.error());
    }
    std::shared_ptr<platform::quic::Listener> listener = *made;
    // Lets the state handler say which listener is speaking, so that listenerStateChanged can tell
    // a replaced one from the current one.
    std::weak_ptr<platform::quic::Listener> weakListener = listener;
    // Copied into the handler, so a listener keeps reporting to the callback that was set when it
    // was made.
    ListenerStateHandler onState = onListenerState_;
    listener->setStateHandler(
        [weak, weakListener, restartOnFailure, onState](ListenerState state, std::optional<QuicError>) {
            auto server = weak.lock();
            auto from = weakListener.lock();
            if (server && from) {
                server->listenerStateChanged(from, state, restartOnFailure, onState);
            }
        });
    listener->setNewGroupHandler([weak](std::shared_ptr<platform::quic::ConnectionGroup> group) {
        if (auto server = weak.lock()) {
            server->acceptGroup(std::move(group));
        } else {
            // Nobody is left to own the connection, so it is cancelled here instead of being left
            // open.
            group->cancel();
        }
    });
    return listener;
}

// Success means that the listener was made and started. Whether it is ready or has failed comes
// later, through onListenerState.
std::expected<void, QuicError> QuicLinkServer::start(ListenerStateHandler onListenerState) {
    checkQueue();
    // A second start while listening changes nothing: it returns success and the new callback is
    // not taken over.
    if (listener_) {
        return {};
    }
    onListenerState_ = std::move(onListenerState);
    auto listener = makeListener(requestedPort_, false);
    if (!listener) {
        return std::unexpected(listener.error());
    }
    // Stored before start(), because listenerStateChanged ignores reports from a listener that is
    // not the current one.
    listener_ = *listener;
    listener_->start();
    // An allow question or intent can already be waiting before the first peer arrives, and it
    // needs the tick too.
    wakeTick();
    return {};
}

// An allow question and an allow intent both run out with time, so they need the tick even when
// nobody is connected.
bool QuicLinkServer::hasTickWork() const {
    const base::Instant at = now();
    return !peers_.empty() || trust_->pendingAllow(at).has_value() || trust_->hasLiveAllowIntent(at);
}

void QuicLinkServer::wakeTick() {
    // Called whenever work may have appeared. The first test prevents a second timer beside the
    // running one, and the last keeps an idle server from waking up ten times a second at the
    // default tick.
    if (timer_.isActive() || !listener_ || !hasTickWork()) {
        return;
    }
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    timer_ = executor_.every(limits_.tickNanos, [weak] {
        if (auto server = weak.lock()) {
            server->tick();
            // Asked after the tick, which may itself have closed the last peer or let a question
            // expire. wakeTick starts a new timer when work returns.
            if (!server->hasTickWork()) {
                server->timer_.cancel();
            }
        }
    });
}

void QuicLinkServer::listenerStateChanged(const std::shared_ptr<platform::quic::Listener>& from,
                                          ListenerState state, bool restartOnFailure,
                                          const ListenerStateHandler& onState) {
    // Cancelling an old listener can still produce a state report. stop() and setPeerToPeer()
    // clear listener_ before they cancel, so such a report ends here and is not mistaken for news
    // of the current listener.
    if (!listener_ || listener_ != from) {
        return;
    }
    // Applies to a restart on a fixed port. If port 50000 cannot be had again, a port chosen by
    // the system is tried, and that second listener is made with false, so the fallback happens
    // once. The failure is not reported when the replacement could be made, as that one reports
    // its own states.
    if (state == ListenerState::failed && restartOnFailure) {
        listener_->cancel();
        listener_.reset();
        auto replacement = makeListener(0, false);
        if (replacement) {
            listener_ = *replacement;
            listener_->start();
            return;
        }
    }
    // Also reached when the replacement could not be made: listener_ is then null and the owner is
    // told of the failure.
    listenerState_ = state;
    if (state == ListenerState::ready) {
        // The bound port is asked for at ready, because with port 0 the number is not known
        // beforehand.
        advertise();
    }
    if (onState) {
        onState(state);
    }
}

void QuicLinkServer::advertise() {
    if (advertiser_ == nullptr || !serviceName_ || !listener_) {
        return;
    }
    const auto bound = listener_->port();
    // Skips a repeated announcement of the same port. After a restart on another port the two
    // values differ and the service is announced again.
    if (!bound || bound == advertisedPort_) {
        return;
    }
    // Doubles as the mark that something was announced: stop() and the destructor withdraw only
    // when it is set.
    advertisedPort_ = bound;
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    advertiser_->advertise(
        platform::dnssd::ServiceRecord{*serviceName_,
                                       std::string(morvit_link::LinkProtocol::bonjourServiceType), *bound},
        [weak](const platform::dnssd::AdvertiseState& state) {
            auto server = weak.lock();
            if (server && server->onAdvertiseState_) {
                server->onAdvertiseState_(state);
            }
        });
}

// Replaces the listener but leaves peers_ alone, so this code closes none of the open connections.
// Without a listener only the choice is remembered.
std::expected<void, QuicError> QuicLinkServer::setPeerToPeer(bool enabled) {
    checkQueue();
    if (enabled == peerToPeer_) {
        return {};
    }
    peerToPeer_ = enabled;
    if (!listener_) {
        return {};
    }
    // Prefers the port in use over the requested one. With a request of 0 that the system turned
    // into 50000, the new listener asks for 50000, and the announced port can stay valid.
    const std::uint16_t port = listener_->port().value_or(requestedPort_);
    auto old = std::move(listener_);
    listener_.reset();
    old->cancel();
    ++listenerRestarts_;
    // Only a fixed port gets the fallback to a system-chosen one; a listener on port 0 has that
    // choice already.
    auto replacement = makeListener(port, port != 0);
    if (!replacement) {
        return std::unexpected(replacement.error());
    }
    listener_ = *replacement;
    listener_->start();
    return {};
}

void QuicLinkServer::stop(bool noticeQueued) {
    checkQueue();
    // Read by closePeer for the peers closed below: 500 ms when a notice was queued, so that it
    // has time to go out, otherwise 200 ms. It is set back at the end so that later closes use the
    // default.
    lingerNanos_ = noticeQueued ? noticeLinger : defaultLinger;
    // closePeer erases from peers_, which would invalidate the iterator of a loop over the map.
    // The copied pointers also keep each peer alive until its turn is over.
    std::vector<PeerPtr> snapshot;
    for (const auto& [id, peer] : peers_) {
        snapshot.push_back(peer);
    }
    for (const auto& peer : snapshot) {
        // Checked for each peer in turn, since handling one peer's events calls out to the
        // delegate and may have closed another.
        if (!peer->closed) {
            handleEvents(peer->session.close(GoodbyeReason::shutdown), peer);
        }
    }
    if (listener_) {
        auto old = std::move(listener_);
        listener_.reset();
        old->cancel();
    }
    if (advertiser_ != nullptr && advertisedPort_) {
        advertiser_->withdraw();
    }
    // Cleared so that a later start() announces the service again, even on the same port.
    advertisedPort_.reset();
    timer_.cancel();
    lingerNanos_ = defaultLinger;
}

// ---------------------------------------------------------------------------
// Peers

bool QuicLinkServer::verifyPeer(const std::optional<PeerCertificate>& certificate) {
    // Stays empty without a certificate. The delegate is told all the same, and the empty decision
    // then refuses the handshake.
    std::optional<morvit_link::TrustDecision> decision;
    if (certificate) {
        decision = trust_->decide(certificate->fingerprint, std::nullopt, now());
    }
    if (auto delegate = delegate_.lock()) {
        delegate->didDecideTrust(*this, decision, certificate);
    }
    return decision.has_value() && decision->admitsConnection();
}

void QuicLinkServer::acceptGroup(std::shared_ptr<platform::quic::ConnectionGroup> group) {
    // Closed peers have left peers_ already, so lingering connections do not count. With maxPeers
    // 4, a fifth connection is cancelled while four peers are present and gets no id.
    if (static_cast<int>(peers_.size()) >= limits_.maxPeers) {
        group->cancel();
        return;
    }
    // Ids count upwards and are not handed out again, so a late callback for a departed peer
    // cannot reach a newer one.
    const LinkPeerID id{nextPeer_++};
    // The values are matched to Peer's fields by position. A field added or moved in the struct
    // needs the same change here.
    auto peer = std::make_shared<Peer>(Peer{
        id,
        group,
        LinkServerSession(now(), 1200, limits_.versions, morvit_link::DatagramFreshness::Policy::standard()),
        morvit_link::LaneScheduler(morvit_link::LaneScheduler::defaultControlCapacity,
                                   morvit_link::LaneScheduler::defaultControlInFlightLimit,
                                   morvit_link::LaneScheduler::defaultBulkByteCapacity,
                                   morvit_link::LaneScheduler::defaultPenInFlightLimit),
        std::nullopt,
        nullptr,
        {},
        nullptr,
        false,
        0,
        std::make_shared<std::atomic<bool>>(false),
        std::nullopt,
        std::make_shared<std::atomic<bool>>(false),
    });
    peers_.emplace(id, peer);
    wakeTick();
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    // Captures the id and not the peer: the peer owns the group, and the group owns this handler,
    // so a pointer would keep both alive for good.
    group->setStateHandler([weak, id](ConnectionState state, std::optional<QuicError> error) {
        if (auto server = weak.lock()) {
            server->groupStateChanged(id, state, error);
        }
    });
    group->setNewStreamHandler([weak, id](std::shared_ptr<platform::quic::Stream> stream) {
        if (auto server = weak.lock()) {
            server->acceptStream(id, std::move(stream));
        } else {
            stream->cancel();
        }
    });
    // Started last, once the peer is in the map and both handlers are set, so that no early state
    // or stream is missed.
    group->start();
}

void QuicLinkServer::groupStateChanged(LinkPeerID id, ConnectionState state,
                                       const std::optional<QuicError>& error) {
    // Empty for a peer that has been closed. The cancelled state that follows the delayed cancel
    // therefore ends here, without a second close.
    auto peer = find(id);
    if (!peer) {
        return;
    }
    switch (state) {
        case ConnectionState::failed:
            closePeer(peer, LinkCloseReason::transport(error ? error->description : "failed"));
            return;
        case ConnectionState::cancelled:
            closePeer(peer, LinkCloseReason::transport("cancelled"));
            return;
        case ConnectionState::setup:
        case ConnectionState::waiting:
            return;
        case ConnectionState::ready:
            break;
    }
    if (peer->closed) {
        return;
    }
    // Counted before the certificate is examined, so connections turned away below are included.
    ++handshakesCompleted_;
    const base::Instant at = now();
    auto certificate = peerCertificate(*peer->group);
    if (!certificate) {
        closePeer(peer, LinkCloseReason::transport("peer certificate unusable"));
        return;
    }
    // The handshake's verdict may be outdated by now, as the trust book or the chance to pair can
    // have changed in between. An untrusted iPad may stay if it is allowed to pair.
    const bool trusted = trust_->isTrusted(certificate->fingerprint);
    if (!trusted && !trust_->mayPair(certificate->fingerprint, at)) {
        closePeer(peer, LinkCloseReason::transport("peer certificate not trusted"));
        return;
    }
    peer->certificate = certificate;
    // Ties the session to both fingerprints and to this connection's binding value. trusted goes
    // along because an iPad admitted only to pair has to be told apart from a known one.
    peer->session.bindChannel(identity_->fingerprint(), certificate->fingerprint,
                              channelBinding(*peer->group), trusted);
    openDatagramFlow(peer);
}

void QuicLinkServer::closePeer(const PeerPtr& peer, const LinkCloseReason& reason) {
    if (peer->closed) {
        return;
    }
    // Set before anything calls out, so that a close started from a delegate callback returns at
    // the top and didClose is told once.
    peer->closed = true;
    peer->gone->store(true);
    // The caller's shared pointer keeps the peer alive through the rest of this method. The
    // delegate calls below already find it gone from the queries, which is why didClose is handed
    // the metrics.
    peers_.erase(peer->id);
    trust_->withdrawAllow(peer->id.raw, now());
    (void)peer->session.transportClosed("closed");
    auto delegate = delegate_.lock();
    // With a deadline at 10.0 s, a close at 10.1 s reports the pairing as too slow here; one at
    // 9.9 s does not, and leaves ownerTold unset.
    if (peer->pairingDeadline && now() >= *peer->pairingDeadline && peer->certificate && delegate) {
        // Its time ran out while its pairing's record waited on the key
        // store: the owner hears it now, as the iPad does, not once the
        // record's write and its undo have come back.
        peer->ownerTold->store(true);
        delegate->didAbandonPairing(*this, std::nullopt, *peer->certificate, LeftRecord{false, std::nullopt, true});
    }
    if (delegate) {
        delegate->didClose(*this, peer->id, reason, peer->session.metrics());
    }
    if (onLingerScheduled_) {
        onLingerScheduled_(peer->id, lingerNanos_);
    }
    // A lingering connection takes no place from an iPad that reconnects.
    peer->group->releasePlace();
    // The connection outlives its peer for a moment, so that records already handed to the
    // transport, such as a goodbye, have time to leave.
    scheduleCancel(peer->group, lingerNanos_);
}

void QuicLinkServer::scheduleCancel(std::shared_ptr<platform::quic::ConnectionGroup> group,
                                    base::Duration linger) {
    // Drops the entries whose cancel has run, so the list does not grow with each connection the
    // server has ever closed.
    std::erase_if(lingers_, [](const auto& lingering) { return !lingering.first.isActive(); });
    // The task holds the group itself, so the cancel works without the server. The handle is kept
    // so that the destructor can do it earlier.
    auto handle = executor_.postAt(now() + linger, [group] { group->cancel(); });
    lingers_.emplace_back(std::move(handle), std::move(group));
}

// ---------------------------------------------------------------------------
// Queries

std::optional<std::uint16_t> QuicLinkServer::port() const {
    checkQueue();
    // Also empty while the listener exists but has no port to report yet.
    return listener_ ? listener_->port() : std::nullopt;
}

// Includes peers that are still in their handshake; establishedPeers() leaves those out.
std::vector<LinkPeerID> QuicLinkServer::peerIDs() const {
    checkQueue();
    std::vector<LinkPeerID> ids;
    for (const auto& [id, peer] : peers_) {
        ids.push_back(id);
    }
    return ids;
}

std::vector<LinkPeerID> QuicLinkServer::establishedPeers() const {
    checkQueue();
    std::vector<LinkPeerID> ids;
    for (const auto& [id, peer] : peers_) {
        if (peer->certificate && peer->session.state().is<LinkServerSession::State::Established>()) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::optional<morvit_link::LinkMetrics> QuicLinkServer::metrics(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    // Closed peers are no longer in the map, so their last figures are to be had from didClose and
    // not from here.
    return peer ? std::optional(peer->session.metrics()) : std::nullopt;
}

std::optional<morvit_link::PenDelayWindow::Summary> QuicLinkServer::penDelaySummary(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    return peer ? peer->session.penDelaySummary(now()) : std::nullopt;
}

std::optional<PeerCertificate> QuicLinkServer::certificate(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    return peer ? peer->certificate : std::nullopt;
}

std::optional<std::uint8_t> QuicLinkServer::negotiatedVersion(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    if (!peer) {
        return std::nullopt;
    }
    const auto* established = peer->session.state().as<LinkServerSession::State::Established>();
    // The version belongs to the Established state, so there is none to give before the hello is
    // agreed on.
    return established ? std::optional(established->negotiated.version) : std::nullopt;
}

std::optional<morvit_link::PairingChannel> QuicLinkServer::channel(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    return peer ? peer->session.channel() : std::nullopt;
}

std::optional<QuicLinkServer::NegotiatedTLS> QuicLinkServer::negotiatedTLS(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    // A version of 0 is taken to mean that TLS has not settled yet, and is not passed on as a
    // result.
    if (!peer || peer->group->negotiatedTlsVersion() == 0) {
        return std::nullopt;
    }
    return NegotiatedTLS{peer->group->negotiatedTlsVersion(), peer->group->earlyDataAccepted()};
}

std::optional<base::Instant> QuicLinkServer::handshakeDeadline(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    if (!peer) {
        return std::nullopt;
    }
    // Worked out from the session's start alone, so it still gives a time, by then in the past,
    // for a peer that was established long ago.
    return peer->session.startedAt() + morvit_link::LinkProtocol::handshakeTimeout;
}

std::optional<morvit_link::WifiPathChooser::Path> QuicLinkServer::wifiPath(LinkPeerID id) const {
    checkQueue();
    auto peer = find(id);
    if (!peer) {
        return std::nullopt;
    }
    // The control stream is asked first and the datagram flow only when there is none. Both belong
    // to the same connection, and a peer with neither has no path to report.
    if (peer->control) {
        return classifyPath(peer->control->pathInterfaces());
    }
    if (peer->datagram) {
        return classifyPath(peer->datagram->pathInterfaces());
    }
    return std::nullopt;
}

}  // namespace morvit_quic
