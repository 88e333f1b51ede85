/*
 * Puts the application together around a fake usbmuxd and one simulated iPad, and takes it apart
 * again in a fixed order. The constructor prepares the key store, the trusted list, the daemon's
 * address and the preferences before it makes and starts the model, then adds the windows and a
 * timer that serves the iPad. The timer needs a running main event loop. The other methods act on
 * the iPad's side of the cable or read the trusted list back from the key store.
 */
#include "testing/SettingsEndToEnd/SettingsDesk.h"

#include "DiridaZurudidor/App/LiveReceiver.h"
#include "DiridaZurudidor/App/SystemAdapters.h"
#include "DiridaZurudidorCore/CompanionPreferences.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/ReceiverConfiguration.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/KeyStore/KeyStoreChoice.h"
#include "testing/ReceiverPeers/ReceiverRig.h"
#include "testing/SettingsEndToEnd/DeskEnvironment.h"

namespace settings_e2e {

using fake_usbmuxd::FakeUsbmuxd;

namespace {

// Each call makes a new store object over the same service and account, so a list pinned before
// the start and one read back later come from the same entry.
std::shared_ptr<morvit_quic::KeyStoreTrustBookStore> trustStore(
    std::shared_ptr<platform::keystore::KeyStore> keys) {
    return std::make_shared<morvit_quic::KeyStoreTrustBookStore>(
        std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
        morvit_receiver::MacLinkKeychain::companion().trustAccount, std::move(keys));
}

}  // namespace

// On a failure it returns early with the reason set and no model or windows made, so check ready()
// before calling model() or windows().
SettingsDesk::SettingsDesk(Options options) {
    // Each desk starts with an empty key store: a new link key, no trusted list.
    std::error_code ignored;
    std::filesystem::remove_all(deskHome() / "data" / "vesk-xt", ignored);
    auto choice = platform::keystore::chooseKeyStore(platform::keystore::KeyStoreProbes::system(),
                                                     [](std::string_view) {});
    // Any other backend is refused: the removal above empties only a folder of files, so keys from
    // an earlier desk could remain.
    if (!choice.store || choice.backend != platform::keystore::KeyStoreBackend::files) {
        failure_ = "no key store of files: " + choice.reason;
        return;
    }
    keys_ = std::move(choice.store);
    if (options.iPadTrusted) {
        auto authority = morvit_quic::TrustAuthority::make(trustStore(keys_));
        if (!authority || !(*authority)->pinWired(iPad_.fingerprint(), iPad_.label(), false)) {
            failure_ = "cannot trust the iPad in the key store";
            return;
        }
    }
    daemon_ = FakeUsbmuxd::start();
    if (!daemon_) {
        failure_ = "cannot start the fake usbmuxd";
        return;
    }
    ::setenv("USBMUXD_SOCKET_ADDRESS", daemon_->environmentValue().c_str(), 1);
    (void)preferences_.setBoolean(dirida_zurudidor_core::CompanionPreferences::wifiKey, options.wifi);

    // The model gets bare pointers to main_ and preferences_. Both are declared before model_, so
    // they are destroyed after it.
    dirida_zurudidor::CompanionModel::Parts parts;
    parts.main = &main_;
    parts.defaults = &preferences_;
    parts.mode = dirida_zurudidor::CompanionModel::Mode::live;
    parts.system = dirida_zurudidor_app::makeCompanionSystem(main_, background_, preferences_, nullptr);
    // XTest, not /dev/uinput: only what reaches the X server reaches the window.
    parts.makeReceiver =
        dirida_zurudidor_app::liveReceiverFactory(main_, {.displayName = nullptr,
                                                          .uinputPath = "/nonexistent/uinput",
                                                          .log = nullptr,
                                                          .beforeSessionBus = {},
                                                          .teardownBound = base::Duration::seconds(2)});
    model_ = dirida_zurudidor::CompanionModel::make(std::move(parts));
    model_->start();
    windows_ = std::make_unique<dirida_zurudidor_app::WindowPresenter>(model_, glide_);

    pump_.setInterval(10);
    // The callback uses daemon_ and iPad_ through this, which is why the destructor stops the
    // timer before anything else.
    QObject::connect(&pump_, &QTimer::timeout,
                     [this] { iPad_.pump(*daemon_, deviceID, platform::executor::MonotonicClock::read()); });
    pump_.start();
}

// Goes from the users to what they use: the timer, then the windows, then the model, and only then
// the daemon and the background queue. After a failed constructor the model and the daemon may be
// null, which this allows for.
SettingsDesk::~SettingsDesk() {
    pump_.stop();
    windows_.reset();
    if (model_) {
        model_->shutdown();
        model_.reset();
    }
    daemon_.reset();
    background_.shutdown();
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

void SettingsDesk::plugIn() {
    // The same id that the timer passes on each tick, so the iPad's side needs no call of its own
    // here.
    daemon_->attach(FakeUsbmuxd::Device{.deviceID = deviceID});
}

void SettingsDesk::unplug() {
    daemon_->detach(deviceID);
}

bool SettingsDesk::pen(duroro_daved_core::SpikePacket::Kind kind, float x, float y) {
    // The first packet carries 1. The number is used up even when send returns false, so a packet
    // that was not admitted leaves a gap in the sequence.
    return iPad_.send(*daemon_, deviceID, receiver_peers::ReceiverRig::pen(kind, ++sequence_, x, y));
}

// Loads from the key store on every call, so it shows what was really saved rather than what the
// model has in memory. A load that fails gives none as well.
std::optional<morvit_link::TrustBook> SettingsDesk::storedTrust() const {
    auto loaded = trustStore(keys_)->load();
    if (!loaded) {
        return std::nullopt;
    }
    return loaded->book;
}

bool SettingsDesk::storesTrust(const morvit_link::PeerFingerprint& fingerprint) const {
    const auto book = storedTrust();
    return book && book->record(fingerprint) != nullptr;
}

}  // namespace settings_e2e
