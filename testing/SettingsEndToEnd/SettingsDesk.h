#pragma once

#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "DiridaZurudidor/App/QtMainExecutor.h"
#include "DiridaZurudidor/App/WindowGlide.h"
#include "DiridaZurudidor/App/WindowPresenter.h"
#include "DiridaZurudidor/CompanionModel.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "MorvitLink/TrustBook.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/KeyStore/KeyStore.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"
#include "testing/ReceiverPeers/CableIPad.h"

namespace settings_e2e {

// A TEST FIXTURE ONLY: the application as its settings window needs it, in
// this process and on the main thread: the model in live mode with this
// machine's system adapters and the live receiver (posting through XTest into
// the X server, keys in files under the private home), the window presenter,
// and one iPad on a fake usbmuxd, answered on the main thread every 10 ms.
// Only the cable route is on, unless the options turn Wi-Fi on. Everything here runs
// on the main thread.
class SettingsDesk {
public:
    static constexpr std::int64_t deviceID = 1;

    struct Options {
        // The iPad is in the trusted list before the application starts, as an
        // earlier pairing would have left it.
        bool iPadTrusted = false;
        // The Wi-Fi route is on too: a pairing code is offered only while Wi-Fi listens.
        bool wifi = false;
    };

    explicit SettingsDesk(Options options);
    ~SettingsDesk();
    SettingsDesk(const SettingsDesk&) = delete;
    SettingsDesk& operator=(const SettingsDesk&) = delete;

    // False when a part could not start; why is in failure().
    bool ready() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }

    dirida_zurudidor::CompanionModel& model() { return *model_; }
    dirida_zurudidor_app::WindowPresenter& windows() { return *windows_; }
    receiver_peers::CableIPad& iPad() { return iPad_; }

    void plugIn();
    void unplug();
    // One pen packet from the iPad; false while it is not admitted.
    bool pen(duroro_daved_core::SpikePacket::Kind kind, float x, float y);
    // The trusted list as the key store holds it now; none when no list is stored.
    std::optional<morvit_link::TrustBook> storedTrust() const;
    bool storesTrust(const morvit_link::PeerFingerprint& fingerprint) const;

private:
    std::string failure_;
    dirida_zurudidor_app::QtMainExecutor main_;
    platform::executor::SerialQueue background_{"settings-e2e.scan"};
    platform::preferences::MemoryPreferences preferences_;
    std::shared_ptr<platform::keystore::KeyStore> keys_;
    std::unique_ptr<fake_usbmuxd::FakeUsbmuxd> daemon_;
    receiver_peers::CableIPad iPad_{"Drawing iPad"};
    std::shared_ptr<dirida_zurudidor::CompanionModel> model_;
    dirida_zurudidor_app::WindowGlide glide_{false};
    std::unique_ptr<dirida_zurudidor_app::WindowPresenter> windows_;
    QTimer pump_;
    std::uint32_t sequence_ = 0;
};

}  // namespace settings_e2e
