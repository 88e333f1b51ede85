// A TEST PROGRAM ONLY: the iPad of the application's end-to-end test, as a
// process of its own beside vesk-xt. It makes itself trusted in the same key
// store vesk-xt will read (as a cable pairing would have left it), serves a
// fake usbmuxd, plugs in on the cable once vesk-xt listens, authenticates,
// draws a stroke and checks that the X pointer followed. It then stays plugged
// in, answering whatever the computer sends, until its standard input closes.
//
// Lines on stdout: "USBMUXD_SOCKET_ADDRESS=...", "admitted", "drew (x0,y0) -> (x1,y1)".

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "DuroroDavedCore/SpikePacket.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/Input/X11Connection.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"
#include "testing/ReceiverPeers/CableIPad.h"

namespace {

using duroro_daved_core::SpikePacket;
using fake_usbmuxd::FakeUsbmuxd;

constexpr std::int64_t deviceID = 1;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

morvit_link::Bytes pen(SpikePacket::Kind kind, std::uint32_t sequence, float x, float y) {
    SpikePacket packet;
    packet.sequence = sequence;
    packet.kind = kind;
    packet.x = x;
    packet.y = y;
    packet.pressure = kind == SpikePacket::Kind::contact ? 0.5f : 0;
    packet.stroke = kind == SpikePacket::Kind::contact ? 1 : 0;
    const auto bytes = packet.encode();
    return morvit_link::Bytes(bytes.begin(), bytes.end());
}

// True once standard input has closed.
bool inputClosed() {
    pollfd poll{STDIN_FILENO, POLLIN, 0};
    if (::poll(&poll, 1, 0) <= 0) {
        return false;
    }
    char buffer[64];
    return ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

}  // namespace

int main() {
    const auto probes = platform::keystore::KeyStoreProbes::system();
    auto choice = platform::keystore::chooseKeyStore(probes, [](std::string_view) {});
    std::shared_ptr<platform::keystore::KeyStore> keys(std::move(choice.store));
    if (!keys) {
        std::fprintf(stderr, "ipad-peer: no key store\n");
        return 1;
    }
    receiver_peers::CableIPad pad("Drawing iPad");
    auto authority = morvit_quic::TrustAuthority::make(std::make_shared<morvit_quic::KeyStoreTrustBookStore>(
        std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
        morvit_receiver::MacLinkKeychain::companion().trustAccount, keys));
    if (!authority || !(*authority)->pinWired(pad.fingerprint(), pad.label(), false)) {
        std::fprintf(stderr, "ipad-peer: cannot trust the iPad in the key store\n");
        return 1;
    }
    auto daemon = FakeUsbmuxd::start();
    if (!daemon) {
        std::fprintf(stderr, "ipad-peer: cannot start the fake usbmuxd\n");
        return 1;
    }
    say("USBMUXD_SOCKET_ADDRESS=" + daemon->environmentValue());

    const auto now = [] { return platform::executor::MonotonicClock::read(); };
    const auto pump = [&](int millis) {
        for (int i = 0; i < millis / 10; ++i) {
            pad.pump(*daemon, deviceID, now());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // Plugged in once vesk-xt listens.
    for (int i = 0; i < 3000 && daemon->snapshot().listeners == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    daemon->attach(FakeUsbmuxd::Device{.deviceID = deviceID});
    for (int i = 0; i < 3000 && !pad.isAdmitted(); ++i) {
        pump(10);
    }
    if (!pad.isAdmitted()) {
        std::fprintf(stderr, "ipad-peer: not admitted on the cable\n");
        return 1;
    }
    say("admitted");
    pump(300);

    auto x11 = platform::input::X11Connection::connect(nullptr);
    if (!x11) {
        std::fprintf(stderr, "ipad-peer: no X display to check the pointer on\n");
        return 1;
    }
    const auto before = x11->queryPointer();
    std::uint32_t sequence = 0;
    (void)pad.send(*daemon, deviceID, pen(SpikePacket::Kind::hover, ++sequence, 0.2f, 0.2f));
    pump(20);
    for (int step = 0; step <= 20; ++step) {
        const float t = static_cast<float>(step) / 20.0f;
        (void)pad.send(*daemon, deviceID, pen(SpikePacket::Kind::contact, ++sequence, 0.2f + 0.5f * t, 0.2f + 0.4f * t));
        pump(10);
    }
    (void)pad.send(*daemon, deviceID, pen(SpikePacket::Kind::hover, ++sequence, 0.7f, 0.6f));
    pump(300);
    const auto after = x11->queryPointer();
    if (!before || !after || (before->x == after->x && before->y == after->y)) {
        std::fprintf(stderr, "ipad-peer: the pointer did not move\n");
        return 1;
    }
    say("drew (" + std::to_string(before->x) + "," + std::to_string(before->y) + ") -> (" +
        std::to_string(after->x) + "," + std::to_string(after->y) + ")");
    while (!inputClosed()) {
        pump(20);
    }
    return 0;
}
