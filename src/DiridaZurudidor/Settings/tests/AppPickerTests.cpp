/*
 * Tests the app picker, which offers installed apps that are not yet on the allow list. The view
 * helper builds an AppPickerInput and passes it with the list, the installed apps and the scanning
 * flag to AppPickerView::make; the tests then read the finished view. They cover the texts for
 * scanning, empty and full states, the search, the suggestions and the paging. Most results follow
 * from two limits, 24 apps on a page and 16 on the wheel.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/AppPicker.h"

namespace dirida_zurudidor::settings {
namespace {

// Numbers start at zero in both id and name, so the last of 25 apps is "App 24".
std::vector<AppKey> numbered(int count) {
    std::vector<AppKey> apps;
    for (int i = 0; i < count; ++i) {
        apps.push_back({"org.example.App" + std::to_string(i) + ".desktop", "App " + std::to_string(i)});
    }
    return apps;
}

AppPickerView view(const AppKeyAllowlist& list, const std::vector<AppKey>& installed, std::string query = "",
                   std::int64_t page = 0, bool scanning = false) {
    AppPickerInput input;
    // The query must be set before the page: a changed query puts the page back to 0 and would
    // wipe out the page asked for.
    input.setQuery(std::move(query));
    input.page = page;
    return AppPickerView::make(list, installed, scanning, input);
}

TEST(AppPicker, ScanningWithNothingYet) {
    // Looking needs both a running scan and no results so far; the last check of this test has two
    // apps and the same flag, and gets false.
    const AppPickerView v = view({}, {}, "", 0, true);
    EXPECT_TRUE(v.looking);
    EXPECT_EQ(v.note, "0 of 16");
    EXPECT_EQ(v.footnote,
              "Your iPad can open only the apps on this list. Editing on the iPad changes this same list.");
    // A later rescan keeps showing the earlier results.
    EXPECT_FALSE(view({}, numbered(2), "", 0, true).looking);
}

TEST(AppPicker, EverythingListedOrNothingMatches) {
    AppKeyAllowlist list;
    const auto installed = numbered(2);
    for (const AppKey& app : installed) {
        list.add(app.bundleID, app.name);
    }
    // Both installed apps are on the list, so nothing is left to offer. The text differs from that
    // of a search without a hit, where apps exist but the query excludes them.
    const AppPickerView all = view(list, installed);
    EXPECT_EQ(all.listCaption, "All apps");
    EXPECT_EQ(all.emptyText, "Every app found is already on the list.");
    EXPECT_FALSE(all.showsPager());

    const AppPickerView none = view({}, installed, "xyz");
    EXPECT_EQ(none.listCaption, "Matches");
    EXPECT_EQ(none.emptyText, "No app matches “xyz”.");
    EXPECT_TRUE(none.suggested.empty());
}

TEST(AppPicker, SearchRules) {
    const std::vector<AppKey> installed{{"org.kde.krita.desktop", "Krita"},
                                        {"org.gimp.GIMP.desktop", "GNU Image Manipulation Program"},
                                        {"org.inkscape.Inkscape.desktop", "Inkscape"}};
    // Blanks only count as typed but match everything.
    const AppPickerView blanks = view({}, installed, "   ");
    EXPECT_EQ(blanks.listCaption, "Matches");
    EXPECT_TRUE(blanks.suggested.empty());
    EXPECT_EQ(blanks.page.size(), 3u);
    // One word in the name, one in the id, in either order, ignoring case.
    const AppPickerView two = view({}, installed, "GIMP image");
    ASSERT_EQ(two.page.size(), 1u);
    EXPECT_EQ(two.page[0].name, "GNU Image Manipulation Program");
    EXPECT_EQ(view({}, installed, "KDE KRI").page.size(), 1u);
}

TEST(AppPicker, SuggestionsByRankAtMostEight) {
    std::vector<AppKey> installed{{"org.example.Other.desktop", "Other"},
                                  {"ORG.KDE.KRITA.desktop", "Krita"},
                                  {"org.blenderfoundation.blenderx.desktop", "Not blender"},
                                  {"org.blenderfoundation.blender.desktop", "Blender"}};
    // Krita is installed before Blender yet comes second, so the order is by rank and not by the
    // installed list. The upper-case id still counts, while "blenderx" does not: ids are compared
    // whole and without case.
    const AppPickerView v = view({}, installed);
    ASSERT_EQ(v.suggested.size(), 2u);
    EXPECT_EQ(v.suggested[0].name, "Blender");
    EXPECT_EQ(v.suggested[1].name, "Krita");
    std::vector<AppKey> many;
    // These ids have no ".desktop" ending and are still recognised. Nine go in and eight come out,
    // which shows the upper limit.
    for (const char* id : {"com.adobe.Photoshop", "com.adobe.illustrator", "com.adobe.InDesign",
                           "com.adobe.AfterEffects", "com.adobe.PremierePro", "com.adobe.lightroomCC",
                           "com.figma.Desktop", "org.kde.krita", "org.blenderfoundation.blender"}) {
        many.push_back({id, id});
    }
    EXPECT_EQ(view({}, many).suggested.size(), 8u);
}

TEST(AppPicker, PagesOfTwentyFour) {
    // Exactly 24 apps fill one page and need no pager; the 25th opens a second page.
    const AppPickerView one = view({}, numbered(24));
    EXPECT_EQ(one.pageCount, 1u);
    EXPECT_FALSE(one.showsPager());
    const AppPickerView first = view({}, numbered(25));
    EXPECT_EQ(first.pageCount, 2u);
    EXPECT_TRUE(first.showsPager());
    EXPECT_FALSE(first.previousEnabled());
    EXPECT_TRUE(first.nextEnabled());
    EXPECT_EQ(first.pagerLabel(), "Page 1 of 2");
    // Uses the page number the first view gives for its next button, so the two views are tested
    // as a chain.
    const AppPickerView second = view({}, numbered(25), "", first.nextPage());
    EXPECT_EQ(second.page.size(), 1u);
    EXPECT_EQ(second.page[0].name, "App 24");
    EXPECT_FALSE(second.nextEnabled());
    EXPECT_EQ(second.pagerLabel(), "Page 2 of 2");
    // Results shrink: the last remaining page is shown, and previous goes before it.
    const AppPickerView shrunk = view({}, numbered(30), "", 7);
    // 30 apps make two pages, so the requested page 7 is shown as index 1. Previous counts from
    // the page shown and gives 0, not 6.
    EXPECT_EQ(shrunk.shownPage, 1u);
    EXPECT_EQ(shrunk.previousPage(), 0);
    EXPECT_EQ(AppPickerView::gridHeight(1), 60);
    EXPECT_EQ(AppPickerView::gridHeight(3), 200);
}

TEST(AppPicker, TypingGoesBackToTheFirstPage) {
    AppPickerInput input;
    input.page = 3;
    // Setting the text that is already there leaves the page alone; the reset below hangs on a
    // real change of the query.
    input.setQuery("");
    EXPECT_EQ(input.page, 3) << "the same text is no change";
    input.setQuery("k");
    EXPECT_EQ(input.page, 0);
}

TEST(AppPicker, FullWheel) {
    AppKeyAllowlist list;
    // 17 apps are one more than the wheel holds, so one is still on offer once 16 are listed.
    const auto apps = numbered(17);
    for (int i = 0; i < 15; ++i) {
        list.add(apps[static_cast<std::size_t>(i)].bundleID, apps[static_cast<std::size_t>(i)].name);
    }
    // One short of the limit, the note still counts and full is false; adding index 15 below makes
    // it 16 and switches note and footnote.
    EXPECT_EQ(view(list, apps).note, "15 of 16");
    EXPECT_FALSE(view(list, apps).full);
    list.add(apps[15].bundleID, apps[15].name);
    const AppPickerView full = view(list, apps);
    EXPECT_TRUE(full.full);
    EXPECT_EQ(full.note, "Wheel is full");
    EXPECT_EQ(full.footnote, "Remove an app to add another. The iPad's wheel holds 16.");
    ASSERT_EQ(full.page.size(), 1u);
    // A full wheel does not hide the remaining app; its label states why it cannot be added. The
    // label depends on the flag passed in, as the next check shows with the same app.
    EXPECT_EQ(AppPickerView::cellLabel(full.page[0], full.full), "App 16, wheel is full");
    EXPECT_EQ(AppPickerView::cellLabel(full.page[0], false), "Add App 16");
}

}  // namespace
}  // namespace dirida_zurudidor::settings
