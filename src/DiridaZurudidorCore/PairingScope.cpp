/*
 * Holds the choice between home and public pairing, its wording, the neutral name for the public
 * scope, and the confirmation before all iPads are removed. The scope is kept as text in the
 * preferences and explained together with whatever bars pairing now. Private names are made from
 * random bytes, and isPrivate recognises their shape. RemoveAllIPads is the one part with state:
 * ask arms it, update disarms it when no iPad is left, and confirm uses it up.
 */
#include "DiridaZurudidorCore/PairingScope.h"

#include <algorithm>

namespace dirida_zurudidor_core {

PairingScope PairingScopes::load(platform::preferences::Preferences& from) {
    // The literal has to match what rawValue gives for publicScope, which save writes; otherwise a
    // saved public scope would load as home.
    return from.text(key) == "public" ? PairingScope::publicScope : PairingScope::home;
}

platform::preferences::PreferencesResult PairingScopes::save(PairingScope scope,
                                                             platform::preferences::Preferences& to) {
    return to.setText(key, std::string(rawValue(scope)));
}

std::string_view PairingScopes::title(PairingScope scope) {
    return isHome(scope) ? "Home" : "Public";
}

std::string PairingScopes::explanation(PairingScope scope, PairingBar bar, bool wifiUnseenToo) {
    const bool home = isHome(scope);
    // hidden ends with a space and encrypted starts with one, so the sentences between them carry
    // neither.
    constexpr std::string_view hidden =
        "Public: this computer hides its name on the network and never opens pairing by itself. ";
    constexpr std::string_view encrypted = " Wi-Fi is encrypted.";
    // While no code can be shown: why, and what ends it.
    std::string_view during;
    // Each case either returns a whole text or sets both of these, which the sentences after the
    // switch join as "while" + during and "once" + until. Home with keysHeld reads "no code is
    // shown while the pairing key is held back. Once your keyring answers, or with a new key,
    // iPads on this Wi-Fi see this computer by name".
    std::string_view until;
    switch (bar) {
        case PairingBar::none:
            return home ? "Home: iPads on this Wi-Fi see this computer by name and can pair with the code it "
                          "shows." +
                              std::string(encrypted)
                        : std::string(hidden) + "iPads pair by cable, or with a code you open here." +
                              std::string(encrypted);
        case PairingBar::wifiUnseen:
            return home ? "Home: iPads on this Wi-Fi cannot find this computer now (see Wi-Fi under Connect "
                          "over, above). Once they can, they see it by name and can pair with the code it "
                          "shows." +
                              std::string(encrypted)
                        : std::string(hidden) +
                              "iPads pair by cable, or with a code you open here once they can find this "
                              "computer on Wi-Fi (see Wi-Fi under Connect over, above)." +
                              std::string(encrypted);
        case PairingBar::keysHeld:
            during = "the pairing key is held back";
            until = "your keyring answers, or with a new key";
            break;
        case PairingBar::keyDamaged:
            during = "the pairing key can't be read";
            until = "a copy of it is back, or with a new key";
            break;
        case PairingBar::listDamaged:
            during = "the list of trusted iPads is damaged";
            until = "Forget all iPads starts a new list";
            break;
        case PairingBar::keysUnusable:
            during = "pairing is unavailable";
            until = "it is available again";
            break;
    }
    // Matters only for the four bars of the keys and the list, since none and wifiUnseen have
    // already returned. Two things must then end before an iPad can use a code, so the text names
    // both.
    if (wifiUnseenToo) {
        return home ? "Home: no code is shown while " + std::string(during) +
                          ", and iPads on this Wi-Fi cannot find this computer now (see Wi-Fi under Connect "
                          "over, above). Once " +
                          std::string(until) +
                          ", and once they can find it, they see it by name and can pair with the code it "
                          "shows." +
                          std::string(encrypted)
                    : std::string(hidden) + "No iPad can pair while " + std::string(during) + "; once " +
                          std::string(until) +
                          ", iPads pair by cable, or with a code you open here once they can find this "
                          "computer on Wi-Fi (see Wi-Fi under Connect over, above)." +
                          std::string(encrypted);
    }
    return home ? "Home: no code is shown while " + std::string(during) + ". Once " + std::string(until) +
                      ", iPads on this Wi-Fi see this computer by name and can pair with the code it shows." +
                      std::string(encrypted)
                : std::string(hidden) + "No iPad can pair while " + std::string(during) + "; once " +
                      std::string(until) + ", iPads pair by cable, or with a code you open here." +
                      std::string(encrypted);
}

std::optional<std::string> PrivateServiceName::make(std::span<const std::uint8_t> seed) {
    // Checked before the loop reads seed[0] to seed[5]; bytes beyond the sixth are ignored.
    if (seed.size() < length) {
        return std::nullopt;
    }
    std::string name(prefix);
    for (std::size_t i = 0; i < length; ++i) {
        // The remainder keeps the index within the 31 characters: byte 0 gives '2', 30 gives 'Z',
        // 31 starts again at '2', and 40 gives index 9, 'B'.
        name.push_back(alphabet[seed[i] % alphabet.size()]);
    }
    return name;
}

std::optional<std::string> PrivateServiceName::draw(platform::crypto::RandomSource& random) {
    // The array holds exactly length bytes, so make has enough and none comes only from a failed
    // draw.
    const auto seed = platform::crypto::randomArray<length>(random);
    return seed ? make(*seed) : std::nullopt;
}

bool PrivateServiceName::isPrivate(std::string_view name) {
    // The prefix has 8 characters, so a private name has exactly 14. This tests the shape alone:
    // another name that happens to have it passes as well.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + length) {
        return false;
    }
    // The comparison is case-sensitive, so a lower-case letter fails, as do 0, 1, I, L and O.
    return std::ranges::all_of(name.substr(prefix.size()),
                               [](char c) { return alphabet.find(c) != std::string_view::npos; });
}

bool RemoveAllIPads::confirm(std::int64_t count) {
    // The answer is taken before the flag is cleared. A second call therefore returns false until
    // ask arms it again, and a count that fell to 0 after ask removes nothing.
    const bool remove = count >= 1 && confirming;
    confirming = false;
    return remove;
}

void RemoveAllIPads::update(std::int64_t count) {
    // Only withdraws a confirmation and never starts one. A drop from 3 to 2 leaves it open, and
    // title then has to be built again with the new count.
    if (count < 1) {
        confirming = false;
    }
}

std::string RemoveAllIPads::title(std::int64_t count) {
    return "Remove " + std::to_string(count) + " iPad" + (count == 1 ? "" : "s") + "?";
}

}  // namespace dirida_zurudidor_core
