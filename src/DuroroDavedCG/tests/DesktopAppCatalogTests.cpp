/*
 * Checks how installed desktop apps become the names, lists and icons sent over the link. Most
 * tests write desktop entries and icons into separate home and system trees, scan them, and
 * compare the result with hand-written expectations. Files are written before the scan because the
 * catalog is built from what the scan finds. The encoded catalog is read back with the link's own
 * decoder, so both sides of the format are exercised.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DesktopAppCatalogTree.h"
#include "DuroroDavedCG/DesktopAppCatalog.h"
#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/InstalledAppList.h"

namespace duroro_daved_cg {
namespace {

using Bytes = std::vector<std::uint8_t>;
using link_framing::AppCatalog;
using link_framing::InstalledAppList;

// The start of a PNG of the given sides, padded with fill to size bytes: all the link looks at.
Bytes png(std::uint32_t width, std::uint32_t height, std::size_t size, std::uint8_t fill) {
    Bytes bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Each side is written as four bytes, highest first: 80 becomes 0, 0, 0, 80.
    for (const std::uint32_t side : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(side >> shift));
        }
    }
    // The header takes 24 bytes, so size must be at least that, or the resize would cut into the
    // sides.
    bytes.resize(size, fill);
    return bytes;
}

// Built from an iterator range, so zero bytes inside the PNG data are kept.
std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::string repeated(const std::string& piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += piece;
    }
    return result;
}

class DesktopAppCatalogTest : public desktop_tree::DesktopTree {};

TEST(DesktopAppCatalogNames, TrimCutAndFallBackToTheId) {
    struct Case {
        std::string id;
        std::string name;
        std::string shown;
    };
    // A name that is blank after trimming, or holds a control character, gives way to the last
    // part of the id without ".desktop". In the last case 1 + 31 × 2 is 63 bytes; another two-byte
    // letter would make 65 and pass the limit of 64.
    const std::vector<Case> cases{
        {"org.gimp.GIMP.desktop", "  GNU Image 2 \t", "GNU Image 2"},
        {"org.gimp.GIMP.desktop", "\n", "GIMP"},
        {"gimp.desktop", "bell\x07", "gimp"},
        {"a.desktop", std::string(70, 'n'), std::string(64, 'n')},
        // Cut at whole characters: after one ASCII letter, 31 two-byte letters fit in 64 bytes.
        {"a.desktop", "x" + repeated("\xC3\xA9", 40), "x" + repeated("\xC3\xA9", 31)},
    };
    for (const Case& c : cases) {
        // The remaining two fields stay empty because the shown name depends on the id and name
        // here.
        EXPECT_EQ(DesktopAppCatalog::displayName({c.id, c.name, "", {}}), c.shown) << c.id << " " << c.name;
    }
}

TEST_F(DesktopAppCatalogTest, ThePickerListIsSortedByNameInTheLinkSpelling) {
    writeApp("home", "org.example.Banana.desktop", "Banana");
    writeApp("system", "org.example.apple.desktop", "apple");
    writeApp("system", "org.example.Cherry.desktop", "  Cherry Pie ");
    writeApp("system", "my_tool.desktop", "Aardvark Tool");
    writeApp("system", "org.example.Hidden.desktop", "Hidden", "NoDisplay=true\n");
    // This id is 4 + 120 + 8 = 132 characters. The app stays in the scanned catalog but is missing
    // from the list for the link.
    writeApp("system", "org." + std::string(120, 'x') + ".desktop", "Too long for the link");

    const DesktopAppCatalog catalog = DesktopAppCatalog::scan(apps());
    // Six entries were written and the NoDisplay one is dropped, which leaves five.
    ASSERT_EQ(catalog.apps().size(), 5u);
    EXPECT_EQ(catalog.apps().front().id, "my_tool.desktop");
    // Lookups take the link spelling, where the underscore becomes a hyphen, while the stored app
    // keeps its original id. The original spelling therefore finds nothing.
    EXPECT_EQ(catalog.find("my-tool.desktop"), &catalog.apps().front());
    EXPECT_EQ(catalog.find("my_tool.desktop"), nullptr);
    // Sorting ignores case, so apple comes before Banana, and it uses the trimmed name: the
    // leading spaces would otherwise put Cherry Pie first.
    EXPECT_EQ(catalog.installedAppList().apps,
              (std::vector<InstalledAppList::App>{{"my-tool.desktop", "Aardvark Tool"},
                                                  {"org.example.apple.desktop", "apple"},
                                                  {"org.example.Banana.desktop", "Banana"},
                                                  {"org.example.Cherry.desktop", "Cherry Pie"}}));
}

TEST_F(DesktopAppCatalogTest, IconsComeFromTheThemeThePixmapsOrAnAbsolutePath) {
    // Each file has its own fill letter, so comparing bytes tells which file was chosen and not
    // just that one was found.
    const Bytes home80 = png(80, 80, 600, 'h');
    const Bytes pixmap = png(48, 48, 300, 'p');
    // Exactly at both limits: 12288 bytes and a side of 256 are still accepted, while the
    // oversized files below have 12289 bytes and a side of 300.
    const Bytes absolute = png(256, 256, 12288, 'a');
    // Too many bytes, then too large a side, are passed over for the next size down.
    write("home", "icons/hicolor/96x96/apps/sized.png", text(png(96, 96, 12289, 'x')));
    // The folder says 96 but the header says 300, so this file is refused by what it contains.
    write("system", "icons/hicolor/96x96/apps/sized.png", text(png(300, 300, 500, 'y')));
    write("home", "icons/hicolor/80x80/apps/sized.png", text(home80));
    // The same size and place as the home icon, so the expected result shows that home wins over
    // system.
    write("system", "icons/hicolor/80x80/apps/sized.png", text(png(80, 80, 600, 's')));
    write("system", "pixmaps/old.png", text(pixmap));
    write("system", "pixmaps/broken.png", "not a png at all, but long enough to be read as one");
    const auto absolutePath = write("home", "elsewhere/icon.png", text(absolute));
    // The content is a valid PNG of acceptable size; the .svg ending is what rules it out.
    write("home", "elsewhere/icon.svg", text(png(64, 64, 100, 'v')));
    // Where a name that climbs out of the theme would lead.
    std::ofstream(root / "secret.png", std::ios::binary) << text(png(48, 48, 100, 's'));
    const std::filesystem::path fifo = root / "fifo.png";
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so a lookup that did not rule it out could hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string id;
        std::string icon;
        std::optional<Bytes> expected;
    };
    const std::vector<Case> cases{
        {"a.sized.desktop", "sized", home80},
        {"a.suffixed.desktop", "sized.png", home80},
        {"a.pixmap.desktop", "old", pixmap},
        {"a.absolute.desktop", absolutePath.string(), absolute},
        {"a.broken.desktop", "broken", std::nullopt},
        {"a.vector.desktop", (absolutePath.parent_path() / "icon.svg").string(), std::nullopt},
        {"a.fifo.desktop", fifo.string(), std::nullopt},
        {"a.climbing.desktop", "../../../../../secret", std::nullopt},
        {"a.dots.desktop", "..", std::nullopt},
        {"a.missing.desktop", "nowhere", std::nullopt},
        {"a.none.desktop", "", std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty icon writes no Icon line at all, which tests an absent key instead of an empty
        // value.
        writeApp("system", c.id, "App", c.icon.empty() ? "" : "Icon=" + c.icon + "\n");
    }
    const DesktopAppCatalog catalog = DesktopAppCatalog::scan(apps());
    for (const Case& c : cases) {
        // iconPNG() also gives nothing for an unknown app, so the app must be shown to exist
        // before a missing icon proves anything.
        ASSERT_NE(catalog.find(c.id), nullptr) << c.id;
        EXPECT_EQ(catalog.iconPNG(c.id), c.expected) << c.id;
    }
    EXPECT_EQ(catalog.iconPNG("a.unknown.desktop"), std::nullopt);
}

TEST_F(DesktopAppCatalogTest, TheCatalogFollowsTheAppKeysWithNamesAndIcons) {
    const Bytes icon = png(64, 64, 400, 'i');
    write("system", "icons/hicolor/64x64/apps/paint.png", text(icon));
    writeApp("system", "org.example.Paint.desktop", " Paint ", "Icon=paint\n");
    writeApp("system", "org.example.Notes.desktop", "Notes");
    const DesktopAppCatalog catalog = DesktopAppCatalog::scan(apps());

    // Covers an app without an icon, one with an icon, one not installed, an id the link does not
    // accept, a repeat and an empty key.
    const std::vector<std::string> keys{"org.example.Notes.desktop", "org.example.Paint.desktop",
                                        "org.example.Gone.desktop",  "bad_id.desktop",
                                        "org.example.Notes.desktop", ""};
    const std::optional<Bytes> bytes = catalog.catalog(keys);
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = AppCatalog::decode(*bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
    // The order is that of the keys, not of the names. The app that is not installed keeps its
    // place with a name taken from its id, and the repeated, invalid and empty keys are gone.
    EXPECT_EQ(decoded->apps, (std::vector<AppCatalog::App>{{"org.example.Notes.desktop", "Notes", {}},
                                                           {"org.example.Paint.desktop", "Paint", icon},
                                                           {"org.example.Gone.desktop", "Gone", {}}}));

    // None of these apps is installed, yet they still fill places, so the limit can be tested
    // without writing any entries.
    std::vector<std::string> many;
    for (int i = 0; i < 20; ++i) {
        many.push_back("org.example.App" + std::to_string(i) + ".desktop");
    }
    const auto full = AppCatalog::decode(catalog.catalog(many).value());
    ASSERT_TRUE(full.has_value());
    ASSERT_EQ(full->apps.size(), AppCatalog::maxApps);
    // The last entry is the key at position maxApps - 1, so the surplus is cut from the end.
    EXPECT_EQ(full->apps.back().bundleID, many[AppCatalog::maxApps - 1]);

    // No keys still give a valid encoded catalog with zero apps, not a missing value.
    const auto empty = AppCatalog::decode(catalog.catalog({}).value());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->apps.empty());
}

}  // namespace
}  // namespace duroro_daved_cg
