#include "DiridaZurudidor/App/LiveReceiver.h"

#include "DiridaZurudidor/App/SystemAdapters.h"
#include "DiridaZurudidor/App/TabletReceiverPort.h"

#include <unistd.h>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "MorvitReceiverLinux/LinuxReceiverReadings.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/Network/PathMonitor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "Platform/Session/LogindSession.h"

namespace dirida_zurudidor_app {

using dirida_zurudidor::ReceiverPort;
using morvit_receiver::TabletReceiver;

namespace {

// Everything the receiver borrows, owned together; the receiver is made,
// used and dropped on its own queue.
class LiveReceiver final : public TabletReceiverPort {
public:
    LiveReceiver(platform::executor::Executor& main, const LiveReceiverOptions& options)
        : TabletReceiverPort(main),
          options_(options),
          displays_(options.displayName),
          ownQueue_("morvit.receiver"),
          slow_("morvit.receiver.radio") {}

    ~LiveReceiver() override {
        ownQueue_.invokeSync([this] { receiver_.reset(); });
        slow_.shutdown();
        ownQueue_.shutdown();
    }

    std::expected<void, std::string> make(morvit_receiver::ReceiverConfiguration configuration,
                                          std::function<void(const morvit_receiver::ReceiverEvent&)> sink) {
        duroro_daved_cg::EventSinkOptions sinkOptions;
        sinkOptions.uinputPath = options_.uinputPath;
        sinkOptions.displayName = options_.displayName;
        auto log = options_.log;
        choice_ = duroro_daved_cg::makeEventSink(encoder_, sinkOptions, [log](std::string_view line) {
            if (log) {
                log(line);
            }
        });
        if (!choice_.sink) {
            // In the words the windows know, so they can say what to do about it.
            return std::unexpected(std::string(dirida_zurudidor_core::ConnectCopy::noPostingReason));
        }
        held_ = std::make_unique<morvit_receiver_linux::X11HeldInput>(*choice_.sink, options_.displayName,
                                                                      sinkOptions.settings.command);
        transport_ = platform::quic::makeNgtcpTransport(ownQueue_);
        advertiser_ = platform::dnssd::makeAvahiAdvertiser(ownQueue_);
        // Chosen where the keys are first used, on the receiver's queue: the
        // Secret Service may take seconds to answer, and this runs on main.
        auto keys = platform::keystore::chooseKeyStoreOnFirstUse([log] {
            const auto write = [log](std::string_view line) {
                if (log) {
                    log(line);
                }
            };
            const auto probes = platform::keystore::KeyStoreProbes::system();
            auto choice = platform::keystore::chooseKeyStore(probes, write);
            platform::keystore::noteKeyStoreBackend(choice, probes.environment, write);
            return choice;
        });
        morvit_receiver::ReceiverPlatform platform{ownQueue_, *choice_.sink, displays_, scrolling_, *held_,
                                                   {},        nullptr,       nullptr,   nullptr,    nullptr,
                                                   {},        std::nullopt,  "",        0,          {}};
        platform.background = [this](std::function<void()> task) { slow_.post(std::move(task)); };
        platform.radio = &radio_;
        platform.keyStore = std::move(keys.store);
        platform.fallbackKeyStore = std::move(keys.fallback);
        platform.quic = transport_.get();
        platform.advertiser = advertiser_.get();
        platform.makePathMonitor = [this] { return platform::network::makeNetlinkPathMonitor(ownQueue_); };
        platform.hostName = computerName().value_or("Linux");
        auto permission = std::make_shared<morvit_receiver_linux::PostingPermission>(options_.uinputPath,
                                                                                     options_.displayName);
        auto session = std::make_shared<platform::session::LogindSessionReader>();
        std::string failure;
        ownQueue_.invokeSync([&] {
            auto made = TabletReceiver::make(
                std::move(configuration), platform, [permission] { return permission->allowsPosting(); },
                [session] { return duroro_daved_core::LoginSession::observed(session->current()); },
                std::move(sink));
            if (!made) {
                failure = made.error();
                return;
            }
            attach(*made, ownQueue_);
        });
        if (!receiver_) {
            return std::unexpected(failure);
        }
        return {};
    }

    std::weak_ptr<TabletReceiver> tablet() const { return receiver_; }
    platform::executor::Executor& receiverQueue() { return ownQueue_; }

private:
    LiveReceiverOptions options_;
    duroro_daved_core::ProbeEventEncoder encoder_;
    duroro_daved_cg::EventSinkChoice choice_;
    morvit_receiver_linux::RandrDisplays displays_;
    morvit_receiver_linux::DesktopScrolling scrolling_;
    morvit_receiver_linux::Nl80211Radio radio_;
    std::unique_ptr<morvit_receiver_linux::X11HeldInput> held_;
    platform::executor::SerialQueue ownQueue_;
    platform::executor::SerialQueue slow_;
    std::unique_ptr<platform::quic::Transport> transport_;
    std::unique_ptr<platform::dnssd::ServiceAdvertiser> advertiser_;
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
