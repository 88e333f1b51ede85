#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/PairingScope.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::settings {

using dirida_zurudidor_core::PairingScope;
using morvit_receiver::ReceiverStatus;
using morvit_receiver::TrustedDevice;

struct PairingStateRow;

// The texts of the iPad page, each from the receiver status and the model's
// own values.
struct IPadTab {
    IPadTab() = delete;

    static constexpr std::string_view routesCaption = "Connect over";
    static constexpr std::string_view routesFoot = "With both on, Vesk XT prefers the cable.";
    static constexpr std::string_view usbTitle = "USB cable";
    static constexpr std::string_view usbHint = "Lowest delay. Plug the iPad in and open Vesk XT on it.";
    static constexpr std::string_view wifiTitle = "Wi-Fi";
    static constexpr std::string_view pairingCaption = "Pairing";
    static constexpr std::string_view scopeLabel = "Who can ask";
    static constexpr std::string_view footer =
        "One iPad controls the pen at a time. To use another, open Vesk XT on it while it's plugged in or on "
        "the "
        "same Wi-Fi.";
    // This computer's own fingerprint row.
    static constexpr std::string_view thisComputerTitle = "This computer";
    // Under this computer's fingerprint, while its pairing key is kept in
    // this program's own key files because no keyring took it when it was
    // made (none answered yet, or it was locked or had nowhere to keep it).
    static constexpr std::string_view keyInKeyFilesCaption =
        "Pairing key kept in Vesk XT's own key files, as your keyring did not take it when it was made";

    // Above the trusted iPads, while the list a start took holds a change the keyring kept
    // after Vesk XT stopped waiting for it (status.listChangedAtStart): what it changed.
    static constexpr std::string_view listChangedTitle = "The list of trusted iPads changed";
    static std::optional<std::string> listChangedText(const ReceiverStatus& status);

    // The controller's cleaned label, "iPad", "iPad on the cable", or with none on the
    // cable what the panel says (CompanionStatus::noIPadText).
    static std::string headerTitle(const ReceiverStatus& status);
    // Without a controller the status detail; else the route, then "input
    // paused" or the pressure preset, joined with " · ".
    static std::string linkChipText(const ReceiverStatus& status, bool paused, std::string_view statusDetail);
    // A route's value beside its switch; none while the route is off (the switch says so).
    static std::optional<std::string> usbStatusText(const ReceiverStatus& status);
    static std::optional<std::string> wifiStatusText(const ReceiverStatus& status, PairingScope scope,
                                                     std::string_view serviceName);
    // Both routes' value while no receiver runs; why, and what to do, is said once under
    // the routes (routesProblem).
    static constexpr std::string_view notListening = "Not listening";
    static std::optional<std::string> routesProblem(const ReceiverStatus& status);
    static std::string wifiHint(std::string_view serviceName);
    // "2:05 left" while an offer is open.
    static std::optional<std::string> timeLeftText(std::optional<std::int64_t> secondsLeft);
    // What the foot of the pairing block explains: that no iPad is paired, when that is known;
    // what Pair does only while the pairing row offers Pair; who can ask (the scope); and what
    // a paired iPad can do, unless a row above says it already (the open code's row, an iPad
    // asking to pair).
    static std::string pairingFooter(const ReceiverStatus& status, PairingScope scope);
};

// The one row that says where pairing stands, first match wins: the key store
// needs approval, the trusted list is unusable, no receiver runs, Wi-Fi does not
// listen (no code can work then), Wi-Fi waits for the start, a code is open, or
// nothing. Only the last offers Pair.
struct PairingStateRow {
    struct LinkKey {
        ReceiverStatus::KeychainApproval need;
        std::optional<ReceiverStatus::KeychainLock> lock;
        std::vector<std::string> lockedCopies = {};
        bool operator==(const LinkKey&) const = default;
    };
    struct Unavailable {
        std::string problem;
        bool operator==(const Unavailable&) const = default;
    };
    struct NoWifi {
        // Switched off, rather than failed to listen.
        bool off = true;
        // What the row says: Wi-Fi is off or not listening, and what to do.
        std::string_view text() const { return off ? wifiOffText : wifiNotListeningText; }
        bool operator==(const NoWifi&) const = default;
    };
    // No receiver runs (no way to post input, say): why is said under the routes.
    struct NotReceiving {
        static constexpr std::string_view text =
            "No iPad can pair while Vesk XT is not receiving. Why, and what to do, is under Connect over, "
            "above.";
        bool operator==(const NotReceiving&) const = default;
    };
    // Wi-Fi waits for the start (for the keyring, say).
    struct Starting {
        dirida_zurudidor_core::StartingRoutes routes;
        std::string text() const { return routes.pairingText(); }
        bool operator==(const Starting&) const = default;
    };
    struct ReadyToPair {
        std::string code;
        std::optional<std::string> qr;
        std::optional<std::int64_t> attemptsLeft;
        bool operator==(const ReadyToPair&) const = default;
    };
    struct PairAnIPad {
        bool operator==(const PairAnIPad&) const = default;
    };
    std::variant<LinkKey, Unavailable, NotReceiving, NoWifi, Starting, ReadyToPair, PairAnIPad> value;

