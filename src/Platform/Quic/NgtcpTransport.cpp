/*
 * Builds listeners and client connections: it parses the numeric address, gets a socket, wraps it
 * in an Endpoint and prepares TLS credentials, returning the first failure as a QuicError.
 * NgtcpTransport offers both behind the Transport interface and also remembers its listeners'
 * endpoints, so that a new listener can take over a socket already bound to its port.
 * makeListenerOn() is the common last step for fresh and reused endpoints. The functions at the
 * end reach through a Listener into its endpoint for tests.
 */
#include "Platform/Quic/NgtcpTransport.h"

#include "Platform/Quic/NgtcpInternal.h"
#include "Platform/Quic/NgtcpTesting.h"

namespace platform::quic {

namespace ngtcp {

// The TLS credentials of one side: its identity (when it has one) and the
// verify hook, shared by every connection of a listener.
std::expected<std::shared_ptr<gnutls_certificate_credentials_st>, QuicError> makeCredentials(
    const TlsOptions& options) {
    gnutls_certificate_credentials_t raw = nullptr;
    if (gnutls_certificate_allocate_credentials(&raw) != GNUTLS_E_SUCCESS) {
        return std::unexpected(QuicError{"TLS credentials could not be made"});
    }
    // Owned from here on, so the error returns below free it.
    Credentials credentials(raw);
    if (options.identity) {
        gnutls_datum_t certificate{const_cast<unsigned char*>(options.identity->certificateDer.data()),
                                   static_cast<unsigned>(options.identity->certificateDer.size())};
        gnutls_datum_t key{const_cast<unsigned char*>(options.identity->privateKeyPkcs8.data()),
                           static_cast<unsigned>(options.identity->privateKeyPkcs8.size())};
        const int result = gnutls_certificate_set_x509_key_mem2(credentials.get(), &certificate, &key,
                                                                GNUTLS_X509_FMT_DER, nullptr, 0);
        // On success GnuTLS may return a positive index rather than zero, so only negative values
        // are failures.
        if (result < 0) {
            return std::unexpected(
                QuicError{std::string("TLS identity refused: ") + gnutls_strerror(result)});
        }
    }
    // The only certificate check: with no trust store GnuTLS judges neither a
    // CA nor the dates, so the owner's verifier decides alone.
    gnutls_certificate_set_verify_function(credentials.get(), verifyPeer);
    return std::shared_ptr<gnutls_certificate_credentials_st>(credentials.release(), CredentialsDeleter{});
}

}  // namespace ngtcp

using ngtcp::Connection;
using ngtcp::Endpoint;
using ngtcp::ListenerImpl;
using ngtcp::makeCredentials;
using ngtcp::makeListenerOn;

std::expected<std::shared_ptr<Listener>, QuicError> makeListener(executor::Executor& executor,
                                                                 ListenerConfig config,
                                                                 std::shared_ptr<DatagramSockets> sockets) {
    auto address = SocketAddress::numeric(config.bindAddress, config.port);
    if (!address) {
        return std::unexpected(QuicError{"not a numeric address: " + config.bindAddress});
    }
    auto socket = (sockets ? sockets : udpSockets())->bind(*address);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    return makeListenerOn(std::make_shared<Endpoint>(executor, std::move(*socket)), std::move(config));
}

std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(executor::Executor& executor,
                                                                      ClientConfig config,
                                                                      std::shared_ptr<DatagramSockets> sockets) {
    const auto remote = SocketAddress::numeric(config.host, config.port);
    if (!remote) {
        return std::unexpected(QuicError{"not a numeric address: " + config.host});
    }
    auto socket = (sockets ? sockets : udpSockets())->connect(*remote);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    auto credentials = makeCredentials(config.tls);
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    // Read now because the socket is moved into the endpoint next.
    const SocketAddress local = (*socket)->localAddress();
    auto endpoint = std::make_shared<Endpoint>(executor, std::move(*socket));
    auto connection = std::make_shared<Connection>(executor, endpoint, Connection::Role::client, config.quic,
                                                   config.tls.verify, std::move(*credentials));
    // initClient() returns an error or nothing. The endpoint gets the connection only after
    // success, and flush() writes nothing for a client until it has been started.
    if (auto error = connection->initClient(local, *remote)) {
        return std::unexpected(*error);
    }
    endpoint->setClient(connection);
    return connection;
}

}  // namespace platform::quic

