#include "tools/tablet-probe/ReceiveCommand.h"

#include <qrencode.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "DiridaZurudidor/LeftRunning.h"
#include "DiridaZurudidor/X11DisplayController.h"
#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "MorvitReceiverLinux/LinuxReceiverReadings.h"
#include "Platform/Displays/X11Displays.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/Network/PathMonitor.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "Platform/Preferences/PreferencesFile.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "Platform/ReceiverLock/ReceiverLock.h"
#include "tools/tablet-probe/ReceiveSupport.h"
#include "tools/tablet-probe/SignalCancellation.h"
#include "tools/tablet-probe/ToolKeyStore.h"

namespace tablet_probe {

using morvit_receiver::ReceiverEvent;
using morvit_receiver::ReceiverLogLevel;
using morvit_receiver::ReceiverStatus;
using morvit_receiver_linux::DesktopScrolling;
using morvit_receiver_linux::Nl80211Radio;
using morvit_receiver_linux::PostingPermission;
using morvit_receiver_linux::RandrDisplays;
using morvit_receiver_linux::X11HeldInput;
using platform::receiver_lock::ReceiverLock;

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
    // SIGTERM and SIGHUP ask for an ordinary end: success after the clean stop.
    // Ctrl-C (and the other signals, or the environment's cancellation) reads as cancelled.
    ExitStatus status() const {
        const int signal = signals_ ? signals_->lastSignal() : 0;
        return signal == SIGTERM || signal == SIGHUP ? ExitStatus::success : ExitStatus::cancelled;
    }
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
    PairingPrinter(const ProbeToolEnvironment& env, bool wifi) : env_(env), wifi_(wifi) {}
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
                offerShown_ = true;
            } else if (offerShown_) {
                env_.out(
                    "The pairing offer is closed. To open a new one, stop this receiver (Ctrl-C) and run "
                    "tablet-probe receive --pair.");
            }
        }
        if (status.cableOffer && status.cableOffer->fingerprintHex != shownCableOffer_) {
            shownCableOffer_ = status.cableOffer->fingerprintHex;
            env_.out("\"" + status.cableOffer->label + "\" " + status.cableOffer->fingerprint +
                     " on the cable is not paired. This tool does not pair a cable iPad: " +
                     (wifi_
                          ? std::string("pair it over Wi-Fi with the code (tablet-probe receive --pair)")
                          : std::string("pair it over Wi-Fi with the code first (tablet-probe receive --pair "
                                        "without --usb)")) +
                     "; the cable then works at once.");
        }
    }

private:
    const ProbeToolEnvironment& env_;
    bool wifi_;
    bool offerShown_ = false;
    std::optional<std::string> shownCode_;
    std::string shownCableOffer_;
};

// Why nothing can post here: no X display (none at all, or one that went away
// while it was asked), or one that answered without XTEST.
std::string noSinkReason(const ProbeToolEnvironment& env, const duroro_daved_cg::EventSinkChoice& choice) {
    const std::string uinput = std::string(env.uinputPath != nullptr ? env.uinputPath : "/dev/uinput");
    using platform::input::InputError;
    if (!choice.xtestFailure ||
        !std::holds_alternative<InputError::ExtensionMissing>(choice.xtestFailure->value())) {
        const char* display = env.displayName != nullptr ? env.displayName : std::getenv("DISPLAY");
        return "no way to post input here: " + uinput + " is not writable and there is no X display (" +
               (display != nullptr && *display != '\0' ? "cannot connect to " + std::string(display)
                                                       : std::string("DISPLAY is not set")) +
               "). Run it in a desktop session or under xvfb-run, or give this user write access to " +
               uinput;
    }
    return "no way to post input here: " + uinput + " is not writable and the X server has no XTEST";
}

// Everything the receiver and its queues may reach, owned together. A call
// to the keyring still under way at the end reaches the receiver's queue (its
// answer is posted there) and, through it, the rest: it keeps all of it, and
// the process ends without letting any of it go (LeftRunning.h, main.cpp).
struct ReceiveParts {
    explicit ReceiveParts(const ProbeToolEnvironment& given)
        : env(given),
          queue("morvit.receiver"),
          slow("morvit.receiver.radio"),
          keyring("morvit.keyring"),
          notes("morvit.notes"),
          displayQueue("morvit.display") {}

    // A copy: the caller's may go before a call left running is done with it.
    ProbeToolEnvironment env;
    duroro_daved_core::ProbeEventEncoder encoder;
    duroro_daved_cg::EventSinkChoice choice;
    std::unique_ptr<RandrDisplays> displays;
    DesktopScrolling scrolling;
    std::unique_ptr<X11HeldInput> held;
    Nl80211Radio radio;
    platform::executor::SerialQueue queue;
    platform::executor::SerialQueue slow;
    // The key store's calls wait as long as a keyring takes to answer: never on the
    // receiver's queue.
    platform::executor::SerialQueue keyring;
    // The note beside the keys, written once an iPad heard it was paired.
    platform::executor::SerialQueue notes;
    std::unique_ptr<platform::quic::Transport> transport;
    std::unique_ptr<platform::dnssd::ServiceAdvertiser> advertiser;
    morvit_receiver::LatestStatus latest;
    // Display mode runs on a queue of its own, where the application runs it on its main thread.
    platform::executor::SerialQueue displayQueue;
    std::shared_ptr<dirida_zurudidor::DisplayController> display;
};

