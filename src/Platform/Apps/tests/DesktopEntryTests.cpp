/*
 * Checks the parts that work on text alone, without the file system: the rule for desktop-file
 * ids, the reading of environment variables and the parser for desktop entries. Most tests walk a
 * table of inputs and expected results. The environment tests hand their variables over through
 * fromMap, and two of the parser tests share kFullEntry.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "Platform/Apps/DesktopEntry.h"
#include "Platform/Apps/DesktopFileId.h"
#include "Platform/Apps/XdgEnvironment.h"

namespace platform::apps {
namespace {

TEST(DesktopFileId, AcceptsOnlyPlainDottedFileNames) {
    struct Case {
        std::string id;
        bool valid;
    };
    // ".desktop" has 8 characters, so 247 more make 255, the longest file name Linux file systems
    // commonly allow, and 248 are one too many. The id with a null character is built with its
    // length, 11, since a plain literal would end at the null and test just "a".
    const Case cases[] = {
        {"org.gnome.Calculator.desktop", true},
        {"firefox-esr.desktop", true},
        {"kde4-kate.desktop", true},
        {"my_app.desktop", true},
        {std::string(247, 'a') + ".desktop", true},
        {std::string(248, 'a') + ".desktop", false},
        {"org.gnome.Calculator", false},
        {".desktop", false},
        {"", false},
        {".hidden.desktop", false},
        {"../evil.desktop", false},
        {"a..b.desktop", false},
        {"a/b.desktop", false},
        {"/usr/share/applications/x.desktop", false},
        {"a b.desktop", false},
        {"a\nb.desktop", false},
        {std::string("a\0b.desktop", 11), false},
        {"caf\xc3\xa9.desktop", false},
        {"x.desktop.bak", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidDesktopFileId(c.id), c.valid) << c.id;
    }
}

XdgEnvironment fromMap(const std::map<std::string, std::string>& vars) {
    // A variable missing from the map is reported as unset, one mapped to "" as set but empty; the
    // cases below need both.
    return XdgEnvironment::fromVariables([&](std::string_view name) -> std::optional<std::string> {
        const auto found = vars.find(std::string(name));
        return found == vars.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
}

TEST(XdgEnvironment, DataFoldersFollowTheBaseDirectoryRules) {
    using Dirs = std::vector<std::filesystem::path>;
    struct Case {
        std::map<std::string, std::string> vars;
        Dirs expected;
    };
    // In the second case "/a:relative::/b/:/a/" gives five pieces: "relative" and the empty one
    // are dropped, "/b/" loses its slash, and "/a/" is the same folder as "/a". The last case has
    // no HOME, so the list starts with the data folders.
    const Case cases[] = {
        {{{"HOME", "/home/u"}},
         {"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x"}, {"XDG_DATA_DIRS", "/a:relative::/b/:/a/"}},
         {"/x/applications", "/a/applications", "/b/applications"}},
        // A relative or empty XDG_DATA_HOME is ignored in favour of the default.
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_DATA_DIRS", "/s"}},
         {"/home/u/.local/share/applications", "/s/applications"}},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_DATA_DIRS", ""}},
         {"/home/u/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {{{"XDG_DATA_DIRS", "/s"}}, {"/s/applications"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromMap(c.vars).applicationDirs, c.expected);
    }
}

TEST(XdgEnvironment, LocaleAndSearchPath) {
    // An empty LC_ALL counts as unset, so the next variable in order decides.
    EXPECT_EQ(fromMap({{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "fr_FR"}}).messagesLocale,
              "de_DE.UTF-8");
    EXPECT_EQ(fromMap({{"LC_ALL", "sv_SE"}, {"LANG", "fr_FR"}}).messagesLocale, "sv_SE");
    EXPECT_EQ(fromMap({{"LANG", "fr_FR"}}).messagesLocale, "fr_FR");
    EXPECT_EQ(fromMap({{"PATH", "/opt/bin"}}).searchPath, "/opt/bin");
    EXPECT_EQ(fromMap({}).searchPath, "/bin:/usr/bin");
}

// The literal's eight backslashes in Exec are four in the text. The spaces around that line's '='
// and its carriage return test that both are stripped, and the action group's Name and Exec must
// not replace those of the main group.
constexpr const char* kFullEntry =
    "# comment before the group\n"
    "\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Calc\\sTool\n"
    "Name[de]=Rechner\n"
    "Name[de_CH]=Rechner CH\n"
    "Name[sr@latin]=Kalkulator\n"
    "Name[sr]=Kalkulator (sr)\n"
    "Exec = calc \"a\\\\\\\\b\" %U\r\n"
    "TryExec=calc\n"
    "Icon=accessories-calculator\n"
    "NoDisplay=false\n"
    "X-Custom[xx]=ignored\n"
    "\n"
    "[Desktop Action new]\n"
    "Name=New\n"
    "Exec=calc --new\n";

TEST(DesktopEntry, ReadsTheMainGroupAndDecodesEscapes) {
    const auto entry = DesktopEntry::parse(kFullEntry, "");
    ASSERT_TRUE(entry.has_value()) << entry.error();
    // "\s" has become a space, and four backslashes have become two: parse undoes the escapes of
    // string values once and leaves the quoting inside Exec as it is.
    EXPECT_EQ(*entry, (DesktopEntry{"Application", "Calc Tool", "calc \"a\\\\b\" %U", "calc",
                                    "accessories-calculator", false, false}));
}

TEST(DesktopEntry, PicksTheBestLocalizedName) {
    struct Case {
        const char* locale;
        const char* name;
    };
    // The encoding plays no part in the match. de_AT has no name of its own and falls back to de;
    // sr_RS@latin takes sr@latin before plain sr; a language without a name gets the unlocalized
    // one.
    const Case cases[] = {
        {"de_CH.UTF-8", "Rechner CH"},
        {"de_AT.UTF-8", "Rechner"},
        {"de", "Rechner"},
        {"sr_RS@latin", "Kalkulator"},
        {"sr_RS", "Kalkulator (sr)"},
        {"fr_FR.UTF-8", "Calc Tool"},
        {"C", "Calc Tool"},
        {"", "Calc Tool"},
    };
    for (const auto& c : cases) {
        const auto entry = DesktopEntry::parse(kFullEntry, c.locale);
        ASSERT_TRUE(entry.has_value()) << c.locale;
        EXPECT_EQ(entry->name, c.name) << c.locale;
    }
}

TEST(DesktopEntry, HiddenEntriesNeedNothingElse) {
    // Type and Name are required otherwise, but a file that just masks another entry has neither.
    const auto entry = DesktopEntry::parse("[Desktop Entry]\nHidden=true\n", "");
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_TRUE(entry->hidden);
}

TEST(DesktopEntry, RefusesMalformedFiles) {
    struct Case {
        std::string text;
        const char* why;
    };
    // Valid as it stands, so that in the cases that start with it the added text is the sole
    // reason for refusal.
    const std::string head = "[Desktop Entry]\nType=Application\nName=A\nExec=a\n";
    const Case cases[] = {
        {"", "no [Desktop Entry] group"},
        {"Type=Application\n[Desktop Entry]\n", "entry before"},
        {"[Other]\nName=x\n[Desktop Entry]\nType=Application\nName=A\n", "first group"},
        {head + "[Desktop Entry]\n", "appears twice"},
        {head + "[Desktop Action a]\n[Desktop Action a]\n", "appears twice"},
        {head + "Name=B\n", "key Name appears twice"},
        {head + "just words\n", "neither"},
        {head + "Bad_Key=1\n", "bad key"},
        {head + "Name[de=x\n", "bad key"},
        {head + "=x\n", "bad key"},
        {head + "[Unclosed\n", "bad group"},
        {head + "NoDisplay=yes\n", "NoDisplay must be true or false"},
        {head + "Hidden=1\n", "Hidden must be true or false"},
        {"[Desktop Entry]\nName=A\nExec=a\n", "Type is missing"},
        {"[Desktop Entry]\nType=Application\nExec=a\n", "Name is missing"},
        {head + "Comment=\xff\xfe\n", "not UTF-8"},
    };
    for (const auto& c : cases) {
        const auto entry = DesktopEntry::parse(c.text, "");
        ASSERT_FALSE(entry.has_value()) << c.text;
        EXPECT_NE(entry.error().find(c.why), std::string::npos) << c.text << " -> " << entry.error();
    }
}

}  // namespace
}  // namespace platform::apps
