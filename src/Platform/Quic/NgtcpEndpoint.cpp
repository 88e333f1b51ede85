/*
 * Reads UDP datagrams from one socket and hands each to the connection it belongs to, or lets a
 * new client's first packet create one. Data runs from onReadable through dispatch, which tries
 * the client connection, then the routing table, then recently closed connections, and only then
 * accept. A connection moves from half-open to established in handshakeCompleted and leaves
 * through connectionClosed; its place field records which counter it occupies, so each step must
 * change field and counter together. Refusals, Retry and version negotiation are answered
 * statelessly from the received header. startReading needs the endpoint to be owned by a
 * shared_ptr.
 */
#include "Platform/Quic/NgtcpInternal.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace platform::quic::ngtcp {

Endpoint::Endpoint(executor::Executor& executor, std::unique_ptr<DatagramSocket> socket)
    : executor_(executor), socket_(std::move(socket)) {
    // Without a random key the tokens would be guessable; a zero key still
    // checks addresses, so a failure here is not fatal.
    randomBytes(retrySecret_.data(), retrySecret_.size());
}

bool Endpoint::startReading() {
    if (watch_.isActive()) {
        return true;
    }
    // The endpoint owns the watch, so a strong capture would form a cycle and the destructor that
    // cancels the watch would not run.
    std::weak_ptr<Endpoint> weak = weak_from_this();
    watch_ = executor_.watchReadable(socket_->fd(), [weak] {
        if (auto endpoint = weak.lock()) {
            endpoint->onReadable();
        }
    });
    return watch_.isActive();
}

void Endpoint::onReadable() {
    // Dispatching can run code that drops the last outside reference, while the loop still needs
    // buffer_ and socket_.
    auto keep = shared_from_this();
    // Bounded so that a busy socket cannot hold the executor; empty datagrams use up a round too.
    for (int round = 0; round < kReadsPerWakeup; ++round) {
        const auto datagram = socket_->receive(buffer_);
        if (!datagram) {
            return;
        }
        if (datagram->length == 0) {
            continue;
        }
        dispatch(std::span<const std::uint8_t>(buffer_.data(), datagram->length), datagram->local,
                 datagram->remote);
    }
}

void Endpoint::dispatch(std::span<const std::uint8_t> packet, const SocketAddress& local,
                        const SocketAddress& remote) {
    if (packet.empty()) {
        return;  // ngtcp2 asserts on an empty packet; UDP allows one
    }
    // A live client connection takes every packet without an id lookup. Once it is closed or gone,
    // packets fall through to the server path.
    if (auto client = client_.lock(); client && !client->isClosed()) {
        client->readPacket(packet, local, remote);
        return;
    }
    ngtcp2_version_cid ids{};
    const int decoded = ngtcp2_pkt_decode_version_cid(&ids, packet.data(), packet.size(), kCidLength);
    if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION) {
        if (!accepting_) {
            return;
        }
        // A version we do not speak: tell the client which one we do.
        std::array<std::uint8_t, kMaxPacketSize> out{};
        std::uint8_t unused = 0;
        randomBytes(&unused, 1);
        const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
        // The ids are swapped: the client's source id becomes the destination of the answer.
        const ngtcp2_ssize written = ngtcp2_pkt_write_version_negotiation(
            out.data(), out.size(), unused, ids.scid, ids.scidlen, ids.dcid, ids.dcidlen, versions, 1);
        if (written > 0) {
            send(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(written)), remote,
                         local);
        }
        return;
    }
    if (decoded != 0) {
        return;
    }
    const auto found = routes_.find(cidKey(ids.dcid, ids.dcidlen));
    if (found != routes_.end()) {
        if (auto connection = found->second.lock()) {
            connection->readPacket(packet, local, remote);
            return;
        }
        // The connection died without removing its route, so the packet goes on as one for an
        // unknown id.
        routes_.erase(found);
    }
    // Must come before accept, or a late long-header packet for a closed connection could be taken
    // for a new client.
    if (answerClosing(cidKey(ids.dcid, ids.dcidlen), local, remote)) {
        return;
    }
    // The decoder reports version 0 for short-header packets, which cannot open a connection.
    if (ids.version != 0) {
        accept(packet, local, remote);
    }
    // Short-header packets for unknown connections are dropped.
}

