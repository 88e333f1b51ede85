/*
 * Runs one QUIC connection, as client or server, on the ngtcp2 engine with GnuTLS for the
 * handshake. Packets enter through readPacket and time-outs through onTimer; the engine answers
 * through callbacks that update the stream and route tables and queue notices in events_. Those
 * notices run after the engine has returned, since the handlers they reach may call back into the
 * connection, and flush then sends what is due. initServer or initClient must succeed before
 * start. Both cancel and fail end in finish, which marks the connection closed before it tells
 * streams, the datagram flow and the owner.
 */
#include "Platform/Quic/NgtcpInternal.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

namespace platform::quic::ngtcp {

// ---------------------------------------------------------------------------
// Engine callbacks

namespace {

// The pointer is the this that initServer and initClient pass when they make the engine object.
Connection* owner(void* userData) {
    return static_cast<Connection*>(userData);
}

}  // namespace

// Certificate check in the form GnuTLS calls during the handshake. The session pointer is the
// reference stored by initTls, and its user data must be the Connection. A nonzero result ends the
// handshake, so a missing reference counts as a refusal.
int verifyPeer(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    if (ref == nullptr) {
        return GNUTLS_E_CERTIFICATE_ERROR;
    }
    return static_cast<Connection*>(ref->user_data)->verify(session) ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

void randomCallback(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
    // ngtcp2 uses these bytes only for packet padding and grease decisions;
    // secrets come from gnutls_rnd directly.
    if (!randomBytes(dest, length)) {
        // The callback returns void and cannot report a failure, so the buffer is at least given
        // defined contents.
        std::memset(dest, 0, length);
    }
}

// Builds the engine's callback table. The ngtcp2_crypto helpers do the TLS and packet protection
// work and find the session through the native handle, which is why both init methods set that
// handle once the session exists. The lambdas capture nothing, so they convert to C function
// pointers and get their connection from the user argument.
ngtcp2_callbacks Connection::callbacks(Role role) {
    ngtcp2_callbacks cb{};
    if (role == Role::client) {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    } else {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = randomCallback;
    cb.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
                                  void* user) { return owner(user)->onNewConnectionId(cid, token, length); };
    cb.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
        return owner(user)->onRemoveConnectionId(cid);
    };
    cb.stream_open = [](ngtcp2_conn*, std::int64_t id, void* user) { return owner(user)->onStreamOpen(id); };
    cb.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t,
                             const std::uint8_t* data, std::size_t length, void* user, void*) {
        return owner(user)->onStreamData(id, data, length, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0);
    };
    cb.stream_close = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, void* user,
                         void*) {
        // A close that carries an application error code is treated as a reset; one without it is
        // a clean end, after which buffered data is still delivered.
        return owner(user)->onStreamClose(id, (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) != 0);
    };
    // The engine may report a close for the same stream later. By then the table entry is gone and
    // onStreamClose returns without a second failure.
    cb.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t, void* user, void*) {
        return owner(user)->onStreamClose(id, true);
    };
    cb.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                     std::uint64_t length, void* user,
                                     void*) { return owner(user)->onAcked(id, offset, length); };
    cb.recv_datagram = [](ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t length,
                          void* user) { return owner(user)->onDatagram(data, length); };
    cb.handshake_completed = [](ngtcp2_conn*, void* user) { return owner(user)->onHandshakeDone(false); };
    cb.handshake_confirmed = [](ngtcp2_conn*, void* user) { return owner(user)->onHandshakeDone(true); };
    cb.extend_max_local_streams_bidi = [](ngtcp2_conn*, std::uint64_t, void* user) {
        // The peer now allows more streams, so ones that were waiting may go out. Flushing right
        // here would enter the engine from its own callback, so it is queued.
        owner(user)->events_.push_back([connection = owner(user)->weak_from_this()] {
            if (auto strong = connection.lock()) {
                strong->flush();
            }
        });
        return 0;
    };
    return cb;
}

