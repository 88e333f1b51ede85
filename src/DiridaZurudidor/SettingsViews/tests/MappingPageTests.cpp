/*
 * Feeds the mapping page made-up monitors and receiver statuses, then reads back the tiles, the
 * outline, the accessible texts and the row titles. Monitors reach the model through
 * made.system.screens, and the iPad's choice reaches it through mapTo. A changed monitor list has
 * to be announced with screens() and the queue run before the page is read. The golden tests
 * compare the whole window with a named picture instead.
 */
#include <gmock/gmock.h>

#include "DiridaZurudidor/SettingsViews/MappingPage.h"
#include "DiridaZurudidorDesign/Tiles.h"
#include "Platform/Displays/X11Displays.h"
#include "ViewsFixture.h"

namespace dirida_zurudidor::settings_views::testing {
namespace {

using morvit_receiver::ReceiverStatus;
using platform::displays::X11Display;
using tablet_mapping::MapArea;
using tablet_mapping::MappingMode;

// What RandR lists for a desk of two monitors: a 1920×1080 primary and a
// 1280×1024 one to its right, tops aligned, listed main first.
const std::vector<X11Display> twoMonitors{{101, 0, 0, 1920, 1080, true}, {102, 1920, 0, 1280, 1024, false}};
// Keyed by the first field of each monitor above: 101 gives the tile named DP-1, 102 the one named
// HDMI-1.
const std::map<std::uint32_t, std::string> monitorNames{{101, "DP-1"}, {102, "HDMI-1"}};

// Fields without a parameter keep their defaults; a test that needs another one, such as
// waitingForLift, sets it on the result.
ReceiverStatus::Mapping screenMapping(MapArea area, bool allDisplays, bool keepShape) {
    ReceiverStatus::Mapping mapping;
    mapping.mode = MappingMode::screen;
    mapping.area = area;
    mapping.allDisplays = allDisplays;
    mapping.aspectCorrect = keepShape;
    return mapping;
}

struct MappingTest : ViewsFixture {
    // A copy, so that a test can remove monitors without touching the shared constant.
    std::vector<X11Display> monitors = twoMonitors;

    MappingTest() {
        auto made = parts();
        // Reads monitors at each call rather than keeping a list, so a test's change is seen at
        // the next read.
        made.system.screens = [this] { return settings::MappingTab::readScreens(monitors, monitorNames); };
        model = CompanionModel::make(made);
        model->start();
        main.runUntilIdle();
    }
    // Sends a whole new status, not a change to the last one: whatever is not set here goes back
    // to its default. With nullopt the receiver runs but has no mapping.
    void mapTo(std::optional<ReceiverStatus::Mapping> mapping) {
        ReceiverStatus status;
        status.running = true;
        status.mapping = mapping;
        setStatus(status);
        settle();
    }
    // Gives null if the window shows another page, so the window must be on the mapping tab.
    static MappingPage* mapping(SettingsWindowView& view) { return qobject_cast<MappingPage*>(view.page()); }
    // Takes the titles from the tiles' accessible names. Comparing the full list catches an extra,
    // missing or misplaced row.
    static QStringList rowTitles(QWidget* page) {
        QStringList titles;
        for (auto* tile : page->findChildren<dirida_zurudidor_design::MacTile*>()) {
            titles << tile->accessibleName();
        }
        return titles;
    }
};

TEST_F(MappingTest, TwoRandrMonitorsAreDrawnSideBySideWithTheMainOneOutlinedWhileNoIPadIsThere) {
    auto view = openWindow("mapping");
    auto* page = mapping(*view);
    ASSERT_NE(page, nullptr);
    auto* picture = page->picture();
    const auto placed = picture->placed();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].name, "DP-1");
    EXPECT_TRUE(placed[0].isMain);
    EXPECT_EQ(placed[1].name, "HDMI-1");
    // Side by side, tops aligned, in proportion, inside the picture's 36-point inset.
    EXPECT_NEAR(placed[0].rect.x + placed[0].rect.width, placed[1].rect.x, 1e-9);
    EXPECT_NEAR(placed[0].rect.y, placed[1].rect.y, 1e-9);
    // Both tiles share one scale, so their widths compare as the monitors' do: 1280 / 1920, about
    // 0.667.
    EXPECT_NEAR(placed[1].rect.width / placed[0].rect.width, 1280.0 / 1920.0, 1e-9);
    EXPECT_GE(placed[0].rect.x, 36);
    // The small allowance is for floating-point rounding, as the tiles may reach exactly to the
    // inset.
    EXPECT_LE(placed[1].rect.x + placed[1].rect.width, picture->width() - 36 + 1e-9);
    EXPECT_EQ(picture->height(), 236);
    // No iPad: the dim outline 5 points inside the main display only.
    const auto outline = picture->outline();
    ASSERT_TRUE(outline.has_value());
    EXPECT_TRUE(outline->dim);
    EXPECT_NEAR(outline->rect.x, placed[0].rect.x + 5, 1e-9);
    // 5 points are lost on each side, so the outline is 10 narrower than the tile.
    EXPECT_NEAR(outline->rect.width, placed[0].rect.width - 10, 1e-9);
    EXPECT_EQ(picture->accessibleName(), "Display arrangement");
    EXPECT_EQ(picture->accessibleDescription(), "2 displays; the iPad maps to the whole main display");
    EXPECT_EQ(rowTitles(page), (QStringList{"Mode", "Keep shape"}));
}

