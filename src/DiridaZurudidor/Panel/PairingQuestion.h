#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

// The question put to the user when an iPad wants in: a new iPad on the cable
// offers to pair, or an iPad on the Wi-Fi asks to be allowed. Every window words
// it the same way and shows its code whole, in one piece, to compare with the iPad.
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

    // The status's cable offer, when its fingerprint and this computer's give a
    // short code (without one there is nothing to compare and nothing is asked).
    static std::optional<PairingQuestion> cable(const morvit_receiver::ReceiverStatus& status);
    static std::optional<PairingQuestion> wifi(const morvit_receiver::ReceiverStatus& status);

    // "Allow " + the iPad + "?".
    std::string title() const;
    // What the user checks before answering.
    std::string_view detail() const;
    // The answer gate's question: the key, a line feed, the code (another iPad or
    // another code is a new question).
    std::string gateKey() const;

    bool operator==(const PairingQuestion&) const = default;
};

}  // namespace dirida_zurudidor::panel