// Supplies a fresh random connection id and its stateless reset token. An id longer than the
// buffer or a failing random source is reported as a callback failure, which makes the running
// engine call fail.
int Connection::onNewConnectionId(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
    std::array<std::uint8_t, NGTCP2_MAX_CIDLEN> bytes{};
    if (length > bytes.size() || !randomBytes(bytes.data(), length) ||
        !randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN)) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    ngtcp2_cid_init(cid, bytes.data(), length);
    const std::string key = cidKey(*cid);
    // Recorded on both sides: routes_ is this connection's own list, and the endpoint's table is
    // what leads incoming packets here. A closed connection adds no new route to the endpoint.
    routes_.push_back(key);
    if (!closed_) {
        endpoint_->addRoute(key, shared_from_this());
    }
    return 0;
}

// Undoes onNewConnectionId in both places, so that packets for a retired id are no longer led to
// this connection.
int Connection::onRemoveConnectionId(const ngtcp2_cid* cid) {
    const std::string key = cidKey(*cid);
    std::erase(routes_, key);
    endpoint_->removeRoute(key);
    return 0;
}

int Connection::onStreamOpen(std::int64_t id) {
    auto stream = std::make_shared<StreamImpl>(weak_from_this(), id);
    // Entered in the table at once, because data for the stream can follow in the same packet. The
    // owner's notice is queued here, ahead of any delivery that onStreamData queues for it.
    streams_[id] = stream;
    events_.push_back([self = weak_from_this(), stream] {
        auto connection = self.lock();
        if (!connection || connection->closed_) {
            return;
        }
        if (connection->streamHandler_) {
            connection->streamHandler_(stream);
        } else {
            // Without a handler nobody would ever read the stream, so it is cancelled instead of
            // left open.
            stream->cancel();
        }
    });
    return 0;
}

int Connection::onStreamData(std::int64_t id, const std::uint8_t* data, std::size_t length, bool fin) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) {
        // Data for a stream nobody reads: give the credit straight back.
        ngtcp2_conn_extend_max_stream_offset(conn_.get(), id, length);
        // The connection's window counts the bytes of all its streams. If only the stream's credit
        // came back, ignored data would slowly use up the window the other streams need.
        ngtcp2_conn_extend_max_offset(conn_.get(), length);
        return 0;
    }
    // The engine's buffer is valid just for this call, so the bytes are handed to the stream now
    // and the reader is called later from the queue.
    found->second->received(data, length, fin);
    events_.push_back([stream = found->second] { stream->deliver(); });
    return 0;
}

int Connection::onStreamClose(std::int64_t id, bool reset) {
    const auto found = streams_.find(id);
    if (found == streams_.end()) {
        return 0;
    }
    auto stream = found->second;
    // Removed now, so later callbacks for this id find nothing. The queued closure holds its own
    // reference and keeps the stream alive until its event has run.
    streams_.erase(found);
    events_.push_back([stream, reset] {
        if (!reset) {
            stream->deliver();
            return;
        }
        // fail collects the completions it owes in this list, and they run after it has returned,
        // so they do not re-enter a stream that is halfway through failing.
        std::vector<std::function<void()>> done;
        stream->fail(QuicError{"stream reset by peer"}, done);
        for (auto& step : done) {
            step();
        }
    });
    return 0;
}

int Connection::onAcked(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
    const auto found = streams_.find(id);
    if (found != streams_.end()) {
        // Passes the end of the acknowledged range, not its length: offset 1000 with length 200
        // gives 1200.
        found->second->acked(offset + length);
    }
    return 0;
}

int Connection::onDatagram(const std::uint8_t* data, std::size_t length) {
    if (inboundDatagrams_.size() >= kMaxQueuedDatagrams) {
        // Nobody is reading: the oldest pen sample is the least useful.
        inboundDatagrams_.pop_front();
    }
    inboundDatagrams_.emplace_back(data, data + length);
    events_.push_back([self = weak_from_this()] {
        if (auto connection = self.lock()) {
            // runEvents has already moved its batch out, so anything added to events_ here runs in
            // the next round of its loop.
            connection->deliverDatagrams(connection->events_);
        }
    });
    return 0;
}

