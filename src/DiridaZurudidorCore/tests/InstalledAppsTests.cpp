/*
 * Checks the path from desktop entries on disk to the application list and icon catalogue sent
 * over the link. Scan tests write real entries into a temporary tree with a user and a system
 * folder, then compare ids, names, order and paths after hiding, overriding, links and id spelling
 * have been applied. Catalogue tests need no files: they pass in a function that returns icon
 * bytes for a requested size, and record which sizes were requested. That record matters as much
 * as the result, since icons must not be fetched needlessly.
 */
#include <stdlib.h>

#include <algorithm>
#include <tuple>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/CatalogBuilder.h"
#include "DiridaZurudidorCore/InstalledApps.h"
#include "LinkFraming/AppCatalog.h"

namespace dirida_zurudidor_core {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder tree, made before the test and removed after it. The members are
// paths inside that tree, so entries must be written before a scan is run, and nothing is read
// from the machine's own application folders.
class InstalledAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/installed-apps-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        user_ = root_ / "home" / "applications";
        system_ = root_ / "usr" / "applications";
        fs::create_directories(user_);
        fs::create_directories(system_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static void entry(const fs::path& path, const std::string& name, const std::string& extra = "") {
        // Parent folders are made on demand, so a test can name a nested path directly. Writing
        // the same path twice replaces the entry.
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a scan reads it. Extra lines land in the same group and must end with their own
        // newline.
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=/bin/true\n"
                            << extra;
    }
    platform::apps::DesktopApps source(std::string locale = "en_US.UTF-8") const {
        platform::apps::XdgEnvironment environment;
        // Order is rank: the user folder comes first, so its entry beats a system entry with the
        // same id.
        environment.applicationDirs = {user_, system_};
        environment.messagesLocale = std::move(locale);
        return platform::apps::DesktopApps(environment);
    }
    // Returns names in the order the scan gives them, without sorting, so callers can test the
    // order too.
    std::vector<std::string> names(const std::set<std::string, std::less<>>& excluding = {}) const {
        std::vector<std::string> out;
        for (const InstalledApp& app : InstalledApps::scan(source(), excluding)) {
            out.push_back(app.key.name);
        }
        return out;
    }

    fs::path root_;
    fs::path user_;
    fs::path system_;
};

TEST_F(InstalledAppsTest, ScanRulesOnAFixtureTree) {
    entry(system_ / "org.example.Editor.desktop", "Editor");
    // Same id as the system entry. Only this one is listed, with its own name and path.
    entry(user_ / "org.example.Editor.desktop", "My Editor");
    entry(system_ / "org.example.Gone.desktop", "Gone");
    // A hidden entry in the user folder also removes the system entry with that id; the scan must
    // not fall back to the lower one.
    entry(user_ / "org.example.Gone.desktop", "Gone", "Hidden=true\n");
    entry(system_ / "org.example.Helper.desktop", "Helper", "NoDisplay=true\n");
    entry(system_ / "org.example.Daemon.desktop", "Daemon", "NoDisplay=false\n");
    // The folder becomes part of the id, joined with "-", giving kde-org.example.Nested.desktop.
    entry(system_ / "kde" / "org.example.Nested.desktop", "Nested");
    // Four folders down is too deep for the scan, so this entry is left out.
    entry(system_ / "a" / "b" / "c" / "d" / "org.example.Deep.desktop", "Deep");
    entry(system_ / ".hidden" / "org.example.Dot.desktop", "Dot");
    // A folder whose name ends in .desktop is still searched as a folder, and its full name goes
    // into the id.
    entry(system_ / "folder.desktop" / "org.example.Inside.desktop", "Inside");
    // The ending is matched by case, so .DESKTOP isn't an entry.
    entry(system_ / "org.example.Upper.DESKTOP", "Upper");
    // Name is required: an entry whose Name is blank is broken and left out.
    entry(system_ / "org.example.Unnamed.desktop", "   ");
    entry(system_ / "vesk-xt.desktop", "Vesk XT");
    // An id with a space is left out, though the entry itself is complete.
    entry(system_ / "bad id.desktop", "Space");
    // TryExec names a program that doesn't exist, which marks the application as not installed.
    entry(system_ / "org.example.Missing.desktop", "Missing", "TryExec=/nonexistent/program\n");
    std::ofstream(system_ / "org.example.Link.desktop")
        << "[Desktop Entry]\nType=Link\nName=Link\nURL=http://x\n";

    // Four entries remain, in the order of their names and not their ids: Daemon, Inside, My
    // Editor, Nested.
    const auto apps = InstalledApps::scan(source(), {"vesk-xt.desktop"});
    std::vector<std::pair<std::string, std::string>> found;
    for (const InstalledApp& app : apps) {
        found.emplace_back(app.key.bundleID, app.key.name);
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{
                         {"org.example.Daemon.desktop", "Daemon"},
                         {"folder.desktop-org.example.Inside.desktop", "Inside"},
                         {"org.example.Editor.desktop", "My Editor"},
                         {"kde-org.example.Nested.desktop", "Nested"},
                     }));
    const auto editor = std::ranges::find(apps, "org.example.Editor.desktop",
                                          [](const InstalledApp& app) { return app.key.bundleID; });
    EXPECT_EQ(editor->url, user_ / "org.example.Editor.desktop") << "the more important folder wins";
    EXPECT_EQ(names().size(), 5U) << "without the exclusion our own entry is listed";
    EXPECT_EQ(InstalledApps::scanKeys(source(), {"vesk-xt.desktop"}).size(), 4U);

