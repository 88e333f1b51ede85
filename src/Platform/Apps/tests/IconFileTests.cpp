/*
 * Checks how icon files are read and found, using real files in a temporary XDG tree. put() lays
 * out the files, search() turns the tree's application folders into an IconSearch, and
 * findIconFile picks a file from it by name, size and theme. readSmallFile is tested first by
 * itself, since the lookup test then uses it to confirm the bytes that findIconFile returns. FIFOs
 * take part in both tests because a plain open for reading would wait for a writer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "AppsFixture.h"
#include "Platform/Apps/IconFile.h"

namespace platform::apps {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class IconFileTest : public testing::XdgTree {
protected:
    // Writes <which>/<relative>, beside the "applications" folder.
    fs::path put(const std::string& which, const std::string& relative, const std::string& text) {
        const fs::path path = root_ / which / relative;
        // An ofstream makes no folders, so without this step the file would silently be missing.
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Builds a new IconSearch on each call, with no themes unless the case names some.
    IconSearch search(std::vector<std::string> themes = {}) const {
        return IconSearch::fromApplicationDirs(environment().applicationDirs, std::move(themes));
    }

    static Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
};

// The extensions asked for. The .xpm and .bmp files in the tree exist to show that others are not
// returned.
constexpr std::array<std::string_view, 2> kPngSvg{"png", "svg"};

// Reading a FIFO must come back at once, whether or not anyone writes to it.
std::optional<Bytes> readWithoutHanging(const fs::path& path, std::size_t maxBytes) {
    // launch::async forces a second thread; a deferred call would run in this one and the time
    // limit could not work. The path is captured by copy.
    auto reading = std::async(std::launch::async, [path, maxBytes] { return readSmallFile(path, maxBytes); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << path << " blocks";
        // Let the blocked open go so the test can end.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // The future of std::async waits for its thread when destroyed, so returning early would
        // hang as well. The writer opened above has to come before this get().
        auto result = reading.get();
        if (writer >= 0) {
            ::close(writer);
        }
        return result;
    }
    return reading.get();
}

TEST_F(IconFileTest, OnlySmallRegularFilesAreRead) {
    // No writer ever opens this FIFO, so a reader that waits for one is caught by the time limit.
    const fs::path fifo = root_ / "icon.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readWithoutHanging(fifo, 100), std::nullopt);

    const fs::path exact = put("x", "exact.png", std::string(100, 'e'));
    // One byte more than the limit: 100 bytes are read whole, 101 give nothing rather than the
    // first 100.
    const fs::path over = put("x", "over.png", std::string(101, 'o'));
    EXPECT_EQ(readSmallFile(exact, 100), Bytes(100, 'e'));
    EXPECT_EQ(readSmallFile(over, 100), std::nullopt);
    EXPECT_EQ(readSmallFile(root_ / "x", 100), std::nullopt) << "a folder";
    EXPECT_EQ(readSmallFile(root_ / "missing.png", 100), std::nullopt);
    EXPECT_EQ(readSmallFile("/dev/zero", 100), std::nullopt) << "a device never ends";
}

// Theme icons go by the entry's Icon name, whatever its desktop-file id.
TEST_F(IconFileTest, ThemeIconsAreFoundByTheirName) {
    // The contents differ from file to file, so the comparison of bytes below can also tell a
    // mix-up of files.
    const fs::path big = put("system", "icons/hicolor/256x256/apps/paint.png", "256");
    const fs::path mid = put("system", "icons/hicolor/64x64/apps/paint.png", "64");
    const fs::path small = put("local", "icons/hicolor/48x48/apps/paint.png", "48");
    const fs::path scalable = put("system", "icons/hicolor/scalable/apps/notes.svg", "<svg/>");
    const fs::path themed = put("home", "icons/Papirus/apps/64/paint.svg", "<svg themed/>");
    const fs::path pixmap = put("system", "pixmaps/old.png", "old");
    put("system", "icons/hicolor/48x48/apps/old.xpm", "xpm is not asked for");
    const fs::path absolute = put("x", "own/icon.png", "own");
    put("x", "own/icon.bmp", "bmp");
    // A FIFO in the best place is passed over for the next file.
    put("system", "icons/hicolor/32x32/apps/stuck.png", "");
    // put() was used for its folders; its file must go, because mkfifo fails when the path already
    // exists.
    fs::remove(root_ / "system/icons/hicolor/32x32/apps/stuck.png");
    ASSERT_EQ(::mkfifo((root_ / "system/icons/hicolor/32x32/apps/stuck.png").c_str(), 0600), 0);
    const fs::path stuckNext = put("system", "pixmaps/stuck.png", "next");
    // What a name that climbs out of the theme would reach.
    put("system", "icons/secret.png", "secret");

    struct Case {
        std::string icon;
        std::uint32_t edge;
        std::vector<std::string> themes;
        std::optional<fs::path> found;
    };
    // The smallest size that is large enough wins: 50 takes 64x64, 100 takes 256x256 and 16 takes
    // 48x48. With "Papirus" asked for, its paint.svg comes before the exact 64x64 file in hicolor.
    // An absolute path is used directly but still needs a listed extension.
    const std::vector<Case> cases{
        {"paint", 64, {}, mid},
        {"paint", 50, {}, mid},
        {"paint", 100, {}, big},
        {"paint", 512, {}, big},  // no larger one: scalable, then the largest smaller one
        {"paint", 16, {}, small},
        {"paint.png", 64, {}, mid},
        {"paint", 64, {"Papirus"}, themed},
        {"notes", 96, {}, scalable},
        {"old", 48, {}, pixmap},
        {"stuck", 32, {}, stuckNext},
        {absolute.string(), 48, {}, absolute},
        {(absolute.parent_path() / "icon.bmp").string(), 48, {}, std::nullopt},
        {"../secret", 48, {}, std::nullopt},
        {"..", 48, {}, std::nullopt},
        {"nowhere", 48, {}, std::nullopt},
        {"", 48, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto file = findIconFile(c.icon, search(c.themes), c.edge, kPngSvg);
        EXPECT_EQ(file ? std::optional(file->path) : std::nullopt, c.found) << c.icon << " at " << c.edge;
        if (file) {
            // The bytes returned must belong to the path returned, so the file is read a second
            // time and compared.
            EXPECT_EQ(file->bytes, readSmallFile(file->path, kMaxIconFileBytes)) << c.icon;
        }
    }
    // The last argument limits the file size to 1 byte; the smallest paint file, "64" or "48", has
    // 2.
    EXPECT_EQ(findIconFile("paint", search(), 64, kPngSvg, 1), std::nullopt) << "every file is over the limit";
}

}  // namespace
}  // namespace platform::apps