int Connection::onHandshakeDone(bool confirmed) {
    // Under TLS 1.3 client authentication a client's handshake completes
    // before the server has judged its certificate: a client is up only once
    // the handshake is confirmed. A server is confirmed at completion.
    if (role_ == Role::client && !confirmed) {
        return 0;
    }
    // Both handshake callbacks lead here, so a second call must not report ready twice.
    if (ready_) {
        return 0;
    }
    // Set before the notice runs, since negotiatedTlsVersion and exporterSecret give nothing until
    // ready_ holds, and the ready handler may well ask for them.
    ready_ = true;
    events_.push_back([self = weak_from_this()] {
        if (auto connection = self.lock(); connection && !connection->closed_) {
            connection->reportState(ConnectionState::ready, std::nullopt);
            if (connection->role_ == Role::server) {
                // Only now does the listener's owner hear of it.
                connection->endpoint_->handshakeCompleted(*connection);
                return;
            }
            if (connection->flow_ && connection->flow_->stateHandler_) {
                connection->flow_->stateHandler_(ConnectionState::ready, std::nullopt);
            }
        }
    });
    return 0;
}

// Puts the peer's certificate to the configured verifier. Only the first of the chain, the peer's
// own, is passed on, copied because the chain's memory belongs to the session. No certificate
// arrives as nullopt, and no verifier means refusal.
bool Connection::verify(gnutls_session_t session) {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    std::optional<Bytes> leaf;
    if (chain != nullptr && count > 0) {
        leaf = Bytes(chain[0].data, chain[0].data + chain[0].size);
    }
    // Kept whatever the verdict, as the fallback that peerCertificate returns.
    peerCertificate_ = leaf;
    return verifier_ ? verifier_(leaf) : false;
}


// ---------------------------------------------------------------------------
// Connection set-up

void Connection::fillSettings(ngtcp2_settings& settings, std::uint64_t now) const {
    // Defaults come first because this call overwrites the whole structure.
    ngtcp2_settings_default(&settings);
    // The engine measures later times against this one, so it must come from the same clock as the
    // nowNanos values passed to reads, writes and expiry.
    settings.initial_ts = now;
    settings.initial_rtt = options_.initialRtt.count();
    settings.log_printf = nullptr;
}

void Connection::fillParams(ngtcp2_transport_params& params) const {
    ngtcp2_transport_params_default(&params);
    params.initial_max_streams_bidi = options_.initialMaxStreamsBidi;
    // Zero means the peer may not open one-way streams at all.
    params.initial_max_streams_uni = 0;
    // Remote and local tell who opened the stream: this is the receive window for streams the peer
    // opens, the next line the one for streams opened here.
    params.initial_max_stream_data_bidi_remote = options_.initialMaxStreamDataBidiRemote;
    params.initial_max_stream_data_bidi_local = options_.initialMaxStreamDataBidiLocal;
    params.initial_max_data = options_.initialMaxData;
    params.max_idle_timeout = options_.idleTimeout.count();
    params.max_datagram_frame_size = options_.maxDatagramFrameSize;
}

// The path holds raw pointers to the addresses, so both are first copied into members that live as
// long as the connection. Pointing at the arguments would leave the path dangling after the call.
void Connection::setPath(const SocketAddress& local, const SocketAddress& remote) {
    local_ = local;
    remote_ = remote;
    path_.local.addr = local_.get();
    path_.local.addrlen = local_.length;
    path_.remote.addr = remote_.get();
    path_.remote.addrlen = remote_.length;
}

