#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Base/EnumCases.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor_core {

// The material of the menu panel and of the application's own controls.
enum class MenuGlass : std::uint8_t { liquid, solid };

// "liquid", "solid".
constexpr std::string_view rawValue(MenuGlass glass) {
    return glass == MenuGlass::solid ? "solid" : "liquid";
}
// "Liquid Glass", "Solid".
constexpr std::string_view title(MenuGlass glass) {
    return glass == MenuGlass::solid ? "Solid" : "Liquid Glass";
}

// The user's choices kept in the preferences: which links are on, whether the
// welcome window was finished, and the menu panel's material.
struct CompanionPreferences {
    static constexpr std::string_view usbKey = "routes.usb";
    static constexpr std::string_view wifiKey = "routes.wifi";
    static constexpr std::string_view onboardingKey = "onboarding.done.v1";
    static constexpr std::string_view glassKey = "menu.glass";
    static constexpr std::string_view glassChosenKey = "menu.glass.chosen";

    bool useUSB = true;
    bool useWiFi = true;
    bool onboardingDone = false;
    MenuGlass menuGlass = MenuGlass::liquid;
    // The user has picked a material explicitly at least once.
    bool menuGlassChosen = false;

    // Never fails: an absent or wrong-typed value gives its default, and a
    // stored material counts only once the user has chosen one.
    static CompanionPreferences load(platform::preferences::Preferences& from);
    // Writes all five keys; the first failure, if any.
    platform::preferences::PreferencesResult save(platform::preferences::Preferences& to) const;

    bool operator==(const CompanionPreferences&) const = default;
};

// What the settings window says while settings are not being kept.
struct SettingsNotice {
    SettingsNotice() = delete;
    // The settings file exists but cannot be read; reason names the file and the error.
    static std::string unreadable(std::string_view reason);
    // Settings could not be saved (whether the owner changed one or Vesk XT stored its
    // first-run values): the store's reason, that changes last until Vesk XT quits, and
    // what to fix for the next change to be kept.
    static std::string notSaved(const platform::preferences::PreferencesError& error);
};

// The application's version and build number.
struct BuildInfo {
    std::string marketingVersion;
    std::string buildNumber;

    // Both texts trimmed of white space and line breaks; nothing when either is
    // absent or empty after trimming (each caller shows its own placeholder).
    static std::optional<BuildInfo> make(std::optional<std::string_view> marketingVersion,
                                         std::optional<std::string_view> buildNumber);

    // "Version 1.4 (212)".
    std::string versionText() const;
    // One to three parts joined by ".", each made only of ASCII digits.
    static bool isNumericVersion(std::string_view text);
    bool isWellFormed() const { return isNumericVersion(marketingVersion) && isNumericVersion(buildNumber); }

    bool operator==(const BuildInfo&) const = default;
};

}  // namespace dirida_zurudidor_core

template <>
struct base::EnumCases<dirida_zurudidor_core::MenuGlass> {
    static constexpr std::array all{dirida_zurudidor_core::MenuGlass::liquid,
                                    dirida_zurudidor_core::MenuGlass::solid};
};
