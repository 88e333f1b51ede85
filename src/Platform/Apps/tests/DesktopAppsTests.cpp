/*
 * Checks how DesktopApps turns ids into entry files, which entries it refuses to resolve, and what
 * it lists as installed. Each test writes entries into the "home", "local" and "system" folders of
 * the tree and then asks a DesktopApps built on that environment. The same entry names often
 * appear in two folders, as much of what is tested is which file wins and what it hides.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "AppsFixture.h"
#include "Platform/Apps/DesktopApps.h"

namespace platform::apps {
namespace {

class DesktopAppsTest : public testing::XdgTree {};

TEST_F(DesktopAppsTest, LocatesIdsInPrecedenceOrderAndThroughSubfolders) {
    write("system", "org.example.Calc.desktop", app("System Calc"));
    const auto homeCalc = write("home", "org.example.Calc.desktop", app("Home Calc"));
    // A subfolder becomes part of the id, its slash turned into a hyphen: kde4/kate.desktop is
    // found as kde4-kate.desktop.
    const auto kate = write("system", "kde4/kate.desktop", app("Kate"));
    // The hyphens of an id do not tell folders from file name: a-b-c-d.desktop has to be matched
    // to folders a and b and the file c-d.desktop.
    const auto deep = write("local", "a/b/c-d.desktop", app("Deep"));
    // This file and x/y.desktop below share the id x-y.desktop; the one without a subfolder is
    // expected.
    const auto plain = write("system", "x-y.desktop", app("Plain"));
    write("system", "x/y.desktop", app("Nested"));
    // Four folders deep, which is beyond what locate searches; the two of a/b/c-d.desktop are
    // within it.
    write("system", "p/q/r/s/t.desktop", app("Too deep"));

    const DesktopApps apps(environment());
    struct Case {
        const char* id;
        std::filesystem::path path;
    };
    const Case found[] = {
        {"org.example.Calc.desktop", homeCalc},
        {"kde4-kate.desktop", kate},
        {"a-b-c-d.desktop", deep},
        {"x-y.desktop", plain},
    };
    for (const auto& c : found) {
        const auto path = apps.locate(c.id);
        ASSERT_TRUE(path.has_value()) << c.id;
        EXPECT_EQ(*path, c.path) << c.id;
    }
    EXPECT_EQ(apps.locate("p-q-r-s-t.desktop").error(), LaunchError::notFound());
    EXPECT_EQ(apps.locate("org.example.Missing.desktop").error(), LaunchError::notFound());
}

TEST_F(DesktopAppsTest, IdsWithPathTricksAreRefusedBeforeTheFileSystem) {
    // A file the tricks would reach if they were followed.
    write("home", "../secret.desktop", app("Secret"));
    const DesktopApps apps(environment());
    // With its hyphen read as a folder separator, "..-secret.desktop" would become
    // "../secret.desktop", the file just written. "kde4/kate.desktop" is refused as well: a path
    // is not an id, even where its file could exist.
    for (const char* id : {"../secret.desktop", "..-secret.desktop", "/tmp/x.desktop", "kde4/kate.desktop",
                           "secret", ".desktop", "a\tb.desktop"}) {
        EXPECT_EQ(apps.locate(id).error(), LaunchError::invalidId()) << id;
        EXPECT_EQ(apps.resolve(id).error(), LaunchError::invalidId()) << id;
    }
}

TEST_F(DesktopAppsTest, ResolveRefusesEntriesThatCannotBeLaunched) {
    const std::filesystem::path tool = root_ / "bin" / "tool";
    std::filesystem::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/true\n";
    chmod(tool.c_str(), 0755);

    write("system", "masked.desktop", app("Masked"));
    // The home file hides the system one of the same id. Lookup must stop at it and report
    // notFound, not go on to the launchable entry below.
    write("home", "masked.desktop", "[Desktop Entry]\nHidden=true\n");
    write("system", "link.desktop", "[Desktop Entry]\nType=Link\nName=L\nURL=https://example.org\n");
    write("system", "noexec.desktop", "[Desktop Entry]\nType=Application\nName=N\n");
    write("system", "badexec.desktop", app("B", "", "app 'quoted'"));
    // The line has no '=' either, but standing before the group is what gets reported.
    write("system", "broken.desktop", "not a desktop file\n");
    write("system", "notinstalled.desktop", app("T", "TryExec=/nonexistent/tool\n"));
    // Has a slash but no leading one, and counts as not installed although root_/bin/tool exists.
    // installed.desktop names the same file by its absolute path and resolves.
    write("system", "relative.desktop", app("R", "TryExec=bin/tool\n"));
    write("system", "installed.desktop", app("I", "TryExec=" + tool.string() + "\n"));
    // Here true is a program's name, not a boolean; it is looked for in the fixture's search path.
    write("system", "inpath.desktop", app("P", "TryExec=true\n"));

    const DesktopApps apps(environment());
    struct Case {
        const char* id;
        LaunchError error;
    };
    const Case refused[] = {
        {"masked.desktop", LaunchError::notFound()},
        {"link.desktop", LaunchError::notAnApplication()},
        {"noexec.desktop", LaunchError::malformedEntry("Exec is missing")},
        {"badexec.desktop", LaunchError::malformedEntry("reserved character ' must be quoted")},
        {"broken.desktop", LaunchError::malformedEntry("line 1: entry before the [Desktop Entry] group")},
        {"notinstalled.desktop", LaunchError::notFound()},
        {"relative.desktop", LaunchError::notFound()},
    };
    for (const auto& c : refused) {
        const auto resolved = apps.resolve(c.id);
        // Must stop the test on failure, since error() may not be called on a result that holds a
        // value.
        ASSERT_FALSE(resolved.has_value()) << c.id;
        EXPECT_EQ(resolved.error(), c.error) << c.id << ": " << resolved.error().describe();
    }
    for (const char* id : {"installed.desktop", "inpath.desktop"}) {
        EXPECT_TRUE(apps.resolve(id).has_value()) << id;
    }
}

TEST_F(DesktopAppsTest, OversizedAndUnreadableEntriesAreRefused) {
    // The comment's value alone is kMaxFileBytes long, so with the other lines the file is over
    // the limit.
    write("system", "big.desktop",
          app("Big", "Comment=" + std::string(DesktopApps::kMaxFileBytes, 'x') + "\n"));
    // A folder with an entry's name counts as no entry at all: the result is notFound, not an
    // Unreadable error.
    std::filesystem::create_directories(dataDir("system") / "dir.desktop");
    const DesktopApps apps(environment());
    EXPECT_EQ(apps.resolve("big.desktop").error(), LaunchError::malformedEntry("file too large"));
    EXPECT_EQ(apps.resolve("dir.desktop").error(), LaunchError::notFound());
}

TEST_F(DesktopAppsTest, ListsLaunchableVisibleApplicationsOnce) {
    write("system", "org.example.Calc.desktop", app("System Calc"));
    const auto homeCalc = write("home", "org.example.Calc.desktop", app("Home Calc", "Icon=calc\n"));
    const auto kate =
        write("system", "kde4/kate.desktop", app("Kate", "Name[de]=Kate DE\nIcon=/icons/kate.png\n"));
    write("system", "masked.desktop", app("Masked"));
    write("local", "masked.desktop", "[Desktop Entry]\nHidden=true\n");
    write("system", "broken.desktop", app("Broken"));
    // A malformed file hides as well: the valid system entry of the same id must not be listed in
    // its place.
    write("home", "broken.desktop", "garbage\n");
    write("system", "helper.desktop", app("Helper", "NoDisplay=true\n"));
    write("system", "link.desktop", "[Desktop Entry]\nType=Link\nName=L\n");
    write("system", "gone.desktop", app("Gone", "TryExec=/nonexistent\n"));
    // The space makes this no valid id, so the file could not be launched by one and is left out.
    write("system", "bad name.desktop", app("Spaces"));
    write("system", ".hidden.desktop", app("Hidden file"));
    write("system", "readme.txt", "not an entry");
    const auto zed = write("local", "zed.desktop", app("Zed"));
    const auto plain = write("system", "x-y.desktop", app("Plain"));
    write("system", "x/y.desktop", app("Nested"));

    auto env = environment();
    // Picks Name[de] for Kate; the entries without a German name keep their plain one.
    env.messagesLocale = "de_DE.UTF-8";
    const auto listed = DesktopApps(env).installedApps();
    // Ordered by id, not by name or folder: "Kate DE" comes before "Home Calc" because kde4 sorts
    // before org, and zed is last although "local" ranks above "system".
    const std::vector<DesktopApp> expected{
        {"kde4-kate.desktop", "Kate DE", "/icons/kate.png", kate},
        {"org.example.Calc.desktop", "Home Calc", "calc", homeCalc},
        {"x-y.desktop", "Plain", "", plain},
        {"zed.desktop", "Zed", "", zed},
    };
    EXPECT_EQ(listed, expected);
}

TEST_F(DesktopAppsTest, ListingStopsAtItsBounds) {
    // Five more than the limit. Counting from 10000 keeps the numbers equally long, so that text
    // order is number order; with app9 and app10 it would not be.
    for (std::size_t i = 0; i < DesktopApps::kMaxApps + 5; ++i) {
        write("system", "app" + std::to_string(10000 + i) + ".desktop", app("A"));
    }
    const auto listed = DesktopApps(environment()).installedApps();
    // Must stop the test on failure, as front() and back() need a list that is not empty.
    ASSERT_EQ(listed.size(), DesktopApps::kMaxApps);
    EXPECT_EQ(listed.front().id, "app10000.desktop");
    // The cut falls after sorting order: with a limit of 100 the last id would be
    // app10099.desktop, and the five highest are missing.
    EXPECT_EQ(listed.back().id, "app" + std::to_string(10000 + DesktopApps::kMaxApps - 1) + ".desktop");
}

}  // namespace
}  // namespace platform::apps