// Makes the TLS session, configures it for QUIC and ties it to this connection. An error return
// leaves the connection unusable; what was made so far is freed with its owner.
std::optional<QuicError> Connection::initTls() {
    const unsigned flags =
        (role_ == Role::server ? GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET : GNUTLS_CLIENT) |
        GNUTLS_NO_TICKETS;
    gnutls_session_t raw = nullptr;
    if (gnutls_init(&raw, flags) != GNUTLS_E_SUCCESS) {
        return QuicError{"TLS session could not be made"};
    }
    // Ownership is taken right after creation, so the early returns below do not leak the session.
    session_.reset(raw);
    if (gnutls_priority_set_direct(raw, kPriorities, nullptr) != GNUTLS_E_SUCCESS) {
        return QuicError{"TLS priorities refused"};
    }
    const int configured = role_ == Role::server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
                                                 : ngtcp2_crypto_gnutls_configure_client_session(raw);
    if (configured != 0) {
        return QuicError{"TLS session could not be set up for QUIC"};
    }
    if (gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials_.get()) != GNUTLS_E_SUCCESS) {
        return QuicError{"TLS credentials refused"};
    }
    if (role_ == Role::server) {
        // Asked for, not required: GnuTLS would end the handshake of a client
        // without a certificate before the verify step; requested, the verify
        // step sees it (with no certificate) and refuses it there, so its
        // owner hears of it like of any other client.
        gnutls_certificate_server_set_request(raw, GNUTLS_CERT_REQUEST);
    }
    std::vector<gnutls_datum_t> protocols;
    for (const std::string& name : options_.alpn) {
        alpnStorage_.emplace_back(name.begin(), name.end());
    }
    // Pointers are taken in a second loop, when alpnStorage_ has stopped growing and its entries
    // stay in place.
    for (Bytes& name : alpnStorage_) {
        protocols.push_back(gnutls_datum_t{name.data(), static_cast<unsigned>(name.size())});
    }
    // An empty list leaves ALPN off. Otherwise it is mandatory, and a peer with no protocol in
    // common fails the handshake.
    if (!protocols.empty() &&
        gnutls_alpn_set_protocols(raw, protocols.data(), static_cast<unsigned>(protocols.size()),
                                  GNUTLS_ALPN_MANDATORY) != GNUTLS_E_SUCCESS) {
        return QuicError{"ALPN refused"};
    }
    // verifyPeer and the ngtcp2 TLS helpers get from the session back to the connection through
    // this pointer.
    gnutls_session_set_ptr(raw, &connRef_);
    return std::nullopt;
}

// Sets up the server side from a client's first packet. retriedFrom is the destination id the
// client used before a Retry, or null if there was none.
std::optional<QuicError> Connection::initServer(const ngtcp2_pkt_hd& header, const SocketAddress& local,
                                                const SocketAddress& remote, const ngtcp2_cid* retriedFrom,
                                                base::Duration handshakeTimeout) {
    setPath(local, remote);
    std::array<std::uint8_t, kCidLength> scidBytes{};
    if (!randomBytes(scidBytes.data(), scidBytes.size())) {
        return QuicError{"no random source"};
    }
    ngtcp2_cid scid{};
    ngtcp2_cid_init(&scid, scidBytes.data(), scidBytes.size());
    ngtcp2_settings settings{};
    fillSettings(settings, nowNanos(executor_));
    // Ends a handshake that drags on: the engine then returns NGTCP2_ERR_HANDSHAKE_TIMEOUT to
    // onTimer.
    settings.handshake_timeout = static_cast<ngtcp2_duration>(handshakeTimeout.count());
    ngtcp2_transport_params params{};
    fillParams(params);
    // The client checks that these ids match what it saw. Without a Retry it is the id in this
    // header. If it first sent to A and the Retry told it to use B, the header carries B and
    // retriedFrom is A, so the original id becomes A and the Retry id B.
    params.original_dcid = header.dcid;
    if (retriedFrom != nullptr) {
        // The client has proved its address by echoing our Retry token.
        params.original_dcid = *retriedFrom;
        params.retry_scid = header.dcid;
        params.retry_scid_present = 1;
        settings.token = header.token;
    }
    params.stateless_reset_token_present = 1;
    if (!randomBytes(params.stateless_reset_token, sizeof params.stateless_reset_token)) {
        return QuicError{"no random source"};
    }
    const ngtcp2_callbacks cb = callbacks(role_);
    ngtcp2_conn* raw = nullptr;
    if (ngtcp2_conn_server_new(&raw, &header.scid, &scid, &path_, header.version, &cb, &settings, &params,
                               nullptr, this) != 0) {
        return QuicError{"connection could not be made"};
    }
    conn_.reset(raw);
    if (auto error = initTls()) {
        return error;
    }
    ngtcp2_conn_set_tls_native_handle(raw, session_.get());
    routes_.push_back(cidKey(scid));
    // Until the client has learned the id chosen here, its packets still carry the destination id
    // it began with, so both must lead to this connection.
    routes_.push_back(cidKey(header.dcid));
    return std::nullopt;
}

