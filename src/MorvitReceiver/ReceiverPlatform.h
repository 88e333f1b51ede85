#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/SystemSuspension.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "MorvitLink/LinkQuality.h"
#include "MorvitUSB/UnixSocket.h"
#include "Platform/Crypto/Random.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/Executor.h"
#include "Platform/KeyStore/KeyStore.h"
#include "Platform/KeyStore/KeyStoreNote.h"
#include "Platform/Network/PathMonitor.h"
#include "Platform/Quic/QuicTransport.h"
#include "TabletMapping/MapGeometry.h"

namespace morvit_receiver {

// The screen the pen maps onto, in global screen points.
struct DisplayGeometry {
    tablet_mapping::MapRect main;
    // The bounding rectangle of every active display; none with a single display.
    std::optional<tablet_mapping::MapRect> all;
    bool operator==(const DisplayGeometry&) const = default;
};

// Where the receiver reads the displays. Fails with a text the owner can act on,
// for instance when no display server can be reached.
class DisplayReader {
public:
    virtual ~DisplayReader() = default;
    virtual std::expected<DisplayGeometry, std::string> read() = 0;
};

// The desktop's scrolling direction: true for natural (content follows the fingers).
class ScrollDirectionReader {
public:
    virtual ~ScrollDirectionReader() = default;
    virtual bool naturalScrolling() = 0;
};

// The wireless radio this machine is associated with; none without one. May block:
// the receiver calls it off its queue.
class RadioReader {
public:
    virtual ~RadioReader() = default;
    virtual std::optional<morvit_link::RadioReading> read() = 0;
};

// What the system reports as held: buttons and modifiers.
class HeldInputReader {
public:
    virtual ~HeldInputReader() = default;
    virtual duroro_daved_core::HeldInput current() = 0;
};

// Everything the receiver needs of the machine it runs on. The references must
// outlive the receiver; absent facilities switch their feature off.
struct ReceiverPlatform {
    platform::executor::Executor& executor;
    duroro_daved_core::TabletEventSink& sink;
    DisplayReader& displays;
    ScrollDirectionReader& scrolling;
    HeldInputReader& held;
    // Runs readings that may block (the radio); absent: they run inline.
    std::function<void(std::function<void()>)> background;
    RadioReader* radio = nullptr;
    // Holds the link identity and the trusted-iPad list.
    std::shared_ptr<platform::keystore::KeyStore> keyStore;
    // The Wi-Fi route's transport and advertiser; no transport, no Wi-Fi.
    platform::quic::Transport* quic = nullptr;
    platform::dnssd::ServiceAdvertiser* advertiser = nullptr;
    // Makes the network path watcher; absent: the path is not followed.
    std::function<std::unique_ptr<platform::network::PathMonitor>()> makePathMonitor;
    // usbmuxd's socket; absent: USBMUXD_SOCKET_ADDRESS, else /var/run/usbmuxd.
    std::optional<morvit_usb::UnixSocket::Address> usbmuxd;
    // The name of this machine in its certificate's common name.
    std::string hostName;
    // The Wi-Fi listener's port; 0 picks any free one.
    std::uint16_t wifiPort = 0;
    // The system log of key and command outcomes, one line each ("... from USB");
    // absent: not written.
    std::function<void(std::string_view)> keysLog;
    // The program's own log, callable from any thread: what a keyring call the
    // owner asked for came to, when it answers after the receiver is gone (the
    // program ended while it waited). Absent: not logged then.
    std::function<void(std::string_view)> endLog = nullptr;
    // Where a new pairing key goes when the owner asks for one while keyStore
    // refuses to store it (a locked keyring, or none to store in): the key
    // files. Absent: a new key is only made in keyStore.
    std::shared_ptr<platform::keystore::KeyStore> fallbackKeyStore = nullptr;
    // Beside key files in use on a session with a bus: the keyring, looked at
    // (never written, never noted by a look) for another identity of this
    // program's, which the owner is offered; once used, it is the key store
    // and the key files the fallback. Absent: not looked at.
    std::shared_ptr<platform::keystore::KeyStore> elsewhereKeyStore = nullptr;
    // Where the receiver calls the key store: a queue of its own, whose calls
    // may wait as long as a keyring takes to answer, while the receiver's
    // executor (the pen's road) never does. Absent: the receiver's executor,
    // for a store in memory.
    platform::executor::Executor* keyring = nullptr;
    // Where the note beside the keys is written once an iPad heard it was
    // paired: a small queue of its own, never behind a keyring call and never
    // on the pen's road. Absent: the key store's queue.
    platform::executor::Executor* notes = nullptr;
    // What this computer notes of the trusted list beside its keys (the stamp
    // stored last, the pairings under way); absent: kept in memory only.
    std::shared_ptr<platform::keystore::ListNotes> listNotes = nullptr;
    // The session has a bus on which a keyring could answer: keys found in
    // the key files are there because no keyring could keep them, and the
    // windows say so.
    bool keyringExpected = false;
    // Where the link identity's key, the pairing codes and the link's nonces
    // come from; absent: the system's secure source. A test sets a seeded one
    // to replay a run.
    platform::crypto::RandomSource* random = nullptr;

    platform::crypto::RandomSource& randomSource() const {
        return random != nullptr ? *random : platform::crypto::systemRandom();
    }
};

}  // namespace morvit_receiver