namespace platform::quic {
namespace {

// Transport over one executor and one socket source. It keeps no listener or connection alive
// itself: what it makes belongs to the caller, and the endpoints it remembers are weak references.
class NgtcpTransport final : public Transport {
public:
    NgtcpTransport(executor::Executor& executor, std::shared_ptr<DatagramSockets> sockets)
        : executor_(executor), sockets_(sockets ? std::move(sockets) : udpSockets()) {}
    std::expected<std::shared_ptr<Listener>, QuicError> makeListener(ListenerConfig config) override {
        // A listener replaced on its own port (a peer-to-peer switch) takes
        // over the socket of the one it replaces: that socket still carries
        // the open connections and holds the port, so a second bind would fail.
        std::erase_if(endpoints_, [](const std::weak_ptr<Endpoint>& endpoint) { return endpoint.expired(); });
        // Port 0 asks the system for a free port, so there is no earlier socket to match.
        if (config.port != 0) {
            for (const auto& weak : endpoints_) {
                auto endpoint = weak.lock();
                // Say a listener on port 5000 is cancelled while one of its connections is open:
                // the endpoint lives on without accepting, so a new listener for 5000 attaches to
                // it. An endpoint that still accepts is passed over, and the request goes on to a
                // normal bind.
                if (endpoint && !endpoint->accepting() && endpoint->localAddress().port() == config.port) {
                    // This endpoint is in endpoints_ already, so it is not added again.
                    return makeListenerOn(std::move(endpoint), std::move(config));
                }
            }
        }
        auto made = platform::quic::makeListener(executor_, std::move(config), sockets_);
        if (made) {
            // The unchecked cast holds because makeListenerOn() makes nothing but ListenerImpl
            // objects.
            endpoints_.push_back(static_cast<ListenerImpl&>(**made).endpoint());
        }
        return made;
    }
    std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(ClientConfig config) override {
        return platform::quic::makeClient(executor_, std::move(config), sockets_);
    }

private:
    // Held by reference: the executor has to outlive this transport.
    executor::Executor& executor_;
    std::shared_ptr<DatagramSockets> sockets_;
    // Weak, so that remembering an endpoint does not hold its socket open; expired entries are
    // swept on the next makeListener().
    std::vector<std::weak_ptr<Endpoint>> endpoints_;
};

}  // namespace

std::unique_ptr<Transport> makeNgtcpTransport(executor::Executor& executor,
                                              std::shared_ptr<DatagramSockets> sockets) {
    return std::make_unique<NgtcpTransport>(executor, std::move(sockets));
}

}  // namespace platform::quic

namespace platform::quic::testing {

std::size_t feedListener(Listener& listener, std::span<const std::uint8_t> packet) {
    // Another Listener implementation has no endpoint to reach, so the cast is checked and the
    // answer is then 0.
    auto* impl = dynamic_cast<ListenerImpl*>(&listener);
    if (impl == nullptr) {
        return 0;
    }
    return impl->feed(packet);
}

std::size_t routedIds(Listener& listener) {
    auto* impl = dynamic_cast<ListenerImpl*>(&listener);
    return impl == nullptr ? 0 : impl->endpoint()->routedIds();
}

void loseOutgoing(Listener& listener, bool lose) {
    if (auto* impl = dynamic_cast<ListenerImpl*>(&listener)) {
        // The flag sits on the endpoint, so it also affects a listener that takes over the same
        // socket.
        impl->endpoint()->dropOutgoing = lose;
    }
}

std::size_t connectionCount(Listener& listener) {
    auto* impl = dynamic_cast<ListenerImpl*>(&listener);
    return impl == nullptr ? 0 : impl->endpoint()->openConnections();
}

}  // namespace platform::quic::testing