    // The list for the link keeps the order of the scan, so the editor is at index 2 in both.
    const link_framing::InstalledAppList list = InstalledApps::appList(apps);
    ASSERT_EQ(list.apps.size(), 4U);
    EXPECT_EQ(list.apps[2], (link_framing::InstalledAppList::App{"org.example.Editor.desktop", "My Editor"}));
}

// Links may name a folder or an entry twice, or loop; each application is
// still listed once, under the id of its real place.
TEST_F(InstalledAppsTest, LinkedFoldersAndEntriesListEachApplicationOnce) {
    entry(system_ / "org.example.Editor.desktop", "Editor");
    entry(system_ / "tools" / "org.example.Tool.desktop", "Tool");
    entry(root_ / "elsewhere" / "org.example.Mine.desktop", "Mine");
    // This link sits in the more important folder and leads to the whole system tree. Followed
    // blindly, it would list every system application again under ids starting with "mirror-".
    fs::create_directory_symlink(system_, user_ / "mirror");
    fs::create_directory_symlink(system_ / "tools", user_ / "a-tools");
    // "atools" sorts before "tools", so simply keeping the first folder met in name order would
    // give the wrong id. The real folder has to win.
    fs::create_directory_symlink(system_ / "tools", system_ / "atools");
    // The target is relative to the link's own folder, so it leads from tools back up to the
    // system folder and forms a loop. The scan has to end all the same.
    fs::create_directory_symlink("..", system_ / "tools" / "up");
    fs::create_directory_symlink(system_, system_ / "loop");
    // The real folder lies outside both application folders, so it has no id of its own there. The
    // entry is listed through the link, as mine-org.example.Mine.desktop.
    fs::create_directory_symlink(root_ / "elsewhere", user_ / "mine");
    // A link to a single entry gives no second application either, even from the user folder.
    fs::create_symlink(system_ / "org.example.Editor.desktop", user_ / "editor-alias.desktop");

    std::vector<std::pair<std::string, fs::path>> found;
    for (const InstalledApp& app : InstalledApps::scan(source(), {})) {
        found.emplace_back(app.key.bundleID, app.url);
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::string, fs::path>>{
                         {"org.example.Editor.desktop", system_ / "org.example.Editor.desktop"},
                         {"mine-org.example.Mine.desktop", user_ / "mine" / "org.example.Mine.desktop"},
                         {"tools-org.example.Tool.desktop", system_ / "tools" / "org.example.Tool.desktop"},
                     }));
}

