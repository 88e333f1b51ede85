/*
 * Tests the helpers behind choosing an app. SuggestedApps ranks an identifier by its position in a
 * fixed table, and pick uses that rank to select and order installed apps;
 * AppPickerSearch::matches filters by a typed query; chunked cuts a list into runs of a given
 * size.
 */
#include "LinkFraming/AppPickerSearch.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "LinkFraming/LinkText.h"

namespace link_framing {
namespace {

TEST(SuggestedApps, TableHoldsDistinctValidIdentifiers) {
    std::set<std::string> lowered;
    for (const auto id : SuggestedApps::bundleIDs) {
        EXPECT_TRUE(BundleIDFormat::isValid(id)) << id;
        std::string lower(id);
        for (char& c : lower) {
            // Lowers ASCII letters by hand before the uniqueness check. Rank ignores case, so two
            // entries differing just in case would compete for the same identifier.
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        EXPECT_TRUE(lowered.insert(lower).second) << id;
    }
    // These positions are fixed because the expected ranks below are plain numbers; inserting an
    // entry earlier in the table shifts them.
    EXPECT_EQ(SuggestedApps::bundleIDs.front(), "com.adobe.Photoshop");
    EXPECT_EQ(SuggestedApps::bundleIDs[12], "com.maxon.cinema4d");
}

TEST(SuggestedApps, Rank) {
    struct Case {
        std::string id;
        std::optional<std::int64_t> rank;
    };
    // An identifier matches an entry if it is equal, ignoring case, or continues with a dot. So
    // Photoshop.beta has rank 0 while PhotoshopX has none, and com.apple.logic is too short for
    // the entry that ranks com.apple.logic10.
    const Case cases[] = {
        {"COM.ADOBE.PHOTOSHOP", 0},
        {"com.adobe.Photoshop.beta", 0},
        {"com.adobe.PhotoshopX", std::nullopt},
        {"com.maxon.cinema4d.render", 12},
        {"net.maxon.cinema4d", 11},
        {"com.apple.logic", std::nullopt},
        {"com.apple.logic10", 24},
        {"com.adobe.mas.lightroomCC", 6},
        {"com.adobe.lightroomCC.mas", 5},
        {"org.kde.krita", 21},
        {"com.blackmagic-design.DaVinciResolveLite", 26},
        {"com.maxon.zbrush.beta", 29},
        {"com.adobe", std::nullopt},
        {"", std::nullopt},
        {"com.adobe.Photoshop.", 0},
        {"\xC3\x89.b", std::nullopt},
        // The next character must be a dot on its own, not a dot carrying a combining mark.
        {"com.adobe.Photoshop.\xCC\x81x", std::nullopt},
        {"com.adobe.Photoshop.\xC3\xA9", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SuggestedApps::rank(c.id), c.rank) << c.id;
    }
    // Each entry must find its own position, so no other entry may claim it as a dotted extension.
    for (std::size_t rank = 0; rank < SuggestedApps::bundleIDs.size(); ++rank) {
        EXPECT_EQ(SuggestedApps::rank(SuggestedApps::bundleIDs[rank]), static_cast<std::int64_t>(rank));
    }
}

TEST(SuggestedApps, PickOrdersByRankAndKeepsInputOrderWithinARank) {
    struct App {
        std::string name;
        std::string id;
        bool operator==(const App&) const = default;
    };
    const std::vector<App> installed{
        {"Krita", "org.kde.krita"},
        {"Notes", "com.apple.Notes"},
        {"Photoshop", "com.adobe.Photoshop"},
        {"Photoshop beta", "com.adobe.Photoshop.beta"},
        {"Blender", "org.blenderfoundation.blender"},
    };
    const auto picked = SuggestedApps::pick(installed, [](const App& app) { return app.id; });
    // Both Photoshop entries have rank 0 and keep their input order, Blender comes before Krita by
    // rank, and Notes is left out because it has no rank.
    EXPECT_EQ(picked, (std::vector<App>{installed[2], installed[3], installed[4], installed[0]}));
    EXPECT_TRUE(SuggestedApps::pick(std::vector<App>{}, [](const App& app) { return app.id; }).empty());
}

TEST(AppPickerSearch, Matches) {
    struct Case {
        const char* name;
        const char* bundleID;
        const char* query;
        bool matches;
    };
    // The query is split at white space, including Unicode spaces and line separators, and each
    // term must occur somewhere in the name or the identifier, in any order. "photoshop com" finds
    // one term in each, while "pshop" fails because letters may not be skipped. No terms at all
    // match everything. An accented letter written as e plus a combining mark is one character, so
    // "caf" matches it but "cafe" does not. Invalid UTF-8 in the query gives no match.
    const Case cases[] = {
        {"Adobe Photoshop", "com.adobe.Photoshop", "photo adobe", true},
        {"Adobe Photoshop", "com.adobe.Photoshop", "shop com.adobe", true},
        {"Adobe Photoshop", "com.adobe.Photoshop", "  ", true},
        {"Adobe Photoshop", "com.adobe.Photoshop", "", true},
        {"Adobe Photoshop", "com.adobe.Photoshop", "adobe zzz", false},
        {"Adobe Photoshop", "com.adobe.Photoshop", "PHOTOSHOP", true},
        {"Adobe Photoshop", "com.adobe.Photoshop", "\tadobe\n\u3000photo\u00A0", true},
        {"Adobe Photoshop", "com.adobe.Photoshop", "adobe\u2028photo\u0085shop", true},
        // Zero-width and Mongolian vowel separators join rather than split.
        {"Adobe Photoshop", "com.adobe.Photoshop", "adobe\u200Bphoto", false},
        {"Adobe Photoshop", "com.adobe.Photoshop", "adobe\u180Ephoto", false},
        {"Adobe Photoshop", "com.adobe.Photoshop", "photoshop com", true},
        {"Adobe Photoshop", "com.adobe.Photoshop", "photoshop com.adobe.photoshop", true},
        {"Adobe Photoshop", "com.adobe.Photoshop", "pshop", false},
        {"Éclair Studio", "com.example.eclair", "ÉCLAIR", true},
        {"ÖL", "com.example.oel", "öl", true},
        {"Cafe\u0301", "com.example.cafe", "cafe\u0301", true},
        {"Cafe\u0301 Tools", "com.example.tools", "tools caf", true},
        {"Cafe\u0301", "com.example.x", "cafe x", false},
        {"Adobe Photoshop", "com.adobe.Photoshop", "p\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppPickerSearch::matches(c.name, c.bundleID, c.query), c.matches)
            << c.name << " / " << c.query;
    }
}

TEST(Chunked, CutsIntoRunsOfTheSize) {
    std::vector<int> fifty(50);
    // Distinct rising values let the joined result reveal a lost, repeated or misplaced element.
    std::iota(fifty.begin(), fifty.end(), 0);
    struct Case {
        std::size_t count;
        std::int64_t size;
        std::vector<std::size_t> runs;
    };
    // A size below 1 is treated as 1. Empty input gives one empty run, not zero runs, so a caller
    // always has a first run. INT64_MAX must not overflow when the end of a run is worked out.
    const Case cases[] = {
        {50, 24, {24, 24, 2}},
        {50, 0, std::vector<std::size_t>(50, 1)},
        {50, -5, std::vector<std::size_t>(50, 1)},
        {50, 1, std::vector<std::size_t>(50, 1)},
        {50, 50, {50}},
        {50, 51, {50}},
        {50, INT64_MAX, {50}},
        {0, 24, {0}},
        {0, -1, {0}},
        {3, 2, {2, 1}},
    };
    for (const auto& c : cases) {
        const std::vector<int> input(fifty.begin(), fifty.begin() + static_cast<std::ptrdiff_t>(c.count));
        const auto runs = chunked(input, c.size);
        std::vector<std::size_t> sizes;
        std::vector<int> joined;
        for (const auto& run : runs) {
            sizes.push_back(run.size());
            joined.insert(joined.end(), run.begin(), run.end());
        }
        EXPECT_EQ(sizes, c.runs) << c.count << " by " << c.size;
        EXPECT_EQ(joined, input) << c.count << " by " << c.size;
    }
}

}  // namespace
}  // namespace link_framing