// Sets up the client side. The first destination id is random because the server has not named one
// yet.
std::optional<QuicError> Connection::initClient(const SocketAddress& local, const SocketAddress& remote) {
    setPath(local, remote);
    std::array<std::uint8_t, kCidLength> dcidBytes{};
    std::array<std::uint8_t, kCidLength> scidBytes{};
    if (!randomBytes(dcidBytes.data(), dcidBytes.size()) ||
        !randomBytes(scidBytes.data(), scidBytes.size())) {
        return QuicError{"no random source"};
    }
    ngtcp2_cid dcid{};
    ngtcp2_cid scid{};
    ngtcp2_cid_init(&dcid, dcidBytes.data(), dcidBytes.size());
    ngtcp2_cid_init(&scid, scidBytes.data(), scidBytes.size());
    ngtcp2_settings settings{};
    fillSettings(settings, nowNanos(executor_));
    ngtcp2_transport_params params{};
    fillParams(params);
    const ngtcp2_callbacks cb = callbacks(role_);
    ngtcp2_conn* raw = nullptr;
    if (ngtcp2_conn_client_new(&raw, &dcid, &scid, &path_, NGTCP2_PROTO_VER_V1, &cb, &settings, &params,
                               nullptr, this) != 0) {
        return QuicError{"connection could not be made"};
    }
    conn_.reset(raw);
    if (auto error = initTls()) {
        return error;
    }
    ngtcp2_conn_set_tls_native_handle(raw, session_.get());
    // Only the id chosen here is routed, as that is where the server addresses its packets.
    routes_.push_back(cidKey(scid));
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Driving the engine

void Connection::start() {
    if (started_) {
        return;
    }
    started_ = true;
    if (role_ == Role::client && !closed_) {
        // The self-reference keeps a running client alive even if its owner drops it; finish
        // releases it.
        self_ = shared_from_this();
        if (!endpoint_->startReading()) {
            fail(QuicError{"the socket cannot be watched"}, false, nullptr);
            return;
        }
        flush();  // the first Initial
    }
    // A server may have become ready, or failed, before its owner started it. reportState kept
    // that state back, and it is delivered now.
    if (!stateReported_) {
        reportState(state_, stateError_);
    }
}

void Connection::readPacket(std::span<const std::uint8_t> packet, const SocketAddress& local,
                            const SocketAddress& remote) {
    if (closed_) {
        return;
    }
    // Handlers run from here may drop the last outside reference, and the object must outlive this
    // call.
    auto keep = shared_from_this();
    // The engine's path type takes non-const addresses, so the arguments are copied.
    SocketAddress packetLocal = local;
    SocketAddress packetRemote = remote;
    ngtcp2_path path{};
    path.local.addr = packetLocal.get();
    path.local.addrlen = packetLocal.length;
    path.remote.addr = packetRemote.get();
    path.remote.addrlen = packetRemote.length;
    ngtcp2_pkt_info info{};
    // Nonzero while the engine is on the stack, including its callbacks.
    ++engineDepth_;
    const int result =
        ngtcp2_conn_read_pkt(conn_.get(), &path, &info, packet.data(), packet.size(), nowNanos(executor_));
    --engineDepth_;
    if (result != 0) {
        switch (result) {
            case NGTCP2_ERR_DRAINING: {
                ngtcp2_connection_close_error closeError{};
                ngtcp2_conn_get_connection_close_error(conn_.get(), &closeError);
                // Whatever arrived ahead of the peer's close is delivered before the streams are
                // failed.
                runEvents();
                // Code 7 with reason "bye" gives "closed by peer (error 7: bye)". The reason is
                // the peer's text and is cut to 64 bytes.
                std::string text = "closed by peer (error " + std::to_string(closeError.error_code);
                if (closeError.reasonlen > 0) {
                    text += ": " + std::string(reinterpret_cast<const char*>(closeError.reason),
                                               std::min<std::size_t>(closeError.reasonlen, 64));
                }
                fail(QuicError{text + ")"}, false, nullptr);
                return;
            }
            case NGTCP2_ERR_CRYPTO: {
                const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_.get());
                ngtcp2_connection_close_error closeError{};
                // QUIC carries a TLS alert as transport error 0x100 plus the alert, so alert 42
                // goes out as 0x12a. This way the peer learns why the handshake failed.
                ngtcp2_connection_close_error_set_transport_error_tls_alert(&closeError, alert, nullptr, 0);
                fail(QuicError{"TLS handshake failed (alert " + std::to_string(alert) + ")"}, true,
                     &closeError);
                return;
            }
            case NGTCP2_ERR_DROP_CONN:
                fail(QuicError{"connection dropped"}, false, nullptr);
                return;
            // Only this packet is dropped; the connection goes on to the usual events and flush.
            case NGTCP2_ERR_DISCARD_PKT:
                break;
            default:
                failWithEngineError(result);
                return;
        }
    }
    // Events go first, so that what the handlers send in reply can leave with the flush that
    // follows.
    runEvents();
    flush();
}