// Desktop-file ids may hold "_", which the link cannot carry: such an id goes
// by its "-" spelling, unless another application has that spelling already.
TEST_F(InstalledAppsTest, IdsWithUnderscoresAreListedInTheLinkSpelling) {
    entry(system_ / "firefox_firefox.desktop", "Firefox");
    // Its "-" spelling is the real id of the next entry, so this one is left out, not renamed to
    // something else.
    entry(system_ / "org.example.A_b.desktop", "Underscored");
    entry(system_ / "org.example.A-b.desktop", "Dashed");
    entry(user_ / "org.example.c_d.desktop", "Second");
    // This id and the next both turn into org.example.E-f-g.desktop, and only one can be listed.
    // The next one is kept: its id is first in byte order, as "-" comes before "_", although the
    // name Fourth would sort before Third.
    entry(system_ / "org.example.E_f-g.desktop", "Fourth");
    entry(system_ / "org.example.E-f_g.desktop", "Third");

    std::vector<std::tuple<std::string, std::string, fs::path>> found;
    for (const InstalledApp& app : InstalledApps::scan(source(), {})) {
        found.emplace_back(app.key.bundleID, app.key.name, app.url);
    }
    EXPECT_EQ(found, (std::vector<std::tuple<std::string, std::string, fs::path>>{
                         {"org.example.A-b.desktop", "Dashed", system_ / "org.example.A-b.desktop"},
                         {"firefox-firefox.desktop", "Firefox", system_ / "firefox_firefox.desktop"},
                         {"org.example.c-d.desktop", "Second", user_ / "org.example.c_d.desktop"},
                         {"org.example.E-f-g.desktop", "Third", system_ / "org.example.E-f_g.desktop"},
                     }));
    // The exclusion is compared with the id before respelling. Four applications less Firefox
    // leave three.
    EXPECT_EQ(InstalledApps::scan(source(), {"firefox_firefox.desktop"}).size(), 3U)
        << "exclusions name desktop-file ids";
}

TEST_F(InstalledAppsTest, SortsByNameAsPeopleRead) {
    entry(system_ / "org.example.V10.desktop", "Version 10");
    entry(system_ / "org.example.V9.desktop", "Version 9");
    entry(system_ / "org.example.Lower.desktop", "apple");
    entry(system_ / "org.example.Upper.desktop", "Banana");
    entry(system_ / "org.example.Accent.desktop", "Äpfel");
    // Plain byte order would put Banana first, Version 10 before Version 9 and Äpfel last. Here
    // case and accent don't decide between different letters, and digits count as numbers.
    EXPECT_EQ(names(), (std::vector<std::string>{"Äpfel", "apple", "Banana", "Version 9", "Version 10"}));
}

TEST_F(InstalledAppsTest, KeepsTwoThousand) {
    // Makes 500 more entries than the scan returns. Folders are read in no fixed order, so the
    // checks on the first three names also show that the lowest numbers are not lost in the cut.
    for (int i = 0; i < 2'500; ++i) {
        entry(system_ / ("org.example.App" + std::to_string(i) + ".desktop"), "App " + std::to_string(i));
    }
    const auto apps = InstalledApps::scan(source(), {});
    ASSERT_EQ(apps.size(), 2'000U);
    EXPECT_EQ(apps[0].key.name, "App 0");
    EXPECT_EQ(apps[1].key.name, "App 1");
    EXPECT_EQ(apps[2].key.name, "App 2") << "numbers sort by value";
}

// Builds just enough of a PNG for its size to be read; there is no picture data. After the 16
// fixed bytes come width and height, and the rest is zeros up to the requested length. The result
// is never shorter than 33 bytes (16 + 8 + 9), even if less is asked for.
std::vector<std::uint8_t> png(std::uint32_t width, std::uint32_t height, std::size_t size) {
    std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                    0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (const std::uint32_t side : {width, height}) {
        // Each side is written with its highest byte first, as PNG requires: 96 becomes 0, 0, 0,
        // 96.
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(side >> shift));
        }
    }
    bytes.resize(std::max(size, bytes.size() + 9), 0);
    return bytes;
}

