// A TEST PROGRAM ONLY: the iPads of the application's end-to-end tests, as a
// process of its own beside vesk-xt. It serves a fake usbmuxd and says where
// on its first line ("USBMUXD_SOCKET_ADDRESS=..."), once what it leaves in the
// key store vesk-xt reads is there: the script starts vesk-xt on that line, so
// the two never make or write the same items at once.
//
// Without arguments: one cable iPad, made trusted in the same key store
// vesk-xt will read (as a cable pairing would have left it), plugs in once
// vesk-xt listens, authenticates, draws a stroke and checks that the X pointer
// followed; it then stays plugged in until its standard input closes. A line
// "open ID" read meanwhile presses an app key: the iPad asks to open the app
// ID ("asked to open ID").
// Lines: "admitted", "drew (x0,y0) -> (x1,y1)".
//
// With --commands: new iPads, one per line read from standard input, until it closes:
//   scan PORT QRTEXT  a Wi-Fi iPad scans the QR code and pairs: "paired"; it then
//                     dials again and is let in as trusted: "trusted again"
//   ask PORT NAME     a Wi-Fi iPad asks service NAME to allow it: "code XXXX-XXXX"
//                     once both screens show the code, "allowed" once let in
//   plug              an untrusted cable iPad plugs in: "plugged"; once accepted
//                     "admitted", then it draws: "drew ..."
// A step that does not come about says "failed: why".
//
// With --until-gone: one iPad on the cable and on Wi-Fi at once, trusted in
// that key store (with the computer's link identity made there first, as a
// pairing would have left it, so the iPad trusts it on Wi-Fi too). It plugs
// in, is admitted ("admitted"), draws a checked stroke ("drew ...") and then
// waits for one line "dial PORT NAME": it dials the computer on Wi-Fi too
// ("wifi established"). From then on it draws on the cable without pause until
// the computer goes, and says once how each link ended: "cable closed",
// "wifi closed: REASON" (a goodbye reads "peerGoodbye(shutdown)").
//
// With --display: one cable iPad, trusted as without arguments, that draws
// nothing; it reads lines:
//   plug       plugs in once vesk-xt listens: "admitted"
//   show       asks for Display mode on the main display and decodes what comes,
//              as the iPad app does: "streaming WxH" once a frame is decoded
//   shot PATH  writes the picture decoded last, a second after the line came, to
//              PATH as a PPM image: "shot"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/VideoSecurity.h"
#include "DuroroDavedCore/SpikeCommand.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "Platform/Crypto/Random.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/Input/X11Connection.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "VadoruvEze/LoopbackReceiver.h"
#include "testing/AppEndToEnd/WifiIPad.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"
#include "testing/ReceiverPeers/CableIPad.h"

namespace {

using duroro_daved_core::SpikePacket;
using fake_usbmuxd::FakeUsbmuxd;
using namespace std::chrono_literals;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int failed(const std::string& why) {
    std::fprintf(stderr, "ipad-peer: %s\n", why.c_str());
    return 1;
}

// The first line: where the fake usbmuxd listens.
void announce(const FakeUsbmuxd& daemon) { say("USBMUXD_SOCKET_ADDRESS=" + daemon.environmentValue()); }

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

// Standard input, a line at a time, without blocking the iPads' pumping.
class Commands {
public:
    // Waits up to wait for a whole line; nothing when none came or input closed.
    std::optional<std::string> next(std::chrono::milliseconds wait) {
        if (auto line = take()) {
            return line;
        }
        pollfd poll{STDIN_FILENO, POLLIN, 0};
        if (closed_ || ::poll(&poll, 1, static_cast<int>(wait.count())) <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const auto got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            closed_ = true;
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
        return take();
    }
    bool closed() const { return closed_; }

private:
    std::optional<std::string> take() {
        const auto end = pending_.find('\n');
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }
    std::string pending_;
    bool closed_ = false;
};

// One cable iPad on the fake usbmuxd, pumped in real time.
struct CableSide {
    FakeUsbmuxd& daemon;
    receiver_peers::CableIPad pad;
    std::int64_t deviceID;
    std::uint32_t sequence = 0;

