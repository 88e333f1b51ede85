#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/EnumCases.h"
#include "Base/Time.h"
#include "MorvitDiagnostics/ReceiverTiming.h"
#include "MorvitLink/LinkPreferences.h"
#include "MorvitLink/LinkQuality.h"
#include "MorvitLink/TrustBook.h"
#include "MorvitReceiver/ReceiverRoute.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "TabletMapping/MappingSettings.h"

namespace morvit_receiver {

// The minutes a pairing offer stays open, as a span.
inline constexpr base::Duration pairingWindow = base::Duration::seconds(120);

// One trusted iPad, or an untrusted cable iPad that offers to pair, as the
// owner sees it. Identified by fingerprintHex.
struct TrustedDevice {
    std::string label;
    // The short display form of the fingerprint.
    std::string fingerprint;
    std::string fingerprintHex;
    bool wired = false;
    // How it was trusted, for display; empty for an offering iPad.
    std::string pairedBy;

    static TrustedDevice trusted(const morvit_link::TrustRecord& record);
    // An untrusted cable iPad offering to pair.
    static TrustedDevice offering(std::string label, const morvit_link::PeerFingerprint& fingerprint);

    // "USB cable", "code", ...; "not confirmed: plug it in and choose Pair" for
    // a record that still waits for confirmation.
    static std::string pairedByText(const morvit_link::TrustRecord& record);

    bool operator==(const TrustedDevice&) const = default;
};

// An untrusted iPad on Wi-Fi asking to be allowed, with the code both screens show.
struct WifiAllowQuestion {
    std::string label;
    // Eight hexadecimal digits in two groups of four joined by "-".
    std::string code;
    std::string fingerprintHex;

    // An answer matches when it names this question's (non-empty) fingerprint and code.
    bool matches(std::string_view answerFingerprintHex, std::string_view answerCode) const {
        return !fingerprintHex.empty() && fingerprintHex == answerFingerprintHex && code == answerCode;
    }

    bool operator==(const WifiAllowQuestion&) const = default;
};

// The snapshot of the receiver that the application shows.
struct ReceiverStatus {
    // The state of one route.
    class Transport {
    public:
        struct Failed {
            std::string reason;
            bool operator==(const Failed&) const = default;
        };
        struct Off {
            bool operator==(const Off&) const = default;
        };
        struct Starting {
            bool operator==(const Starting&) const = default;
        };
        struct Ready {
            bool operator==(const Ready&) const = default;
        };
        using Value = std::variant<Failed, Off, Starting, Ready>;

        Transport() : value_(Off{}) {}
        static Transport failed(std::string reason) { return Transport(Failed{std::move(reason)}); }
        static Transport off() { return Transport(Off{}); }
        static Transport starting() { return Transport(Starting{}); }
        static Transport ready() { return Transport(Ready{}); }
        // A failure while another attempt is scheduled: the reason + "; retrying".
        static Transport retrying(std::string_view reason) {
            return failed(std::string(reason) + "; retrying");
        }

        // Why the Wi-Fi route does not listen: its listener could not start (the listener's
        // reason follows), or stopped; the receiver was given no QUIC transport.
        static constexpr std::string_view cannotListen = "cannot listen: ";
        static constexpr std::string_view listenerStopped = "listener failed: the listener stopped";
        static constexpr std::string_view noQuicTransport = "no QUIC transport";
        // Why the Wi-Fi route cannot start for want of its key store items.
        static constexpr std::string_view noLinkIdentity = "no link identity";
        static constexpr std::string_view pairingKeyNeedsApproval = "The pairing key needs your OK.";
        // ... where what waits for the owner is a locked keyring that may hold
        // a newer copy of the trusted list.
        static constexpr std::string_view lockedListNeedsApproval =
            "A locked keyring may hold a newer list of trusted iPads.";
        // Why the cable route waits: usbmuxd cannot be reached.
        static constexpr std::string_view usbmuxdNotRunning = "usbmuxd is not running";

        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        // Every reason a route fails with on its own (where the status names no problem
        // besides: the keys held back or unusable, usbmuxd missing), as the windows show it,
        // with `part` in the place of what varies (the listener's own reason, the daemon's
        // address): the Wi-Fi listener's failures, retried or given up, and the cable's
        // Listen failures once its retries are over.
        static std::vector<std::string> failureSamples(std::string_view part);

