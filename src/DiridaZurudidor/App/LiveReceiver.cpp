#include "DiridaZurudidor/App/LiveReceiver.h"

#include "DiridaZurudidor/App/SystemAdapters.h"

#include <unistd.h>

#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "Platform/Network/PathMonitor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "Platform/Session/LogindSession.h"
#include "tools/tablet-probe/ReceiveCommand.h"
#include "tools/tablet-probe/ReceiveSupport.h"

namespace dirida_zurudidor_app {

using dirida_zurudidor::ReceiverPort;
using morvit_receiver::TabletReceiver;

namespace {

// Everything the receiver borrows, owned together; the receiver is made,
// used and dropped on its own queue.
class LiveReceiver final : public ReceiverPort {
public:
    LiveReceiver(platform::executor::Executor& main, const LiveReceiverOptions& options)
        : main_(main),
          options_(options),
          displays_(options.displayName),
          queue_("morvit.receiver"),
          slow_("morvit.receiver.radio") {}

    ~LiveReceiver() override {
        queue_.invokeSync([this] { receiver_.reset(); });
        slow_.shutdown();
        queue_.shutdown();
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
            return std::unexpected(std::string("no way to post input here: /dev/uinput is not writable and the "
                                               "display server has no XTEST"));
        }
        held_ = std::make_unique<tablet_probe::X11HeldInput>(*choice_.sink, options_.displayName,
                                                              sinkOptions.settings.command);
        transport_ = platform::quic::makeNgtcpTransport(queue_);
        advertiser_ = platform::dnssd::makeAvahiAdvertiser(queue_);
        const auto probes = platform::keystore::KeyStoreProbes::system();
        auto keys = platform::keystore::chooseKeyStore(probes, [log](std::string_view line) {
            if (log) {
                log(line);
            }
        });
        morvit_receiver::ReceiverPlatform platform{queue_, *choice_.sink, displays_, scrolling_, *held_,
                                                   {},     nullptr,       nullptr,   nullptr,    nullptr,
                                                   {},     std::nullopt,  "",        0,          {}};
        platform.background = [this](std::function<void()> task) { slow_.post(std::move(task)); };
        platform.radio = &radio_;
        platform.keyStore = std::shared_ptr<platform::keystore::KeyStore>(std::move(keys.store));
        platform.fallbackKeyStore = std::shared_ptr<platform::keystore::KeyStore>(std::move(keys.fallback));
        platform.quic = transport_.get();
        platform.advertiser = advertiser_.get();
        platform.makePathMonitor = [this] { return platform::network::makeNetlinkPathMonitor(queue_); };
        platform.hostName = computerName().value_or("Linux");
        auto permission = std::make_shared<tablet_probe::PostingPermission>(options_.uinputPath, options_.displayName);
        auto session = std::make_shared<platform::session::LogindSessionReader>();
        std::string failure;
        queue_.invokeSync([&] {
            auto made = TabletReceiver::make(
                std::move(configuration), platform, [permission] { return permission->allowsPosting(); },
                [session] { return duroro_daved_core::LoginSession::observed(session->current()); }, std::move(sink));
            if (!made) {
                failure = made.error();
                return;
            }
            receiver_ = *made;
        });
        if (!receiver_) {
            return std::unexpected(failure);
        }
        return {};
    }