    void pump(std::chrono::milliseconds total) {
        for (auto done = 0ms; done < total; done += 10ms) {
            pad.pump(daemon, deviceID, platform::executor::MonotonicClock::read());
            std::this_thread::sleep_for(10ms);
        }
    }
    bool awaitAdmitted(std::chrono::milliseconds limit) {
        for (auto waited = 0ms; waited < limit && !pad.isAdmitted(); waited += 10ms) {
            pump(10ms);
        }
        return pad.isAdmitted();
    }
    void send(SpikePacket::Kind kind, float x, float y) {
        (void)pad.send(daemon, deviceID, pen(kind, ++sequence, x, y));
    }
    // Whether the computer closed the newest link.
    bool linkClosed() {
        const auto links = daemon.snapshot().links;
        return !links.empty() && !links.back().connected;
    }
    // One stroke of the pen down and up, without looking at the screen.
    void stroke(std::uint32_t number) {
        const float y = 0.2f + 0.05f * static_cast<float>(number % 10);
        for (int step = 0; step <= 10; ++step) {
            send(SpikePacket::Kind::contact, 0.2f + 0.05f * static_cast<float>(step), y);
            pump(10ms);
        }
        send(SpikePacket::Kind::hover, 0.7f, y);
        pump(10ms);
    }
    // A stroke across the screen; "drew ..." when the X pointer followed it.
    std::optional<std::string> draw() {
        auto x11 = platform::input::X11Connection::connect(nullptr);
        if (!x11) {
            return std::nullopt;
        }
        const auto before = x11->queryPointer();
        send(SpikePacket::Kind::hover, 0.2f, 0.2f);
        pump(20ms);
        for (int step = 0; step <= 20; ++step) {
            const float t = static_cast<float>(step) / 20.0f;
            send(SpikePacket::Kind::contact, 0.2f + 0.5f * t, 0.2f + 0.4f * t);
            pump(10ms);
        }
        send(SpikePacket::Kind::hover, 0.7f, 0.6f);
        pump(300ms);
        const auto after = x11->queryPointer();
        if (!before || !after || (before->x == after->x && before->y == after->y)) {
            return std::nullopt;
        }
        return "drew (" + std::to_string(before->x) + "," + std::to_string(before->y) + ") -> (" +
               std::to_string(after->x) + "," + std::to_string(after->y) + ")";
    }
};

// Trusts the cable iPad in the key store vesk-xt reads (before vesk-xt starts),
// as a cable pairing would have; a failure when it cannot.
std::optional<std::string> trustInKeyStore(const CableSide& cable) {
    const auto probes = platform::keystore::KeyStoreProbes::system();
    auto choice = platform::keystore::chooseKeyStore(probes, [](std::string_view) {});
    std::shared_ptr<platform::keystore::KeyStore> keys(std::move(choice.store));
    if (!keys) {
        return "no key store";
    }
    auto authority = morvit_quic::TrustAuthority::make(std::make_shared<morvit_quic::KeyStoreTrustBookStore>(
        std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
        morvit_receiver::MacLinkKeychain::companion().trustAccount, keys));
    if (!authority || !(*authority)->pinWired(cable.pad.fingerprint(), cable.pad.label(), false)) {
        return "cannot trust the iPad in the key store";
    }
    return std::nullopt;
}

// Plugs the iPad in as `device` once vesk-xt listens; a failure when it is not admitted.
std::optional<std::string> plugIn(FakeUsbmuxd& daemon, CableSide& cable, FakeUsbmuxd::Device device) {
    for (int i = 0; i < 3000 && daemon.snapshot().listeners == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    device.deviceID = cable.deviceID;
    daemon.attach(std::move(device));
    if (!cable.awaitAdmitted(30s)) {
        return "not admitted on the cable";
    }
    return std::nullopt;
}

int trustedCable(FakeUsbmuxd& daemon) {
    CableSide cable{daemon, receiver_peers::CableIPad("Drawing iPad"), 1};
    if (const auto why = trustInKeyStore(cable)) {
        return failed(*why);
    }
    announce(daemon);
    if (const auto why = plugIn(daemon, cable, {})) {
        return failed(*why);
    }
    say("admitted");
    cable.pump(300ms);
    const auto drew = cable.draw();
    if (!drew) {
        return failed("the pointer did not move");
    }
    say(*drew);
    Commands input;
    while (!input.closed()) {
        if (const auto line = input.next(0ms); line && line->starts_with("open ")) {
            const std::string id = line->substr(5);
            say(cable.pad.send(daemon, cable.deviceID, duroro_daved_core::SpikeCommand::openApp(id).encode())
                    ? "asked to open " + id
                    : "failed: cannot ask to open " + id);
        }
        cable.pump(20ms);
    }
    return 0;
}

// The picture as a binary PPM (P6) file.
bool writePPM(const platform::video::DecodedPicture& picture, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
    for (int row = 0; row < picture.height; ++row) {
        const std::uint8_t* pixel =
            picture.bgra.data() + static_cast<std::ptrdiff_t>(row) * picture.bytesPerRow;
        for (int column = 0; column < picture.width; ++column, pixel += 4) {
            const char rgb[3] = {static_cast<char>(pixel[2]), static_cast<char>(pixel[1]),
                                 static_cast<char>(pixel[0])};
            out.write(rgb, 3);
        }
    }
    return static_cast<bool>(out.flush());
}

// The iPad of the Display mode runs (see the top).
int displayCable(FakeUsbmuxd& daemon) {
    // The streamer's video connections, handed over on the daemon's thread.
    struct Arrivals {
        std::mutex mutex;
        std::vector<platform::files::UniqueFd> sockets;
    };
    auto arrivals = std::make_shared<Arrivals>();
    FakeUsbmuxd::Device device;
    device.videoPeer = [arrivals](platform::files::UniqueFd socket) {
        std::lock_guard lock(arrivals->mutex);
        arrivals->sockets.push_back(std::move(socket));
    };
    CableSide cable{daemon, receiver_peers::CableIPad("Drawing iPad"), 1};
    if (const auto why = trustInKeyStore(cable)) {
        return failed(*why);
    }
    announce(daemon);
    bool plugged = false;
    constexpr std::uint32_t session = 1;
    display_core::VideoProofs proofs;
    proofs.mac.bytes.fill(0x31);
    proofs.iPad.bytes.fill(0x32);
    std::shared_ptr<vadoruv_eze::LoopbackReceiver> receiver;
    // Pumps the cable for `total`, taking the video connection when it comes.
    const auto pump = [&](std::chrono::milliseconds total) {
        for (auto done = 0ms; done < total; done += 20ms) {
            cable.pump(20ms);
            std::lock_guard lock(arrivals->mutex);
            const auto key = cable.pad.auth() ? cable.pad.auth()->videoKey() : std::nullopt;
            if (!receiver && !arrivals->sockets.empty() && key) {
                receiver = vadoruv_eze::LoopbackReceiver::make(
                    std::move(arrivals->sockets.front()),
                    display_core::VideoSecurity::derive(*key, session, proofs.mac.bytes, proofs.iPad.bytes),
                    display_core::VideoDecodeCapabilities::hevc444, nullptr,
                    display_vt::HardwarePolicy::softwareOnly);
                arrivals->sockets.erase(arrivals->sockets.begin());
                receiver->start();
            }
        }
    };
    Commands input;
    while (!input.closed()) {
        const auto line = input.next(plugged ? 0ms : 50ms);
        if (plugged) {
            pump(20ms);
        }
        if (!line) {
            continue;
        }
        std::istringstream words(*line);
        std::string verb, path;
        words >> verb >> path;
        if (verb == "plug" && !plugged) {
            plugged = true;
            const auto why = plugIn(daemon, cable, std::move(device));
            say(why ? "failed: " + *why : "admitted");
        } else if (verb == "show" && plugged && !receiver) {
            const auto request = display_core::DisplayRequest::makeStart(
                session, {2732, 2048}, proofs, display_core::VideoCodecKind::h264,
                display_core::DisplaySource::mainDisplay(), display_core::DisplayCrop::full(),
                display_core::DisplayQuality::drawing, false);
            if (!request || !cable.pad.send(daemon, cable.deviceID, request->encode())) {
                say("failed: cannot ask for Display mode");
                continue;
            }
            for (auto waited = 0ms; waited < 30s && !(receiver && receiver->summary().presented > 0);
                 waited += 100ms) {
                pump(100ms);
            }
            const auto picture = receiver ? receiver->lastPicture() : std::nullopt;
            say(picture
                    ? "streaming " + std::to_string(picture->width) + "x" + std::to_string(picture->height)
                    : "failed: no frame decoded");
        } else if (verb == "shot" && receiver && !path.empty()) {
            pump(1000ms);
            const auto picture = receiver->lastPicture();
            say(picture && writePPM(*picture, path) ? "shot" : "failed: cannot write " + path);
        } else {
            say("failed: not understood: " + *line);
        }
    }
    if (receiver) {
        receiver->stop();
    }
    return 0;
}

std::optional<std::uint16_t> portOf(const std::string& text);

// The iPads of a run that ends with the computer going away (see the top).
int untilGone(FakeUsbmuxd& daemon) {
    const auto probes = platform::keystore::KeyStoreProbes::system();
    auto choice = platform::keystore::chooseKeyStore(probes, [](std::string_view) {});
    std::shared_ptr<platform::keystore::KeyStore> keys(std::move(choice.store));
    if (!keys) {
        return failed("no key store");
    }
    const auto& keychain = morvit_receiver::MacLinkKeychain::companion();
    auto computer = morvit_quic::LinkIdentityStore::loadOrCreate(*keys, keychain.identityLabel, "Morvit Mac",
                                                                 platform::crypto::systemRandom());
    if (!computer) {
        return failed("cannot make the computer's link identity");
    }
    // One iPad on both routes: the computer lets a second iPad in only once the
    // first has let go of the pen.
    auto wifi = app_end_to_end::WifiIPad::make("Drawing iPad", computer->fingerprint());
    if (!wifi) {
        return failed("cannot make the iPad's identity");
    }
    CableSide cable{daemon, receiver_peers::CableIPad("Drawing iPad", true, wifi->key()), 1};
    auto authority = morvit_quic::TrustAuthority::make(std::make_shared<morvit_quic::KeyStoreTrustBookStore>(
        std::string(morvit_quic::KeyStoreTrustBookStore::defaultService), keychain.trustAccount, keys));
    if (cable.pad.fingerprint() != wifi->fingerprint() || !authority) {
        return failed("cannot make the iPad's trust");
    }
    // The book holds at most eight iPads: a full one is a failure, not a silence.
    if (const auto pinned = (*authority)->pinWired(cable.pad.fingerprint(), cable.pad.label(), false);
        !pinned || *pinned != morvit_link::WiredPin::pinned()) {
        return failed("cannot trust the iPad in the key store");
    }
    announce(daemon);
    for (int i = 0; i < 3000 && daemon.snapshot().listeners == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    daemon.attach(FakeUsbmuxd::Device{.deviceID = cable.deviceID});
    if (!cable.awaitAdmitted(30s)) {
        return failed("not admitted on the cable");
    }
    say("admitted");
    cable.pump(300ms);
    const auto drew = cable.draw();
    if (!drew) {
        return failed("the pointer did not move");
    }
    say(*drew);
    Commands input;
    std::optional<std::string> dial;
    while (!dial && !input.closed()) {
        dial = input.next(0ms);
        cable.pump(20ms);
    }
    std::istringstream words(dial.value_or(""));
    std::string verb, portText, service;
    words >> verb >> portText >> service;
    const auto port = portOf(portText);
    if (verb != "dial" || !port) {
        return failed("expected \"dial PORT NAME\", got \"" + dial.value_or("") + "\"");
    }
    wifi->dial(*port, service);
    for (auto waited = 0ms; waited < 30s && !wifi->established() && !wifi->closedBecause(); waited += 20ms) {
        cable.pump(20ms);
    }
    if (!wifi->established()) {
        return failed("the Wi-Fi iPad was not let in: " + wifi->closeReason());
    }
    say("wifi established");
    bool cableTold = false;
    bool wifiTold = false;
    for (std::uint32_t number = 0; !(cableTold && wifiTold) && !input.closed(); ++number) {
        (void)input.next(0ms);
        if (!cableTold) {
            cable.stroke(number);
            if (cable.linkClosed()) {
                say("cable closed");
                cableTold = true;
            }
        } else {
            std::this_thread::sleep_for(20ms);
        }
        if (!wifiTold) {
            if (const auto why = wifi->closedBecause()) {
                say("wifi closed: " + *why);
                wifiTold = true;
            }
        }
    }
    return 0;
}

std::optional<std::uint16_t> portOf(const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// A new Wi-Fi iPad scans the QR code, pairs, and is let in as trusted when it comes back.
void scanAndPair(std::uint16_t port, const std::string& qrText) {
    const auto invitation = morvit_link::PairingInvitation::parse(qrText);
    auto pad = app_end_to_end::WifiIPad::make("Sketch iPad");
    if (!invitation || !pad) {
        say(invitation ? "failed: no identity for the iPad"
                       : "failed: the QR code holds no pairing invitation");
        return;
    }
    pad->scan(*invitation);
    pad->dial(port, invitation->serviceName());
    if (!pad->awaitEstablished(20s)) {
        say("failed: pairing: " + pad->closeReason());
        return;
    }
    say("paired");
    pad->hangUp();
    pad->dial(port, invitation->serviceName());
    if (!pad->awaitEstablished(20s) || !pad->trustedOnArrival()) {
        say("failed: coming back: " + pad->closeReason());
        return;
    }
    say("trusted again");
}

}  // namespace

int main(int argc, char** argv) {
    const bool commands = argc > 1 && std::strcmp(argv[1], "--commands") == 0;
    const bool untilGoneMode = argc > 1 && std::strcmp(argv[1], "--until-gone") == 0;
    const bool displayMode = argc > 1 && std::strcmp(argv[1], "--display") == 0;
    auto daemon = FakeUsbmuxd::start();
    if (!daemon) {
        return failed("cannot start the fake usbmuxd");
    }
    if (untilGoneMode) {
        return untilGone(*daemon);
    }
    if (displayMode) {
        return displayCable(*daemon);
    }
    if (!commands) {
        return trustedCable(*daemon);
    }
    announce(*daemon);

    Commands input;
    std::unique_ptr<app_end_to_end::WifiIPad> asking;
    std::optional<CableSide> cable;
    while (!input.closed()) {
        const auto line = input.next(cable ? 0ms : 50ms);
        if (cable) {
            cable->pump(20ms);
        }
        if (!line) {
            continue;
        }
        std::istringstream words(*line);
        std::string verb, portText, rest;
        words >> verb >> portText;
        std::getline(words >> std::ws, rest);
        const auto port = portOf(portText);
        if (verb == "scan" && port) {
            scanAndPair(*port, rest);
        } else if (verb == "ask" && port) {
            asking = app_end_to_end::WifiIPad::make("Studio iPad");
            if (!asking) {
                say("failed: no identity for the iPad");
                continue;
            }
            asking->askToBeAllowed();
            asking->dial(*port, rest);
            // The code shows on both screens; the iPad's user confirms it at once.
            for (int i = 0; i < 2000 && !asking->allowCode(); ++i) {
                std::this_thread::sleep_for(10ms);
            }
            if (!asking->allowCode()) {
                say("failed: no allow code: " + asking->closeReason());
                continue;
            }
            say("code " + *asking->allowCode());
            say(asking->awaitEstablished(60s) ? "allowed" : "failed: not allowed: " + asking->closeReason());
        } else if (verb == "plug" && !cable) {
            cable.emplace(*daemon, receiver_peers::CableIPad("Cable iPad"), 2);
            daemon->attach(FakeUsbmuxd::Device{.deviceID = cable->deviceID,
                                               .serialNumber = "00008103-00000000000000C2"});
            say("plugged");
            if (!cable->awaitAdmitted(60s)) {
                say("failed: not admitted on the cable");
                continue;
            }
            say("admitted");
            cable->pump(300ms);
            const auto drew = cable->draw();
            say(drew ? *drew : "failed: the pointer did not move");
        } else {
            say("failed: not understood: " + *line);
        }
    }
    return 0;
}