TEST_F(MappingTest, TheOutlineAndRowsFollowTheMappingTheIPadChose) {
    auto view = openWindow("mapping");
    mapTo(screenMapping(MapArea::whole, true, true));
    auto* picture = mapping(*view)->picture();
    const auto placed = picture->placed();
    auto outline = picture->outline();
    ASSERT_TRUE(outline.has_value());
    EXPECT_FALSE(outline->dim);
    // All displays: around the union of both tiles.
    EXPECT_NEAR(outline->rect.x, placed[0].rect.x + 5, 1e-9);
    // The right edge is measured on the second tile, which shows that the outline spans both and
    // not the main one alone.
    EXPECT_NEAR(outline->rect.x + outline->rect.width, placed[1].rect.x + placed[1].rect.width - 5, 1e-9);
    EXPECT_EQ(picture->accessibleDescription(), "2 displays; the iPad maps to all displays");

    mapTo(screenMapping(MapArea::leftHalf, false, false));
    // The picture is fetched again after each mapTo, as new rows may come with a new picture. The
    // tiles in placed can still be compared, since the monitors have not changed.
    picture = mapping(*view)->picture();
    outline = picture->outline();
    ASSERT_TRUE(outline.has_value());
    // Half the main tile, less 5 points at each side: a tile 300 points wide would give 150 - 10 =
    // 140.
    EXPECT_NEAR(outline->rect.width, placed[0].rect.width / 2 - 10, 1e-9);

    ReceiverStatus::Mapping mouse;
    mouse.mode = MappingMode::mouse;
    mouse.gain = 1.5;
    mapTo(mouse);
    picture = mapping(*view)->picture();
    // Mouse mode maps to no fixed area, so there is nothing to outline, and the list gains a Speed
    // row.
    EXPECT_FALSE(picture->outline().has_value());
    EXPECT_EQ(rowTitles(mapping(*view)), (QStringList{"Mode", "Speed", "Keep shape"}));
}

TEST_F(MappingTest, TheDisplaysAreReadAgainWhenTheModelSaysTheyChanged) {
    auto view = openWindow("mapping");
    auto* page = mapping(*view);
    // Keeps the first entry, the primary monitor. The page learns of it only through the screens()
    // call that follows.
    monitors.resize(1);
    screens();
    main.runUntilIdle();
    QApplication::processEvents();
    // The page pointer taken before the change is still used here: the same page has to take up
    // the new list.
    EXPECT_EQ(page->screens().size(), 1u);
    EXPECT_EQ(page->picture()->placed().size(), 1u);
    EXPECT_EQ(page->picture()->accessibleDescription(), "One display; the iPad maps to the whole main display");
    // No display at all: no tile and no outline.
    monitors.clear();
    screens();
    main.runUntilIdle();
    EXPECT_TRUE(page->picture()->placed().empty());
    EXPECT_FALSE(page->picture()->outline().has_value());
}

// Golden pictures of the page in its main states.

TEST_F(MappingTest, GoldenNoIPad) {
    // No mapping is sent, so this is the page as it opens.
    auto view = openWindow("mapping");
    EXPECT_TRUE(looksLike(*view, "mapping-no-ipad"));
}

TEST_F(MappingTest, GoldenLeftHalfOfTheMainDisplayStretched) {
    auto view = openWindow("mapping");
    // This local hides the fixture's mapping() helper for the rest of the test.
    auto mapping = screenMapping(MapArea::leftHalf, false, false);
    mapping.waitingForLift = true;
    mapTo(mapping);
    EXPECT_TRUE(looksLike(*view, "mapping-left-half"));
}

TEST_F(MappingTest, GoldenMouseMode) {
    auto view = openWindow("mapping");
    ReceiverStatus::Mapping mouse;
    mouse.mode = MappingMode::mouse;
    mouse.gain = 2;
    mapTo(mouse);
    EXPECT_TRUE(looksLike(*view, "mapping-mouse"));
}

}  // namespace
}  // namespace dirida_zurudidor::settings_views::testing