    void setAllowListening(bool on) override {
        later([on](TabletReceiver& r) { r.setAllowListening(on); });
    }
    void setPostingAllowed(bool allowed) override {
        later([allowed](TabletReceiver& r) { r.setPostingAllowed(allowed); });
    }
    void setCatalog(std::optional<std::vector<std::uint8_t>> catalog) override {
        later([catalog = std::move(catalog)](TabletReceiver& r) { r.setCatalog(catalog); });
    }
    void setFrontApp(std::optional<std::string> bundleID) override {
        later([bundleID = std::move(bundleID)](TabletReceiver& r) { r.setFrontApp(bundleID); });
    }
    void start() override {
        later([](TabletReceiver& r) { r.start(); });
    }
    void setOwnerEnabled(bool enabled) override {
        later([enabled](TabletReceiver& r) { r.setOwnerEnabled(enabled); });
    }
    void setConfiguration(morvit_receiver::ReceiverConfiguration configuration) override {
        later([configuration = std::move(configuration)](TabletReceiver& r) { r.setConfiguration(configuration); });
    }
    void setInstalledPages(std::optional<link_framing::InstalledAppList> list) override {
        later([list = std::move(list)](TabletReceiver& r) { r.setInstalledPages(list); });
    }
    void displaysChanged() override {
        later([](TabletReceiver& r) { r.displaysChanged(); });
    }
    void sendAppList(const morvit_receiver::ReceiverPeer& peer) override {
        later([peer](TabletReceiver& r) { r.sendAppList(peer.endpoint); });
    }
    void sendAppIcon(const std::string& bundleID, std::vector<std::uint8_t> png,
                     const morvit_receiver::ReceiverPeer& peer) override {
        later([bundleID, png = std::move(png), peer](TabletReceiver& r) { r.sendAppIcon(bundleID, png, peer); });
    }
    void openPairing() override {
        later([](TabletReceiver& r) { r.openPairing(); });
    }
    void closePairing() override {
        later([](TabletReceiver& r) { r.closePairing(); });
    }
    void forgetTrusted(const std::string& fingerprintHex) override {
        later([fingerprintHex](TabletReceiver& r) { r.forgetTrusted(fingerprintHex); });
    }
    void forgetAllTrusted() override {
        later([](TabletReceiver& r) { r.forgetAllTrusted(); });
    }
    void retryKeychain() override {
        later([](TabletReceiver& r) { r.retryKeychain(); });
    }
    void renewPairingKey() override {
        later([](TabletReceiver& r) { r.renewPairingKey(); });
    }
    void pairOverUsb(const std::string& fingerprintHex) override {
        later([fingerprintHex](TabletReceiver& r) { r.pairOverUsb(fingerprintHex); });
    }
    void declineCableOffer(const std::string& fingerprintHex) override {
        later([fingerprintHex](TabletReceiver& r) { r.declineCableOffer(fingerprintHex); });
    }
    void answerWifiAllow(const std::string& fingerprintHex, const std::string& code, bool allow) override {
        later([fingerprintHex, code, allow](TabletReceiver& r) { r.answerWifiAllow(fingerprintHex, code, allow); });
    }

    void sendDisplayReply(const display_core::DisplayReply& reply, const morvit_receiver::ReceiverEndpoint& to) override {
        later([reply, to](TabletReceiver& r) { r.sendDisplayReply(reply, to); });
    }
    std::uint64_t suspend(std::optional<link_framing::MacAway::Reason> reason) override {
        return receiver_->suspend(reason);
    }
    void stopAndWait() override { receiver_->stopAndWait(); }
    void resume(std::uint64_t epoch, std::function<void(bool)> done) override {
        auto& main = main_;
        later([epoch, done = std::move(done), &main](TabletReceiver& r) {
            const bool running = r.resume(epoch);
            main.post([done, running] { done(running); });
        });
    }
    std::vector<base::Instant> penArrivals(base::Instant since) override {
        std::vector<base::Instant> arrivals;
        queue_.invokeSync([&] { arrivals = receiver_->penArrivals().arrivals(since); });
        return arrivals;
    }
    std::shared_ptr<morvit_diagnostics::PenTimingLog> penTimings() override {
        return std::shared_ptr<morvit_diagnostics::PenTimingLog>(receiver_, &receiver_->penTimings());
    }

    std::weak_ptr<TabletReceiver> tablet() const { return receiver_; }
    platform::executor::Executor& receiverQueue() { return queue_; }

private:
    void later(std::function<void(TabletReceiver&)> body) {
        std::weak_ptr<TabletReceiver> weak = receiver_;
        queue_.post([weak, body = std::move(body)] {
            if (auto receiver = weak.lock()) {
                body(*receiver);
            }
        });
    }

    platform::executor::Executor& main_;
    LiveReceiverOptions options_;
    duroro_daved_core::ProbeEventEncoder encoder_;
    duroro_daved_cg::EventSinkChoice choice_;
    tablet_probe::RandrDisplays displays_;
    tablet_probe::DesktopScrolling scrolling_;
    tablet_probe::Nl80211Radio radio_;
    std::unique_ptr<tablet_probe::X11HeldInput> held_;
    platform::executor::SerialQueue queue_;
    platform::executor::SerialQueue slow_;
    std::unique_ptr<platform::quic::Transport> transport_;
    std::unique_ptr<platform::dnssd::ServiceAdvertiser> advertiser_;
    std::shared_ptr<TabletReceiver> receiver_;
};

}  // namespace

dirida_zurudidor::ReceiverFactory liveReceiverFactory(platform::executor::Executor& main, LiveReceiverOptions options) {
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
    const std::shared_ptr<dirida_zurudidor::ReceiverPort>& receiver, platform::executor::Executor& controllerQueue) {
    auto* live = dynamic_cast<LiveReceiver*>(receiver.get());
    if (live == nullptr) {
        return nullptr;
    }
    return std::make_shared<dirida_zurudidor::TabletReceiverLink>(live->tablet(), live->receiverQueue(),
                                                                 controllerQueue);
}

}  // namespace dirida_zurudidor_app
