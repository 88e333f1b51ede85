#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor_core {

// The question put to the user when an iPad wants in: a new iPad on the cable
// offers to pair, or an iPad on the Wi-Fi asks to be allowed. The panel, the
// welcome window and the settings window take the questions from here, in the
// order given here, and word each the same way, its code whole in one piece.
struct PairingQuestion {
    enum class Route : std::uint8_t { cable, wifi };

    static constexpr std::string_view codeSpokenPrefix = "Code";
    static constexpr std::string_view notNowButton = "Not now";
    static constexpr std::string_view allowButton = "Allow";

    Route route = Route::cable;
    // The iPad's display name.
    std::string iPad;
    // The code both screens show: the short code of the two fingerprints on the
    // cable, the iPad's own code on the Wi-Fi.
    std::string code;
    // What the answer names: the offer's or the question's fingerprint.
    std::string key;
    // The cable offer was allowed and the pairing is being kept (the key store can take many
    // seconds): the answer is taken, and the question offers no answer meanwhile.
    bool keeping = false;

    // The status's cable offer, when its fingerprint and this computer's give a
    // short code (without one there is nothing to compare and nothing is asked); keeping
    // while the status says its Allow is being kept.
    static std::optional<PairingQuestion> cable(const morvit_receiver::ReceiverStatus& status);
    static std::optional<PairingQuestion> wifi(const morvit_receiver::ReceiverStatus& status);
    // A Wi-Fi allow question put as every window puts it.
    static PairingQuestion asked(const morvit_receiver::WifiAllowQuestion& question);
    // Every question the status holds, in the one order all windows use: the
    // Wi-Fi question, then the cable offer.
    static std::vector<PairingQuestion> pending(const morvit_receiver::ReceiverStatus& status);

    // "Allow " + the iPad + "?".
    std::string title() const;
    // What the user checks before answering, one sentence for the route.
    std::string_view detail() const;
    // The whole text under the title: the detail, then what a paired iPad can do.
    std::string text() const;
    // The answer gate's question: the key, a line feed, the code (another iPad or
    // another code is a new question).
    std::string gateKey() const;

    bool operator==(const PairingQuestion&) const = default;
};

// The open pairing offer as the windows show it. The iPad uses the code and the
// QR code to reach this computer over Wi-Fi, so an offer is shown only while the
// Wi-Fi route listens; with Wi-Fi off, or its listener failed, nothing is offered.
struct PairingOffer {
    std::string code;
    std::optional<std::string> qr;
    std::optional<std::int64_t> attemptsLeft;
    std::optional<std::int64_t> secondsLeft;

    // The open code as the windows show it: only while Wi-Fi can take it and the pairing
    // key is not held back.
    static std::optional<PairingOffer> shown(const morvit_receiver::ReceiverStatus& status);
    // Whether the Wi-Fi route is on and its listener has not failed.
    static bool wifiListens(const morvit_receiver::ReceiverStatus& status);

    bool operator==(const PairingOffer&) const = default;
};

}  // namespace dirida_zurudidor_core