void Endpoint::accept(std::span<const std::uint8_t> packet, const SocketAddress& local,
                      const SocketAddress& remote) {
    if (!accepting_) {
        return;
    }
    ngtcp2_pkt_hd header{};
    if (ngtcp2_accept(&header, packet.data(), packet.size()) != 0) {
        return;
    }
    if (established_ >= service_.maxConnections) {
        // Refused before any state is made for it.
        refuse(header, local, remote, NGTCP2_CONNECTION_REFUSED);
        return;
    }
    // A token that is ours proves the client's address: it answered a Retry.
    std::optional<ngtcp2_cid> retriedFrom;
    // The length test guards the read of the first byte. A token of another kind is ignored, and
    // the client is treated as if it had sent none.
    if (header.token.len > 0 && header.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
        ngtcp2_cid original{};
        // The check covers the sender's address, the version, the id chosen in sendRetry (now the
        // packet's destination id) and the token's age, at most 10 seconds. Success yields the
        // destination id the client used before the Retry.
        if (ngtcp2_crypto_verify_retry_token(&original, header.token.base, header.token.len,
                                             retrySecret_.data(), retrySecret_.size(), header.version,
                                             remote.get(), remote.length, &header.dcid,
                                             kRetryTokenLifetime.count(), nowNanos(executor_)) != 0) {
            refuse(header, local, remote, NGTCP2_INVALID_TOKEN);
            return;
        }
        retriedFrom = original;
    }
    // With 0 to 3 handshakes pending a client is admitted directly, with 4 to 15 only with a valid
    // token, and at 16 the packet is dropped even with one.
    if (!retriedFrom && halfOpen_ >= kRetryAbove) {
        // Many handshakes are pending: a new client proves its address
        // first, and until it does nothing is kept for it.
        sendRetry(header, local, remote);
        return;
    }
    if (halfOpen_ >= kMaxHalfOpen) {
        return;  // the client retransmits; by then a place may be free
    }
    auto connection = std::make_shared<Connection>(executor_, shared_from_this(), Connection::Role::server,
                                                   service_.options, service_.verifier, service_.credentials);
    if (const auto error = connection->initServer(header, local, remote, retriedFrom ? &*retriedFrom : nullptr,
                                                  service_.handshakeTimeout)) {
        return;
    }
    // Counters, place and routes must be set before readPacket below: handling the packet may
    // already end the connection, and connectionClosed undoes exactly these.
    ++open_;
    ++halfOpen_;
    connection->place = Connection::Place::halfOpen;
    // routes_ holds weak pointers, so this self-reference keeps the connection alive after accept
    // returns.
    connection->self_ = connection;
    for (const std::string& key : connection->routes()) {
        routes_[key] = connection;
    }
    // The owner hears of the connection once its handshake completes.
    connection->readPacket(packet, local, remote);
}

void Endpoint::handshakeCompleted(Connection& connection) {
    if (connection.place != Connection::Place::halfOpen) {
        return;
    }
    // The place is given up before cancel or refuse, so connectionClosed finds none and does not
    // subtract a second time.
    --halfOpen_;
    connection.place = Connection::Place::none;
    // stopAccepting clears the handler, so a handshake that finishes afterwards has no owner to go
    // to.
    if (!service_.onGroup) {
        connection.cancel();
        return;
    }
    // Checked again because several handshakes can pass the test in accept together. With
    // maxConnections 1, two may start while established_ is 0; the first to finish takes the place
    // and the second is refused here.
    if (established_ >= service_.maxConnections) {
        connection.refuse(NGTCP2_CONNECTION_REFUSED, "refused: every place is taken");
        return;
    }
    ++established_;
    connection.place = Connection::Place::established;
    // A copy: the owner may stop this listener from inside the handler.
    auto onGroup = service_.onGroup;
    onGroup(connection.shared_from_this());
}

