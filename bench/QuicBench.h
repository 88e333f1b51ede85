#pragma once

// A bare QUIC listener and client on loopback, each on its own virtual-time
// executor, pumped by hand: the floor the link's roads are measured against.
// The figures are the CPU cost of both ends plus the kernel's loopback, with
// no timer ever waited on.

#include <cstddef>
#include <memory>
#include <optional>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "testing/QuicPeers/QuicTestIdentity.h"

namespace quic_bench {

namespace quic = platform::quic;

struct BarePair {
    platform::executor::ManualExecutor serverExecutor{base::Instant::fromNanoseconds(1'000'000'000)};
    platform::executor::ManualExecutor clientExecutor{base::Instant::fromNanoseconds(1'000'000'000)};
    quic::QuicOptions options;
    quic::TlsIdentity serverIdentity = quic_peers::makeTestIdentity();
    quic::TlsIdentity clientIdentity = quic_peers::makeTestIdentity();
    std::shared_ptr<quic::Listener> listener;
    std::shared_ptr<quic::ConnectionGroup> serverGroup;
    std::shared_ptr<quic::DatagramFlow> serverFlow;
    std::size_t datagramsIn = 0;
    bool clientReady = false;

    // Each end accepts exactly the other's certificate.
    explicit BarePair(quic::QuicOptions quicOptions) : options(std::move(quicOptions)) {
        quic::ListenerConfig config;
        config.quic = options;
        config.tls.identity = serverIdentity;
        config.tls.verify = [this](const std::optional<quic::Bytes>& leaf) {
            return leaf == clientIdentity.certificateDer;
        };
        config.bindAddress = "127.0.0.1";
        listener = *quic::makeListener(serverExecutor, config);
        listener->setNewGroupHandler([this](std::shared_ptr<quic::ConnectionGroup> group) {
            serverGroup = group;
            group->setStateHandler([this](quic::ConnectionState state, std::optional<quic::QuicError>) {
                if (state == quic::ConnectionState::ready) {
                    serverFlow = serverGroup->openDatagramFlow();
                    serverFlow->start();
                    receive();
                }
            });
            group->start();
        });
        listener->start();
    }

    // Counts every datagram the server's flow hands over.
    void receive() {
        serverFlow->receiveMessage(
            [this](std::optional<quic::Bytes> content, std::optional<quic::QuicError> error) {
                if (content) {
                    ++datagramsIn;
                }
                if (!error) {
                    receive();
                }
            });
    }

    // Starts a client; `ready` (which must outlive the client) turns true once it is connected.
    std::shared_ptr<quic::ConnectionGroup> dial(bool& ready) {
        quic::ClientConfig config;
        config.quic = options;
        config.tls.identity = clientIdentity;
        config.tls.verify = [this](const std::optional<quic::Bytes>& leaf) {
            return leaf == serverIdentity.certificateDer;
        };
        config.host = "127.0.0.1";
        config.port = *listener->port();
        auto client = *quic::makeClient(clientExecutor, config);
        client->setStateHandler([&ready](quic::ConnectionState state, std::optional<quic::QuicError>) {
            ready = state == quic::ConnectionState::ready;
        });
        client->start();
        return client;
    }

    // Dials and drives both ends until the server's datagram flow is open.
    // The client's state handler keeps writing `clientReady` for as long as the client lives.
    std::shared_ptr<quic::ConnectionGroup> connect() {
        auto client = dial(clientReady);
        while (!clientReady || serverFlow == nullptr) {
            step();
        }
        return client;
    }

    void pump() {
        clientExecutor.runUntilIdle();
        serverExecutor.runUntilIdle();
        clientExecutor.runUntilIdle();
    }
    void step() {
        pump();
        clientExecutor.advanceBy(base::Duration::milliseconds(1));
        serverExecutor.advanceBy(base::Duration::milliseconds(1));
    }
};

// Options with only the link's protocol name set.
inline quic::QuicOptions alpnOnly() {
    quic::QuicOptions options;
    options.alpn = {"morvit/1"};
    return options;
}

}  // namespace quic_bench
