/*
 * Runs the iPad's end of one QUIC link to a Mac, from dialling to close. The TLS verify step
 * records a trust decision, the ready connection turns it into a plain, ticket or allow start, and
 * two flows are then opened: a control stream and a datagram flow for the pen. Once both are ready
 * a session is created; it answers input and ticks with events, which handleEvents() carries out,
 * while outgoing bytes pass through lanes_ and pump(). Every ending goes through finish(), which
 * drops the session and flows and keeps the first reason. A client dials once and is not reused.
 */
#include "MorvitQUIC/QuicLinkClient.h"

#include <algorithm>
#include <utility>

#include "MorvitLink/LinkProtocol.h"

namespace morvit_quic {

using morvit_link::LinkClientSession;
using morvit_link::LinkCloseReason;
using platform::quic::ConnectionState;
using platform::quic::QuicError;
using Event = LinkClientSession::Event;

namespace ConnectWithPolicy {

bool asksForDirect(Choice choice) {
    return choice == Choice::direct;
}

// A direct choice wins even while things are undecided. Otherwise undecided gives no answer yet,
// and decided gives false, so callers must tell an absent value from false.
std::optional<bool> peerToPeerDecision(Choice choice, bool undecided) {
    if (choice == Choice::direct) {
        return true;
    }
    if (undecided) {
        return std::nullopt;
    }
    return false;
}

}  // namespace ConnectWithPolicy

// The client has to be owned by a shared_ptr: its callbacks are built from weak_from_this(), which
// would be empty otherwise, and every one of them would then do nothing.
std::shared_ptr<QuicLinkClient> QuicLinkClient::make(platform::executor::Executor& executor,
                                                     platform::quic::Transport& transport,
                                                     std::shared_ptr<const LinkIdentity> identity,
                                                     std::shared_ptr<TrustAuthority> trust,
                                                     platform::crypto::RandomSource& random) {
    return std::shared_ptr<QuicLinkClient>(
        new QuicLinkClient(executor, transport, std::move(identity), std::move(trust), random));
}

QuicLinkClient::QuicLinkClient(platform::executor::Executor& executor, platform::quic::Transport& transport,
                               std::shared_ptr<const LinkIdentity> identity,
                               std::shared_ptr<TrustAuthority> trust, platform::crypto::RandomSource& random)
    : executor_(executor),
      transport_(transport),
      random_(random),
      identity_(std::move(identity)),
      trust_(std::move(trust)) {}

// Ends the connection without finish(), so no phase change is reported. If a closed group is still
// lingering, its delayed cancel is replaced by an immediate one.
QuicLinkClient::~QuicLinkClient() {
    timer_.cancel();
    if (group_) {
        group_->cancel();
    }
    if (closingGroup_ && cancelLater_.isActive()) {
        cancelLater_.cancel();
        closingGroup_->cancel();
    }
}

// ---------------------------------------------------------------------------
// Dial

void QuicLinkClient::connect(const Endpoint& endpoint, std::optional<std::string> serviceName,
                             bool peerToPeer, bool wifiOnly, std::optional<std::string> interface) {
    // Blocks a second dial while one is running and also after the client has closed, since the
    // phase never returns to Connecting.
    if (group_ || !phase_.is<Phase::Connecting>()) {
        return;
    }
    serviceName_ = std::move(serviceName);
    // Naming an interface counts as peer to peer for this flag, while the interface choice below
    // still gets the caller's original value.
    peerToPeer_ = peerToPeer || interface.has_value();
    // Only the choice is kept: the transport binds no interface of its own.
    interfaces_ = WifiLinkInterfaces::apply(peerToPeer, wifiOnly, std::move(interface));

    platform::quic::ClientConfig config;
    config.quic = linkQuicOptions();
    // Callbacks hold the client weakly, so the transport and the timer cannot keep it alive.
    std::weak_ptr<QuicLinkClient> weak = weak_from_this();
    config.tls = linkTlsOptions(*identity_, [weak](const std::optional<Bytes>& leaf) {
        return verifyPeerTrust(leaf, [&](const std::optional<PeerCertificate>& certificate) {
            auto client = weak.lock();
            // A client that is already gone refuses the certificate.
            return client && client->verifyMac(certificate);
        });
    });
    config.host = endpoint.host;
    config.port = endpoint.port;
    // tick() measures the dial timeout from here.
    connectStartedAt_ = now();
    auto made = transport_.makeClient(std::move(config));
    if (!made) {
        finish(LinkCloseReason::transport(made.error().description));
        return;
    }
    group_ = *made;
    // Handlers are set before start() so that no early state or stream is missed.
    group_->setStateHandler([weak](ConnectionState state, std::optional<QuicError> error) {
        if (auto client = weak.lock()) {
            client->groupStateChanged(state, error);
        }
    });
    group_->setNewStreamHandler([weak](std::shared_ptr<platform::quic::Stream> stream) {
        if (auto client = weak.lock()) {
            client->inboundConnection(std::move(stream));
        } else {
            // Nobody is left to own the stream, so it is ended rather than left open.
            stream->cancel();
        }
    });
    group_->start();
    timer_ = executor_.every(tickInterval, [weak] {
        if (auto client = weak.lock()) {
            client->tick();
        }
    });
}

// Judges the Mac's certificate during the TLS handshake. The decision is stored for macReady(),
// which acts on it once the connection is ready; a certificate that could not be read counts as an
// unknown peer.
bool QuicLinkClient::verifyMac(const std::optional<PeerCertificate>& certificate) {
    const morvit_link::TrustDecision decision =
        certificate ? trust_->decide(certificate->fingerprint, serviceName_, now())
                    : morvit_link::TrustDecision::rejected(morvit_link::TrustRejection::unknownPeer());
    // Stored before onTrust runs, and for rejections too: tick() passes on whether a decision
    // exists when it checks the dial timeout.
    trustDecision_ = decision;
    peerCertificate_ = certificate;
    if (onTrust) {
        onTrust(decision, certificate);
    }
    if (!decision.admitsConnection()) {
        // The verify step runs inside the transport's packet handling: the
        // close waits for the executor's next turn.
        std::weak_ptr<QuicLinkClient> weak = weak_from_this();
        executor_.post([weak] {
            if (auto client = weak.lock()) {
                client->closeWithTransport("Mac identity not trusted");
            }
        });
    }
    return decision.admitsConnection();
}

// Setup and waiting change nothing, so a dial stuck there is ended by the timeout in tick(). A
// cancel that arrives after finish() has no effect, because the phase is already Closed.
void QuicLinkClient::groupStateChanged(ConnectionState state, const std::optional<QuicError>& error) {
    switch (state) {
        case ConnectionState::failed:
            closeWithTransport(error ? error->description : "failed");
            return;
        case ConnectionState::cancelled:
            closeWithTransport("cancelled");
            return;
        case ConnectionState::ready:
            macReady();
            return;
        case ConnectionState::setup:
        case ConnectionState::waiting:
            return;
    }
}

// Chooses how the session will begin. A trusted Mac goes straight to the flows, a Mac that may be
// paired needs a valid ticket or else a live allow intent, and everything else closes the link.
void QuicLinkClient::macReady() {
    if (!phase_.is<Phase::Connecting>()) {
        return;
    }
    // Set before the checks below, so it stays true even when the Mac is then turned away.
    handshakeCompleted_ = true;
    const auto certificate = group_ ? morvit_quic::peerCertificate(*group_) : std::nullopt;
    if (!certificate) {
        closeWithTransport("Mac certificate unusable");
        return;
    }
    // No decision means the verify step never ran for this connection, so it must not go on.
    if (!trustDecision_) {
        closeWithTransport("Mac certificate not trusted");
        return;
    }
    const base::Instant at = now();
    if (trustDecision_->is<morvit_link::TrustDecision::Trusted>()) {
        // Asked again because the decision dates from the handshake and trust may have been
        // withdrawn since.
        if (!trust_->isTrusted(certificate->fingerprint)) {
            closeWithTransport("Mac certificate not trusted");
            return;
        }
        openFlows();
        return;
    }
    const auto* pairing = trustDecision_->as<morvit_link::TrustDecision::Pairing>();
    // A rejected decision also ends here, as it holds no Pairing. The fingerprint must be the one
    // that was judged, and pairing must still be allowed at this moment.
    if (pairing == nullptr || !(pairing->fingerprint == certificate->fingerprint) ||
        !trust_->mayPair(pairing->fingerprint, at)) {
        closeWithTransport("Mac certificate not trusted");
        return;
    }
    // Names both keys and this connection's channel binding, so the pairing start belongs to this
    // connection alone.
    const morvit_link::PairingChannel channel{identity_->fingerprint(), pairing->fingerprint,
                                              channelBinding(*group_)};
    const auto ticket = trust_->ticket();
    // The expiry is exclusive and two mismatches are tolerated: a ticket that expires exactly now,
    // or one with 3 mismatches, is passed over and the allow path is tried instead.
    if (ticket && at < ticket->expiresAt && ticket->mismatches <= 2 &&
        ticket->source.matches(pairing->fingerprint)) {
        auto nonce = platform::crypto::randomBytes(random_, morvit_link::PairingTranscript::nonceLength);
        if (!nonce) {
            closeWithTransport("no secure random bytes");
            return;
        }
        pairingStart_ = morvit_link::PairingStart{
            ticket->source.isQR() ? morvit_link::PairingMethod::qr : morvit_link::PairingMethod::code,
            std::move(*nonce), channel};
        openFlows();
        return;
    }
    // The service name is required here because completing the allow later passes it to the trust
    // authority.
    if (trust_->hasLiveAllowIntent(at) && serviceName_) {
        allowStart_ = morvit_link::AllowStart::make(random_, allowName, channel);
        if (!allowStart_) {
            closeWithTransport("no secure random bytes");
            return;
        }
        openFlows();
        return;
    }
    closeWithTransport("pairing ticket gone");
}

// ---------------------------------------------------------------------------
// Flows

void QuicLinkClient::openFlows() {
    // A set control_ means the flows are already open, so a repeated ready does not open a second
    // pair.
    if (!group_ || control_) {
        return;
    }
    auto datagram = group_->openDatagramFlow();
    auto control = group_->openStream();
    // The link needs both flows; one alone closes it.
    if (!datagram || !control) {
        closeWithTransport("could not open the link flows");
        return;
    }
    datagram_ = datagram;
    control_ = control;
    std::weak_ptr<QuicLinkClient> weak = weak_from_this();
    datagram_->setStateHandler([weak](ConnectionState state, std::optional<QuicError> error) {
        if (auto client = weak.lock()) {
            client->flowStateChanged(false, state, error);
        }
    });
    control_->start();
    postControlRead();
    // A stream has no state of its own here: it is usable once started on a
    // ready connection.
    flowStateChanged(true, ConnectionState::ready, std::nullopt);
    // finish() resets datagram_, so it is checked again after the calls above.
    if (datagram_) {
        datagram_->start();
    }
}

void QuicLinkClient::flowStateChanged(bool control, ConnectionState state,
                                      const std::optional<QuicError>& error) {
    // Losing either flow ends the whole link, and the prefix tells which one failed. States other
    // than failed and ready are ignored.
    if (state == ConnectionState::failed) {
        closeWithTransport((control ? "control flow: " : "datagram flow: ") +
                           (error ? error->description : std::string("failed")));
        return;
    }
    if (state != ConnectionState::ready) {
        return;
    }
    (control ? controlReady_ : datagramReady_) = true;
    startSessionIfReady();
}

void QuicLinkClient::startSessionIfReady() {
    // Called for each flow that becomes ready. Only the second one passes, whichever order they
    // come in, and an existing session blocks another.
    if (!controlReady_ || !datagramReady_ || session_ || !datagram_ || !phase_.is<Phase::Connecting>()) {
        return;
    }
    // Capped at 1200 bytes: a flow that allows 1350 gives 1200, one that allows 1100 gives 1100.
    const int payload = static_cast<int>(std::min<std::size_t>(datagram_->maxPayload(), 1200));
    session_.emplace(payload, morvit_link::LinkProtocol::versions);
    // macReady() sets at most one of the two starts. For a trusted Mac both are empty, and
    // startPairing() receives an empty optional.
    Events events = allowStart_ ? session_->startAllow(now(), *allowStart_)
                                : session_->startPairing(now(), pairingStart_);
    handleEvents(std::move(events));
}

// Posts a single read; controlReceived() posts the next one after handling the bytes, which keeps
// them in order.
void QuicLinkClient::postControlRead() {
    if (!control_) {
        return;
    }
    std::weak_ptr<QuicLinkClient> weak = weak_from_this();
    std::weak_ptr<platform::quic::Stream> weakStream = control_;
    control_->receive(
        1, 260,
        [weak, weakStream](std::optional<Bytes> content, bool isComplete, std::optional<QuicError> error) {
            auto client = weak.lock();
            auto stream = weakStream.lock();
            // After finish() control_ is empty, so a read that completes late is ignored.
            if (client && stream && stream == client->control_) {
                client->controlReceived(std::move(content), isComplete, error);
            }
        });
}

void QuicLinkClient::controlReceived(std::optional<Bytes> content, bool isComplete,
                                     const std::optional<QuicError>& error) {
    if (!control_) {
        return;
    }
    // Bytes are handled before the end or error that may come with them, so the peer's last
    // records still count.
    if (content && !content->empty() && session_) {
        handleEvents(session_->receiveControl(*content, now()));
        // Handling the bytes may have closed the link, in which case no further read is posted.
        if (!control_) {
            return;
        }
    }
    // The link cannot outlive its control stream, so even an end without an error closes it.
    if (isComplete) {
        closeWithTransport(error ? error->description : "control stream ended");
    } else if (error) {
        closeWithTransport(error->description);
    } else {
        postControlRead();
    }
}

void QuicLinkClient::inboundConnection(std::shared_ptr<platform::quic::Stream> stream) {
    // The datagram flow never arrives as a stream here, so every stream the
    // computer opens is a video stream.
    if (phase_.is<Phase::Established>() && onInboundStream) {
        onInboundStream(std::move(stream));
        return;
    }
    // Streams that arrive before the link is established, or with no handler set, are refused.
    stream->cancel();
}

// ---------------------------------------------------------------------------
// Session events

void QuicLinkClient::handleEvents(Events events) {
    // The batch is held by value, so its events stay valid even if one of them resets the session.
    for (const auto& event : events) {
        // Checked before each event because a callback may close the client: if onCommand calls
        // close(), the rest of the batch is dropped.
        if (phase_.is<Phase::Closed>() || !session_) {
            return;
        }
        if (!handleEvent(event)) {
            return;
        }
    }
}

// Absent unless a ticket pairing was begun; neither a trusted Mac nor an allow start sets
// pairingStart_.
std::optional<PeerFingerprint> QuicLinkClient::macFingerprint() const {
    if (pairingStart_) {
        return pairingStart_->channel.peer;
    }
    return std::nullopt;
}

// Carries out one event. False stops the batch, either because the link has ended or because a
// nested handleEvents() has already taken the session further.
bool QuicLinkClient::handleEvent(const Event& event) {
    if (const auto* send = event.as<Event::Send>()) {
        // Control records are not dropped when the queue is full; the link closes instead.
        if (!lanes_.enqueueControl(send->bytes)) {
            finish(LinkCloseReason::controlQueueFull());
            return false;
        }
        pump();
        return true;
    }
    if (const auto* sign = event.as<Event::SignPairing>()) {
        if (!pairingStart_) {
            closeWithTransport("no pairing");
            return false;
        }
        const auto digest = trust_->pairingProof(sign->transcript.bytes, pairingStart_->channel.peer, now());
        // Without a digest the session still gets an answer, an empty one, and its own events
        // decide what follows.
        std::optional<Bytes> proof;
        if (digest) {
            proof = Bytes(digest->begin(), digest->end());
        }
        handleEvents(session_->signPairing(std::move(proof)));
        return false;
    }
    if (const auto* confirmed = event.as<Event::PairingConfirmed>()) {
        if (!pairingStart_) {
            closeWithTransport("no pairing");
            return false;
        }
        const auto completion = trust_->completePairing(
            pairingStart_->channel.peer, confirmed->transcript.bytes, confirmed->confirmation, now());
        // The handler hears the outcome before the session does, and it may close the client,
        // hence the check of session_ afterwards.
        if (onPairing) {
            onPairing(completion);
        }
        if (session_) {
            handleEvents(session_->finishPairing(completion));
        }
        return false;
    }
    if (const auto* code = event.as<Event::ShowAllowCode>()) {
        if (onAllowCode) {
            onAllowCode(code->code);
        }
        return true;
    }
    if (const auto* allowed = event.as<Event::AllowConfirmed>()) {
        // Both are dereferenced below, so the allow cannot be completed without them.
        if (!allowStart_ || !serviceName_) {
            closeWithTransport("no allow");
            return false;
        }
        const auto completion =
            trust_->completeAllow(allowStart_->channel.peer, *serviceName_, allowed->transcript.bytes,
                                  allowed->transcript.binding, allowed->confirmation, now());
        if (onPairing) {
            onPairing(completion);
        }
        if (session_) {
            handleEvents(session_->finishPairing(completion));
        }
        return false;
    }
    if (const auto* established = event.as<Event::Established>()) {
        const auto next = Phase::established(established->negotiated);
        // A repeated event with the same negotiated values does not report the phase again.
        if (!(phase_ == next)) {
            phase_ = next;
            if (onPhase) {
                onPhase(phase_);
            }
        }
        return true;
    }
    if (const auto* command = event.as<Event::Command>()) {
        if (onCommand) {
            onCommand(command->bytes);
        }
        return true;
    }
    if (const auto* closed = event.as<Event::Closed>()) {
        // The reason lives in the batch, not in the session, so it survives the reset inside
        // finish().
        finish(closed->reason);
        return false;
    }
    // paired: nothing.
    return true;
}

// ---------------------------------------------------------------------------
// Sending

bool QuicLinkClient::sendPen(ByteView penState) {
    // False means nothing was queued: there is no session or flow yet, the link has closed, or the
    // session declined the state.
    if (!datagram_ || !session_) {
        return false;
    }
    const base::Instant at = now();
    auto send = session_->sendPen(penState, at);
    if (!send) {
        return false;
    }
    if (onPenSend) {
        // Must be asked before offerPen(), after which the pending pen would be the new one. The
        // waiting state is then reported as superseded.
        if (lanes_.hasPendingPen()) {
            onPenSend(PenSendEvent::superseded(at));
        }
        pendingPenAt_ = at;
    }
    lanes_.offerPen(std::move(send->datagram));
    if (send->transition) {
        lanes_.enqueueTransition(std::move(*send->transition));
    }
    pump();
    return true;
}

// Sends whatever the lanes release until they have nothing more for now. Each item taken must be
// reported back as completed, by the send callback or right here when its flow is gone.
void QuicLinkClient::pump() {
    std::weak_ptr<QuicLinkClient> weak = weak_from_this();
    while (auto item = lanes_.next(now())) {
        if (!item->isPen()) {
            if (!control_) {
                lanes_.controlCompleted();
                continue;
            }
            control_->send(item->bytes(), quicControlContentContext(), false,
                           [weak](std::optional<QuicError> error) {
                               if (auto client = weak.lock()) {
                                   client->controlSendCompleted(error);
                               }
                           });
            continue;
        }
        // The time travels with this send and the field is cleared, so a pen offered meanwhile
        // gets its own time.
        const std::optional<base::Instant> enqueuedAt = pendingPenAt_;
        pendingPenAt_.reset();
        if (!datagram_) {
            lanes_.penCompleted();
            if (enqueuedAt && onPenSend) {
                onPenSend(PenSendEvent::dropped(now()));
            }
            continue;
        }
        datagram_->send(item->bytes(), quicPenContentContext(),
                        [weak, enqueuedAt](std::optional<QuicError> error) {
                            if (auto client = weak.lock()) {
                                client->penSendCompleted(error, enqueuedAt);
                            }
                        });
    }
    // The session reports the metrics, so the lane counters are copied into it after each run.
    if (session_) {
        session_->syncLaneCounters(lanes_);
    }
}

// A failed pen send is counted but does not close the link. The lane is freed first, and a pen
// that waited behind this one then goes out.
void QuicLinkClient::penSendCompleted(const std::optional<QuicError>& error,
                                      std::optional<base::Instant> enqueuedAt) {
    if (error && session_) {
        session_->noteSendFailure(true);
    }
    if (enqueuedAt && onPenSend) {
        onPenSend(PenSendEvent::processed(*enqueuedAt, now(), error.has_value()));
    }
    lanes_.penCompleted();
    if (lanes_.hasPendingPen()) {
        pump();
    }
}

// Counts a failure under the control lane and pumps again, since more records may be waiting.
void QuicLinkClient::controlSendCompleted(const std::optional<QuicError>& error) {
    if (error && session_) {
        session_->noteSendFailure(false);
    }
    lanes_.controlCompleted();
    pump();
}

// True means the command was queued, not that it arrived. A full queue closes the link, as it does
// for the session's own records.
bool QuicLinkClient::sendCommand(ByteView payload) {
    if (!session_) {
        return false;
    }
    auto record = session_->commandRecord(payload);
    if (!record) {
        return false;
    }
    if (!lanes_.enqueueControl(std::move(*record))) {
        finish(LinkCloseReason::controlQueueFull());
        return false;
    }
    pump();
    return true;
}

// ---------------------------------------------------------------------------
// Timers, paths and the end

void QuicLinkClient::tick() {
    const base::Instant at = now();
    // Without a session the only duty is the dial timeout, which also depends on whether the Mac's
    // certificate has been judged.
    if (!session_) {
        if (phase_.is<Phase::Connecting>() &&
            morvit_link::DialTimeout::hasExpired(at - connectStartedAt_, trustDecision_.has_value(),
                                                 unansweredTimeoutNanos)) {
            closeWithTransport("connect timed out");
        }
        return;
    }
    handleEvents(session_->tick(at));
    // A pen the lanes held back gets another chance on each tick, even when no new pen state
    // arrives.
    if (lanes_.hasPendingPen()) {
        pump();
    }
    // The session is checked again because its tick may have closed the link.
    if (session_ && control_ && at - lastPathReport_ >= pathReportInterval) {
        // Stored when the report is requested, so a slow answer does not cause another request
        // before the interval is over.
        lastPathReport_ = at;
        std::weak_ptr<QuicLinkClient> weak = weak_from_this();
        control_->requestTransferReport([weak](platform::quic::TransferReport report) {
            auto client = weak.lock();
            if (client && client->session_) {
                client->session_->notePath(pathSample(report));
            }
        });
    }
}

void QuicLinkClient::pathChanged() {
    if (session_) {
        handleEvents(session_->pathChanged(now()));
    }
}

void QuicLinkClient::confirmAllowCode() {
    if (session_) {
        handleEvents(session_->confirmAllowCode(now()));
    }
}

// The session's closing events are handled while the flows still exist. If one of them already
// finished the link, the finish() below does nothing and that reason stands.
void QuicLinkClient::close(morvit_link::ControlRecord::GoodbyeReason reason) {
    if (session_) {
        handleEvents(session_->close(reason));
    }
    finish(LinkCloseReason::local(reason));
}

// The session is told first, before finish() copies its metrics. Its returned events are discarded
// because the link is closed directly with the same text.
void QuicLinkClient::closeWithTransport(const std::string& text) {
    if (session_) {
        (void)session_->transportFailed(text);
    }
    finish(LinkCloseReason::transport(text));
}

void QuicLinkClient::finish(const LinkCloseReason& reason) {
    if (phase_.is<Phase::Closed>()) {
        return;
    }
    // Copied before the session is reset, so metrics() keeps answering with the last values.
    closedMetrics_ = metrics();
    timer_.cancel();
    auto group = std::move(group_);
    group_.reset();
    control_.reset();
    datagram_.reset();
    session_.reset();
    if (group) {
        // The connection is kept for closeLinger, which gives bytes already handed to the
        // transport, such as a goodbye, time to leave before the cancel.
        closingGroup_ = group;
        cancelLater_ = executor_.postAt(now() + closeLinger, [group] { group->cancel(); });
    }
    phase_ = Phase::closed(reason);
    // Reported last, when all state is already closed, so a handler that calls close() again
    // changes nothing.
    if (onPhase) {
        onPhase(phase_);
    }
}

morvit_link::LinkMetrics QuicLinkClient::metrics() const {
    return session_ ? session_->metrics() : closedMetrics_;
}

std::optional<std::uint8_t> QuicLinkClient::negotiatedVersion() const {
    // Known only while established; after closing it is absent again.
    const auto* established = phase_.as<Phase::Established>();
    return established ? std::optional(established->negotiated.version) : std::nullopt;
}

std::optional<morvit_link::WifiPathChooser::Path> QuicLinkClient::currentPath() const {
    // The control stream is asked first and the datagram flow only without it. Before the flows
    // open and after finish() there is no path.
    if (control_) {
        return classifyPath(control_->pathInterfaces());
    }
    if (datagram_) {
        return classifyPath(datagram_->pathInterfaces());
    }
    return std::nullopt;
}

}  // namespace morvit_quic