// Frees room for a new connection while this one still counts in open_ and keeps its routes. A
// half-open connection is left untouched.
void Endpoint::releasePlace(Connection& connection) {
    if (connection.place == Connection::Place::established) {
        --established_;
        connection.place = Connection::Place::none;
    }
}

void Endpoint::connectionClosed(Connection& connection, std::optional<Bytes> closePacket,
                                base::Duration linger) {
    switch (connection.place) {
        case Connection::Place::halfOpen:
            --halfOpen_;
            break;
        case Connection::Place::established:
            --established_;
            break;
        case Connection::Place::none:
            break;
    }
    connection.place = Connection::Place::none;
    if (open_ > 0 && connection.isServer()) {
        --open_;
    }
    const base::Instant now = executor_.now();
    // Expired entries are swept at each close, so ids that get no more late packets do not pile
    // up.
    std::erase_if(closing_, [&](const auto& entry) { return entry.second.until <= now; });
    std::shared_ptr<const Bytes> packet;
    if (closePacket) {
        // One buffer is shared by the entries of all the connection's ids.
        packet = std::make_shared<const Bytes>(std::move(*closePacket));
    }
    for (const std::string& key : connection.routes()) {
        routes_.erase(key);
        // Without a close packet the ids are simply forgotten, and later packets to them count as
        // unknown.
        if (packet) {
            closing_[key] = Closing{packet, connection.localAddress(), connection.remoteAddress(), now + linger};
        }
    }
}

bool Endpoint::answerClosing(const std::string& key, const SocketAddress& local, const SocketAddress& remote) {
    const auto found = closing_.find(key);
    if (found == closing_.end()) {
        return false;
    }
    if (found->second.until <= executor_.now()) {
        closing_.erase(found);
        return false;
    }
    // One close for each late packet, and only to the address the
    // connection last used: a forged source gets nothing.
    if (remote == found->second.remote) {
        send(*found->second.packet, remote, local);
    }
    // True even when nothing was sent: the id is still lingering, so the packet must not reach
    // accept.
    return true;
}

void Endpoint::sendRetry(const ngtcp2_pkt_hd& header, const SocketAddress& local, const SocketAddress& remote) {
    std::array<std::uint8_t, kCidLength> idBytes{};
    if (!randomBytes(idBytes.data(), idBytes.size())) {
        return;
    }
    ngtcp2_cid retryId{};
    ngtcp2_cid_init(&retryId, idBytes.data(), idBytes.size());
    std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token{};
    // The token carries the client's original destination id and is bound to its address and to
    // retryId, so accept can recover all it needs without stored state.
    const ngtcp2_ssize tokenLength = ngtcp2_crypto_generate_retry_token(
        token.data(), retrySecret_.data(), retrySecret_.size(), header.version, remote.get(), remote.length,
        &retryId, &header.dcid, nowNanos(executor_));
    if (tokenLength < 0) {
        return;
    }
    std::array<std::uint8_t, kMaxPacketSize> out{};
    const ngtcp2_ssize written =
        ngtcp2_crypto_write_retry(out.data(), out.size(), header.version, &header.scid, &retryId, &header.dcid,
                                  token.data(), static_cast<std::size_t>(tokenLength));
    if (written > 0) {
        send(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(written)), remote, local);
    }
}

void Endpoint::refuse(const ngtcp2_pkt_hd& header, const SocketAddress& local, const SocketAddress& remote,
                      std::uint64_t errorCode) {
    std::array<std::uint8_t, kMaxPacketSize> out{};
    // Addressed to the client's source id and sent from the id it first chose, which also yields
    // the Initial keys, so no connection object is needed.
    const ngtcp2_ssize written = ngtcp2_crypto_write_connection_close(
        out.data(), out.size(), header.version, &header.scid, &header.dcid, errorCode, nullptr, 0);
    if (written > 0) {
        send(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(written)), remote, local);
    }
}

}  // namespace platform::quic::ngtcp
