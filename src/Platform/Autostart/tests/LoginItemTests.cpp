/*
 * Checks the login item against real files in a temporary folder that serves as the config home.
 * The central test writes an entry, reads it back with the same parser and expander that status()
 * uses, and removes it. Others place foreign entries, blocking files or mock installs there to
 * reach one refusal at a time. The plain tests at the end look at the running process itself: its
 * executable and its environment variables, which are put back after use.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "Platform/Apps/DesktopEntry.h"
#include "Platform/Apps/ExecLine.h"
#include "Platform/Autostart/LoginItem.h"

namespace platform::autostart {
namespace {

// Gives each test a folder of its own, so entries left by one are not seen by another.
struct TemporaryConfig : ::testing::Test {
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char pattern[] = "/tmp/vesk-autostart-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(home); }
    // Returns the whole file, or empty text when it cannot be opened.
    std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path home;
};

TEST_F(TemporaryConfig, WrittenReadBackByTheDesktopEntryReaderAndRemoved) {
    // A path with a blank, a quote, a dollar, a backslash and a percent sign.
    const std::filesystem::path program = home / "My Apps" / "ve\"sk $x\\y 100%";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    XdgAutostartItem item(home, "vesk-xt", "Vesk XT", program);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_EQ(item.set(true), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    const auto path = home / "autostart" / "vesk-xt.desktop";
    // Parsed here independently of status(), so that a failure shows whether the entry or its Exec
    // line is at fault.
    const auto entry = apps::DesktopEntry::parse(read(path), "");
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->type, "Application");
    EXPECT_EQ(entry->name, "Vesk XT");
    EXPECT_TRUE(entry->exec.starts_with("\""));
    const auto argv = apps::expandExecLine(entry->exec, {});
    ASSERT_TRUE(argv.has_value()) << argv.error();
    // One argument, equal to the path: the blanks did not split it and each escape was undone
    // exactly once.
    EXPECT_EQ(*argv, std::vector<std::string>{program.string()});
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "autostart"), {}), 1);
    // A removal that succeeds is no failure, whatever errno held before.
    errno = EACCES;
    // set() must look at the result of unlink before errno; judging by errno alone would report
    // the EACCES set above.
    ASSERT_EQ(item.set(false), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(item.set(false), std::nullopt);  // removing twice is no failure
}

TEST_F(TemporaryConfig, AnEntryForAnotherProgramOrHiddenIsNotOurs) {
    // This program need not exist: the constructor, status() and set() do not look for it on disk.
    XdgAutostartItem item(home, "vesk-xt", "Vesk XT", std::filesystem::path("/usr/bin/vesk-xt"));
    std::filesystem::create_directories(home / "autostart");
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // status() reads it.
    std::ofstream(home / "autostart" / "vesk-xt.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vesk XT\nExec=/opt/old/vesk-xt\n";
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // Opening the file again empties it first. Exec now names the right program, which leaves
    // Hidden=true as the reason for the answer.
    std::ofstream(home / "autostart" / "vesk-xt.desktop")
        << "[Desktop Entry]\nType=Application\nName=Vesk XT\nExec=\"/usr/bin/vesk-xt\"\nHidden=true\n";
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // Switching on replaces the hidden entry as a whole, so no Hidden line remains.
    ASSERT_EQ(item.set(true), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(TemporaryConfig, WithoutAStableExecutableTheItemIsNotFoundAndCannotBeSet) {
    XdgAutostartItem item(home, "vesk-xt", "Vesk XT", std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    // The refusal comes before any folder or file is made.
    EXPECT_TRUE(item.set(true).has_value());
    EXPECT_FALSE(std::filesystem::exists(home / "autostart" / "vesk-xt.desktop"));
}

TEST_F(TemporaryConfig, AFolderThatCannotBeMadeIsAFailureText) {
    // A plain file with the folder's name makes create_directories fail, even for a user with full
    // rights.
    std::ofstream(home / "autostart") << "a file where the folder should be";
    XdgAutostartItem item(home, "vesk-xt", "Vesk XT", std::filesystem::path("/usr/bin/vesk-xt"));
    const auto failure = item.set(true);
    ASSERT_TRUE(failure.has_value());
    // Looks just for the folder's name, since the rest of the text comes from the system and may
    // vary.
    EXPECT_NE(failure->find("autostart"), std::string::npos);
}

TEST_F(TemporaryConfig, OnlyAnAbsoluteExistingFileWithoutControlCharactersIsStable) {
    const auto plain = home / "vesk-xt";
    // The newline is 0x0a, below the 0x20 limit. The file is really created, so its name is the
    // one reason left to refuse it.
    const auto odd = home / "vesk\nxt";
    std::ofstream(plain) << "x";
    std::ofstream(odd) << "x";
    EXPECT_TRUE(XdgAutostartItem::isStable(plain));
    EXPECT_FALSE(XdgAutostartItem::isStable(odd));
    EXPECT_FALSE(XdgAutostartItem::isStable(home / "missing"));
    EXPECT_FALSE(XdgAutostartItem::isStable("relative/vesk-xt"));
}

TEST_F(TemporaryConfig, OnlyACopyInABinFolderWithTheInstalledEntryBesideItIsInstalled) {
    const std::filesystem::path entry = "../share/applications/vesk-xt.desktop";
    // Makes a file with its parent folders. The content does not matter, because installedCopy
    // only asks whether a regular file is there.
    const auto make = [](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    };
    // An install, with a blank in its prefix.
    const auto prefix = home / "my prefix";
    make(prefix / "bin" / "vesk-xt");
    make(prefix / "share" / "applications" / "vesk-xt.desktop");
    // From the bin folder, the entry path climbs to the prefix and down to share/applications,
    // where the file was just made.
    EXPECT_EQ(XdgAutostartItem::installedCopy(prefix / "bin" / "vesk-xt", "bin", entry), prefix / "bin" / "vesk-xt");
    // The same folder named by an absolute bin folder setting.
    EXPECT_EQ(XdgAutostartItem::installedCopy(prefix / "bin" / "vesk-xt", "/usr/bin", entry),
              prefix / "bin" / "vesk-xt");
    // A build folder: no desktop entry where an install has it.
    make(home / "build" / "App" / "vesk-xt");
    // Refused on two counts here: the folder is called App, and build/share does not exist yet.
    EXPECT_EQ(XdgAutostartItem::installedCopy(home / "build" / "App" / "vesk-xt", "bin", entry), std::nullopt);
    // An entry beside a folder that is not the bin folder does not count.
    make(home / "build" / "share" / "applications" / "vesk-xt.desktop");
    // The entry can now be found from build/App, so the folder's name alone must cause the
    // refusal.
    EXPECT_EQ(XdgAutostartItem::installedCopy(home / "build" / "App" / "vesk-xt", "bin", entry), std::nullopt);
    // Nor a folder where the entry should be, nor an entry of another name.
    make(home / "other" / "bin" / "vesk-xt");
    // A folder named like the entry exists, which a mere test for existence would accept.
    std::filesystem::create_directories(home / "other" / "share" / "applications" / "vesk-xt.desktop");
    EXPECT_EQ(XdgAutostartItem::installedCopy(home / "other" / "bin" / "vesk-xt", "bin", entry), std::nullopt);
    EXPECT_EQ(XdgAutostartItem::installedCopy(prefix / "bin" / "vesk-xt", "bin", "../share/applications/x.desktop"),
              std::nullopt);
    // A program that is gone, or a relative path, is never installed.
    EXPECT_EQ(XdgAutostartItem::installedCopy(prefix / "bin" / "gone", "bin", entry), std::nullopt);
    // Relative paths are refused before the disk is looked at, so the working directory has no
    // influence.
    EXPECT_EQ(XdgAutostartItem::installedCopy("bin/vesk-xt", "bin", entry), std::nullopt);
    // Nor without a bin folder or an entry to look for.
    EXPECT_EQ(XdgAutostartItem::installedCopy(prefix / "bin" / "vesk-xt", "", entry), std::nullopt);
    EXPECT_EQ(XdgAutostartItem::installedCopy(prefix / "bin" / "vesk-xt", "bin", ""), std::nullopt);
    // Joining a folder with an absolute path yields the absolute path alone, so this entry would
    // be found from any folder called bin. That is why it is refused although the file exists.
    EXPECT_EQ(XdgAutostartItem::installedCopy(prefix / "bin" / "vesk-xt", "bin",
                                              prefix / "share" / "applications" / "vesk-xt.desktop"),
              std::nullopt);
}

TEST(LoginItem, ThisTestProgramInItsBuildFolderIsNoInstalledCopy) {
    // Depends on where the test program runs: it would fail if started from a bin folder with that
    // entry at the relative path.
    EXPECT_EQ(XdgAutostartItem::installedSelf("bin", "../share/applications/vesk-xt.desktop"), std::nullopt);
}

TEST(LoginItem, TheConfigFolderFollowsXdgThenHome) {
    // Copies the value into a string, because the pointer from getenv may not outlive the setenv
    // calls below.
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto config = keep("XDG_CONFIG_HOME");
    const auto home = keep("HOME");
    struct Case {
        const char* config;
        const char* home;
        std::optional<std::filesystem::path> expected;
    };
    // Each row gives XDG_CONFIG_HOME, HOME and the folder expected, with nullptr for unset.
    // "relative" with "/h" gives /h/.config: an unusable first value falls through to HOME instead
    // of ending the search.
    const std::vector<Case> cases{{"/c", "/h", "/c"}, {"relative", "/h", "/h/.config"}, {nullptr, "/h", "/h/.config"},
                                  {nullptr, "relative", std::nullopt}, {"", nullptr, std::nullopt}};
    for (const auto& c : cases) {
        c.config != nullptr ? ::setenv("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv("XDG_CONFIG_HOME");
        c.home != nullptr ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(XdgAutostartItem::configHome(), c.expected) << (c.config ? c.config : "unset");
    }
    // The environment belongs to the whole process, so later tests would otherwise run with the
    // last row's values. A variable that was unset before is unset again.
    config ? ::setenv("XDG_CONFIG_HOME", config->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
}

TEST(LoginItem, ThisTestProgramIsAStableExecutable) {
    const auto path = XdgAutostartItem::stableExecutable();
    // Stops here when there is no path, since the next line dereferences it.
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
}

}  // namespace
}  // namespace platform::autostart
