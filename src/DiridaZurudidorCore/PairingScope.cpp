#include "DiridaZurudidorCore/PairingScope.h"

#include <algorithm>

namespace dirida_zurudidor_core {

PairingScope PairingScopes::load(platform::preferences::Preferences& from) {
    return from.text(key) == "public" ? PairingScope::publicScope : PairingScope::home;
}

platform::preferences::PreferencesResult PairingScopes::save(PairingScope scope,
                                                             platform::preferences::Preferences& to) {
    return to.setText(key, std::string(rawValue(scope)));
}

std::string_view PairingScopes::title(PairingScope scope) {
    return isHome(scope) ? "Home" : "Public";
}

std::string_view PairingScopes::explanation(PairingScope scope, bool keysHeld) {
    if (keysHeld) {
        return isHome(scope)
                   ? "Home: no code is shown while the pairing key is held back. Once your keyring answers, "
                     "or with a new key, iPads on this Wi-Fi see this computer by name and can pair with the "
                     "code it shows. Wi-Fi is encrypted."
                   : "Public: this computer hides its name on the network and never opens pairing by itself. "
                     "No iPad can pair while the pairing key is held back; once your keyring answers, or "
                     "with "
                     "a new key, iPads pair by cable, or with a code you open here. Wi-Fi is encrypted.";
    }
    return isHome(scope)
               ? "Home: iPads on this Wi-Fi see this computer by name and can pair with the code it shows. "
                 "Wi-Fi is encrypted."
               : "Public: this computer hides its name on the network and never opens pairing by itself. "
                 "iPads pair by cable, or with a code you open here. Wi-Fi is encrypted.";
}

std::optional<std::string> PrivateServiceName::make(std::span<const std::uint8_t> seed) {
    if (seed.size() < length) {
        return std::nullopt;
    }
    std::string name(prefix);
    for (std::size_t i = 0; i < length; ++i) {
        name.push_back(alphabet[seed[i] % alphabet.size()]);
    }
    return name;
}

std::optional<std::string> PrivateServiceName::draw(platform::crypto::RandomSource& random) {
    const auto seed = platform::crypto::randomArray<length>(random);
    return seed ? make(*seed) : std::nullopt;
}

bool PrivateServiceName::isPrivate(std::string_view name) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + length) {
        return false;
    }
    return std::ranges::all_of(name.substr(prefix.size()),
                               [](char c) { return alphabet.find(c) != std::string_view::npos; });
}

bool RemoveAllIPads::confirm(std::int64_t count) {
    const bool remove = count >= 1 && confirming;
    confirming = false;
    return remove;
}

void RemoveAllIPads::update(std::int64_t count) {
    if (count < 1) {
        confirming = false;
    }
}

std::string RemoveAllIPads::title(std::int64_t count) {
    return "Remove " + std::to_string(count) + " iPad" + (count == 1 ? "" : "s") + "?";
}

}  // namespace dirida_zurudidor_core