// Runs queued notices until none is left. The queue is moved out first because an event may add
// more, which would upset a loop over the live container: if the first of two events queues a
// third, the two run and then the third. A nested call, as from finish, sees just the newly queued
// ones, and the rest of the outer batch runs afterwards, possibly on a closed connection.
void Connection::runEvents() {
    while (!events_.empty()) {
        auto batch = std::move(events_);
        events_.clear();
        for (auto& event : batch) {
            event();
        }
    }
}

void Connection::scheduleTimer() {
    const std::uint64_t expiry = ngtcp2_conn_get_expiry(conn_.get());
    timer_.cancel();
    // The engine's mark for no deadline. The old timer is already cancelled by then, so none stays
    // pending.
    if (expiry == UINT64_MAX) {
        return;
    }
    // Holds a weak reference, so a waiting timer does not keep the connection alive.
    timer_ = executor_.postAt(base::Instant::fromNanoseconds(expiry), [self = weak_from_this()] {
        if (auto connection = self.lock()) {
            connection->onTimer();
        }
    });
}

void Connection::onTimer() {
    if (closed_) {
        return;
    }
    auto keep = shared_from_this();
    const int result = ngtcp2_conn_handle_expiry(conn_.get(), nowNanos(executor_));
    // An idle or handshake time-out ends the connection without a close packet; other engine
    // errors below are announced to the peer.
    if (result == NGTCP2_ERR_IDLE_CLOSE) {
        fail(QuicError{"idle timeout"}, false, nullptr);
        return;
    }
    if (result == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        fail(QuicError{"handshake timeout"}, false, nullptr);
        return;
    }
    if (result != 0) {
        failWithEngineError(result);
        return;
    }
    // Handling the expiry only updates the engine's state; packets that became due, such as
    // probes, are written here.
    flush();
}

void Connection::cancel() {
    if (closed_) {
        return;
    }
    auto keep = shared_from_this();
    // A client that was not started has sent nothing, so there is no peer to tell. A server has
    // one even before its owner starts it, and goes on to send the close.
    if (!started_ && role_ == Role::client) {
        finish(ConnectionState::cancelled, std::nullopt);
        return;
    }
    ngtcp2_connection_close_error closeError{};
    ngtcp2_connection_close_error_set_application_error(&closeError, 0, nullptr, 0);
    sendClose(closeError);
    finish(ConnectionState::cancelled, std::nullopt);
}

