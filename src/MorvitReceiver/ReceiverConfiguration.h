#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "DuroroDavedCore/KeyChord.h"
#include "MorvitLink/LinkProtocol.h"

namespace morvit_receiver {

// The Bonjour service type of the Wi-Fi listener: "_morvit._udp".
inline constexpr std::string_view bonjourServiceType = morvit_link::LinkProtocol::bonjourServiceType;

// Where the receiver keeps its link identity and its trusted-iPad list in the
// key store. The list's service is fixed by the trust store; only the account varies.
struct MacLinkKeychain {
    std::string identityLabel;
    std::string trustAccount;

    static const MacLinkKeychain& mac();
    // What the application configures the receiver with.
    static const MacLinkKeychain& companion();

    bool operator==(const MacLinkKeychain&) const = default;
};

// What the receiver is told to do: which transports run, how it names itself,
// what an iPad may trigger, where its key store items live, and whether a
// pairing offer opens at start. A plain value; the receiver compares a new one
// with the last field by field.
struct ReceiverConfiguration {
    std::string serviceName;
    bool wifi = false;
    bool usb = false;
    // Accept a cable device whatever its product id; otherwise iPads only.
    bool usbAnyProduct = false;
    // The program name announced to usbmuxd.
    std::string usbProgName;
    std::set<std::string> allowedApps;
    std::set<std::string> allowedShortcuts;
    std::unordered_set<duroro_daved_core::KeyChord> allowedChords;
    MacLinkKeychain keychain;
    bool pairOnStart = false;
    bool opensPairingWhenEmpty = true;
    // Wi-Fi pen samples may go through the smoothing playout.
    bool wifiPlayout = true;

    // No shortcuts, the undo and redo chords, pairing offered while nothing is
    // trusted, and smoothing allowed.
    ReceiverConfiguration(std::string serviceName, bool wifi, bool usb, bool usbAnyProduct,
                          std::string usbProgName, std::set<std::string> allowedApps,
                          MacLinkKeychain keychain, bool pairOnStart);

    // The receiver core's default application allow-list.
    static const std::set<std::string>& defaultAllowedApps();

    ReceiverConfiguration withAllowedChords(std::unordered_set<duroro_daved_core::KeyChord> chords) const;

    // Whether a pairing offer opens once the trusted-iPad list is first available.
    bool shouldOpenPairingAtStart(std::size_t trustedCount) const {
        return pairOnStart || (trustedCount == 0 && opensPairingWhenEmpty);
    }

    bool operator==(const ReceiverConfiguration&) const = default;
};

}  // namespace morvit_receiver