// How long the end waits for the keyring's last call.
constexpr auto keyringBound = base::Duration::seconds(2);

// Ends the queues once the keyring's last call has ended, waiting for that at
// most keyringBound. A call still under way then keeps every part, noted as
// left running: the caller's process ends at once, letting nothing go.
// Whether the queues ended.
bool endQueues(const std::shared_ptr<ReceiveParts>& parts) {
    dirida_zurudidor::BoundedStop calls;
    parts->keyring.post([done = calls.done()] { done(); });
    if (!calls.wait(keyringBound, "the keyring's calls", parts)) {
        parts->env.err("tablet-probe: a call to the keyring is still under way after " +
                       std::to_string(keyringBound.count() / 1'000'000) +
                       " ms; the program ends without waiting for it");
        return false;
    }
    parts->keyring.shutdown();
    parts->notes.shutdown();
    parts->slow.shutdown();
    parts->queue.shutdown();
    parts->displayQueue.shutdown();
    return true;
}

}  // namespace

ExitStatus receive(const duroro_daved_core::ReceiveOptions& options, const ProbeToolEnvironment& env) {
    Stop stop(env);
    if (!stop.install()) {
        return ExitStatus::failure;
    }
    // One receiver per account: a second would answer as this computer with the
    // same link identity. `trust forget` in another process refuses while this
    // lock is held.
    std::optional<ReceiverLock> lock;
    if (const auto path = receiverLockPath(env)) {
        auto acquired = ReceiverLock::acquire(*path, ReceiverLock::receiveHolder);
        if (acquired) {
            if (const auto& problem = acquired->noteProblem()) {
                env.err("tablet-probe: warning: " + *problem);
            }
            lock.emplace(std::move(*acquired));
        } else if (const auto& holder = acquired.error().holder) {
            env.err("tablet-probe: " + *holder +
                    " is running on this account and already receives as this computer. Quit it first, then "
                    "run tablet-probe receive again.");
            return ExitStatus::failure;
        } else {
            env.err("tablet-probe: warning: " + acquired.error().reason +
                    "; another receiver may be running on this account");
        }
    }
    auto parts = std::make_shared<ReceiveParts>(env);
    ReceiveParts& p = *parts;
    duroro_daved_cg::EventSinkOptions sinkOptions;
    sinkOptions.uinputPath = env.uinputPath;
    sinkOptions.displayName = env.displayName;
    p.choice = duroro_daved_cg::makeEventSink(p.encoder, sinkOptions,
                                              [out = p.env](std::string_view line) { out.err(line); });
    if (!p.choice.sink) {
        env.err("tablet-probe: " + noSinkReason(env, p.choice));
        endQueues(parts);
        return ExitStatus::failure;
    }
    p.displays = std::make_unique<RandrDisplays>(env.displayName);
    p.held = std::make_unique<X11HeldInput>(*p.choice.sink, env.displayName, sinkOptions.settings.command);
    p.transport = platform::quic::makeNgtcpTransport(p.queue);
    p.advertiser = platform::dnssd::makeAvahiAdvertiser(p.queue);

    morvit_receiver::ReceiverPlatform platform{p.queue, *p.choice.sink, *p.displays, p.scrolling, *p.held,
                                               {},      nullptr,        nullptr,     nullptr,     nullptr,
                                               {},      std::nullopt,   "",          0,           {}};
    ReceiveParts* shared = parts.get();
    platform.background = [shared](std::function<void()> task) { shared->slow.post(std::move(task)); };
    platform.radio = &p.radio;
    // Chosen where the keys are first used, on the keyring's queue: a slow
    // keyring may take seconds (or a bus timeout) for each call, and the
    // main thread must be free to follow Ctrl-C and SIGTERM meanwhile.
    platform.keyStore = platform::keystore::chooseKeyStoreOnFirstUse([shared] {
                            return chooseSystemKeyStore(shared->env);
                        }).store;
    platform.keyring = &p.keyring;
    platform.notes = &p.notes;
    platform.quic = p.transport.get();
    platform.advertiser = p.advertiser.get();
    platform.makePathMonitor = [shared] { return platform::network::makeNetlinkPathMonitor(shared->queue); };
    platform.hostName = hostName();
    platform.keysLog = [shared](std::string_view line) { shared->env.out("keys: " + std::string(line)); };
    // The list's stamps and pairings under way are noted where vesk-xt notes
    // them, so that either program knows which stored copy of the list is newer.
    platform.listNotes = trustListNotes(env);
    // With a session bus named, a keyring is looked for before key files are
    // made for good ("disabled:" names none, as vesk-xt reads it).
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        bus != nullptr && *bus != '\0' && !std::string_view(bus).starts_with("disabled:")) {
        platform.keyringExpected = true;
    }
    const bool keyringMayAnswer = platform.keyringExpected;

    // A pairing code is only typed in over Wi-Fi: without Wi-Fi no offer opens.
    morvit_receiver::ReceiverConfiguration configuration(
        options.name.value_or(platform.hostName), options.wifi, options.usb, options.usbAnyProduct, "Morvit",
        morvit_receiver::ReceiverConfiguration::defaultAllowedApps(),
        morvit_receiver::MacLinkKeychain::companion(), options.pairing && options.wifi);
    configuration.opensPairingWhenEmpty = options.wifi;

    std::shared_ptr<morvit_receiver::TabletReceiver> receiver;
    std::shared_ptr<platform::preferences::Preferences> preferences;
    if (const auto file = platform::preferences::PreferencesFile::defaultFile([](std::string_view name) {
            const char* value = std::getenv(std::string(name).c_str());
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        })) {
        preferences = std::make_shared<platform::preferences::PreferencesFile>(*file);
    } else {
        preferences = std::make_shared<platform::preferences::MemoryPreferences>();
    }
    p.displayQueue.invokeSync([&] {
        dirida_zurudidor::X11DisplaySetup setup;
        setup.executor = &p.displayQueue;
        setup.defaults = preferences;
        if (env.displayName != nullptr) {
            setup.display = env.displayName;
        }
        setup.log = [shared](const std::string& line) { shared->env.out(line); };
        p.display = dirida_zurudidor::makeX11DisplayController(std::move(setup));
    });
    const auto onEvent = [shared](const ReceiverEvent& event) {
        const ProbeToolEnvironment& terminal = shared->env;
        if (const auto* log = event.as<ReceiverEvent::Log>()) {
            switch (log->level) {
                case ReceiverLogLevel::info:
                    terminal.out(log->text);
                    break;
                case ReceiverLogLevel::warning:
                    terminal.out("warning: " + log->text);
                    break;
                case ReceiverLogLevel::error:
                    terminal.err("error: " + log->text);
                    break;
            }
            if (auto hint = toolHint(log->text)) {
                terminal.out(*hint);
            }
        } else if (const auto* status = event.as<ReceiverEvent::Status>()) {
            shared->latest.put(status->status);
            shared->displayQueue.post([shared, status = status->status] {
                if (shared->display) {
                    shared->display->update(status);
                }
            });
        } else if (const auto* shown = event.as<ReceiverEvent::Display>()) {
            // The receiver never waits for Display mode: the event is handled on its queue.
            shared->displayQueue.post([shared, request = shown->event] {
                if (shared->display) {
                    shared->display->handle(request);
                }
            });
        }
    };
    // Asked on the receiver's queue only; keeps one X connection.
    auto permissionState = std::make_shared<PostingPermission>(env.uinputPath, env.displayName);
    const auto permission = [permissionState] { return permissionState->allowsPosting(); };

    std::string failure;
    p.queue.invokeSync([&] {
        auto made = morvit_receiver::TabletReceiver::make(
            configuration, platform, permission,
            [] { return duroro_daved_core::SystemSuspension::Observed{}; }, onEvent);
        if (!made) {
            failure = made.error();
            return;
        }
        receiver = *made;
        p.displayQueue.invokeSync([&] {
            p.display->setReceiver(
                std::make_shared<dirida_zurudidor::TabletReceiverLink>(receiver, p.queue, p.displayQueue));
        });
        receiver->setPostingAllowed(permission());
        receiver->start();
    });
    if (!receiver) {
        env.err("tablet-probe: cannot start: " + failure);
        p.displayQueue.invokeSync([&] { p.display.reset(); });
        endQueues(parts);
        return ExitStatus::failure;
    }
    // Where it receives is said as the status shows it: a start that waits for the keyring
    // lets no route it holds listen until the keyring answers.
    RoutesLine routes(options.usb, options.wifi, std::string(duroro_daved_cg::name(p.choice.backend)),
                      keyringMayAnswer);
    bool routesSaid = false;
    PairingPrinter printer(env, options.wifi);
    while (!stop.requested()) {
        if (auto status = p.latest.take()) {
            if (auto line = routes.next(*status)) {
                env.out(*line);
                if (!std::exchange(routesSaid, true) && !options.wifi) {
                    env.out(
                        "Only iPads already paired work on the cable. A never-paired iPad is paired over "
                        "Wi-Fi with the code first (tablet-probe receive --pair); the cable then works at "
                        "once.");
                }
            }
            printer.show(*status);
        }
        stop.wait(base::Duration::milliseconds(100));
    }
    // Display mode first (its virtual display goes), then the receiver: nothing may stay held.
    p.displayQueue.invokeSync([&] { p.display->stop(); });
    p.displayQueue.invokeSync([&] { p.display.reset(); });
    receiver->stopAndWait();
    p.queue.invokeSync([&] { receiver.reset(); });
    // Every button and key is released by now, whatever the keyring does.
    env.out(endQueues(parts)
                ? "Stopped; nothing is held."
                : "Stopped; no button or key is held, but a call to the keyring is left running.");
    return stop.status();
}

}  // namespace tablet_probe
