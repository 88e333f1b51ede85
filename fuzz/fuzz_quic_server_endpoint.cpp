// links: PlatformQuic
// Feeds arbitrary UDP payloads to a QUIC listener: short headers, unknown
// connection IDs, version negotiation, half Initial packets and garbage must
// never crash it, and since its verifier admits nobody, no connection may
// ever become ready.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTesting.h"
#include "Platform/Quic/NgtcpTransport.h"

using namespace platform;

namespace {

struct Harness {
    executor::ManualExecutor executor;
    std::shared_ptr<quic::Listener> listener;
    bool admitted = false;

    Harness() {
        quic::ListenerConfig config;
        config.quic.alpn = {"morvit/1"};
        config.tls.verify = [](const std::optional<quic::Bytes>&) { return false; };
        config.bindAddress = "127.0.0.1";
        auto made = quic::makeListener(executor, config);
        if (!made) {
            std::abort();
        }
        listener = *made;
        listener->setNewGroupHandler([this](std::shared_ptr<quic::ConnectionGroup> group) {
            group->setStateHandler([this](quic::ConnectionState state, std::optional<quic::QuicError>) {
                admitted = admitted || state == quic::ConnectionState::ready;
            });
            group->start();
        });
        listener->start();
    }

    // A half-open connection holds itself until its handshake time runs out: the
    // run ends with that time passed, so that none is left for the leak check at exit.
    ~Harness() {
        executor.advanceBy(base::Duration::seconds(120));
        executor.runUntilIdle();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    // The input is a list of packets, each preceded by its length in two
    // bytes (little-endian), so whole 1200-byte Initial packets fit.
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t declared = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        const std::size_t length = std::min<std::size_t>(declared, size - at - 2);
        quic::testing::feedListener(*harness.listener, std::span<const std::uint8_t>(data + at + 2, length));
        at += 2 + length;
    }
    harness.executor.advanceBy(base::Duration::milliseconds(50));
    harness.executor.runUntilIdle();
    if (harness.admitted) {
        std::abort();
    }
    return 0;
}
