/*
 * Carries the traffic of connected peers. Bytes and datagrams go into a peer's session, the
 * session answers with events, and handleEvents turns those into sends, delegate calls, trust work
 * or a close. Outgoing records wait in the peer's lanes, which flush drains and controlSent
 * resumes when a send completes. Pairing and allow decisions run through TrustWrites and come back
 * as posted results; the peer may have gone meanwhile, so it is looked up again by id. A stored
 * record is settled once its peer was told of it and undone otherwise. tick drives the time
 * limits.
 */
#include <utility>

#include "MorvitQUIC/QuicLinkServer.h"

namespace morvit_quic {

using morvit_link::AllowResult;
using morvit_link::LinkCloseReason;
using morvit_link::LinkServerSession;
using platform::quic::ConnectionState;
using platform::quic::QuicError;
using GoodbyeReason = morvit_link::ControlRecord::GoodbyeReason;
using Event = LinkServerSession::Event;

// ---------------------------------------------------------------------------
// Streams

void QuicLinkServer::acceptStream(LinkPeerID id, std::shared_ptr<platform::quic::Stream> stream) {
    auto peer = findOpen(id);
    if (!peer) {
        stream->cancel();
        return;
    }
    // The datagram flow is its own object here, never a stream, so no
    // stream needs to be told apart from it.
    if (static_cast<int>(peer->streams.size()) < limits_.maxStreamsPerPeer) {
        // Streams up to the limit are all read, because the control stream is known only once
        // bytes arrive. The list holds a strong reference, which the read callback does not. With
        // a limit of 2, a third stream finds size 2 and closes the session instead.
        peer->streams.push_back(stream);
        stream->start();
        postRead(id, stream);
        return;
    }
    // The surplus stream ends with the connection.
    handleEvents(peer->session.close(GoodbyeReason::protocolError), peer);
}

// Posts a single receive; receiveControl posts the next one after handling this one, so a stream's
// bytes reach the session in order. The callback keeps neither the server nor the stream alive and
// does nothing when either has gone.
void QuicLinkServer::postRead(LinkPeerID id, const std::shared_ptr<platform::quic::Stream>& stream) {
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    std::weak_ptr<platform::quic::Stream> weakStream = stream;
    stream->receive(1, readMaximum,
                    [weak, id, weakStream](std::optional<Bytes> content, bool isComplete,
                                           std::optional<QuicError> error) {
                        auto server = weak.lock();
                        auto from = weakStream.lock();
                        if (server && from) {
                            server->receiveControl(id, from, std::move(content), isComplete, error);
                        }
                    });
}

void QuicLinkServer::receiveControl(LinkPeerID id, const std::shared_ptr<platform::quic::Stream>& stream,
                                    std::optional<Bytes> content, bool isComplete,
                                    const std::optional<QuicError>& error) {
    auto peer = findOpen(id);
    if (!peer) {
        return;
    }
    // Bytes are handled before an end or error that comes with them, so a last record delivered
    // together with isComplete still reaches the session. Empty content is passed over and cannot
    // make a stream the control stream.
    if (content && !content->empty()) {
        if (!peer->control) {
            // The first stream to deliver bytes becomes the control stream. Bytes on a different
            // stream after that are a protocol error, while a stream that stays silent is
            // tolerated.
            peer->control = stream;
        }
        if (peer->control != stream) {
            handleEvents(peer->session.close(GoodbyeReason::protocolError), peer);
            return;
        }
        handleEvents(peer->session.receiveControl(*content, now()), peer);
        // The session may have closed the peer over these bytes. Going on would close it again
        // with a transport reason or post another read for it.
        if (peer->closed) {
            return;
        }
    }
    // The control stream's end or error closes the peer, since the session cannot go on without
    // it. An end that carries an error reports the error's text.
    if (peer->control == stream) {
        if (isComplete) {
            closePeer(peer, LinkCloseReason::transport(error ? error->description : "control stream ended"));
        } else if (error) {
            closePeer(peer, LinkCloseReason::transport(error->description));
        } else {
            postRead(id, stream);
        }
        return;
    }
    // A stream that has not become the control stream just stops being read when it ends or fails;
    // the peer stays open.
    if (!isComplete && !error) {
        postRead(id, stream);
    }
}

// ---------------------------------------------------------------------------
// Datagrams

void QuicLinkServer::openDatagramFlow(const PeerPtr& peer) {
    auto flow = peer->group->openDatagramFlow();
    if (!flow) {
        closePeer(peer, LinkCloseReason::transport("no datagram flow"));
        return;
    }
    peer->datagram = flow;
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    const LinkPeerID id = peer->id;
    // Set before start, so that a failure during the start is not missed. The peer is found by id
    // because it may have closed by the time the handler runs.
    flow->setStateHandler([weak, id](ConnectionState state, std::optional<QuicError> error) {
        auto server = weak.lock();
        if (!server || state != ConnectionState::failed) {
            return;
        }
        if (auto open = server->findOpen(id)) {
            server->closePeer(open, LinkCloseReason::transport("datagram flow: " +
                                                               (error ? error->description : std::string())));
        }
    });
    flow->start();
    postDatagramReceive(peer, flow);
}

void QuicLinkServer::postDatagramReceive(const PeerPtr& peer,
                                         const std::shared_ptr<platform::quic::DatagramFlow>& flow) {
    std::weak_ptr<QuicLinkServer> weak = weak_from_this();
    // The peer itself rather than its id: an open peer is never out of
    // peers_, so no lookup is needed per datagram.
    std::weak_ptr<Peer> weakPeer = peer;
    std::weak_ptr<platform::quic::DatagramFlow> weakFlow = flow;
    // Takes one message; receiveDatagram posts the next receive, so the chain goes on only while
    // the peer is open and no error came.
    flow->receiveMessage(
        [weak, weakPeer, weakFlow](std::optional<Bytes> content, std::optional<QuicError> error) {
            auto server = weak.lock();
            auto from = weakFlow.lock();
            if (server && from) {
                server->receiveDatagram(weakPeer.lock(), std::move(content), error, from);
            }
        });
}

void QuicLinkServer::receiveDatagram(const PeerPtr& peer, std::optional<Bytes> content,
                                     const std::optional<QuicError>& error,
                                     const std::shared_ptr<platform::quic::DatagramFlow>& flow) {
    // A peer that no longer exists arrives here as null, from the weak reference held by the
    // receive callback.
    if (!peer || peer->closed) {
        return;
    }
    if (content) {
        const base::Instant receivedAt = now();
        // Views into `content`, which outlives the loop.
        const auto states = peer->session.receivePenStates(*content, receivedAt);
        // Copied out of the session, so that a delegate call in the loop below that leads back
        // into the session cannot change the timings still to be read.
        morvit_link::FixedList<morvit_link::PenSampleTiming, LinkServerSession::PenStateViews::capacity>
            timings;
        for (const auto& timing : peer->session.lastTimings()) {
            timings.push_back(timing);
        }
        for (std::size_t i = 0; i < states.size(); ++i) {
            // The delegate may disconnect the peer while it handles a sample; the rest of the
            // datagram is then dropped.
            if (peer->closed) {
                break;
            }
            if (auto delegate = delegate_.lock()) {
                std::optional<morvit_link::PenSampleTiming> timing;
                // Timings belong to states by index, which holds only when the counts agree. With
                // 3 states and 2 timings, all 3 are delivered without a timing rather than with
                // one that may belong to another sample.
                if (timings.size() == states.size()) {
                    timing = timings[i];
                }
                delegate->didReceivePenTimed(*this, states[i], peer->id, receivedAt, timing);
            }
        }
    }
    // An error ends the chain of receives without closing the peer here. The close comes from the
    // flow's state handler when the flow reports that it failed.
    if (!error && !peer->closed) {
        postDatagramReceive(peer, flow);
    }
}

// ---------------------------------------------------------------------------
// Session events

void QuicLinkServer::handleEvents(Events events, const PeerPtr& peer) {
    // Events run in order. One event may yield further events, which a nested call handles before
    // the next one here. Since such a call can close the peer, the flag is checked again on each
    // round.
    for (const auto& event : events) {
        if (peer->closed) {
            return;
        }
        if (!handleEvent(event, peer)) {
            return;
        }
    }
}

// Returns 32 random bytes, or closes the peer and returns nothing. A caller must stop at an empty
// result, because the peer is already closed by then.
std::optional<Bytes> QuicLinkServer::nonce(const PeerPtr& peer) {
    auto bytes = platform::crypto::randomBytes(random_, 32);
    if (!bytes) {
        // Fail closed: no exchange starts from a nonce that is not random.
        closePeer(peer, LinkCloseReason::transport("no secure random bytes"));
    }
    return bytes;
}

// Acts on one event. False tells handleEvents to drop the rest of the batch. True does not promise
// that the peer is still open, which is why handleEvents looks at the closed flag itself.
bool QuicLinkServer::handleEvent(const Event& event, const PeerPtr& peer) {
    if (const auto* send = event.as<Event::Send>()) {
        // A record that does not fit is not dropped silently: a full control queue closes the
        // peer.
        if (!peer->lanes.enqueueControl(send->bytes)) {
            closePeer(peer, LinkCloseReason::controlQueueFull());
            return false;
        }
        flush(peer);
        return true;
    }
    if (event.is<Event::PairingRequested>()) {
        const auto availability = trust_->pairingAvailability(now());
        auto fresh = nonce(peer);
        if (!fresh) {
            return false;
        }
        // Copied first, because answering may close the peer and a refusal is still reported with
        // this certificate.
        const auto certificate = peer->certificate;
        handleEvents(peer->session.answerPairingRequest(availability, std::move(*fresh)), peer);
        // Refused before any proof: no offer is open (it ran out, or was
        // ended while the keys were held back), or pairing is locked out.
        // The owner hears the outcome as for a proof that was weighed.
        std::optional<morvit_link::PairResult> refused;
        if (const auto* locked = availability.as<morvit_link::PairingAvailability::LockedOut>()) {
            refused = morvit_link::PairResult::lockedOut(morvit_link::wholeSecondsForPeer(locked->nanos));
        } else if (!availability.is<morvit_link::PairingAvailability::Open>()) {
            refused = morvit_link::PairResult::noOffer();
        }
        // When an offer is open, refused stays empty and nothing is reported yet. The delegate
        // then hears the outcome from pairingVerified, after the proof was checked.
        if (refused && certificate) {
            if (auto delegate = delegate_.lock()) {
                delegate->didFinishPairing(*this, morvit_link::PairingVerdict::refused(*refused), *certificate,
                                           KeptRecord{});
            }
        }
        return true;
    }
    if (const auto* verify = event.as<Event::VerifyPairing>()) {
        if (!peer->certificate) {
            closePeer(peer, LinkCloseReason::transport("no certificate"));
            return false;
        }
        // The verdict is checked and its record stored where waiting is
        // allowed; the session waits for it, and the connection's own time
        // limit still runs meanwhile.
        const LinkPeerID id = peer->id;
        const PeerCertificate certificate = *peer->certificate;
        const base::Instant deadline = *handshakeDeadline(id);
        // Marks the peer as waiting for a verdict; pairingVerified clears it.
        peer->pairingDeadline = deadline;
        // The work may run away from the executor, so it takes copies and leaves the peer and its
        // session alone. The gone flag is shared with the peer, which lets the work notice a close
        // that happens after this point.
        changeTrust([writes = trustWrites(), id, certificate, gone = peer->gone, ownerTold = peer->ownerTold,
                     method = verify->method,
                     transcript = verify->transcript.bytes, proof = verify->proof, at = now(), deadline] {
            auto& executor = *writes.executor;
            // A connection that closed before its turn came is not paired:
            // its proof is left unchecked and nothing is stored.
            StoredRecord stored;
            stored.deadline = deadline;
            stored.ownerTold = ownerTold;
            if (gone->load()) {
                // The verdict stays unset, which pairingVerified treats as a peer that left. The
                // first value is false because no record was taken out; it is true where one was
                // undone.
                stored.left = LeftRecord{false, std::nullopt, executor.now() >= deadline};
            } else if (executor.now() >= deadline) {
                // The iPad stops waiting at its deadline: a record stored
                // after it would be one the iPad never hears of.
                stored.verdict =
                    morvit_link::PairingVerdict::refused(morvit_link::PairResult::storageFailed());
                stored.tooLate = true;
            } else {
                // The time passed in is when the proof was handled, not when this work got its
                // turn. With a deadline at 10.0 s, work starting at 9.9 s is verified; if storing
                // ends at 10.1 s, the record counts as late and is undone. Work starting at
                // exactly 10.0 s takes the branch above and stores nothing.
                stored.verdict = writes.trust->verifyPairing(certificate.fingerprint, certificate.label, method,
                                                             transcript, proof, at, &stored.change);
                // An iPad that left while its record was stored, or whose
                // time ran out meanwhile, never hears of it: the record is
                // taken out again in the same step, before any later change
                // of its record can come.
                const bool late = executor.now() >= deadline;
                if (stored.change.claim && (gone->load() || late)) {
                    const auto undone = writes.trust->undo(certificate.fingerprint, *stored.change.claim);
                    const auto undoError = undone ? std::nullopt : std::optional(undone.error());
                    // Without a claim, no later step tries to settle or undo the same record a
                    // second time.
                    stored.change.claim.reset();
                    if (gone->load()) {
                        stored.left = LeftRecord{true, undoError, late};
                    } else {
                        // Still connected: it hears that its pairing failed.
                        stored.verdict =
                            morvit_link::PairingVerdict::refused(morvit_link::PairResult::storageFailed());
                        stored.tooLate = true;
                        // Now holds the error of the undo, if there was one, so the delegate can
                        // learn that the record may still be there.
                        stored.change.storeError = undoError;
                    }
                }
            }
            // Returns the result to the server's executor, where peers and sessions are used. The
            // server is held weakly, so waiting work does not keep it alive.
            executor.post([writes, id, certificate, stored = std::move(stored)]() mutable {
                if (auto server = writes.server.lock()) {
                    server->pairingVerified(id, certificate, std::move(stored));
                } else if (stored.change.claim) {
                    // The server is gone, so nobody was told: the record goes.
                    writes.heard(certificate.fingerprint, *stored.change.claim, Heard::serverGone);
                }
            });
        });
        return true;
    }
    if (const auto* allow = event.as<Event::AllowRequested>()) {
        if (!peer->certificate) {
            closePeer(peer, LinkCloseReason::transport("no certificate"));
            return false;
        }
        // The peer's id doubles as the token of its question, and answerAllow turns the token back
        // into an id. Peer 7 asks under token 7, and the answer goes to LinkPeerID{7}.
        const auto claim =
            trust_->claimAllow(peer->id.raw, peer->certificate->fingerprint, allow->request.name, now());
        auto fresh = nonce(peer);
        if (!fresh) {
            return false;
        }
        handleEvents(peer->session.answerAllowRequest(claim, std::move(*fresh)), peer);
        return true;
    }
    if (const auto* prompt = event.as<Event::AllowPrompt>()) {
        if (!peer->certificate) {
            closePeer(peer, LinkCloseReason::transport("no certificate"));
            return false;
        }
        // The delegate is asked only once the code is attached to this peer's question. If that
        // fails, the peer hears that the server is busy and the rest of the batch is dropped.
        if (trust_->attachAllowCode(peer->id.raw, prompt->code, now())) {
            if (auto delegate = delegate_.lock()) {
                delegate->didAskToBeAllowed(*this, prompt->name, prompt->code, *peer->certificate);
            }
            return true;
        }
        handleEvents(peer->session.sendAllowResult(AllowResult::busy(), now()), peer);
        return false;
    }
    if (const auto* admission = event.as<Event::RequestAdmission>()) {
        (void)admission;
        // Admission defaults to no: without a certificate or a living delegate, the session is
        // told that the peer is not admitted.
        bool admitted = false;
        auto delegate = delegate_.lock();
        if (peer->certificate && delegate) {
            admitted = delegate->shouldAdmit(*this, peer->id, *peer->certificate);
        }
        // The delegate may have disconnected the peer from inside shouldAdmit, and a closed
        // session must not be given an answer.
        if (peer->closed) {
            return false;
        }
        handleEvents(peer->session.admit(admitted, now()), peer);
        return true;
    }
    if (const auto* command = event.as<Event::Command>()) {
        if (auto delegate = delegate_.lock()) {
            delegate->didReceiveCommand(*this, command->bytes, peer->id, now());
        }
        return true;
    }
    if (const auto* pen = event.as<Event::Pen>()) {
        if (auto delegate = delegate_.lock()) {
            // A pen state that comes as a session event carries no timing, unlike the samples read
            // from datagrams, so the current time is its only time.
            delegate->didReceivePenTimed(*this, pen->penState, peer->id, now(), std::nullopt);
        }
        return true;
    }
    if (const auto* closed = event.as<Event::Closed>()) {
        closePeer(peer, closed->reason);
        return false;
    }
    // established and paired: nothing to do.
    return true;
}

// ---------------------------------------------------------------------------
// Sending

void QuicLinkServer::flush(const PeerPtr& peer) {
    // Runs until the lanes have nothing to hand out for now. Each completed send leads to
    // controlSent, which calls flush again, so queued records keep moving without a timer.
    while (auto item = peer->lanes.next(now())) {
        if (item->isPen()) {
            continue;
        }
        if (!peer->control) {
            // With no control stream there is nowhere to send the record. It is dropped, but still
            // counted as completed, so the lanes do not go on treating it as under way.
            peer->lanes.controlCompleted();
            continue;
        }
        std::weak_ptr<QuicLinkServer> weak = weak_from_this();
        const LinkPeerID id = peer->id;
        // The completion counts whether or not the send failed. A broken control stream closes the
        // peer through the read side, in receiveControl.
        peer->control->send(item->bytes(), quicControlContentContext(), false,
                            [weak, id](std::optional<QuicError>) {
                                if (auto server = weak.lock()) {
                                    server->controlSent(id);
                                }
                            });
    }
}

// Uses find rather than findOpen, so a peer that is closing but still listed can go on sending
// what its lanes hold.
void QuicLinkServer::controlSent(LinkPeerID id) {
    auto peer = find(id);
    if (!peer) {
        return;
    }
    peer->lanes.controlCompleted();
    flush(peer);
}

// Sends one command to an established peer. It takes the path of a Send event, so a full control
// queue closes the peer and the result is false. True means that the command was queued, not that
// it arrived.
bool QuicLinkServer::sendCommand(ByteView command, LinkPeerID id) {
    checkQueue();
    auto peer = findOpen(id);
    if (!peer || !peer->session.state().is<LinkServerSession::State::Established>()) {
        return false;
    }
    auto record = peer->session.commandRecord(command);
    if (!record) {
        return false;
    }
    handleEvents({Event::send(std::move(*record))}, peer);
    return !peer->closed;
}

// Builds all records before it touches the lanes. If the second of 3 commands yields no record,
// nothing is queued, and older bulk records stay even when replace is set. Unlike sendCommand, a
// batch that does not fit returns false and leaves the peer open.
bool QuicLinkServer::sendBulk(const std::vector<Bytes>& commands, LinkPeerID id, bool replace) {
    checkQueue();
    auto peer = findOpen(id);
    if (!peer || !peer->session.state().is<LinkServerSession::State::Established>()) {
        return false;
    }
    std::vector<Bytes> records;
    records.reserve(commands.size());
    for (const auto& command : commands) {
        auto record = peer->session.commandRecord(command);
        if (!record) {
            return false;
        }
        records.push_back(std::move(*record));
    }
    if (replace) {
        peer->lanes.clearBulk();
    }
    if (!peer->lanes.enqueueBulk(records)) {
        return false;
    }
    flush(peer);
    return true;
}

// Closes by way of the session, so that its closing events are handled like any others. An id
// without an open peer is ignored.
void QuicLinkServer::disconnect(LinkPeerID id, GoodbyeReason reason) {
    checkQueue();
    if (auto peer = findOpen(id)) {
        handleEvents(peer->session.close(reason), peer);
    }
}

// Gives an established peer with a certificate up to 2 video streams. The count rises only when a
// stream was really opened, so a failed attempt does not use up one of the two.
std::shared_ptr<platform::quic::Stream> QuicLinkServer::openVideoStream(LinkPeerID id) {
    checkQueue();
    auto peer = findOpen(id);
    if (!peer || !peer->certificate || !peer->session.state().is<LinkServerSession::State::Established>() ||
        peer->videoStreams >= 2) {
        return nullptr;
    }
    auto stream = peer->group->openStream();
    if (stream) {
        ++peer->videoStreams;
    }
    return stream;
}

// Lets a caller tell the limit apart from the other reasons for a null stream. It is false for an
// id without an open peer.
bool QuicLinkServer::videoStreamsUsedUp(LinkPeerID id) const {
    checkQueue();
    auto peer = findOpen(id);
    return peer && peer->videoStreams >= 2;
}

// ---------------------------------------------------------------------------
// Allow on Wi-Fi

void QuicLinkServer::setAllowListening(bool on) {
    checkQueue();
    // The change may drop a pending question. Its peer is answered at once, so that it does not
    // wait for a decision that will not come.
    if (auto dropped = trust_->setAllowListening(on)) {
        answerAllow(*dropped, AllowResult::notListening());
    }
    wakeTick();
}

// Brings a result to the peer behind the token. Only a session that awaits the decision can take
// it; in another state the session is closed with the shutdown reason instead.
void QuicLinkServer::answerAllow(std::uint64_t token, const AllowResult& result) {
    auto peer = findOpen(LinkPeerID{token});
    if (!peer) {
        return;
    }
    if (peer->session.state().is<LinkServerSession::State::AwaitingAllowDecision>()) {
        handleEvents(peer->session.sendAllowResult(result, now()), peer);
    } else {
        handleEvents(peer->session.close(GoodbyeReason::shutdown), peer);
    }
}

void QuicLinkServer::changeTrust(std::function<void()> work) {
    trustWrites().change(std::move(work));
}

QuicLinkServer::TrustWrites QuicLinkServer::trustWrites() {
    return TrustWrites{trustChanges_, trust_, &executor_, weak_from_this()};
}

// Without a runner, the work runs at once on the calling thread. Work passed in must therefore be
// correct both ways, and should reach the server only by posting to the executor.
void QuicLinkServer::TrustWrites::change(std::function<void()> work) const {
    if (run) {
        run(std::move(work));
    } else {
        work();
    }
}

// Ends a claim by settling or undoing its record. The callback belongs to the undo alone: it runs
// on the executor, after the undo, and only while the server still exists. For Heard::told it is
// not called.
void QuicLinkServer::TrustWrites::heard(const PeerFingerprint& fingerprint, std::uint64_t claim, Heard heard,
                                        std::function<void(const LeftRecord&)> then) const {
    if (heard == Heard::told) {
        // At once: an end from now on leaves the record standing. The note
        // that says so is written where waiting is allowed.
        if (trust->settle(fingerprint, claim)) {
            change([trust = trust] { trust->keepNote(); });
        }
        return;
    }
    change([writes = *this, fingerprint, claim, heard, then = std::move(then)]() mutable {
        const auto undone = writes.trust->undo(fingerprint, claim);
        // A failed undo does not stop the callback; the error travels in the result, so the caller
        // can report a record that could not be taken out.
        LeftRecord left{true, undone ? std::nullopt : std::optional(undone.error()),
                        heard == Heard::deadlinePassed};
        if (!then) {
            return;
        }
        writes.executor->post([server = writes.server, left, then = std::move(then)] {
            if (!server.expired()) {
                then(left);
            }
        });
    });
}

// Stores the owner's decision, tells the waiting peer, then calls done. If the peer could not be
// told and a record has to be undone, done waits for that undo. Once the server is gone, done is
// not called.
void QuicLinkServer::decideAllow(const PeerFingerprint& fingerprint, bool allowed,
                                 std::function<void(const AllowOutcome&)> done) {
    checkQueue();
    const auto question = trust_->pendingAllow(now());
    const auto asking = question ? find(LinkPeerID{question->token}) : nullptr;
    // Lets the work below notice that the asking peer closed while it waited its turn. When no
    // such peer is found, a fresh flag that stays false takes its place.
    auto gone = asking ? asking->gone : std::make_shared<std::atomic<bool>>(false);
    changeTrust([writes = trustWrites(), fingerprint, allowed, at = now(), gone, done = std::move(done)]() mutable {
        // A server gone by its turn answers nobody: nothing is stored.
        if (writes.server.expired()) {
            return;
        }
        BookChange change;
        AllowOutcome outcome{writes.trust->decideAllow(fingerprint, allowed, at, &change),
                             {change.storeError, false},
                             std::nullopt};
        // The peer left while its record was being stored. Undoing it in the same work, and
        // clearing the claim, leaves the posted step with nothing more to undo.
        if (change.claim && gone->load()) {
            const auto undone = writes.trust->undo(fingerprint, *change.claim);
            outcome.left = LeftRecord{true, undone ? std::nullopt : std::optional(undone.error())};
            change.claim.reset();
        }
        writes.executor->post([writes, fingerprint, claim = change.claim, outcome = std::move(outcome),
                               done = std::move(done)]() mutable {
            auto server = writes.server.lock();
            if (!server) {
                if (claim) {
                    writes.heard(fingerprint, *claim, Heard::serverGone);
                }
                return;
            }
            const auto* accepted = outcome.decision.as<morvit_link::AllowDecision::Allowed>();
            // An allowed outcome whose record was already undone gets no peer here. With its claim
            // cleared as well, it passes the branches below and goes straight to done.
            auto peer = accepted && !outcome.left ? server->findOpen(LinkPeerID{accepted->token}) : nullptr;
            if (peer && server->tellAllowed(peer)) {
                if (claim) {
                    writes.heard(fingerprint, *claim, Heard::told);
                }
            } else if (const auto* refused = outcome.decision.as<morvit_link::AllowDecision::Refused>()) {
                server->answerAllow(refused->token, refused->result);
            } else if (claim) {
                // Allowed, but the iPad left before it heard it: taken out again.
                writes.heard(fingerprint, *claim, Heard::gaveUp, [outcome, done](const LeftRecord& left) mutable {
                    outcome.left = left;
                    outcome.left->slow = false;
                    if (done) {
                        done(outcome);
                    }
                });
                return;
            }
            if (done) {
                done(outcome);
            }
        });
    });
}

bool QuicLinkServer::tellAllowed(const PeerPtr& peer) {
    // The iPad waits for the answer only within its session's limits (the
    // decision's deadline, the silence of its control stream), which may have
    // passed while the list was stored: the session weighs them first, as
    // the iPad's own has, and closes when they passed.
    handleEvents(peer->session.tick(now()), peer);
    // The tick may have closed the peer or ended its wait, so the state is read only now. False
    // makes decideAllow undo a record it has just stored.
    if (peer->closed || !peer->session.state().is<LinkServerSession::State::AwaitingAllowDecision>()) {
        return false;
    }
    // An empty result is the yes; refusals pass an AllowResult.
    handleEvents(peer->session.sendAllowResult(std::nullopt, now()), peer);
    return !peer->closed;
}

// Turns down the pending question, but only if it comes from this fingerprint; otherwise nothing
// changes. The question is withdrawn before the answer goes out, so it is no longer pending while
// the peer's events run.
void QuicLinkServer::refuseAllow(const PeerFingerprint& fingerprint, const morvit_link::AllowResult& result) {
    checkQueue();
    const base::Instant at = now();
    const auto question = trust_->pendingAllow(at);
    if (!question || question->fingerprint != fingerprint) {
        return;
    }
    trust_->withdrawAllow(question->token, at);
    answerAllow(question->token, result);
}

// Finishes a pairing back on the executor. If the peer is still open and has a verdict, the
// delegate hears it, then the session, and the claim is settled. Otherwise the pairing counts as
// abandoned, and a claim that is still set is undone.
void QuicLinkServer::pairingVerified(LinkPeerID id, const PeerCertificate& certificate, StoredRecord stored) {
    const bool accepted = stored.verdict && stored.verdict->is<morvit_link::PairingVerdict::Accepted>();
    if (auto waiting = findOpen(id); waiting && accepted && now() >= stored.deadline) {
        // The iPad stopped waiting at its deadline, which passed while the
        // verdict came back from the key store's queue: its session weighs
        // it first, as the iPad's own has, and closes; it is never told it
        // is paired, and its record does not stand.
        handleEvents(waiting->session.tick(now()), waiting);
    }
    // Uses find, so the deadline is also cleared on a peer that the tick above has closed but that
    // is still listed.
    if (auto waiting = find(id)) {
        waiting->pairingDeadline.reset();
    }
    // Looked up again, because the tick above may have closed the peer that was open a moment ago.
    auto peer = findOpen(id);
    auto delegate = delegate_.lock();
    if (!peer || !stored.verdict || stored.left) {
        // It left before it heard the verdict: the record it added is taken
        // out, and the owner told once that is written (or told already, as
        // the iPad was, when its time ran out while the record waited).
        const bool slow = now() >= stored.deadline;
        const bool toldAlready = stored.ownerTold && stored.ownerTold->load();
        // With a claim, the delegate hears only after the undo, and is fetched again at that time
        // because it may have gone. Without one there is nothing to take out, so it is told right
        // away.
        if (stored.change.claim) {
            trustWrites().heard(certificate.fingerprint, *stored.change.claim, slow ? Heard::deadlinePassed : Heard::gaveUp,
                           [weak = weak_from_this(), verdict = stored.verdict, certificate, slow,
                            toldAlready](LeftRecord left) {
                               auto server = weak.lock();
                               auto told = server ? server->delegate_.lock() : nullptr;
                               left.slow = slow;
                               left.toldAlready = toldAlready;
                               if (told) {
                                   told->didAbandonPairing(*server, verdict, certificate, left);
                               }
                           });
        } else if (delegate) {
            auto left = stored.left.value_or(LeftRecord{});
            // Slow stays set if the stored result already said so, and becomes set if the deadline
            // passed on the way back.
            left.slow = left.slow || slow;
            left.toldAlready = toldAlready;
            delegate->didAbandonPairing(*this, stored.verdict, certificate, left);
        }
        return;
    }
    if (delegate) {
        delegate->didFinishPairing(*this, *stored.verdict, certificate,
                                   KeptRecord{stored.change.storeError, stored.tooLate});
    }
    // The delegate was called first and may have disconnected the peer, so the session gets the
    // verdict only if it is still open.
    if (!peer->closed) {
        handleEvents(peer->session.finishPairing(*stored.verdict), peer);
    }
    // Told: the record stands.
    if (stored.change.claim) {
        trustWrites().heard(certificate.fingerprint, *stored.change.claim, Heard::told);
    }
}

// ---------------------------------------------------------------------------
// Tick and paths

void QuicLinkServer::tick() {
    const base::Instant at = now();
    bool reportsDue = false;
    // The next report counts from this tick, not from a fixed grid. With an interval of 2 s and
    // the last report at 5.0 s, a tick at 6.9 s asks for none; one at 7.3 s does, and the next is
    // due from 9.3 s.
    if (at - lastPathReport_ >= limits_.pathReportNanos) {
        lastPathReport_ = at;
        reportsDue = true;
    }
    if (auto expired = trust_->expireAllow(at)) {
        answerAllow(*expired, AllowResult::expired());
    }
    // Handling events may close peers and so change peers_, which must not happen while it is
    // being walked. The copied pointers keep each peer alive, and the closed check skips those
    // that ended earlier in this round.
    std::vector<PeerPtr> snapshot;
    for (const auto& [id, peer] : peers_) {
        snapshot.push_back(peer);
    }
    for (const auto& peer : snapshot) {
        if (peer->closed) {
            continue;
        }
        // The time is read anew for each peer, as handling the ones before it took time.
        handleEvents(peer->session.tick(now()), peer);
        if (reportsDue && !peer->closed && peer->control) {
            std::weak_ptr<QuicLinkServer> weak = weak_from_this();
            const LinkPeerID id = peer->id;
            // The report comes later, so the callback keeps only the id, and pathReportCollected
            // ignores a report for a peer that is no longer listed.
            peer->control->requestTransferReport([weak, id](platform::quic::TransferReport report) {
                if (auto server = weak.lock()) {
                    server->pathReportCollected(id, report);
                }
            });
        }
    }
}

void QuicLinkServer::pathReportCollected(LinkPeerID id, const platform::quic::TransferReport& report) {
    if (auto peer = find(id)) {
        peer->session.notePath(pathSample(report));
    }
}

void QuicLinkServer::networkPathChanged() {
    checkQueue();
    // Copied for the same reason as in tick: probing can lead to a close while the loop runs.
    std::vector<PeerPtr> snapshot;
    for (const auto& [id, peer] : peers_) {
        snapshot.push_back(peer);
    }
    for (const auto& peer : snapshot) {
        if (!peer->closed) {
            handleEvents(peer->session.probePath(now()), peer);
        }
    }
}

}  // namespace morvit_quic
