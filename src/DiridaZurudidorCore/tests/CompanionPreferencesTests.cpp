/*
 * Checks how the companion's settings are read from and written to a key-value store, how a failed
 * save is worded, and which version strings are accepted. The preference tests put typed values in
 * an in-memory store, load a record from it and compare the whole record, so one wrong field fails
 * the case. The other tests pass plain values to text and parsing functions and need no store. No
 * state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "DiridaZurudidorCore/CompanionPreferences.h"
#include "Platform/Preferences/MemoryPreferences.h"

namespace dirida_zurudidor_core {
namespace {

using platform::preferences::MemoryPreferences;
using platform::preferences::Value;

TEST(CompanionPreferences, LoadRules) {
    struct Case {
        const char* name;
        platform::preferences::ValueMap stored;
        CompanionPreferences expected;
    };
    // Each expected record lists USB route, Wi-Fi route, onboarding done, menu glass and glass
    // chosen, in that order. A missing key or a value of the wrong type gives the field's default:
    // the text "false" under routes.usb leaves USB true, while the boolean false turns Wi-Fi off.
    // A stored solid counts only when menu.glass.chosen is true, and the unknown spelling "Solid"
    // loads as liquid but leaves chosen true.
    const std::vector<Case> cases{
        {"untouched", {}, {true, true, false, MenuGlass::liquid, false}},
        {"route as text reads as the default",
         {{"routes.usb", Value::text("false")}, {"routes.wifi", Value::boolean(false)}},
         {true, false, false, MenuGlass::liquid, false}},
        {"usb off", {{"routes.usb", Value::boolean(false)}}, {false, true, false, MenuGlass::liquid, false}},
        {"onboarding as integer reads false",
         {{"onboarding.done.v1", Value::integer(1)}},
         {true, true, false, MenuGlass::liquid, false}},
        {"onboarding done",
         {{"onboarding.done.v1", Value::boolean(true)}},
         {true, true, true, MenuGlass::liquid, false}},
        {"solid without choice",
         {{"menu.glass", Value::text("solid")}},
         {true, true, false, MenuGlass::liquid, false}},
        {"solid chosen",
         {{"menu.glass", Value::text("solid")}, {"menu.glass.chosen", Value::boolean(true)}},
         {true, true, false, MenuGlass::solid, true}},
        {"title is not a raw value",
         {{"menu.glass", Value::text("Solid")}, {"menu.glass.chosen", Value::boolean(true)}},
         {true, true, false, MenuGlass::liquid, true}},
    };
    for (const Case& c : cases) {
        MemoryPreferences prefs(c.stored);
        EXPECT_EQ(CompanionPreferences::load(prefs), c.expected) << c.name;
    }
}

TEST(CompanionPreferences, SaveThenLoadGivesTheSameRecord) {
    for (int bits = 0; bits < 32; ++bits) {
        const CompanionPreferences prefs{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                         (bits & 8) != 0 ? MenuGlass::solid : MenuGlass::liquid,
                                         (bits & 16) != 0};
        // Bits 8 to 15 give solid without a choice, which load turns back into liquid, so these
        // eight records cannot survive the round trip. The other 24 of the 32 combinations are
        // compared.
        if (!prefs.menuGlassChosen && prefs.menuGlass == MenuGlass::solid) {
            continue;
        }
        // A fresh store for each record keeps keys saved by an earlier one from hiding a field
        // that save left out.
        MemoryPreferences store;
        ASSERT_TRUE(prefs.save(store));
        EXPECT_EQ(CompanionPreferences::load(store), prefs) << bits;
        // The glass is stored even when it is the default liquid, and as its raw value rather than
        // its title.
        EXPECT_EQ(store.text("menu.glass"), rawValue(prefs.menuGlass));
    }
    MemoryPreferences failing;
    failing.failWrites(true);
    EXPECT_FALSE(CompanionPreferences{}.save(failing));
}

// A save that fails says so without speaking of a change (a first start saves by itself),
// and says what to fix for the error the system gave.
TEST(SettingsNotice, NotSavedSaysWhatToFix) {
    using platform::preferences::PreferencesError;
    // Only the folder and the error number vary, because the advice is chosen from these two; the
    // message is quoted unchanged inside the parentheses.
    const auto error = [](std::string folder, int number) {
        return PreferencesError{PreferencesError::Kind::writeFailed,
                                "lock /c/vesk-xt/preferences.json.lock: why", std::move(folder), number};
    };
    const std::string told =
        "Vesk XT can’t save its settings (lock /c/vesk-xt/preferences.json.lock: why), so "
        "changes last only until it quits. ";
    const std::string kept = "; settings you change after that are kept.";
    const struct {
        PreferencesError error;
        std::string fix;
    } cases[] = {
        {error("/c/vesk-xt", EACCES), "Make sure you can write to /c/vesk-xt"},
        {error("/c/vesk-xt", EPERM), "Make sure you can write to /c/vesk-xt"},
        // A file where a folder must be: no right to write would help; it must go.
        {error("/c/vesk-xt", ENOTDIR), "Move aside the file /c/vesk-xt: Vesk XT needs a folder there"},
        {error("", ENOTDIR), "Move aside the file that stands where its settings folder must be"},
        {error("/c/vesk-xt", EROFS), "Make the disk that holds /c/vesk-xt writable: it is mounted read-only"},
        {error("/c/vesk-xt", ENOSPC), "Free some space on the disk that holds /c/vesk-xt"},
        {error("/c/vesk-xt", EDQUOT),
         "Free some of your space on the disk that holds /c/vesk-xt: your disk quota is used up"},
        {error("/c/vesk-xt", EISDIR), "Move aside what stands in the settings file’s place in /c/vesk-xt"},
        {error("", 0), "Make sure you can write to its settings folder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsNotice::notSaved(c.error), told + c.fix + kept) << c.fix;
    }
}

TEST(MenuGlass, RawValuesAndTitles) {
    EXPECT_EQ(base::fromRaw<MenuGlass>("solid"), MenuGlass::solid);
    EXPECT_EQ(base::fromRaw<MenuGlass>("liquid"), MenuGlass::liquid);
    // Raw values are case-sensitive, so a title passed by mistake gives no value instead of a
    // match.
    EXPECT_EQ(base::fromRaw<MenuGlass>("Solid"), std::nullopt);
    EXPECT_EQ(title(MenuGlass::liquid), "Liquid Glass");
    EXPECT_EQ(title(MenuGlass::solid), "Solid");
}

TEST(BuildInfo, TrimsAndRefuses) {
    const auto info = BuildInfo::make(" 2.0 \n", "37");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->marketingVersion, "2.0");
    EXPECT_EQ(info->versionText(), "Version 2.0 (37)");
    EXPECT_EQ(BuildInfo::make("1.4", "212")->versionText(), "Version 1.4 (212)");
    EXPECT_FALSE(BuildInfo::make("2.0", std::nullopt));
    // Trimming comes before the empty check, so a build number made of whitespace is refused just
    // like a missing one.
    EXPECT_FALSE(BuildInfo::make("2.0", " \n\t"));
    EXPECT_FALSE(BuildInfo::make(std::nullopt, "1"));

    for (const char* good : {"1", "1.4", "1.4.2", "0.0.0"}) {
        EXPECT_TRUE(BuildInfo::isNumericVersion(good)) << good;
    }
    // One to three dot-separated groups of digits pass; a fourth group or an empty one fails.
    // Nothing is trimmed here, so " 1" is refused although make accepts padded text.
    for (const char* bad : {"", "1.", ".1", "1..2", "1.4.2.7", "1.4b", " 1"}) {
        EXPECT_FALSE(BuildInfo::isNumericVersion(bad)) << bad;
    }
    // The extra parentheses keep the macro from splitting the braced initializer at its comma.
    EXPECT_TRUE((BuildInfo{"1.4", "212"}.isWellFormed()));
    EXPECT_FALSE((BuildInfo{"1.4", "212a"}.isWellFormed()));
    EXPECT_FALSE((BuildInfo{"1.4b", "212"}.isWellFormed()));
}

}  // namespace
}  // namespace dirida_zurudidor_core
