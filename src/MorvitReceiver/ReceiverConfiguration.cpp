/*
 * Builds the receiver's settings and the two key store presets they can carry. The constructor
 * stores what the caller chose and takes the chord list from the core's defaults;
 * withAllowedChords then swaps that list on a copy.
 */
#include "MorvitReceiver/ReceiverConfiguration.h"

#include <utility>

#include "DuroroDavedCore/SpikeCommand.h"

namespace morvit_receiver {

// The presets are never destroyed: a receiver's queue may read them while the
// process ends.
const MacLinkKeychain& MacLinkKeychain::mac() {
    // The first call builds the object, even when several threads arrive at once, and later calls
    // return the same one.
    static const MacLinkKeychain* const preset =
        new MacLinkKeychain{"com.ferrowgate.morvit.link.mac-identity", "mac"};
    return *preset;
}

const MacLinkKeychain& MacLinkKeychain::companion() {
    static const MacLinkKeychain* const preset =
        new MacLinkKeychain{"com.ferrowgate.morvit.link.companion-identity", "companion"};
    return *preset;
}

ReceiverConfiguration::ReceiverConfiguration(std::string serviceName_, bool wifi_, bool usb_,
                                             bool usbAnyProduct_, std::string usbProgName_,
                                             std::set<std::string> allowedApps_, MacLinkKeychain keychain_,
                                             bool pairOnStart_)
    : serviceName(std::move(serviceName_)),
      wifi(wifi_),
      usb(usb_),
      usbAnyProduct(usbAnyProduct_),
      usbProgName(std::move(usbProgName_)),
      allowedApps(std::move(allowedApps_)),
      allowedChords(duroro_daved_core::KeyChord::defaultAllowed()),
      keychain(std::move(keychain_)),
      pairOnStart(pairOnStart_) {}

const std::set<std::string>& ReceiverConfiguration::defaultAllowedApps() {
    return duroro_daved_core::SpikeCommand::defaultAllowedApps();
}

ReceiverConfiguration ReceiverConfiguration::withAllowedChords(
    std::unordered_set<duroro_daved_core::KeyChord> chords) const {
    ReceiverConfiguration copy = *this;
    // The given set replaces the defaults and is not merged with them, so an empty set leaves no
    // chord allowed.
    copy.allowedChords = std::move(chords);
    return copy;
}

}  // namespace morvit_receiver