TEST(CatalogBuilder, PicksTheSharpestIconThatFits) {
    std::vector<std::uint32_t> asked;
    const auto source = [&](std::uint32_t edge) -> std::optional<std::vector<std::uint8_t>> {
        asked.push_back(edge);
        // The largest size is made too heavy at 12,289 bytes, which forces a second request at 80,
        // where 9,000 bytes are accepted.
        if (edge == 96) {
            return png(96, 96, 12'289);
        }
        return png(edge, edge, 9'000);
    };
    const auto entry = CatalogBuilder::iconEntry("org.example.A.desktop", source);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->png, png(80, 80, 9'000));
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{96, 80})) << "no size after an acceptable one";

    // Cleared so that the next check can show that a bad id is refused before any icon is
    // requested.
    asked.clear();
    EXPECT_FALSE(CatalogBuilder::iconEntry("not an id", source));
    EXPECT_TRUE(asked.empty());
    // A source that returns an empty icon, or bytes that are no PNG as in the next case, leads to
    // no entry instead of one with a broken icon.
    EXPECT_FALSE(CatalogBuilder::iconEntry("org.example.A.desktop", [](std::uint32_t) {
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{});
    }));
    EXPECT_FALSE(CatalogBuilder::iconEntry("org.example.A.desktop", [](std::uint32_t) {
        return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(100, 7));
    }));
    // Sides up to 256 pass and 300 doesn't, at the same byte count, so the size in the header
    // decides. A side of 0 is refused too.
    EXPECT_FALSE(CatalogBuilder::isAcceptable(png(300, 300, 5'000)));
    EXPECT_TRUE(CatalogBuilder::isAcceptable(png(256, 256, 5'000)));
    EXPECT_FALSE(CatalogBuilder::isAcceptable(png(0, 10, 5'000)));
}

TEST(CatalogBuilder, BuildsTheCatalogue) {
    std::vector<AppKey> apps;
    // Twenty applications are offered but sixteen are kept, in the order given, so App 16 to App
    // 19 fall away.
    for (int i = 0; i < 20; ++i) {
        apps.push_back({"org.example.App" + std::to_string(i) + ".desktop", "App " + std::to_string(i)});
    }
    // A name that is blank after trimming is replaced by one taken from the id:
    // org.example.App1.desktop gives App1.
    apps[1].name = " \n";
    std::map<std::string, int> asked;
    const auto bytes = CatalogBuilder::build(apps, [&](const AppKey& app, std::uint32_t edge) {
        // Counts requests for each application, which shows how many sizes were tried.
        ++asked[app.bundleID];
        return app.bundleID == "org.example.App0.desktop" ? std::optional(png(edge, edge, 500))
                                                          : std::nullopt;
    });
    ASSERT_TRUE(bytes);
    // The result is decoded again, so the test checks what a receiver would read and not the raw
    // bytes.
    const auto catalog = link_framing::AppCatalog::decode(*bytes);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->apps.size(), 16U);
    EXPECT_EQ(catalog->apps[0].iconPNG, png(96, 96, 500));
    // An application without an icon stays in the catalogue with empty icon bytes.
    EXPECT_TRUE(catalog->apps[2].iconPNG.empty());
    EXPECT_EQ(catalog->apps[1].name, "App1") << "names follow the allow list's rule";
    EXPECT_EQ(asked["org.example.App0.desktop"], 1);
    // With no icon at any size, all four sizes are tried. App 0 got its first size accepted and
    // was asked once.
    EXPECT_EQ(asked["org.example.App2.desktop"], 4);
    // Uses count, since the index operator would add a missing key with 0 and hide the difference.
    // Applications past the limit must not cost an icon request.
    EXPECT_EQ(asked.count("org.example.App19.desktop"), 0U);
}

}  // namespace
}  // namespace dirida_zurudidor_core