    static constexpr std::string_view unavailableTitle =
        dirida_zurudidor_core::ConnectCopy::pairingUnavailableTitle;
    static constexpr std::string_view forgetAllButton = "Forget all iPads";
    static constexpr std::string_view noWifiTitle = "Pairing needs Wi-Fi";
    static constexpr std::string_view wifiOffText =
        "Wi-Fi is off, and the iPad pairs with a code over Wi-Fi. Turn on Wi-Fi under Connect over, above. "
        "An iPad on the USB cable offers to pair by itself.";
    static constexpr std::string_view wifiNotListeningText =
        "Wi-Fi is not listening (the reason is under Connect over, above), and the iPad pairs with a code "
        "over "
        "Wi-Fi. An iPad on the USB cable offers to pair by itself.";
    static constexpr std::string_view readyTitle = "Ready to pair";
    static constexpr std::string_view stopButton = "Stop";
    static constexpr std::string_view pairTitle = "Pair an iPad";
    static constexpr std::string_view pairButton = "Pair";

    static PairingStateRow make(const ReceiverStatus& status);
    // The row's title as shown.
    std::string title() const;
    // Why no code can be opened now (Wi-Fi does not listen, no receiver runs, the start
    // waits): the sentence under the title of a row with nothing to press. None otherwise.
    std::optional<std::string> notice() const;
    // The "Ready to pair" subtitle and the "Pair an iPad" hint.
    static std::string readySubtitle();
    static std::string pairHint();

    bool operator==(const PairingStateRow&) const = default;
};

// The row shown while the key store has not let the program use its pairing key.
struct LinkKeyRow {
    std::string title;
    std::string subtitle;
    // The buttons that can do something for this lock: the one that asks the
    // store again ("Allow access" or "Try again"; primary), then "Make a new
    // key" (secondary, or primary alone).
    std::optional<std::string> retryButton;
    bool offersNewKey = true;
    // Every button of the row in order, "Use the key found" among them where
    // the store answers with another key.
    std::vector<dirida_zurudidor_core::LinkKeyCopy::Button> buttons;
    static LinkKeyRow make(ReceiverStatus::KeychainApproval need,
                           std::optional<ReceiverStatus::KeychainLock> lock = std::nullopt,
                           const std::vector<std::string>& lockedCopies = {});
    static std::string_view newKeyButton();
    bool operator==(const LinkKeyRow&) const = default;
};

// A labelled fingerprint with its spoken form.
struct FingerprintRow {
    std::string title;
    std::string fingerprint;
    // Under the title; nothing for none.
    std::optional<std::string> caption = std::nullopt;
    // The title, " fingerprint " and the groups between the "-" joined by blanks.
    std::string accessibilityLabel() const;
    bool operator==(const FingerprintRow&) const = default;
};

// The fingerprint groups, split at every "-" (empty pieces dropped), joined by blanks.
std::string spokenFingerprint(std::string_view fingerprint);

// An untrusted iPad on the cable offering to pair.
struct CableOfferRows {
    std::string title;
    std::string subtitle;
    // The text that gates the answer buttons: raw label, line feed, fingerprintHex.
    std::string gateQuestion;
    FingerprintRow fingerprint;
    // Both answers name the offer by this.
    std::string fingerprintHex;

    static constexpr std::string_view notNowButton = "Not now";
    static constexpr std::string_view pairButton = "Pair";

    static std::optional<CableOfferRows> make(const ReceiverStatus& status);
    bool operator==(const CableOfferRows&) const = default;
};

struct TrustedRow {
    std::string label;
    // How it was paired; none when that is empty.
    std::optional<std::string> caption;
    std::string fingerprint;
    std::string fingerprintHex;

    static constexpr std::string_view forgetButton = "Forget";

    static std::vector<TrustedRow> make(const ReceiverStatus& status);
    std::string accessibilityLabel() const;
    bool operator==(const TrustedRow&) const = default;
};

// The remove-all control at the foot of the page: offered while an iPad is
// trusted; asking shows "Remove N iPads?" with Cancel and Remove.
class RemoveAllFlow {
public:
    static constexpr std::string_view removeAllButton = "Remove all iPads";
    static constexpr std::string_view cancelButton = "Cancel";
    static constexpr std::string_view removeButton = "Remove";

    static bool isOffered(std::int64_t trustedCount);
    bool confirming() const { return state_.confirming; }
    // The question shown while confirming.
    static std::string question(std::int64_t trustedCount);

    void ask(std::int64_t trustedCount);
    void cancel();
    // Ends the confirmation; true when every iPad is to be forgotten now.
    bool remove(std::int64_t trustedCount);
    // A change of the trusted count (not its first value).
    void trustedCountChanged(std::int64_t trustedCount);

private:
    dirida_zurudidor_core::RemoveAllIPads state_;
};

}  // namespace dirida_zurudidor::settings
