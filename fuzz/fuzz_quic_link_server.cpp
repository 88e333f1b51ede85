// links: MorvitQUIC PlatformQuic PlatformKeyStore testing_key_store_doubles testing_trust_book_doubles
// Feeds arbitrary UDP payloads to the link server's own listener: whatever
// arrives (short headers, bogus connection IDs, version negotiation, torn
// Initial packets, garbage), the server must not crash, and since its trust
// book is empty with no pairing offer and no allow listening, no connection
// may finish its handshake or reach the delegate's admission.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "MorvitQUIC/QuicLinkServer.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTesting.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

using namespace platform;

namespace {

// Keeps the listener on loopback and lets the harness reach it.
class CapturingTransport final : public quic::Transport {
public:
    explicit CapturingTransport(executor::Executor& executor) : inner_(quic::makeNgtcpTransport(executor)) {}
    std::expected<std::shared_ptr<quic::Listener>, quic::QuicError> makeListener(
        quic::ListenerConfig config) override {
        config.bindAddress = "127.0.0.1";
        auto made = inner_->makeListener(std::move(config));
        if (made) {
            listener = *made;
        }
        return made;
    }
    std::expected<std::shared_ptr<quic::ConnectionGroup>, quic::QuicError> makeClient(
        quic::ClientConfig config) override {
        return inner_->makeClient(std::move(config));
    }
    std::shared_ptr<quic::Listener> listener;

private:
    std::unique_ptr<quic::Transport> inner_;
};

struct RefusingDelegate final : morvit_quic::QuicLinkServerDelegate {
    bool shouldAdmit(morvit_quic::QuicLinkServer&, morvit_quic::LinkPeerID,
                     const morvit_quic::PeerCertificate&) override {
        std::abort();
    }
    void didReceivePenTimed(morvit_quic::QuicLinkServer&, morvit_quic::ByteView, morvit_quic::LinkPeerID,
                            base::Instant, const std::optional<morvit_link::PenSampleTiming>&) override {
        std::abort();
    }
    void didReceiveCommand(morvit_quic::QuicLinkServer&, morvit_quic::ByteView, morvit_quic::LinkPeerID,
                           base::Instant) override {
        std::abort();
    }
    void didClose(morvit_quic::QuicLinkServer&, morvit_quic::LinkPeerID, const morvit_link::LinkCloseReason&,
                  const morvit_link::LinkMetrics&) override {}
    void didDecideTrust(morvit_quic::QuicLinkServer&,
                        const std::optional<morvit_link::TrustDecision>& decision,
                        const std::optional<morvit_quic::PeerCertificate>&) override {
        if (decision && decision->admitsConnection()) {
            std::abort();
        }
    }
};

struct Harness {
    executor::ManualExecutor executor{base::Instant::fromNanoseconds(1'000'000'000)};
    CapturingTransport transport{executor};
    key_store_doubles::MemoryKeyStore keys;
    std::shared_ptr<RefusingDelegate> delegate = std::make_shared<RefusingDelegate>();
    std::shared_ptr<morvit_quic::QuicLinkServer> server;

    Harness() {
        auto identity = morvit_quic::LinkIdentityStore::create(keys, "mac", "Mac", crypto::systemRandom());
        auto trust =
            morvit_quic::TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
        if (!identity || !trust) {
            std::abort();
        }
        server = morvit_quic::QuicLinkServer::make(
            executor, transport, nullptr, {},
            std::make_shared<morvit_quic::LinkIdentity>(std::move(*identity)), *trust, std::nullopt, 0,
            false);
        server->setDelegate(delegate);
        executor.invokeSync([&] {
            if (!server->start(nullptr) || !transport.listener) {
                std::abort();
            }
        });
    }

    // A half-open connection holds itself (and the listener's socket) until its
    // handshake time runs out: the run ends with that time passed, so that none
    // is left for the leak check at exit.
    ~Harness() {
        executor.advanceBy(base::Duration::seconds(120));
        executor.runUntilIdle();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    // A list of packets, each preceded by its length in two bytes (little-endian).
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t declared = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        const std::size_t length = std::min<std::size_t>(declared, size - at - 2);
        quic::testing::feedListener(*harness.transport.listener,
                                    std::span<const std::uint8_t>(data + at + 2, length));
        at += 2 + length;
    }
    harness.executor.advanceBy(base::Duration::milliseconds(50));
    harness.executor.runUntilIdle();
    // A connection gets a peer as its first Initial arrives; none may ever
    // finish its handshake or hold a certificate.
    harness.executor.invokeSync([] {
        if (harness.server->handshakesCompleted() != 0 || !harness.server->establishedPeers().empty()) {
            std::abort();
        }
        for (const auto id : harness.server->peerIDs()) {
            if (harness.server->certificate(id)) {
                std::abort();
            }
        }
    });
    return 0;
}