void Connection::releasePlace() {
    if (!closed_) {
        endpoint_->releasePlace(*this);
    }
}

// Ends the connection with a transport error code. The text goes to the local owner only; the
// close packet carries no reason.
void Connection::refuse(std::uint64_t errorCode, const std::string& text) {
    ngtcp2_connection_close_error closeError{};
    ngtcp2_connection_close_error_set_transport_error(&closeError, errorCode, nullptr, 0);
    fail(QuicError{text}, true, &closeError);
}

void Connection::sendClose(const ngtcp2_connection_close_error& error) {
    // A close was already sent or received, so another must not be written.
    if (ngtcp2_conn_is_in_closing_period(conn_.get()) || ngtcp2_conn_is_in_draining_period(conn_.get())) {
        return;
    }
    std::array<std::uint8_t, kMaxPacketSize> packet{};
    ngtcp2_path_storage storage{};
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
        conn_.get(), &storage.path, &info, packet.data(), packet.size(), &error, nowNanos(executor_));
    if (written > 0) {
        const auto length = static_cast<std::size_t>(written);
        sendPacket(storage.path, packet.data(), length);
        // Kept for finish, which hands it to the endpoint for repeating. If nothing was written it
        // stays empty.
        closePacket_ = Bytes(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(length));
    }
}

// The first ending wins: once closed, later failures are ignored. A close packet goes out only if
// it is asked for and an error to put in it is given, and it must be written before finish.
void Connection::fail(QuicError error, bool sendClose, const ngtcp2_connection_close_error* closeError) {
    if (closed_) {
        return;
    }
    if (sendClose && closeError != nullptr) {
        this->sendClose(*closeError);
    }
    finish(ConnectionState::failed, std::move(error));
}

void Connection::failWithEngineError(int error) {
    ngtcp2_connection_close_error closeError{};
    ngtcp2_connection_close_error_set_transport_error_liberr(&closeError, error, nullptr, 0);
    fail(QuicError{ngtcp2_strerror(error)}, true, &closeError);
}

// The single way to the closed state. Order matters: shut the door, tell the endpoint, empty the
// tables, and only then run user code, with the final state reported last.
void Connection::finish(ConnectionState state, std::optional<QuicError> error) {
    auto keep = shared_from_this();
    // Set before any handler runs, so that cancel, fail or openStream called from one returns at
    // once instead of starting a second ending.
    closed_ = true;
    timer_.cancel();
    // The close is repeated to late packets for three probe time-outs, as
    // long as the peer may still be retransmitting (RFC 9000 section 10.2).
    endpoint_->connectionClosed(*this, std::move(closePacket_),
                                base::Duration::nanoseconds(ngtcp2_conn_get_pto(conn_.get())) * 3);
    const QuicError streamError = error.value_or(QuicError{"connection cancelled"});
    // Completions are gathered here and run after the tables are cleared, as one of them might
    // change the tables while they are being walked.
    std::vector<std::function<void()>> done;
    for (auto& [id, stream] : streams_) {
        stream->fail(streamError, done);
    }
    for (auto& stream : unopened_) {
        stream->fail(streamError, done);
    }
    streams_.clear();
    unopened_.clear();
    for (auto& datagram : datagrams_) {
        if (datagram.completion) {
            done.push_back(
                [completion = std::move(datagram.completion), streamError] { completion(streamError); });
        }
    }
    datagrams_.clear();
    // Notices queued before the end go ahead of the failed completions.
    runEvents();
    for (auto& step : done) {
        step();
    }
    if (flow_) {
        if (flow_->pending_) {
            // Taken out before the call, so the handler is not found pending again if it
            // re-enters.
            auto handler = std::move(*flow_->pending_);
            flow_->pending_.reset();
            handler(std::nullopt, streamError);
        }
        // After a cancel the flow's state handler hears nothing, though a pending receive was
        // still answered above.
        if (flow_->stateHandler_ && state == ConnectionState::failed) {
            flow_->stateHandler_(ConnectionState::failed, streamError);
        }
    }
    reportState(state, std::move(error));
    // May drop the last reference apart from keep, which holds the object until this method
    // returns.
    self_.reset();
}

