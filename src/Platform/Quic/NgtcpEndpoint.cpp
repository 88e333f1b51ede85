#include "Platform/Quic/NgtcpInternal.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace platform::quic::ngtcp {

void Endpoint::onReadable() {
    auto keep = shared_from_this();
    for (int round = 0; round < kReadsPerWakeup; ++round) {
        const auto datagram = socket_.receive(buffer_);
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
    if (auto client = client_.lock()) {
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
        const ngtcp2_ssize written = ngtcp2_pkt_write_version_negotiation(
            out.data(), out.size(), unused, ids.scid, ids.scidlen, ids.dcid, ids.dcidlen, versions, 1);
        if (written > 0) {
            socket_.send(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(written)), remote,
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
        routes_.erase(found);
    }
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
    if (open_ >= maxConnections_) {
        // Refused before any state is made for it.
        std::array<std::uint8_t, kMaxPacketSize> out{};
        const ngtcp2_ssize written =
            ngtcp2_crypto_write_connection_close(out.data(), out.size(), header.version, &header.scid,
                                                 &header.dcid, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
        if (written > 0) {
            socket_.send(std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(written)), remote,
                         local);
        }
        return;
    }
    auto connection = std::make_shared<Connection>(executor_, shared_from_this(), Connection::Role::server,
                                                   serverOptions_, serverVerifier_, serverCredentials_);
    if (const auto error = connection->initServer(header, local, remote)) {
        return;
    }
    ++open_;
    connection->self_ = connection;
    for (const std::string& key : connection->routes()) {
        routes_[key] = connection;
    }
    // The engine reads the first packet before the owner sees the group: an
    // Initial that does not decrypt never becomes a group, and an owner that
    // refuses the group at once can tell the client so, since the Initial
    // keys then exist for the close.
    connection->readPacket(packet, local, remote);
    if (connection->isClosed()) {
        return;
    }
    if (onGroup_) {
        onGroup_(connection);
    } else {
        connection->cancel();
    }
}

}  // namespace platform::quic::ngtcp
