#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Base/EnumCases.h"
#include "Platform/Crypto/Random.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor_core {

// Where this computer may be found for pairing over Wi-Fi.
enum class PairingScope : std::uint8_t { home, publicScope };

constexpr std::string_view rawValue(PairingScope scope) {
    return scope == PairingScope::publicScope ? "public" : "home";
}

// What keeps iPads from pairing over Wi-Fi now, for the scope's explanation, which says
// what holds now.
enum class PairingBar : std::uint8_t {
    none,
    // The pairing key is held back (the status's keychainApproval): no code is shown.
    keysHeld,
    // ... because it is damaged and cannot be read: no keyring's answer mends that.
    keyDamaged,
    // The list of trusted iPads is damaged: no code is shown until it is started anew.
    listDamaged,
    // The pairing key or the list cannot be used otherwise (an older copy of the list, a
    // key that could not be read): no code is shown.
    keysUnusable,
    // Wi-Fi is off, does not listen or is not advertised: no iPad finds this computer there.
    wifiUnseen,
};

struct PairingScopes {
    PairingScopes() = delete;
    static constexpr std::string_view key = "pairing.scope";

    // Exactly "public" gives the public scope; anything else, home.
    static PairingScope load(platform::preferences::Preferences& from);
    static platform::preferences::PreferencesResult save(PairingScope scope,
                                                         platform::preferences::Preferences& to);
    // "Home", "Public".
    static std::string_view title(PairingScope scope);
    // What the scope means for pairing, as it holds now: with a bar, what it keeps from
    // happening until it is gone. wifiUnseenToo: beside a bar of the keys or the list,
    // Wi-Fi is off or not advertised as well, so that their end alone lets no iPad find
    // this computer.
    static std::string explanation(PairingScope scope, PairingBar bar, bool wifiUnseenToo = false);
    static bool isHome(PairingScope scope) { return scope == PairingScope::home; }
    static std::string_view text(PairingScope scope, std::string_view home, std::string_view publicText) {
        return isHome(scope) ? home : publicText;
    }
};

// The neutral name this computer is advertised under while the scope is public.
struct PrivateServiceName {
    PrivateServiceName() = delete;

    static constexpr std::string_view prefix = "Vesk XT ";
    static constexpr std::size_t length = 6;
    // The digits 2 to 9 and the capital letters without I, L and O.
    static constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";

    // The prefix and six characters, the i-th chosen by seed byte i modulo 31.
    // None with fewer than six bytes.
    static std::optional<std::string> make(std::span<const std::uint8_t> seed);
    // A name from six bytes of the secure random source; none when it fails.
    static std::optional<std::string> draw(platform::crypto::RandomSource& random);
    static bool isPrivate(std::string_view name);
};

// The confirmation state of the button that forgets every paired iPad.
struct RemoveAllIPads {
    bool confirming = false;

    static bool isOffered(std::int64_t count) { return count > 0; }
    void ask(std::int64_t count) { confirming = count > 0; }
    // Whether to remove now; the confirmation ends in every case.
    bool confirm(std::int64_t count);
    void update(std::int64_t count);
    // "Remove 1 iPad?", "Remove 3 iPads?".
    static std::string title(std::int64_t count);

    bool operator==(const RemoveAllIPads&) const = default;
};

}  // namespace dirida_zurudidor_core

template <>
struct base::EnumCases<dirida_zurudidor_core::PairingScope> {
    using S = dirida_zurudidor_core::PairingScope;
    static constexpr std::array all{S::home, S::publicScope};
};
