/*
 * Checks how app icons are found, read and scaled, against small pictures painted into a temporary
 * folder laid out like a system's icon directories. The fixture keeps the reads that AppIcons
 * hands out in a queue, and runBackground() later runs them on a second thread and lets the
 * answers arrive on the first. Between those two moments a test can see that image() answers at
 * once with a null picture instead of waiting for the disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "DiridaZurudidor/SettingsViews/AppIcon.h"

namespace dirida_zurudidor::settings_views {
namespace {

namespace fs = std::filesystem;

struct AppIconTest : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/vesk-icons-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "applications");
        // The search is built from the applications folder alone; the icons and pixmaps folders
        // the tests fill lie beside it, under the same root.
        search = platform::apps::IconSearch::fromApplicationDirs(std::vector{root / "applications"});
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path image(const std::string& relative, int width, int height, QColor colour) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        QImage picture(width, height, QImage::Format_ARGB32);
        picture.fill(colour);
        EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
        return path;
    }

    // Runs the reads handed to the background on another thread, then takes
    // their answers on this one.
    void runBackground() {
        // Taking the queue out first leaves `queued` empty for new requests, so a test can tell
        // whether a later image() call asked for another read.
        auto work = std::exchange(queued, {});
        std::thread reader([&work] {
            for (auto& each : work) {
                each();
            }
        });
        reader.join();
        QApplication::processEvents();
    }

    fs::path root;
    platform::apps::IconSearch search;
    std::vector<std::function<void()>> queued;
};

TEST_F(AppIconTest, WindowsGetIconsByTheEntrysIconNameReadOffTheMainThread) {
    image("icons/hicolor/48x48/apps/paint.png", 48, 48, Qt::red);
    fs::create_directories(root / "icons/hicolor/48x48/apps");
    // A FIFO nobody writes to blocks a plain open for reading. If the reader opened it that way,
    // the join in runBackground() would hang.
    ASSERT_EQ(::mkfifo((root / "icons/hicolor/48x48/apps/stuck.png").c_str(), 0600), 0);
    AppIcons icons;
    EXPECT_TRUE(icons.image("org.example.Paint.desktop", 48).isNull()) << "no sources yet";
    icons.setSources({{"org.example.Paint.desktop", "paint"},
                      {"org.example.Stuck.desktop", "stuck"},
                      {"org.example.Plain.desktop", ""}},
                     search, [this](std::function<void()> work) { queued.push_back(std::move(work)); });

    EXPECT_TRUE(icons.image("org.example.Paint.desktop", 48).isNull());
    EXPECT_TRUE(icons.image("org.example.Paint.desktop", 48).isNull());
    EXPECT_TRUE(icons.image("org.example.Stuck.desktop", 48).isNull());
    EXPECT_TRUE(icons.image("org.example.Plain.desktop", 48).isNull());
    EXPECT_TRUE(icons.image("org.example.Unknown.desktop", 48).isNull());
    // Paint is asked for twice but read once, and Stuck is the second read; Plain and Unknown add
    // nothing to the queue.
    EXPECT_EQ(queued.size(), 2U) << "one read for each app with an Icon, none on the main thread";

    runBackground();
    const QImage paint = icons.image("org.example.Paint.desktop", 48);
    ASSERT_FALSE(paint.isNull());
    EXPECT_EQ(paint.size(), QSize(48, 48));
    EXPECT_EQ(paint.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_TRUE(icons.image("org.example.Stuck.desktop", 48).isNull());
    EXPECT_TRUE(queued.empty()) << "answers are kept, also when there is no icon";

    // New sources forget the old icons and drop reads still under way.
    icons.image("org.example.Paint.desktop", 24);
    // Whatever the 24 pixel request queued runs only after the sources were replaced, so its
    // answer comes too late to count.
    icons.setSources({}, search, [this](std::function<void()> work) { queued.push_back(std::move(work)); });
    runBackground();
    EXPECT_TRUE(icons.image("org.example.Paint.desktop", 48).isNull());
}

TEST_F(AppIconTest, IconsForTheIPadAreSquarePngsAndHugeImagesAreRefused) {
    image("icons/hicolor/48x48/apps/wide.png", 48, 24, Qt::blue);
    // One pixel too wide but only one pixel high: the limit holds for a side, not for the area.
    image("pixmaps/huge.png", maxIconSide + 1, 1, Qt::green);
    const auto png = renderIconPNG("wide", search, 96);
    ASSERT_TRUE(png.has_value());
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(96, 96));
    EXPECT_EQ(decoded.pixelColor(48, 48), QColor(Qt::blue));
    // The 48 x 24 picture grows to 96 x 48, which leaves 24 clear rows above and below; row 2 is
    // clear and row 48 is blue.
    EXPECT_EQ(decoded.pixelColor(48, 2).alpha(), 0) << "centred on a transparent square";
    EXPECT_EQ(renderIconPNG("huge", search, 48), std::nullopt);
    EXPECT_EQ(renderIconPNG("wide", search, 0), std::nullopt);
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views
