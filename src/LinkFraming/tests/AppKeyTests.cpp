/*
 * Tests the messages behind editing a list of app keys: AppKeyEdit adds, removes or moves one
 * identifier, AppPickerRequest asks for the installed apps or for one icon, and InstalledAppList
 * answers with pages. Each message is compared with hand-written bytes and decoded again, then
 * decoded from input that breaks one rule. Edits are also applied to lists, and isApplied must
 * agree with the outcome. For the app list, the filtered apps are split into pages that share one
 * revision, and joining the pages restores the list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/InstalledAppList.h"
#include "LinkFraming/LinkText.h"
#include "LinkMessageTestSupport.h"

namespace link_framing {
namespace app_key_tests {
namespace {

using testing::Bytes;
using Op = AppKeyEdit::Op;
using App = InstalledAppList::App;
using List = std::vector<std::string>;

Bytes editPayload(std::uint8_t op, std::uint8_t index, std::string_view id) {
    // After the 4 bytes of the tag prefix come version, op, index and identifier length at offsets
    // 4 to 7. Nothing is checked here, so payloads can be built that AppKeyEdit itself would
    // refuse to make.
    Bytes bytes = testing::tagged('E', {1, op, index, static_cast<std::uint8_t>(id.size())});
    return testing::append(bytes, id);
}

TEST(AppKeyEdit, GoldenBytesAndRoundTrips) {
    const auto move = AppKeyEdit::move("com.example.App", 15);
    ASSERT_TRUE(move);
    const Bytes golden = editPayload(3, 15, "com.example.App");
    EXPECT_EQ(move->encode(), golden);
    EXPECT_EQ(AppKeyEdit::decode(golden), move);

    // The identifier to remove has 126 + 2 = 128 bytes, the longest one accepted; 129 is refused
    // further down.
    for (const auto& edit : {AppKeyEdit::add("a.b"), AppKeyEdit::remove(std::string(126, 'x') + ".y"),
                             AppKeyEdit::move("a.b", 0)}) {
        ASSERT_TRUE(edit);
        EXPECT_EQ(AppKeyEdit::decode(edit->encode()), edit);
    }
}

TEST(AppKeyEdit, ConstructorChecksIdentifierAndIndex) {
    struct Case {
        Op op;
        const char* id;
        // Signed and wider than the byte on the wire, so -1 and 16 reach the range check unchanged
        // instead of wrapping.
        std::int64_t index;
        bool made;
    };
    // A move takes an index from 0 to 15. Add and remove have no position, so their index must be
    // 0.
    const Case cases[] = {
        {Op::add, "a.b", 0, true},      {Op::add, "a.b", 1, false},  {Op::remove, "a.b", 0, true},
        {Op::remove, "a.b", -1, false}, {Op::move, "a.b", 15, true}, {Op::move, "a.b", 16, false},
        {Op::move, "a.b", -1, false},   {Op::add, "app", 0, false},  {Op::move, "", 3, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppKeyEdit::make(c.op, c.id, c.index).has_value(), c.made) << c.id << " " << c.index;
    }
}

TEST(AppKeyEdit, DecodingIsStrict) {
    const Bytes valid = editPayload(3, 15, "com.example.App");
    testing::expectExactLength(valid, AppKeyEdit::decode);
    testing::expectTagAndVersionChecked(valid, AppKeyEdit::decode);

    Bytes lengthOneShort = valid;
    // Offset 7 holds the identifier length, really 15. With 14 a byte is left over, with 16 one is
    // missing, and decode has to refuse both.
    lengthOneShort[7] = 14;
    Bytes lengthOneLong = valid;
    lengthOneLong[7] = 16;
    const std::pair<const char*, Bytes> refused[] = {
        {"move to 16", editPayload(3, 16, "a.b")},
        {"add with index 1", editPayload(1, 1, "a.b")},
        {"remove with index 1", editPayload(2, 1, "a.b")},
        {"op 0", editPayload(0, 0, "a.b")},
        {"op 4", editPayload(4, 0, "a.b")},
        {"no identifier", editPayload(1, 0, "")},
        {"invalid identifier", editPayload(1, 0, "a_b.c")},
        {"not UTF-8", editPayload(1, 0, "a.\xFF")},
        {"length byte one short", lengthOneShort},
        {"length byte one long", lengthOneLong},
        {"identifier of 129", editPayload(1, 0, std::string(127, 'a') + ".b")},
    };
    for (const auto& [name, payload] : refused)
        EXPECT_FALSE(AppKeyEdit::decode(payload)) << name;
}

TEST(AppKeyEdit, ApplyAndIsApplied) {
    struct Case {
        const char* name;
        std::optional<AppKeyEdit> edit;
        List list;
        std::size_t limit;
        std::optional<List> result;
    };
    // An edit that cannot be carried out gives nullopt, while a move to the place already held
    // gives the unchanged list. A move takes the identifier out first and then clamps the index:
    // moving a.b to 9 in {a.b, c.d} leaves {c.d}, so it lands at 1. The limit counts the list
    // after an add, so one app with a limit of 1 leaves no room.
    const Case cases[] = {
        {"add past the limit", AppKeyEdit::add("c.d"), {"a.b"}, 1, std::nullopt},
        {"add appends", AppKeyEdit::add("c.d"), {"a.b"}, 2, List{"a.b", "c.d"}},
        {"add present", AppKeyEdit::add("a.b"), {"a.b"}, 5, std::nullopt},
        {"remove", AppKeyEdit::remove("a.b"), {"a.b", "c.d"}, 5, List{"c.d"}},
        {"remove absent", AppKeyEdit::remove("e.f"), {"a.b"}, 5, std::nullopt},
        {"move beyond the end", AppKeyEdit::move("a.b", 9), {"a.b", "c.d"}, 5, List{"c.d", "a.b"}},
        {"move to front", AppKeyEdit::move("e.f", 0), {"a.b", "c.d", "e.f"}, 5, List{"e.f", "a.b", "c.d"}},
        {"move in place", AppKeyEdit::move("a.b", 0), {"a.b", "c.d"}, 5, List{"a.b", "c.d"}},
        {"move absent", AppKeyEdit::move("x.y", 0), {"a.b"}, 5, std::nullopt},
        {"case matters", AppKeyEdit::remove("A.b"), {"a.b"}, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.edit) << c.name;
        const auto result = c.edit->apply(c.list, c.limit);
        EXPECT_EQ(result, c.result) << c.name;
        if (result) {
            EXPECT_TRUE(c.edit->isApplied(*result)) << c.name;
        }
    }
    // isApplied looks at the state of the list, not at whether an edit took place. Index 7 is
    // clamped to the end, so a.b in last position satisfies it, and removing from an empty list
    // counts as applied although apply would return nullopt for an absent identifier.
    EXPECT_FALSE(AppKeyEdit::move("a.b", 0)->isApplied({"c.d", "a.b"}));
    EXPECT_TRUE(AppKeyEdit::move("a.b", 7)->isApplied({"c.d", "a.b"}));
    EXPECT_FALSE(AppKeyEdit::add("a.b")->isApplied({}));
    EXPECT_TRUE(AppKeyEdit::remove("a.b")->isApplied({}));
}

TEST(AppKeyEdit, HashAgreesWithEquality) {
    // The two equal adds must collapse into one element, which needs equal hashes as well as
    // equality. Add, remove and move of the same identifier stay distinct.
    std::unordered_set<AppKeyEdit> edits{*AppKeyEdit::add("a.b"), *AppKeyEdit::add("a.b"),
                                         *AppKeyEdit::remove("a.b"), *AppKeyEdit::move("a.b", 2)};
    EXPECT_EQ(edits.size(), 3u);
}

TEST(AppPickerRequest, GoldenBytesAndRoundTrips) {
    // The request is version, kind and identifier length. Kind 1 lists the installed apps and
    // carries a length of 0; kind 2 asks for an icon and needs an identifier.
    const Bytes installed = testing::tagged('Q', {1, 1, 0});
    EXPECT_EQ(AppPickerRequest::installedApps().encode(), installed);
    EXPECT_EQ(AppPickerRequest::decode(installed), AppPickerRequest::installedApps());

    Bytes icon = testing::tagged('Q', {1, 2, 7});
    testing::append(icon, "com.a.b");
    const auto request = AppPickerRequest::icon("com.a.b");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->encode(), icon);
    EXPECT_EQ(AppPickerRequest::decode(icon), request);
    EXPECT_EQ(request->describe(), "icon(bundleID: com.a.b)");
    EXPECT_FALSE(AppPickerRequest::icon("nodots"));
}

TEST(AppPickerRequest, DecodingIsStrict) {
    Bytes icon = testing::tagged('Q', {1, 2, 7});
    testing::append(icon, "com.a.b");
    for (const Bytes& valid : {icon, testing::tagged('Q', {1, 1, 0})}) {
        testing::expectExactLength(valid, AppPickerRequest::decode);
        testing::expectTagAndVersionChecked(valid, AppPickerRequest::decode);
    }
    const std::pair<const char*, Bytes> refused[] = {
        {"installedApps with an identifier", testing::tagged('Q', {1, 1, 3, 'a', '.', 'b'})},
        {"icon without identifier", testing::tagged('Q', {1, 2, 0})},
        {"kind 3", testing::tagged('Q', {1, 3, 3, 'a', '.', 'b'})},
        {"kind 0", testing::tagged('Q', {1, 0, 0})},
        {"invalid identifier", testing::tagged('Q', {1, 2, 3, 'a', 'b', 'c'})},
    };
    for (const auto& [name, payload] : refused)
        EXPECT_FALSE(AppPickerRequest::decode(payload)) << name;
}

TEST(InstalledAppList, ConstructorFiltersAndCuts) {
    const std::vector<App> input{
        {"com.a.b", std::string(70, 'n')}, {"com.c.d", "   "},  {"com.a.b", "Second"}, {"bad", "Name"},
        {"com.e.f", "Tab\there"},          {"com.g.h", "Good"},
    };
    const InstalledAppList list(input);
    // The first com.a.b survives with its name cut from 70 to 64 bytes, and the later one is
    // dropped as a duplicate. The blank name, the name with a tab and the identifier without a dot
    // are dropped rather than repaired.
    const std::vector<App> expected{{"com.a.b", std::string(64, 'n')}, {"com.g.h", "Good"}};
    EXPECT_EQ(list.apps, expected);
}

TEST(InstalledAppList, KeepsAtMostAThousandApps) {
    std::vector<App> input;
    for (int i = 0; i < 1001; ++i)
        input.push_back({"a.b" + std::to_string(i), "N"});
    const InstalledAppList list(input);
    ASSERT_EQ(list.apps.size(), InstalledAppList::maxApps);
    // The first 1,000 apps are kept and the surplus is cut at the end, so a.b1000 is missing.
    EXPECT_EQ(list.apps.back().bundleID, "a.b999");
}

TEST(InstalledAppList, EmptyListIsOnePageWithTheEmptyRevision) {
    const auto pages = InstalledAppList{}.encodePages();
    // An empty list still sends one page, with index 0, count 1 and total 0, so the receiver gets
    // an answer. The revision 0x811C9DC5 is written low byte first; it is not 0, a value that
    // decode refuses.
    const Bytes golden = testing::tagged('L', {1, 0, 0xC5, 0x9D, 0x1C, 0x81, 0, 0, 1, 0, 0, 0});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], golden);
    const auto page = InstalledAppsPage::decode(golden);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->apps.empty());
}

TEST(InstalledAppList, PageGoldenBytes) {
    const InstalledAppsPage page{
        .revision = 0x0A0B0C0D, .index = 1, .count = 2, .total = 3, .apps = {{"a.b", "X"}, {"c.d", "Yz"}}};
    Bytes golden = testing::tagged('L', {1, 2, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 2, 0, 3, 0});
    // The literals are split because a hex escape takes in as many hex digits as follow. Written
    // together, "\x03a.b" would start with the single character 0x3A and lose both the length byte
    // and the letter.
    testing::append(golden,
                    "\x03"
                    "a.b"
                    "\x01"
                    "X"
                    "\x03"
                    "c.d"
                    "\x02"
                    "Yz");
    EXPECT_EQ(page.encode(), golden);
    EXPECT_EQ(InstalledAppsPage::decode(golden), page);
}

// An app with a distinct identifier whose serialised cost (L + M + 2) is `cost`, 6 ... 194.
App appOfCost(std::size_t cost, std::size_t n) {
    static constexpr std::string_view symbols = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Gives the name as many bytes as possible, up to 64, while keeping at least 3 for the
    // identifier. A cost of 120 becomes a name of 64 and an identifier of 54; a cost of 6 becomes
    // 1 and 3. A smaller cost would leave no valid name.
    const std::size_t nameBytes = std::min<std::size_t>(InstalledAppList::maxNameBytes, cost - 5);
    const std::size_t idBytes = cost - 2 - nameBytes;
    // Writes n in base 36, with the higher digit repeated before the dot and the lower one after
    // it. With a cost of 6, n = 40 gives "b.e". Identifiers of equal length stay distinct up to n
    // = 1,295, which matters because the list drops duplicates.
    std::string id(idBytes - 2, symbols[n / symbols.size() % symbols.size()]);
    id += '.';
    id += symbols[n % symbols.size()];
    return {id, std::string(nameBytes, 'n')};
}

TEST(InstalledAppList, PagesFillUpToTheBudget) {
    struct Case {
        std::vector<std::size_t> costs;
        std::vector<std::size_t> appsPerPage;
    };
    // Two apps of 120 bytes plus the 16 bytes in front of them make a page of 256, and not even an
    // app of 6 fits after that. Forty apps of 6 also come to 240 bytes, so 100 of them split into
    // 40, 40 and 20.
    const Case cases[] = {
        {{120, 120}, {2}},
        {{120, 120, 6}, {2, 1}},
        {{120, 120, 60}, {2, 1}},
        {std::vector<std::size_t>(100, 6), {40, 40, 20}},
    };
    for (const auto& c : cases) {
        std::vector<App> apps;
        for (std::size_t i = 0; i < c.costs.size(); ++i)
            apps.push_back(appOfCost(c.costs[i], i));
        const InstalledAppList list(apps);
        ASSERT_EQ(list.apps.size(), c.costs.size());
        const auto pages = list.encodePages();
        ASSERT_EQ(pages.size(), c.appsPerPage.size());
        std::vector<App> joined;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_LE(pages[i].size(), InstalledAppList::pageBudget);
            const auto page = InstalledAppsPage::decode(pages[i]);
            ASSERT_TRUE(page);
            EXPECT_EQ(page->apps.size(), c.appsPerPage[i]);
            EXPECT_EQ(page->index, i);
            EXPECT_EQ(page->count, pages.size());
            EXPECT_EQ(page->total, list.apps.size());
            // Each page repeats the revision of the whole list, which ties together pages of the
            // same state.
            EXPECT_EQ(page->revision, list.revision());
            joined.insert(joined.end(), page->apps.begin(), page->apps.end());
        }
        EXPECT_EQ(joined, list.apps);
    }
}

TEST(InstalledAppList, RevisionIsTheHashOfTheSerialisedForm) {
    const InstalledAppList list(std::vector<App>{{"a.b", "X"}});
    // The serialised form holds just the length-prefixed strings, without page header or counts,
    // so the revision does not depend on how the list is split.
    EXPECT_EQ(list.serialized(), (Bytes{3, 'a', '.', 'b', 1, 'X'}));
    EXPECT_EQ(list.revision(), LinkMessage::revisionHash(list.serialized()));
    const InstalledAppList renamed(std::vector<App>{{"a.b", "Y"}});
    EXPECT_NE(list.revision(), renamed.revision());
}

TEST(InstalledAppsPage, DecodingIsStrict) {
    const InstalledAppsPage page{.revision = 7, .index = 0, .count = 1, .total = 1, .apps = {{"a.b", "X"}}};
    const Bytes valid = page.encode();
    testing::expectExactLength(valid, InstalledAppsPage::decode);
    testing::expectTagAndVersionChecked(valid, InstalledAppsPage::decode);

    const auto with = [&](auto change) {
        InstalledAppsPage changed = page;
        change(changed);
        return changed.encode();
    };
    Bytes moreAppsThanSaid = valid;
    // Offset 5 is the number of apps in the page. Raising it to 2 makes decode look for an entry
    // that is not there.
    moreAppsThanSaid[5] = 2;
    // A page without apps is valid just as the answer for an empty list, with total 0 and count 1.
    // The last cases break one of these two conditions each, or announce more apps than the page
    // carries.
    const std::pair<const char*, Bytes> refused[] = {
        {"revision 0", with([](auto& p) { p.revision = 0; })},
        {"index equal to count", with([](auto& p) { p.index = 1; })},
        {"count 0", with([](auto& p) { p.count = 0; })},
        {"count 1001", with([](auto& p) { p.count = 1001; })},
        {"total 1001", with([](auto& p) { p.total = 1001; })},
        {"n above total", with([](auto& p) { p.total = 0; })},
        {"name of 65", with([](auto& p) { p.apps[0].name = std::string(65, 'n'); })},
        {"name of spaces", with([](auto& p) { p.apps[0].name = " "; })},
        {"invalid identifier", with([](auto& p) { p.apps[0].bundleID = "ab"; })},
        {"empty page with total 1", with([](auto& p) { p.apps.clear(); })},
        {"empty page with count 2", with([](auto& p) {
             p.apps.clear();
             p.total = 0;
             p.count = 2;
         })},
        {"n says two apps", moreAppsThanSaid},
    };
    for (const auto& [name, payload] : refused)
        EXPECT_FALSE(InstalledAppsPage::decode(payload)) << name;
}

}  // namespace
}  // namespace app_key_tests
}  // namespace link_framing
