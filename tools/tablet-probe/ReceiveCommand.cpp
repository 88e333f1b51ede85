#include "tools/tablet-probe/ReceiveCommand.h"

#include <qrencode.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/DesktopSettings/ScrollDirection.h"
#include "Platform/Displays/X11Displays.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/Network/PathMonitor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "Platform/WifiRadio/WifiRadio.h"
#include "TabletMapping/MacDisplay.h"
#include "tools/tablet-probe/SignalCancellation.h"

namespace tablet_probe {

using morvit_receiver::ReceiverEvent;
using morvit_receiver::ReceiverLogLevel;
using morvit_receiver::ReceiverStatus;

std::expected<morvit_receiver::DisplayGeometry, std::string> RandrDisplays::read() {
    auto list = platform::displays::activeDisplays(displayName_);
    if (!list) {
        return std::unexpected("no display server to draw on (" + list.error() +
                               "); run under a desktop session or a virtual X display");
    }
    const auto displays = duroro_daved_cg::RandrMainDisplay::macDisplays(list->displays);
    if (displays.empty()) {
        return std::unexpected(std::string("the display server reports no active display"));
    }
    morvit_receiver::DisplayGeometry geometry;
    geometry.main = displays.front().frame;
    if (displays.size() > 1) {
        geometry.all = tablet_mapping::MacDisplay::unionRect(displays);
    }
    return geometry;
}

bool DesktopScrolling::naturalScrolling() {
    return platform::desktop::naturalScrolling().value_or(false);
}

std::optional<morvit_link::RadioReading> Nl80211Radio::read() {
    const auto station = platform::wifi_radio::readStation();
    if (!station) {
        return std::nullopt;
    }
    morvit_link::RadioBand band = morvit_link::RadioBand::unknown;
    switch (platform::wifi_radio::bandOf(station->frequencyMHz)) {
        case platform::wifi_radio::Band::unknown:
            break;
        case platform::wifi_radio::Band::ghz2_4:
            band = morvit_link::RadioBand::ghz2_4;
            break;
        case platform::wifi_radio::Band::ghz5:
            band = morvit_link::RadioBand::ghz5;
            break;
        case platform::wifi_radio::Band::ghz6:
            band = morvit_link::RadioBand::ghz6;
            break;
    }
    if (band == morvit_link::RadioBand::unknown && !station->signalDBm) {
        return std::nullopt;
    }
    return morvit_link::RadioReading(band, station->signalDBm);
}

duroro_daved_core::HeldInput SinkHeldInput::current() {
    duroro_daved_core::HeldInput held;
    held.modifiers = sink_.heldModifiers();
    return held;
}

std::vector<std::string> terminalQr(const std::string& text) {
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (!code) {
        return {};
    }
    const int quiet = 2;
    const int width = code->width;
    const int size = width + 2 * quiet;
    const auto dark = [&](int x, int y) {
        x -= quiet;
        y -= quiet;
        if (x < 0 || y < 0 || x >= width || y >= width) {
            return false;
        }
        return (code->data[static_cast<std::size_t>(y * width + x)] & 1) != 0;
    };
    // Light modules are drawn, dark ones left blank, so the code reads on a dark terminal.
    std::vector<std::string> lines;
    for (int y = 0; y < size; y += 2) {
        std::string line;
        for (int x = 0; x < size; ++x) {
            const bool top = !dark(x, y);
            const bool bottom = y + 1 < size ? !dark(x, y + 1) : false;
            line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

namespace {

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "Linux";
    }
    return name;
}

std::shared_ptr<platform::keystore::KeyStore> openKeyStore(const ProbeToolEnvironment& env) {
    auto choice = platform::keystore::chooseKeyStore(platform::keystore::KeyStoreProbes::system(),
                                                     [&env](std::string_view line) { env.err(line); });
    return std::shared_ptr<platform::keystore::KeyStore>(std::move(choice.store));
}

// Waits on the stop signals (Ctrl-C, SIGTERM, SIGHUP) or the environment's cancellation.
class Stop {
public:
    explicit Stop(const ProbeToolEnvironment& env) : env_(env) {}
    bool install() {
        if (!env_.catchSignals) {
            return true;
        }
        auto installed = SignalCancellation::install();
        if (!installed) {
            env_.err("tablet-probe: " + installed.error());
            return false;
        }
        signals_ = std::move(*installed);
        return true;
    }
    bool requested() const { return (signals_ && signals_->isCancelled()) || env_.isCancelled(); }
    void wait(base::Duration span) const {
        if (env_.waitFor) {
            env_.waitFor(span);
        } else if (signals_) {
            (void)signals_->waitFor(span);
        } else {
            std::this_thread::sleep_for(std::chrono::nanoseconds(span.count()));
        }
    }

private:
    const ProbeToolEnvironment& env_;
    std::unique_ptr<SignalCancellation> signals_;
};

// Prints the pairing code and its QR code when an offer opens or its code changes.
class PairingPrinter {
public:
    explicit PairingPrinter(const ProbeToolEnvironment& env) : env_(env) {}
    void show(const ReceiverStatus& status) {
        if (status.pairingCode != shownCode_) {
            shownCode_ = status.pairingCode;
            if (status.pairingCode) {
                env_.out("Pair an iPad: type the code " + *status.pairingCode + " in the app, or scan:");
                if (status.pairingQR) {
                    for (const auto& line : terminalQr(*status.pairingQR)) {
                        env_.out(line);
                    }
                }
                if (status.pairingSecondsLeft) {
                    env_.out("The offer is open for " + std::to_string(*status.pairingSecondsLeft) + " s.");
                }
            } else {
                env_.out("The pairing offer is closed.");
            }
        }
        if (status.cableOffer && status.cableOffer->fingerprintHex != shownCableOffer_) {
            shownCableOffer_ = status.cableOffer->fingerprintHex;
            env_.out("\"" + status.cableOffer->label + "\" " + status.cableOffer->fingerprint +
                     " on the cable asks to pair; it is paired when the owner accepts the cable offer.");
        }
    }

private:
    const ProbeToolEnvironment& env_;
    std::optional<std::string> shownCode_;
    std::string shownCableOffer_;
};

}  // namespace

ExitStatus receive(const duroro_daved_core::ReceiveOptions& options, const ProbeToolEnvironment& env) {
    Stop stop(env);
    if (!stop.install()) {
        return ExitStatus::failure;
    }
    duroro_daved_core::ProbeEventEncoder encoder;
    duroro_daved_cg::EventSinkOptions sinkOptions;
    sinkOptions.uinputPath = env.uinputPath;
    sinkOptions.displayName = env.displayName;
    auto choice = duroro_daved_cg::makeEventSink(encoder, sinkOptions,
                                                 [&env](std::string_view line) { env.err(line); });
    if (!choice.sink) {
        env.err(
            "tablet-probe: no way to post input here: /dev/uinput is not writable and the X server has no "
            "XTEST");
        return ExitStatus::failure;
    }
    RandrDisplays displays(env.displayName);
    DesktopScrolling scrolling;
    SinkHeldInput held(*choice.sink);
    Nl80211Radio radio;
    platform::executor::SerialQueue queue("morvit.receiver");
    platform::executor::SerialQueue slow("morvit.receiver.radio");
    auto transport = platform::quic::makeNgtcpTransport(queue);
    auto advertiser = platform::dnssd::makeAvahiAdvertiser(queue);

    morvit_receiver::ReceiverPlatform platform{queue, *choice.sink, displays, scrolling, held,
                                               {},    nullptr,      nullptr,  nullptr,   nullptr,
                                               {},    std::nullopt, "",       0,         {}};
    platform.background = [&slow](std::function<void()> task) { slow.post(std::move(task)); };
    platform.radio = &radio;
    platform.keyStore = openKeyStore(env);
    platform.quic = transport.get();
    platform.advertiser = advertiser.get();
    platform.makePathMonitor = [&queue] { return platform::network::makeNetlinkPathMonitor(queue); };
    platform.hostName = hostName();
    platform.keysLog = [&env](std::string_view line) { env.out("keys: " + std::string(line)); };

    morvit_receiver::ReceiverConfiguration configuration(
        options.name.value_or(platform.hostName), options.wifi, options.usb, options.usbAnyProduct, "Morvit",
        morvit_receiver::ReceiverConfiguration::defaultAllowedApps(),
        morvit_receiver::MacLinkKeychain::companion(), options.pairing);

    morvit_receiver::LatestStatus latest;
    const auto onEvent = [&env, &latest](const ReceiverEvent& event) {
        if (const auto* log = event.as<ReceiverEvent::Log>()) {
            switch (log->level) {
                case ReceiverLogLevel::info:
                    env.out(log->text);
                    break;
                case ReceiverLogLevel::warning:
                    env.out("warning: " + log->text);
                    break;
                case ReceiverLogLevel::error:
                    env.err("error: " + log->text);
                    break;
            }
        } else if (const auto* status = event.as<ReceiverEvent::Status>()) {
            latest.put(status->status);
        }
    };
    const char* uinputPath = env.uinputPath;
    const char* displayName = env.displayName;
    const auto permission = [uinputPath, displayName] {
        return duroro_daved_cg::UinputXTestPermission::current(uinputPath, displayName).allowsPosting();
    };

    std::shared_ptr<morvit_receiver::TabletReceiver> receiver;
    std::string failure;
    queue.invokeSync([&] {
        auto made = morvit_receiver::TabletReceiver::make(
            configuration, platform, permission,
            [] { return duroro_daved_core::SystemSuspension::Observed{}; }, onEvent);
        if (!made) {
            failure = made.error();
            return;
        }
        receiver = *made;
        receiver->setPostingAllowed(permission());
        receiver->start();
    });
    if (!receiver) {
        env.err("tablet-probe: cannot start: " + failure);
        queue.shutdown();
        slow.shutdown();
        return ExitStatus::failure;
    }
    env.out("Receiving on " +
            std::string(options.usb && options.wifi ? "USB and Wi-Fi"
                        : options.usb               ? "USB"
                                                    : "Wi-Fi") +
            " with " + std::string(duroro_daved_cg::name(choice.backend)) + "; Ctrl-C stops.");
    PairingPrinter printer(env);
    while (!stop.requested()) {
        if (auto status = latest.take()) {
            printer.show(*status);
        }
        stop.wait(base::Duration::milliseconds(100));
    }
    // Nothing may stay held: release everything and close both routes before leaving.
    receiver->stopAndWait();
    queue.invokeSync([&] { receiver.reset(); });
    slow.shutdown();
    queue.shutdown();
    env.out("Stopped; nothing is held.");
    return ExitStatus::cancelled;
}

ExitStatus trust(duroro_daved_core::TrustAction action, const ProbeToolEnvironment& env) {
    auto keyStore = openKeyStore(env);
    if (!keyStore) {
        env.err("tablet-probe: no key store to read the trusted iPads from");
        return ExitStatus::failure;
    }
    auto store = std::make_shared<morvit_quic::KeyStoreTrustBookStore>(
        std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
        morvit_receiver::MacLinkKeychain::companion().trustAccount, keyStore);
    auto authority = morvit_quic::TrustAuthority::make(store);
    if (!authority) {
        env.err("tablet-probe: cannot read the trusted iPads: " + authority.error().describe());
        return ExitStatus::failure;
    }
    if (action == duroro_daved_core::TrustAction::forget) {
        auto forgotten = (*authority)->forgetAll();
        if (!forgotten) {
            env.err("tablet-probe: could not forget the trusted iPads: " + forgotten.error().describe());
            return ExitStatus::failure;
        }
        env.out("Forgot every trusted iPad; each pairs again with a new code or QR code.");
        return ExitStatus::success;
    }
    const auto records = (*authority)->records();
    if (records.empty()) {
        env.out("No trusted iPads.");
    }
    for (const auto& record : records) {
        const auto device = morvit_receiver::TrustedDevice::trusted(record);
        env.out("\"" + device.label + "\" " + device.fingerprint + " (" + device.pairedBy + ") " +
                device.fingerprintHex);
    }
    return ExitStatus::success;
}

}  // namespace tablet_probe
