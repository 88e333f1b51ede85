/*
 * Moves the user's choices between a keyed preferences store and a plain struct, words the notices
 * shown when that store can't be read or written, and turns two raw texts into a version and build
 * pair. Loading falls back to a default for each value it can't use, while saving tries every key
 * and hands back the first failure. The notices are built only from the reason or error passed in,
 * so they can be made without a store.
 */
#include "DiridaZurudidorCore/CompanionPreferences.h"

#include <cerrno>

#include "DiridaZurudidorCore/TextTrim.h"

namespace dirida_zurudidor_core {

CompanionPreferences CompanionPreferences::load(platform::preferences::Preferences& from) {
    CompanionPreferences prefs;
    prefs.useUSB = from.boolean(usbKey).value_or(true);
    prefs.useWiFi = from.boolean(wifiKey).value_or(true);
    prefs.onboardingDone = from.boolean(onboardingKey).value_or(false);
    prefs.menuGlassChosen = from.boolean(glassChosenKey).value_or(false);
    // The text compared here must stay equal to what rawValue gives for solid, since save writes
    // that. Any other text leaves the liquid default and raises no error.
    if (prefs.menuGlassChosen && from.text(glassKey) == "solid") {
        prefs.menuGlass = MenuGlass::solid;
    }
    return prefs;
}

platform::preferences::PreferencesResult CompanionPreferences::save(
    platform::preferences::Preferences& to) const {
    platform::preferences::PreferencesResult result;
    // The setter in each call below runs before keep sees its result, so one failure doesn't stop
    // the later writes. Once result holds a failure it tests false and later failures are dropped:
    // if the second and fourth writes fail, the second one's error is returned.
    const auto keep = [&](platform::preferences::PreferencesResult step) {
        if (result && !step) {
            result = std::move(step);
        }
    };
    keep(to.setBoolean(usbKey, useUSB));
    keep(to.setBoolean(wifiKey, useWiFi));
    keep(to.setBoolean(onboardingKey, onboardingDone));
    // Written even while menuGlassChosen is false; load then goes by the flag and ignores this
    // text.
    keep(to.setText(glassKey, std::string(rawValue(menuGlass))));
    keep(to.setBoolean(glassChosenKey, menuGlassChosen));
    return result;
}

std::string SettingsNotice::unreadable(std::string_view reason) {
    return "Your settings can’t be read (" + std::string(reason) +
           "). Vesk XT is using its defaults and saves no changes, so the file stays as it is. "
           "Make it readable and restart Vesk XT.";
}

std::string SettingsNotice::notSaved(const platform::preferences::PreferencesError& error) {
    const std::string folder = error.folder.empty() ? "its settings folder" : error.folder;
    // What the owner can do about the cause the system gave.
    std::string fix;
    switch (error.systemError) {
        case ENOTDIR:
            fix = error.folder.empty() ? "Move aside the file that stands where its settings folder must be"
                                       : "Move aside the file " + folder + ": Vesk XT needs a folder there";
            break;
        case EROFS:
            fix = "Make the disk that holds " + folder + " writable: it is mounted read-only";
            break;
        case ENOSPC:
            fix = "Free some space on the disk that holds " + folder;
            break;
        case EDQUOT:
            fix = "Free some of your space on the disk that holds " + folder + ": your disk quota is used up";
            break;
        case EISDIR:
            fix = "Move aside what stands in the settings file’s place in " + folder;
            break;
        default:
            // EACCES, EPERM and whatever else keeps this user from writing there.
            fix = "Make sure you can write to " + folder;
            break;
    }
    // Each fix opens a sentence and carries no end mark, because the text after it continues that
    // sentence.
    return "Vesk XT can’t save its settings (" + error.detail + "), so changes last only until it quits. " +
           fix + "; settings you change after that are kept.";
}

std::optional<BuildInfo> BuildInfo::make(std::optional<std::string_view> marketingVersion,
                                         std::optional<std::string_view> buildNumber) {
    if (!marketingVersion || !buildNumber) {
        return std::nullopt;
    }
    const std::string_view version = trimWhitespace(*marketingVersion);
    const std::string_view build = trimWhitespace(*buildNumber);
    if (version.empty() || build.empty()) {
        return std::nullopt;
    }
    return BuildInfo{std::string(version), std::string(build)};
}

std::string BuildInfo::versionText() const {
    return "Version " + marketingVersion + " (" + buildNumber + ")";
}

bool BuildInfo::isNumericVersion(std::string_view text) {
    int parts = 1;
    bool partEmpty = true;
    for (const char c : text) {
        if (c == '.') {
            if (partEmpty || ++parts > 3) {
                return false;
            }
            partEmpty = true;
        } else if (c >= '0' && c <= '9') {
            partEmpty = false;
        } else {
            return false;
        }
    }
    return !partEmpty;
}

}  // namespace dirida_zurudidor_core
