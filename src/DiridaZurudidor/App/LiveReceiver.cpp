#include "DiridaZurudidor/App/LiveReceiver.h"

#include "DiridaZurudidor/App/SystemAdapters.h"
#include "DiridaZurudidor/App/TabletReceiverPort.h"

#include <unistd.h>

#include <vector>

#include "DiridaZurudidor/LeftRunning.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "MorvitReceiverLinux/LinuxReceiverReadings.h"
#include "Platform/Apps/SessionEnvironment.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "Platform/Network/PathMonitor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "Platform/Session/LogindSession.h"

namespace dirida_zurudidor_app {

using dirida_zurudidor::ReceiverPort;
using morvit_receiver::TabletReceiver;

namespace {

// Everything the receiver and its queue use, owned together: a queue still
// busy when the receiver goes keeps all of it.
struct ReceiverParts {
    explicit ReceiverParts(const LiveReceiverOptions& given)
        : options(given),
          displays(given.displayName),
          queue("morvit.receiver"),
          slow("morvit.receiver.radio"),
          keyring("morvit.keyring"),
          notes("morvit.notes") {}

    LiveReceiverOptions options;
    duroro_daved_core::ProbeEventEncoder encoder;
    duroro_daved_cg::EventSinkChoice choice;
    morvit_receiver_linux::RandrDisplays displays;
    morvit_receiver_linux::DesktopScrolling scrolling;
    morvit_receiver_linux::Nl80211Radio radio;
    std::unique_ptr<morvit_receiver_linux::X11HeldInput> held;
    platform::executor::SerialQueue queue;
    platform::executor::SerialQueue slow;
    // The key store's calls, which may wait as long as a keyring takes to
    // answer; the receiver's queue never does.
    platform::executor::SerialQueue keyring;
    // The note beside the keys, written once an iPad heard it was paired:
    // never behind a keyring call.
    platform::executor::SerialQueue notes;
    std::unique_ptr<platform::quic::Transport> transport;
    std::unique_ptr<platform::dnssd::ServiceAdvertiser> advertiser;
    // The key stores the receiver was given, for letting go of their prompts at the end.
    platform::keystore::DeferredKeyStores keys;
};

// Why no input can be posted. An X server that answered without XTEST is said
// in the words the windows know, so they can say what to do about it; any
// other failure as it is, backend by backend: an X server that could not be
// reached, or went away while it was asked (a display that ends during a
// launch), lacks nothing.
std::string noPostingReason(const duroro_daved_cg::EventSinkChoice& choice) {
    using platform::input::InputError;
    if (choice.xtestFailure &&
        std::holds_alternative<InputError::ExtensionMissing>(choice.xtestFailure->value())) {
        return std::string(dirida_zurudidor_core::ConnectCopy::noPostingReason);
    }
    std::string reason = "no way to post input here: ";
    for (std::size_t i = 0; i < choice.skipped.size(); ++i) {
        reason += (i == 0 ? "" : "; ") + choice.skipped[i];
    }
    return reason;
}

// The receiver is made, used and dropped on its own queue.
class LiveReceiver final : public TabletReceiverPort {
public:
    LiveReceiver(platform::executor::Executor& main, const LiveReceiverOptions& options)
        : TabletReceiverPort(main), parts_(std::make_shared<ReceiverParts>(options)) {}

    ~LiveReceiver() override {
        dismissPrompts();
        // The receiver goes on its own queue, after what is queued there; the
        // window thread waits for that at most the bound. A queue still busy
        // then keeps all its parts: its thread may still be using them.
        dirida_zurudidor::BoundedStop gone;
        parts_->queue.post([receiver = std::exchange(receiver_, nullptr), done = gone.done()]() mutable {
            receiver.reset();
            done();
        });
        const std::shared_ptr<ReceiverParts> parts = parts_;
        const auto bound = std::to_string(parts->options.teardownBound.count() / 1'000'000);
        if (!gone.wait(parts->options.teardownBound, "the receiver's queue", parts)) {
            if (parts->options.log) {
                parts->options.log("receiver: its queue is still busy after " + bound +
                                   " ms; the program ends without waiting for it");
            }
            return;
        }
        // The key store's calls queued for a receiver that is gone do nothing.
        if (!awaitKeyringCalls()) {
            return;
        }
        parts->keyring.shutdown();
        parts->notes.shutdown();
        parts->slow.shutdown();
        parts->queue.shutdown();
    }

