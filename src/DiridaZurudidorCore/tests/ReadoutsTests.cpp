/*
 * Checks three pieces of value code with results that can be worked out by hand: pen readings
 * turned into texts, displays scaled into a small picture, and app copies compared by path,
 * identifier and build. Unusable numbers are turned away on entry, with an empty optional or by
 * leaving the item out of the result. Display rectangles have y growing upward while the picture's
 * y grows downward, so the expected positions include a flip. Tables of named cases print the name
 * on failure, which tells which rule broke.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/DisplayArrangement.h"
#include "DiridaZurudidorCore/LegacyApp.h"
#include "DiridaZurudidorCore/PenReadout.h"

namespace dirida_zurudidor_core {
namespace {

using Rect = DisplayArrangement::Rect;

TEST(PenReadout, ValuesAndTexts) {
    // If make() refuses the values, EXPECT_TRUE records it and the default readout is returned, so
    // an empty optional is never dereferenced here.
    const auto readout = [](double pressure, double x, double y, double roll) {
        const auto made = PenReadout::make(pressure, x, y, roll);
        EXPECT_TRUE(made);
        return made.value_or(PenReadout{});
    };
    const PenReadout corner = readout(0.37, 1, 1, 0);
    // The length of (1, 1) is about 1.41, so tilt is held to 1; the direction is the angle of the
    // same vector, 45°.
    EXPECT_EQ(corner.tilt, 1);
    EXPECT_NEAR(*corner.direction, 45, 1e-9);
    EXPECT_EQ(corner.pressureText(), "37%");
    EXPECT_EQ(corner.tiltText(), "100%");
    EXPECT_EQ(corner.directionText(), "45°");
    // The angle of (0, -1) is -90°, which is brought into the range from 0 up to 360 as 270.
    EXPECT_NEAR(*readout(0, 0, -1, 0).direction, 270, 1e-9);
    // A lean of 0.005 is too slight to give a meaningful direction, so the field stays empty and
    // its text is a dash instead of a number that would jump about.
    const PenReadout upright = readout(0, 0.005, 0, 0);
    EXPECT_EQ(upright.direction, std::nullopt);
    EXPECT_EQ(upright.directionText(), "—");
    // Roll wraps by full turns: -90 + 360 = 270, and 720 is two turns, so 0.
    EXPECT_EQ(readout(0, 0, 0, -90).roll, 270);
    EXPECT_EQ(readout(0, 0, 0, 720).roll, 0);
    // 359.6 rounds to 360, which must read as 0°, so wrapping the value before rounding isn't
    // enough; the text has to wrap after it too.
    EXPECT_EQ(readout(0, 0, 0, 359.6).rollText(), "0°");
    EXPECT_EQ(readout(1.4, 0, 0, 0).pressureText(), "100%");
    EXPECT_EQ(readout(-1, 3, 0, 0).tilt, 1);
    // 0.125 is exact in binary, so 12.5 is a true half; rounding halves to even would give 12%.
    EXPECT_EQ(readout(0.125, 0, 0, 0).pressureText(), "13%") << "halves away from zero";
    PenReadout nearlyFull = readout(0, 1, 0, 0);
    // Setting the field by hand tests the text's own rounding at 359.6 without having to find an x
    // and y with that angle.
    nearlyFull.direction = 359.6;
    EXPECT_EQ(nearlyFull.directionText(), "0°");
    // One NaN or infinity in any argument refuses the whole reading, even though finite values out
    // of range, such as a pressure of 1.4, are limited instead.
    for (const double bad : {NAN, INFINITY}) {
        EXPECT_FALSE(PenReadout::make(bad, 0, 0, 0));
        EXPECT_FALSE(PenReadout::make(0, bad, 0, 0));
        EXPECT_FALSE(PenReadout::make(0, 0, bad, 0));
        EXPECT_FALSE(PenReadout::make(0, 0, 0, bad));
    }
}

TEST(DisplayArrangement, Place) {
    const std::vector<DisplayArrangement::Display> two{{"Built-in", {0, 0, 1920, 1080}, true},
                                                       {"Studio", {1920, 0, 2560, 1440}, false}};
    // The margin of 10 leaves 280 x 100. The displays span 4480 x 1440, so the scale is the
    // smaller of 280/4480 = 0.0625 and 100/1440, about 0.069. The picture is then 90 high, and
    // centring it adds 5 to the top margin, giving 15. The first display's top edge lies 360 below
    // the second's, so it is drawn at 15 + 360 * 0.0625 = 37.5.
    const auto placed = DisplayArrangement::place(two, 300, 120, 10);
    ASSERT_EQ(placed.size(), 2U);
    EXPECT_EQ(placed[0], (DisplayArrangement::Placed{"Built-in", {10, 37.5, 120, 67.5}, true}));
    EXPECT_EQ(placed[1], (DisplayArrangement::Placed{"Studio", {130, 15, 160, 90}, false}));

    // Above the main display: drawn at the top.
    const std::vector<DisplayArrangement::Display> stacked{{"Main", {0, 0, 100, 100}, true},
                                                           {"Above", {0, 100, 100, 100}, false}};
    // The result keeps the input order, not the drawing order: index 1 is still the upper display,
    // although it is drawn first from the top.
    const auto tower = DisplayArrangement::place(stacked, 100, 200, 0);
    EXPECT_EQ(tower[1].rect, (Rect{0, 0, 100, 100}));
    EXPECT_EQ(tower[0].rect, (Rect{0, 100, 100, 100}));

    // A zero width, an infinite width and a NaN origin each drop just that display. Letting one
    // through would spoil the shared span and scale, and with them the positions of the others.
    std::vector<DisplayArrangement::Display> bad{{"zero", {0, 0, 0, 10}, false},
                                                 {"infinite", {0, 0, INFINITY, 10}, false},
                                                 {"nan", {NAN, 0, 10, 10}, false}};
    EXPECT_TRUE(DisplayArrangement::place(bad, 300, 120, 10).empty());
    bad.push_back({"ok", {0, 0, 10, 10}, false});
    EXPECT_EQ(DisplayArrangement::place(bad, 300, 120, 10).size(), 1U);

    std::vector<DisplayArrangement::Display> seventeen;
    for (int i = 0; i < 17; ++i) {
        seventeen.push_back({std::to_string(i), {i * 10.0, 0, 10, 10}, i == 0});
    }
    // At most 16 displays are placed; the seventeenth is left out and the call still succeeds.
    EXPECT_EQ(DisplayArrangement::place(seventeen, 300, 120, 10).size(), 16U);
    // The margin counts on both sides: 150 leaves 300 - 300 = 0 in width, and 60 leaves 120 - 120
    // = 0 in height. With no room in either direction there is no usable scale, so nothing is
    // placed.
    EXPECT_TRUE(DisplayArrangement::place(two, 300, 120, 150).empty());
    EXPECT_TRUE(DisplayArrangement::place(two, 300, 120, 60).empty());
    EXPECT_TRUE(DisplayArrangement::place(two, INFINITY, 120, 10).empty());
    EXPECT_TRUE(DisplayArrangement::place({}, 300, 120, 10).empty());
}

TEST(DisplayArrangement, BoundsAndWords) {
    const std::vector<DisplayArrangement::Display> unmarked{{"A", {0, 0, 1920, 1080}, false},
                                                            {"B", {1920, 0, 1920, 1080}, false}};
    const tablet_mapping::UnitRegion left{0, 0, 0.5, 1};
    // No display is marked as main, so the first stands in for it: half of 1920 is 960. With all
    // displays the region applies to their joint span of 3840, and half of that is 1920.
    EXPECT_EQ(DisplayArrangement::bounds(unmarked, false, left), (Rect{0, 0, 960, 1080}));
    EXPECT_EQ(DisplayArrangement::bounds(unmarked, true, left), (Rect{0, 0, 1920, 1080}));
    const std::vector<DisplayArrangement::Display> marked{{"A", {0, 0, 1920, 1080}, false},
                                                          {"B", {1920, 0, 1000, 500}, true}};
    // The region's fractions count from the main display's own origin: x is 1920 + 0.25 * 1000 =
    // 2170, y is 0.25 * 500 = 125, and the size is half of 1000 x 500.
    EXPECT_EQ(DisplayArrangement::bounds(marked, false, tablet_mapping::UnitRegion{0.25, 0.25, 0.5, 0.5}),
              (Rect{2170, 125, 500, 250}));
    EXPECT_EQ(DisplayArrangement::bounds({}, true, left), std::nullopt);

    using Mapping = morvit_receiver::ReceiverStatus::Mapping;
    using tablet_mapping::MapArea;
    const auto mapping = [](MapArea area, bool all) {
        Mapping m;
        m.area = area;
        m.allDisplays = all;
        return std::optional<Mapping>(m);
    };
    // No mapping reads the same as the whole main display, so a caller needs no special text
    // before a mapping is known. Otherwise the text joins the area with either all displays or the
    // main one.
    EXPECT_EQ(DisplayArrangement::areaText(std::nullopt), "the whole main display");
    EXPECT_EQ(DisplayArrangement::areaText(mapping(MapArea::whole, true)), "all displays");
    EXPECT_EQ(DisplayArrangement::areaText(mapping(MapArea::whole, false)), "the whole main display");
    EXPECT_EQ(DisplayArrangement::areaText(mapping(MapArea::centreHalf, false)),
              "the center of the main display");
    EXPECT_EQ(DisplayArrangement::areaText(mapping(MapArea::leftHalf, true)),
              "the left half of all displays");
    EXPECT_EQ(DisplayArrangement::areaText(mapping(MapArea::rightHalf, true)),
              "the right half of all displays");
    EXPECT_EQ(DisplayArrangement::unitRegion(std::nullopt), tablet_mapping::UnitRegion::whole);
    // The region follows the area alone; the all-displays flag matters later, when bounds() picks
    // the rectangle the region is applied to.
    EXPECT_EQ(DisplayArrangement::unitRegion(mapping(MapArea::leftHalf, true)),
              tablet_mapping::unitRegion(MapArea::leftHalf));
}

TEST(LegacyApp, EarlierCopies) {
    // One folder ends in a slash and the other doesn't, so the checks below also cover joining and
    // comparing both spellings.
    const std::vector<std::string> folders{"/Applications", "/home/anna/Applications/"};
    const LegacyApp::Bundle running{"/Applications/Vesk XT.app", "com.example.vesk", "42"};
    const auto candidate = [](std::string path, std::optional<std::string> id,
                              std::optional<std::string> build) {
        return LegacyApp::Bundle{std::move(path), std::move(id), std::move(build)};
    };
    struct Case {
        const char* name;
        LegacyApp::Bundle candidate;
        LegacyApp::Bundle running;
        bool older;
    };
    // An older copy needs the expected bundle name, a listed folder for both copies, the same
    // identifier and a lower build. Builds must be plain digits: 4a, 4.1 and a leading blank are
    // refused. 0000000041 is refused for its ten digits although its value is 41, and 000 is
    // refused although 0 is below 42. The running copy is recognised by its path after cleaning,
    // so a trailing slash doesn't make it look like another copy.
    const std::vector<Case> cases{
        {"other folder, lower build",
         candidate("/home/anna/Applications/ZazoVev.app", "com.example.vesk", "41"), running, true},
        {"same build", candidate("/Applications/ZazoVev.app", "com.example.vesk", "42"), running, false},
        {"higher build", candidate("/Applications/ZazoVev.app", "com.example.vesk", "43"), running, false},
        {"letter", candidate("/Applications/ZazoVev.app", "com.example.vesk", "4a"), running, false},
        {"point", candidate("/Applications/ZazoVev.app", "com.example.vesk", "4.1"), running, false},
        {"leading blank", candidate("/Applications/ZazoVev.app", "com.example.vesk", " 41"), running, false},
        {"zero", candidate("/Applications/ZazoVev.app", "com.example.vesk", "000"), running, false},
        {"ten digits", candidate("/Applications/ZazoVev.app", "com.example.vesk", "0000000041"), running,
         false},
        {"running from a download folder",
         candidate("/Applications/ZazoVev.app", "com.example.vesk", "41"),
         {"/home/anna/Downloads/Vesk XT.app", "com.example.vesk", "42"},
         false},
        {"trailing slash and dots", candidate("/Applications/./x/../ZazoVev.app/", "com.example.vesk", "41"),
         running, true},
        {"another identifier", candidate("/Applications/ZazoVev.app", "com.other", "41"), running, false},
        {"unreadable", candidate("/Applications/ZazoVev.app", std::nullopt, "41"), running, false},
        {"the running copy itself",
         candidate("/Applications/ZazoVev.app", "com.example.vesk", "41"),
         {"/Applications/ZazoVev.app/", "com.example.vesk", "42"},
         false},
        {"another name", candidate("/Applications/Other.app", "com.example.vesk", "41"), running, false},
        {"running without identifier",
         candidate("/Applications/ZazoVev.app", "", "41"),
         {"/Applications/Vesk XT.app", "", "42"},
         false},
        {"no running build",
         candidate("/Applications/ZazoVev.app", "com.example.vesk", "41"),
         {"/Applications/Vesk XT.app", "com.example.vesk", std::nullopt},
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LegacyApp::isOlderCopy(c.candidate, c.running, folders), c.older) << c.name;
    }
    // The optional last argument is the home folder that replaces the leading ~; the expanded path
    // then matches the second listed folder.
    EXPECT_TRUE(LegacyApp::isOlderCopy(candidate("~/Applications/ZazoVev.app", "com.example.vesk", "41"),
                                       running, folders, std::string("/home/anna")));
    EXPECT_EQ(LegacyApp::candidatePaths(folders),
              (std::vector<std::string>{"/Applications/ZazoVev.app", "/home/anna/Applications/ZazoVev.app"}));
    // The root keeps its slash, while a trailing slash elsewhere is removed and .. cancels the
    // name before it.
    EXPECT_EQ(LegacyApp::standardizedPath("/"), "/");
    EXPECT_EQ(LegacyApp::standardizedPath("/a/b/../c/"), "/a/c");
    // Nine digits are still accepted, and this value fits in a 32-bit int.
    EXPECT_EQ(LegacyApp::buildNumber("123456789"), 123456789);
    EXPECT_EQ(LegacyApp::buildNumber(std::nullopt), std::nullopt);
    EXPECT_EQ(LegacyApp::buildNumber(""), std::nullopt);
}

}  // namespace
}  // namespace dirida_zurudidor_core
