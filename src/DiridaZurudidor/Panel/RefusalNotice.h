#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "MorvitReceiver/ReceiverStatus.h"

namespace dirida_zurudidor::panel {

// What a window says where the owner asked for something about pairing or the
// trusted list that the receiver refused: what did not happen, and why, in the
// receiver's words made a sentence. Where pairing over Wi-Fi failed because the
// keyring was slower than the handshake, it adds that pairing over the cable works.
struct RefusalNotice {
    using What = morvit_receiver::ReceiverStatus::Refusal::What;

    static constexpr std::string_view pairingTitle = "Pairing didn't go through";
    static constexpr std::string_view allowTitle = "The iPad wasn't allowed";
    static constexpr std::string_view cablePairingTitle = "The iPad on the cable wasn't paired";
    static constexpr std::string_view forgetTitle = "The iPad wasn't forgotten";
    // A Forget the keyring did not answer in time, which it may have done.
    static constexpr std::string_view forgetUnknownTitle = "The iPad may not have been forgotten";
    static constexpr std::string_view forgetAllTitle = "The iPads weren't forgotten";
    // ... and a Forget all the same way.
    static constexpr std::string_view forgetAllUnknownTitle = "The iPads may not have been forgotten";
    static constexpr std::string_view cableWorks =
        "Pairing over the USB cable waits for the keyring as long as it takes: plug the iPad in and open "
        "Vesk XT on it, and it offers to pair by itself.";

    What what = What::pairing;
    std::string title;
    std::string text;
    // The iPad it is about, where it is about one.
    std::optional<std::string> fingerprintHex;

    // The status's refusal, as the windows word it; none without one.
    static std::optional<RefusalNotice> of(const morvit_receiver::ReceiverStatus& status);
    // "the keyring is locked" -> "The keyring is locked."
    static std::string sentence(std::string_view reason);

    bool operator==(const RefusalNotice&) const = default;
};

}  // namespace dirida_zurudidor::panel