    std::expected<void, std::string> make(morvit_receiver::ReceiverConfiguration configuration,
                                          std::function<void(const morvit_receiver::ReceiverEvent&)> sink) {
        ReceiverParts& parts = *parts_;
        duroro_daved_cg::EventSinkOptions sinkOptions;
        sinkOptions.uinputPath = parts.options.uinputPath;
        sinkOptions.displayName = parts.options.displayName;
        auto log = parts.options.log;
        parts.choice =
            duroro_daved_cg::makeEventSink(parts.encoder, sinkOptions, [log](std::string_view line) {
                if (log) {
                    log(line);
                }
            });
        if (!parts.choice.sink) {
            return std::unexpected(noPostingReason(parts.choice));
        }
        parts.held = std::make_unique<morvit_receiver_linux::X11HeldInput>(
            *parts.choice.sink, parts.options.displayName, sinkOptions.settings.command);
        parts.transport = platform::quic::makeNgtcpTransport(parts.queue);
        parts.advertiser = platform::dnssd::makeAvahiAdvertiser(parts.queue);
        // Chosen where the keys are first used, on the receiver's queue: the
        // Secret Service may take seconds to answer, and this runs on main.
        auto keys = platform::keystore::chooseKeyStoreOnFirstUse([log,
                                                                  before = parts.options.beforeSessionBus] {
            const auto write = [log](std::string_view line) {
                if (log) {
                    log(line);
                }
            };
            if (before) {
                before();
            }
            // The session's variables: a session bus address this program set for itself
            // ("disabled:", OwnEnvironment.h) says that the session named none.
            auto probes = platform::keystore::KeyStoreProbes::system();
            probes.environment = [](std::string_view name) { return platform::apps::sessionVariable(name); };
            return platform::keystore::chooseKeyStore(probes, write);
        });
        parts.keys = keys;
        morvit_receiver::ReceiverPlatform platform{parts.queue,
                                                   *parts.choice.sink,
                                                   parts.displays,
                                                   parts.scrolling,
                                                   *parts.held,
                                                   {},
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   nullptr,
                                                   {},
                                                   std::nullopt,
                                                   "",
                                                   0,
                                                   {}};
        ReceiverParts* shared = parts_.get();
        platform.background = [shared](std::function<void()> task) { shared->slow.post(std::move(task)); };
        platform.radio = &parts.radio;
        platform.keyStore = std::move(keys.store);
        platform.fallbackKeyStore = std::move(keys.fallback);
        platform.elsewhereKeyStore = std::move(keys.elsewhere);
        platform.keyring = &parts.keyring;
        platform.notes = &parts.notes;
        // The trusted list's note lives beside the keys' own note; with no
        // folder for key files it is kept in memory.
        if (const auto note = platform::keystore::keyStoreNotePath(
                [](std::string_view name) { return platform::apps::sessionVariable(name); })) {
            platform.listNotes = std::make_shared<platform::keystore::FileListNotes>(*note);
        }
        if (const auto bus = platform::apps::sessionVariable("DBUS_SESSION_BUS_ADDRESS")) {
            platform.keyringExpected = !bus->empty() && !bus->starts_with("disabled:");
        }
        platform.endLog = [log](std::string_view line) {
            if (log) {
                log(line);
            }
        };
        platform.quic = parts.transport.get();
        platform.advertiser = parts.advertiser.get();
        platform.makePathMonitor = [shared] {
            return platform::network::makeNetlinkPathMonitor(shared->queue);
        };
        platform.hostName = computerName().value_or("Linux");
        auto permission = std::make_shared<morvit_receiver_linux::PostingPermission>(
            parts.options.uinputPath, parts.options.displayName);
        auto session = std::make_shared<platform::session::LogindSessionReader>();
        std::string failure;
        // The queue is new: nothing waits there yet, so this returns at once.
        parts.queue.invokeSync([&] {
            auto made = TabletReceiver::make(
                std::move(configuration), platform, [permission] { return permission->allowsPosting(); },
                [session] { return duroro_daved_core::LoginSession::observed(session->current()); },
                std::move(sink));
            if (!made) {
                failure = made.error();
                return;
            }
            attach(*made, parts.queue);
        });
        if (!receiver_) {
            return std::unexpected(failure);
        }
        return {};
    }