        // "off", "starting", "ready", failed("usbmuxd unreachable").
        std::string describe() const;
        bool operator==(const Transport&) const = default;

    private:
        explicit Transport(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // The pen's phase as last translated; the raw value is its text.
    enum class Pen : std::uint8_t { away, hovering, touching };

    // Something the owner must fix by clicking the physical mouse or trackpad.
    class Attention {
    public:
        // After a release the system still reads a button and/or these modifiers as held.
        struct StillHeld {
            bool button = false;
            std::string keys;
            bool operator==(const StillHeld&) const = default;
        };
        // Posting or releasing failed and nothing has yet been seen to be held.
        struct OutputFailed {
            bool operator==(const OutputFailed&) const = default;
        };
        using Value = std::variant<StillHeld, OutputFailed>;

        static Attention stillHeld(bool button, std::string keys) {
            return Attention(StillHeld{button, std::move(keys)});
        }
        static Attention outputFailed() { return Attention(OutputFailed{}); }

        const Value& value() const { return value_; }
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        std::string describe() const;
        bool operator==(const Attention&) const = default;

    private:
        explicit Attention(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // The iPad that holds the pen.
    struct Controller {
        ReceiverRoute route = ReceiverRoute::usb;
        std::optional<std::string> label;
        // The mapping preset that iPad announced.
        std::optional<std::string> preset;
        bool operator==(const Controller&) const = default;
    };

    // The pen mapping in force.
    struct Mapping {
        tablet_mapping::MappingMode mode = tablet_mapping::MappingMode::screen;
        double gain = 1;
        bool aspectCorrect = false;
        // A new mapping waits until the pen is lifted.
        bool waitingForLift = false;
        tablet_mapping::MapArea area = tablet_mapping::MapArea::whole;
        bool allDisplays = false;
        bool operator==(const Mapping&) const = default;
    };

    // The pen delay and loss of a Wi-Fi controller.
    struct WifiPen {
        std::optional<base::Duration> delayMedianNanos;
        std::optional<base::Duration> delayWorstNanos;
        // Too late or never arrived, including those restored late.
        std::uint64_t lostSamples = 0;
        // Restored from the redundancy of later datagrams.
        std::uint64_t filledSamples = 0;
        // The delays come from an earlier window: the current one has none.
        bool delayIsEarlier = false;
        bool operator==(const WifiPen&) const = default;
    };

    enum class KeychainApproval : std::uint8_t { needed, stillRefused };
    // Why the key store will not hand over or keep the pairing key without the
    // owner: its keyring is locked, or it has no keyring to store in. Or why
    // the key is not to be had now (trustProblem says more): the keyring that
    // holds it does not answer; this process cannot reach the keyring at all
    // (it was started without a session bus); there is no store at all (no
    // session bus, or a keyring that did not answer when this process chose
    // its store, which it does once, and no folder for key files); the
    // keyring, or the key files, noted as holding the keys in use answer
    // without them (another keyring may answer in its place), and nothing new
    // was made; or they answer with another identity than the one in use,
    // which was not used; or with a key that cannot be read (its item or
    // file is damaged), which only the owner's new key replaces.
    enum class KeychainLock : std::uint8_t {
        locked,
        noKeyring,
        unreachable,
        noSessionBus,
        noStore,
        keyringEmpty,
        keyFilesEmpty,
        noStoreKeyringAway,
        keyringOtherKey,
        keyFilesOtherKey,
        keyringKeyDamaged,
        keyFilesKeyDamaged,
    };
    enum class VersionGap : std::uint8_t { macOlder, iPadOlder };

    // The owner's last request about pairing or the trusted list that could
    // not be done, with why, for the window where it was asked. It stays
    // until the owner asks again, or the reason is gone.
    struct Refusal {
        enum class What : std::uint8_t {
            // Opening the pairing invitation, or a pairing by its code or QR
            // code that could not be kept.
            pairing,
            allow,
            cablePairing,
            forget,
            forgetAll,
        };
        What what = What::pairing;
        // Why, in the program's words: "the keyring is locked", "Your keyring
        // took too long to keep the pairing."
        std::string reason;
        // The iPad it was about, where it was about one.
        std::optional<std::string> fingerprintHex;
        // Pairing over the cable does not wait on the handshake: offered
        // where the keyring was too slow for a pairing over Wi-Fi.
        bool offerCable = false;
        // The keyring did not answer in time: what was asked may have been
        // done all the same, and the next look at the keyring says which.
        bool unknown = false;
        bool operator==(const Refusal&) const = default;

        // A Forget whose write the keyring did not answer in time.
        static constexpr std::string_view forgetUnknown =
            "Your keyring did not answer in time, so this iPad may not have been forgotten; Vesk XT checks once "
            "your keyring answers.";
        // That look found the Forget was not kept.
        static constexpr std::string_view forgetNotKept =
            "This iPad was not forgotten: your keyring did not keep the change. Choose Forget again.";
        // The same for Forget all (Remove all iPads).
        static constexpr std::string_view forgetAllUnknown =
            "Your keyring did not answer in time, so the iPads may not have been forgotten; Vesk XT checks "
            "once your keyring answers.";
        static constexpr std::string_view forgetAllNotKept =
            "The iPads were not forgotten: your keyring did not keep the change. Choose Remove all iPads "
            "again.";
    };

    static constexpr int pairingAttemptLimit = 5;
    static constexpr int pairingWindowMinutes = 2;

    bool running = false;
    // The smoothing in force while the controller is on Wi-Fi.
    std::optional<morvit_link::PenSmoothing> smoothing;
    std::optional<morvit_link::LinkQualityReading> linkQuality;
    std::optional<WifiPen> wifiPen;
    morvit_diagnostics::ReceiverTiming timing;
    Transport wifi;
    // What DNS-SD advertising of the Wi-Fi listener says: registering or
    // registered under a name (another than the service name when that one is
    // taken on the network), or failed and why; none while nothing is advertised.
    std::optional<platform::dnssd::AdvertiseState> advertising;
    Transport usb;
    std::int64_t usbDevices = 0;
    // Wi-Fi peers plus authenticated cable links.
    std::int64_t links = 0;
    std::optional<Controller> controller;
    bool inputEnabled = true;
    Pen pen = Pen::away;
    std::int64_t packets = 0;
    std::int64_t eventsPosted = 0;
    std::int64_t malformed = 0;
    std::int64_t postFailures = 0;
    std::int64_t releaseFailures = 0;
    std::int64_t keyActions = 0;
    std::int64_t keyActionsRefused = 0;
    std::optional<Attention> attention;
    // "Posting <event> failed" or "Release failed: <event>".
    std::optional<std::string> lastError;
    std::int64_t launches = 0;
    std::int64_t launchesRefused = 0;
    std::int64_t catalogsSent = 0;
    std::optional<Mapping> mapping;
    std::optional<std::string> macFingerprint;
    std::optional<std::string> macFingerprintHex;
    std::optional<std::int64_t> pairingSecondsLeft;
    std::optional<std::string> pairingCode;
    std::optional<std::string> pairingQR;
    std::optional<std::int64_t> pairingAttemptsLeft;
    std::optional<TrustedDevice> cableOffer;
    // The fingerprint hex of the cable iPad whose Allow is being stored (the key store may
    // take many seconds); none once it is stored or failed.
    std::optional<std::string> keepingCablePairing;
    std::optional<WifiAllowQuestion> wifiAllow;
    std::vector<TrustedDevice> trustedIPads;
    // trustedIPads is the list read from the key store; until then it is empty
    // and says nothing of which iPads are paired.
    bool trustedListRead = false;
    // Why the link identity or the trusted-iPad list cannot be used, for the owner.
    std::optional<std::string> trustProblem;
    std::optional<KeychainApproval> keychainApproval;
    // Set together with keychainApproval.
    std::optional<KeychainLock> keychainLock;
    // Where what waits for the owner is a locked keyring that may hold a
    // newer copy of the trusted list beside an open one: its name (or
    // theirs). Unlocking it, or going on without it, lets the keys go on.
    std::vector<std::string> keychainLockedCopies;
    std::optional<Refusal> refusal;
    // The list a start took was newer than the one this computer noted as
    // stored last: a change the keyring kept after the program stopped
    // waiting for it (a Forget it did not answer in time, say), which the
    // windows never heard was kept. What it changed, by iPad, until the owner
    // next changes the list.
    struct ListChanged {
        std::vector<TrustedDevice> nowTrusted;
        std::vector<TrustedDevice> noLongerTrusted;
        bool operator==(const ListChanged&) const = default;
    };
    std::optional<ListChanged> listChangedAtStart;
    // The pairing key in use is kept in this program's own key files because
    // no keyring could keep it when the owner asked for a new one.
    bool keysInKeyFiles = false;
    // Beside the key files in use, the keyring holds another pairing key of
    // this computer's (its fingerprint, hexadecimal), which iPads paired
    // before may know: offered to the owner (use it, or keep the key in use).
    std::optional<std::string> keyFoundElsewhere;
    // usbmuxd cannot be reached (not installed or not running): the cable
    // route waits for it.
    bool usbmuxdMissing = false;
    std::optional<VersionGap> versionGap;
    // Set by the owner when no receiver could be made (its status then stands for one that
    // never started): why, in the words of the failure.
    std::optional<std::string> startFailure;

    // What a start waits for before its routes can listen; the routes it starts read
    // starting meanwhile. `firstReport`: set by the owner from asking the receiver to start
    // until the receiver first reports. `keyring`: set by the receiver while its start waits
    // for the key store's answer (a keyring may take many seconds to answer, or to time out).
    enum class StartWait : std::uint8_t { firstReport, keyring };
    std::optional<StartWait> startWait;

    // Which side is older, from the close reason text of a failed cable link
    // ("versionMismatch(peer: 3)") and this Mac's link version; none when the
    // text names no other valid version.
    static std::optional<VersionGap> versionGapFromCloseText(std::string_view text, std::uint16_t ours);

    // The receiver's wording of an output error for lastError: "Posting down
    // failed", "Release failed: keyUp".
    static std::string postingError(std::string_view eventName) {
        return "Posting " + std::string(eventName) + " failed";
    }
    static std::string releaseError(std::string_view eventName) {
        return "Release failed: " + std::string(eventName);
    }

    // Whole seconds left until expiresAt, rounded up; never below zero.
    static std::int64_t secondsLeft(base::Instant expiresAt, base::Instant now);

    // Whether the key row shown for lock (with lockedCopies, the locked
    // keyrings that may hold a newer list) offers "Make a new key": the one
    // rule of the windows' rows and of the receiver, which takes no new key
    // that the row in force does not offer.
    static bool offersNewKey(KeychainLock lock, const std::vector<std::string>& lockedCopies);

    bool operator==(const ReceiverStatus&) const = default;
};

// "away", "hovering", "touching".
constexpr std::string_view rawValue(ReceiverStatus::Pen pen) {
    switch (pen) {
        case ReceiverStatus::Pen::away:
            return "away";
        case ReceiverStatus::Pen::hovering:
            return "hovering";
        case ReceiverStatus::Pen::touching:
            return "touching";
    }
    return "away";
}

// The case names: "needed", "stillRefused"; "macOlder", "iPadOlder".
std::string_view caseName(ReceiverStatus::KeychainApproval approval);
std::string_view caseName(ReceiverStatus::VersionGap gap);

}  // namespace morvit_receiver

template <>
struct base::EnumCases<morvit_receiver::ReceiverStatus::Pen> {
    using Pen = morvit_receiver::ReceiverStatus::Pen;
    static constexpr std::array all{Pen::away, Pen::hovering, Pen::touching};
};

template <>
struct base::EnumCases<morvit_receiver::ReceiverStatus::KeychainApproval> {
    using Approval = morvit_receiver::ReceiverStatus::KeychainApproval;
    static constexpr std::array all{Approval::needed, Approval::stillRefused};
};

template <>
struct base::EnumCases<morvit_receiver::ReceiverStatus::VersionGap> {
    using Gap = morvit_receiver::ReceiverStatus::VersionGap;
    static constexpr std::array all{Gap::macOlder, Gap::iPadOlder};
};

template <>
struct std::hash<morvit_receiver::ReceiverStatus::Pen> {
    std::size_t operator()(morvit_receiver::ReceiverStatus::Pen pen) const noexcept {
        return std::hash<std::string_view>{}(morvit_receiver::rawValue(pen));
    }
};