void Connection::reportState(ConnectionState state, std::optional<QuicError> error) {
    state_ = state;
    stateError_ = error;
    // Only the latest state is kept: a server that turns ready and then fails before its start
    // reports just the failure.
    if (!started_ && role_ == Role::server) {
        // The owner has not started the group yet: it hears the state then.
        stateReported_ = false;
        return;
    }
    stateReported_ = true;
    if (stateHandler_) {
        // Runs a copy, so a handler that replaces stateHandler_ does not destroy itself while
        // running.
        auto handler = stateHandler_;
        handler(state, std::move(error));
    }
}

std::shared_ptr<Stream> Connection::openStream() {
    if (closed_) {
        return nullptr;
    }
    // Ids start at zero, so -1 marks a stream the engine has not opened. It is not entered in
    // streams_ here.
    return std::make_shared<StreamImpl>(weak_from_this(), -1);
}

std::shared_ptr<DatagramFlow> Connection::openDatagramFlow() {
    if (closed_) {
        return nullptr;
    }
    // There is one flow per connection, and later calls return the same one. It refers back
    // weakly, so the two do not keep each other alive.
    if (!flow_) {
        flow_ = std::make_shared<DatagramFlowImpl>(weak_from_this());
    }
    return flow_;
}

std::optional<Bytes> Connection::peerCertificate() const {
    if (!session_) {
        return std::nullopt;
    }
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session_.get(), &count);
    if (chain == nullptr || count == 0) {
        // The session no longer has, or never had, a chain; the copy saved by verify is used,
        // which is nullopt if no certificate came.
        return peerCertificate_;
    }
    return Bytes(chain[0].data, chain[0].data + chain[0].size);
}

std::uint16_t Connection::negotiatedTlsVersion() const {
    if (!session_ || !ready_) {
        return 0;
    }
    // Zero stands for not ready as well as for any version other than TLS 1.3.
    return gnutls_protocol_get_version(session_.get()) == GNUTLS_TLS1_3 ? 0x0304 : 0;
}

bool Connection::earlyDataAccepted() const {
    return session_ && (gnutls_session_get_flags(session_.get()) & GNUTLS_SFLAGS_EARLY_DATA) != 0;
}

// Derives keying material from the TLS session, with no context value, so both ends get the same
// bytes for the same label and length. An empty result means failure, a connection not ready, or a
// length of zero; callers must check the size.
Bytes Connection::exporterSecret(std::string_view label, std::size_t length) const {
    if (!session_ || !ready_ || length == 0) {
        return {};
    }
    Bytes out(length);
    if (gnutls_prf_rfc5705(session_.get(), label.size(), label.data(), 0, nullptr, length,
                           reinterpret_cast<char*>(out.data())) != GNUTLS_E_SUCCESS) {
        return {};
    }
    return out;
}

std::vector<PathInterface> Connection::pathInterfaces() const {
    return interfacesForLocalAddress(local_);
}

TransferReport Connection::transferReport() const {
    TransferReport report;
    report.sentBytes = sentBytes_;
    // Before set-up there is no engine to ask, so the report holds the byte count alone.
    if (!conn_) {
        return report;
    }
    ngtcp2_conn_stat stat{};
    ngtcp2_conn_get_conn_stat(conn_.get(), &stat);
    // The engine counts in nanoseconds and the report in seconds: 25,000,000 becomes 0.025.
    report.smoothedRtt = static_cast<double>(stat.smoothed_rtt) / 1e9;
    // UINT64_MAX means no round trip has been measured yet; it is reported as 0 rather than as a
    // huge time.
    report.minimumRtt = stat.min_rtt == UINT64_MAX ? 0 : static_cast<double>(stat.min_rtt) / 1e9;
    report.rttVariance = static_cast<double>(stat.rttvar) / 1e9;
    // ngtcp2 0.12 does not count retransmitted bytes.
    report.retransmittedBytes = 0;
    return report;
}

}  // namespace platform::quic::ngtcp