    // Stopping is the program's end: first the receiver's queue stops waiting
    // on the keyring's unlock prompt it may have asked for, so that it is free
    // to stop. The prompt stays with the keyring for the owner to answer:
    // taking it down would end gnome-keyring 42.
    void stop(std::function<void()> stopped) override {
        dismissPrompts();
        TabletReceiverPort::stop(std::move(stopped));
    }
    bool stopAndWait(base::Duration bound) override {
        dismissPrompts();
        return TabletReceiverPort::stopAndWait(bound);
    }

    // Waits for the call to the keyring under way, if any, at most the
    // teardown bound: it may wait on a keyring that does not answer (up to
    // the bus's time-out). One still under way then keeps all the parts, and
    // is noted as left running and said once. Whether the keyring's queue is
    // free. Letting go of the receiver asks this; so does an end that keeps
    // the receiver (an exit() inside a library), to say what it leaves.
    bool awaitKeyringCalls() {
        if (keyringLeftRunning_) {
            return false;
        }
        dirida_zurudidor::BoundedStop calls;
        parts_->keyring.post([done = calls.done()] { done(); });
        if (calls.wait(parts_->options.teardownBound, "the keyring's calls", parts_)) {
            return true;
        }
        keyringLeftRunning_ = true;
        if (parts_->options.log) {
            parts_->options.log("receiver: a call to the keyring is still under way after " +
                                std::to_string(parts_->options.teardownBound.count() / 1'000'000) +
                                " ms; the program ends without waiting for it");
        }
        return false;
    }

    std::weak_ptr<TabletReceiver> tablet() const { return receiver_; }
    platform::executor::Executor& receiverQueue() { return parts_->queue; }

private:
    // From the window thread, without waiting for the receiver's queue: a
    // key store not chosen yet has shown no prompt.
    void dismissPrompts() {
        if (parts_->keys.store) {
            parts_->keys.store->dismissPrompts();
            parts_->keys.fallback->dismissPrompts();
        }
    }

    // Shared with what is left running at the end: never destroyed under its thread.
    std::shared_ptr<ReceiverParts> parts_;
    bool keyringLeftRunning_ = false;
};

}  // namespace

dirida_zurudidor::ReceiverFactory liveReceiverFactory(platform::executor::Executor& main,
                                                      LiveReceiverOptions options) {
    return [&main, options](morvit_receiver::ReceiverConfiguration configuration,
                            std::function<void(const morvit_receiver::ReceiverEvent&)> sink)
               -> std::expected<std::shared_ptr<ReceiverPort>, std::string> {
        auto receiver = std::make_shared<LiveReceiver>(main, options);
        if (auto made = receiver->make(std::move(configuration), std::move(sink)); !made) {
            return std::unexpected(made.error());
        }
        return receiver;
    };
}

void awaitKeyringCalls(const std::shared_ptr<ReceiverPort>& receiver) {
    if (auto* live = dynamic_cast<LiveReceiver*>(receiver.get())) {
        (void)live->awaitKeyringCalls();
    }
}

std::shared_ptr<dirida_zurudidor::DisplayReceiverLink> liveDisplayLink(
    const std::shared_ptr<dirida_zurudidor::ReceiverPort>& receiver,
    platform::executor::Executor& controllerQueue) {
    auto* live = dynamic_cast<LiveReceiver*>(receiver.get());
    if (live == nullptr) {
        return nullptr;
    }
    return std::make_shared<dirida_zurudidor::TabletReceiverLink>(live->tablet(), live->receiverQueue(),
                                                                  controllerQueue);
}

}  // namespace dirida_zurudidor_app
