/*
 * Checks the values, wire formats and small state machines behind a list of display sources. The
 * path runs from validated sources, crops and entries, through the request that asks for a list
 * and the pages that carry it, to the assembler that joins pages again and the logic that times
 * repeated requests. Factories return an optional, so refused input shows up as a false result.
 * Golden arrays pin the byte layouts, and times are passed in as arguments, so the retry test
 * never waits on a real clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DisplayCore/DisplaySourcesPage.h"

namespace display_core {
namespace display_sources_tests {
namespace {

using namespace base::literals;

// Dereferences the optional without a check, so callers must pass a nonzero id and a name that is
// not blank after cleaning.
DisplaySourceEntry entry(std::uint32_t id, const std::string& name) {
    return *DisplaySourceEntry::make(DisplaySource::display(id), name, 1512, 982, false);
}

base::Instant at(std::uint64_t ms) {
    return base::Instant::fromNanoseconds(ms * 1'000'000);
}

TEST(DisplaySourceTests, wireKindsAndIds) {
    // Kinds 0 and 3 take no id and accept only zero, while kinds 1 and 2 need a nonzero one.
    EXPECT_EQ(DisplaySource::make(0, 0), DisplaySource::mainDisplay());
    EXPECT_EQ(DisplaySource::make(1, 5), DisplaySource::display(5));
    EXPECT_EQ(DisplaySource::make(2, 7), DisplaySource::window(7));
    EXPECT_EQ(DisplaySource::make(3, 0), DisplaySource::virtualDisplay());
    EXPECT_FALSE(DisplaySource::make(0, 1));
    EXPECT_FALSE(DisplaySource::make(1, 0));
    EXPECT_FALSE(DisplaySource::make(2, 0));
    EXPECT_FALSE(DisplaySource::make(3, 9));
    EXPECT_FALSE(DisplaySource::make(4, 0));
    EXPECT_EQ(DisplaySource::window(7).description(), "window(7)");
}

TEST(DisplaySourceTests, cropRuleAtItsEdges) {
    // Crop values run on a scale where 65535 is the full side, and 3277 is the shortest side
    // accepted.
    EXPECT_TRUE(DisplayCrop::make(0, 0, 3277, 3277));
    EXPECT_FALSE(DisplayCrop::make(0, 0, 3276, 3277));
    EXPECT_FALSE(DisplayCrop::make(0, 0, 3277, 3276));
    // 62258 + 3277 = 65535 just reaches the far edge; starting one unit later would pass it.
    EXPECT_TRUE(DisplayCrop::make(62258, 0, 3277, 3277));
    EXPECT_FALSE(DisplayCrop::make(62259, 0, 3277, 3277));
    EXPECT_FALSE(DisplayCrop::make(0, 62259, 3277, 3277));
    EXPECT_TRUE(DisplayCrop::full().isFull());

    EXPECT_FALSE(DisplayCrop::fromFractions(0.96, 0, 0.1, 1));  // x 62914, width cut to 2621
    // Out-of-range fractions are clamped first: y goes from -3 to 0 and the height from 7 to 1.
    const auto half = DisplayCrop::fromFractions(0.25, -3, 0.5, 7);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->x(), 16384);  // 16383.75 rounds up
    EXPECT_EQ(half->y(), 0);
    EXPECT_EQ(half->width(), 32768);  // 32767.5 rounds away from zero
    EXPECT_EQ(half->height(), 65535);
    // NaN cannot be clamped to a meaningful edge, so the whole crop is refused.
    EXPECT_FALSE(DisplayCrop::fromFractions(std::nan(""), 0, 1, 1));

    const auto rect = DisplayCrop::full().applied(10, 20, 300, 400);
    EXPECT_EQ(rect, (DisplayCrop::Rect{10, 20, 300, 400}));
}

TEST(DisplaySourceTests, cleanNames) {
    EXPECT_EQ(DisplaySourceEntry::cleanName("  Main\tDisplay  "), "Main Display");
    // The literal is split because a hex escape swallows all hex digits after it: "\x02b" would be
    // the single character 0x2B. Both control bytes together become one space.
    EXPECT_EQ(DisplaySourceEntry::cleanName("a\x01\x02"
                                            "b"),
              "a b");
    EXPECT_EQ(DisplaySourceEntry::cleanName("   "), "");
    // 0xFF never occurs in UTF-8, and such a name cleans to nothing.
    EXPECT_EQ(DisplaySourceEntry::cleanName("\xff"), "");
    // 20 two-byte characters (40 bytes) then 10 three-byte ones: cut at the last whole one within 48.
    std::string long60;
    for (int i = 0; i < 20; ++i) {
        long60 += "\xc3\xa9";
    }
    for (int i = 0; i < 10; ++i) {
        long60 += "\xe2\x82\xac";
    }
    // 40 bytes plus two three-byte characters make 46; a third would reach 49 and pass the limit
    // of 48.
    const std::string cut = DisplaySourceEntry::cleanName(long60);
    EXPECT_EQ(cut.size(), 46u);
    EXPECT_EQ(cut, long60.substr(0, 46));
    // A cut never leaves a trailing space.
    EXPECT_EQ(DisplaySourceEntry::cleanName(std::string(47, 'x') + " yz"), std::string(47, 'x'));
    // A character made of a letter and a combining mark is never split.
    EXPECT_EQ(DisplaySourceEntry::cleanName(std::string(47, 'x') + "e\xcc\x81"), std::string(47, 'x'));
}

TEST(DisplaySourceTests, qualityTiersAndBoxes) {
    EXPECT_EQ(qualityTiers(DisplayQuality::sharp),
              (std::vector<PixelSize>{{2560, 1440}, {1920, 1080}, {1600, 900}, {1280, 720}}));
    EXPECT_EQ(qualityTiers(DisplayQuality::drawing),
              (std::vector<PixelSize>{{1920, 1080}, {1600, 900}, {1280, 720}}));
    // The box equals the first, largest tier of the same quality.
    EXPECT_EQ(qualityBox(DisplayQuality::drawing), (PixelSize{1920, 1080}));
    EXPECT_EQ(qualityBox(DisplayQuality::sharp), (PixelSize{2560, 1440}));
}

TEST(DisplaySourceTests, entryRules) {
    // Size and name are fine here; the entry is refused because a listed display must carry its
    // own id.
    EXPECT_FALSE(DisplaySourceEntry::make(DisplaySource::mainDisplay(), "Main", 10, 10, true));
    EXPECT_FALSE(DisplaySourceEntry::make(DisplaySource::display(1), "Main", 0, 10, true));
    EXPECT_FALSE(DisplaySourceEntry::make(DisplaySource::display(1), "  ", 10, 10, true));
    // Two inputs are corrected instead of refused: the main flag is dropped for a window, and the
    // width 70000 is clamped to 65535, the most a two-byte field holds.
    const auto window = DisplaySourceEntry::make(DisplaySource::window(3), "Ed", 70000, 5, true);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isMain());
    EXPECT_EQ(window->width(), 65535);
}

TEST(DisplaySourcesRequestTests, goldenBytesAndValidity) {
    const std::vector<std::uint8_t> golden{'Y', 'V', 'R', 'M', 1, 0, 0, 0};
    EXPECT_EQ(DisplaySourcesRequest::encode(), golden);
    EXPECT_TRUE(DisplaySourcesRequest::isValid(golden));
    auto nine = golden;
    nine.push_back(0);
    // matches looks at the leading four bytes and tolerates any length from there on, while
    // isValid demands the exact eight bytes.
    EXPECT_TRUE(DisplaySourcesRequest::matches(nine));
    EXPECT_FALSE(DisplaySourcesRequest::isValid(nine));
    for (std::size_t index = 4; index < 8; ++index) {
        auto bad = golden;
        // Flipping bit 1 turns the version from 1 into 3 and a zero byte into 2, so all four bytes
        // after the magic are shown to matter.
        bad[index] ^= 2;
        EXPECT_FALSE(DisplaySourcesRequest::isValid(bad)) << index;
    }
    for (std::size_t length = 0; length < 8; ++length) {
        EXPECT_FALSE(DisplaySourcesRequest::isValid(std::span(golden).first(length))) << length;
        EXPECT_EQ(DisplaySourcesRequest::matches(std::span(golden).first(length)), length >= 4);
    }
}

TEST(DisplaySourcesPageTests, goldenBytes) {
    const auto page = DisplaySourcesPage::make(
        0x01020304, 0, 1,
        {*DisplaySourceEntry::make(DisplaySource::display(0x0A0B0C0D), "Mac", 1512, 982, true),
         DisplaySourceEntry::extend()});
    ASSERT_TRUE(page);
    // Numbers are little-endian: 1512 is 0x05E8 and is stored as E8 05. The header takes 12 bytes,
    // and an entry takes 12 bytes plus its name, so this page is 12 + 15 + 18 = 45 bytes long.
    const std::vector<std::uint8_t> golden{
        'X', 'V', 'R', 'M', 1,    0,    1,    2,    0x04, 0x03, 0x02, 0x01,                 // header
        1,   1,   3,   0,   0x0D, 0x0C, 0x0B, 0x0A, 0xE8, 0x05, 0xD6, 0x03, 'M', 'a', 'c',  // display
        3,   0,   6,   0,   0,    0,    0,    0,    1,    0,    1,    0,    'E', 'x', 't',
        'e', 'n', 'd'};  // extend
    EXPECT_EQ(page->encode(), golden);
    EXPECT_EQ(DisplaySourcesPage::decode(golden), page);
    // No proper prefix may decode, even one that ends exactly between the two entries, because the
    // header promises two.
    for (std::size_t length = 0; length < golden.size(); ++length) {
        EXPECT_FALSE(DisplaySourcesPage::decode(std::span(golden).first(length))) << length;
    }
    auto trailing = golden;
    trailing.push_back(0);
    EXPECT_FALSE(DisplaySourcesPage::decode(trailing));
}

TEST(DisplaySourcesPageTests, decoderRefusesEachBadField) {
    // The single entry starts at offset 12, with its id at 16, width at 20 and name at 24; the
    // indexes below depend on this layout.
    const auto page = DisplaySourcesPage::make(9, 0, 1, {entry(4, "A B")});
    const auto good = page->encode();
    ASSERT_TRUE(DisplaySourcesPage::decode(good));
    struct Case {
        const char* what;
        std::size_t index;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"version", 4, 2},       {"index past count", 5, 1}, {"count 0", 6, 0},  {"count 9", 6, 9},
        {"entry count 5", 7, 5}, {"kind main", 12, 0},       {"kind 4", 12, 4},  {"isMain 2", 13, 2},
        {"length 0", 14, 0},     {"display id 0", 16, 0},    {"width 0", 20, 0}, {"two spaces", 25, ' '},
    };
    for (const auto& c : cases) {
        auto bad = good;
        bad[c.index] = c.value;
        if (std::string(c.what) == "display id 0") {
            bad[16] = bad[17] = bad[18] = bad[19] = 0;
        }
        // The width spans two bytes. Clearing byte 20 alone would leave 0x0500, or 1280, which is
        // still a valid width.
        if (std::string(c.what) == "width 0") {
            bad[20] = bad[21] = 0;
        }
        // Byte 25 is already a space, so the page changes only once byte 24 is a space too. The
        // decoder refuses an unclean name and does not repair it.
        if (std::string(c.what) == "two spaces") {
            bad[24] = ' ';  // "A B" becomes "  B"
        }
        EXPECT_FALSE(DisplaySourcesPage::decode(bad)) << c.what;
    }
    // A window marked main, and a name that is not UTF-8.
    auto window = DisplaySourcesPage::make(
                      9, 0, 1, {*DisplaySourceEntry::make(DisplaySource::window(8), "W", 300, 200, false)})
                      ->encode();
    // make would clear this flag for a window, so the bad byte has to be written by hand.
    window[13] = 1;
    EXPECT_FALSE(DisplaySourcesPage::decode(window));
    auto utf = good;
    utf[26] = 0xFF;
    EXPECT_FALSE(DisplaySourcesPage::decode(utf));
}

TEST(DisplaySourcesPageTests, pagingRules) {
    std::vector<DisplaySourceEntry> five;
    for (std::uint32_t id = 1; id <= 5; ++id) {
        five.push_back(entry(id, "D" + std::to_string(id)));
    }
    // A page holds four entries, so five split into 4 + 1, and both pages carry the total count.
    const auto two = DisplaySourcesPage::pages(3, five);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].index(), 0);
    EXPECT_EQ(two[0].count(), 2);
    EXPECT_EQ(two[0].entries().size(), 4u);
    EXPECT_EQ(two[1].index(), 1);
    EXPECT_EQ(two[1].entries().size(), 1u);

    std::vector<DisplaySourceEntry> wide;
    for (std::uint32_t id = 1; id <= 4; ++id) {
        wide.push_back(entry(id, std::string(48, 'a' + static_cast<char>(id))));
    }
    const auto one = DisplaySourcesPage::pages(3, wide);
    ASSERT_EQ(one.size(), 1u);
    // Four entries with names of the full 48 bytes give 12 + 4 * (12 + 48) = 252 bytes, the
    // largest page.
    EXPECT_EQ(one[0].encode().size(), 252u);

    // An empty list still produces one page, so a receiver can complete it and learn that there
    // are no entries.
    const auto empty = DisplaySourcesPage::pages(3, {});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].count(), 1);
    EXPECT_TRUE(empty[0].entries().empty());

    std::vector<DisplaySourceEntry> many;
    for (std::uint32_t id = 1; id <= 40; ++id) {
        many.push_back(entry(id, "N"));
    }
    // Entries past the 24th are dropped from the end, so the last one sent has id 24.
    const auto cut = DisplaySourcesPage::pages(3, many);
    ASSERT_EQ(cut.size(), 6u);  // 24 entries, 4 a page
    EXPECT_EQ(cut.back().entries().back().source(), DisplaySource::display(24));
}

TEST(DisplaySourceListAssemblerTests, gathersInIndexOrderAndIgnoresStaleLists) {
    const auto page = [](std::uint32_t list, int index, int count, std::uint32_t id) {
        return *DisplaySourcesPage::make(list, index, count, {entry(id, "E")});
    };
    DisplaySourceListAssembler assembler;
    // accept returns true only for the page that completes a list. Page 1 comes first here, to
    // show that storage follows the index and not the arrival order.
    EXPECT_FALSE(assembler.accept(page(7, 1, 2, 71)));
    EXPECT_FALSE(assembler.accept(page(7, 1, 2, 99)));  // index already stored
    EXPECT_FALSE(assembler.accept(page(7, 0, 3, 99)));  // count differs
    EXPECT_TRUE(assembler.accept(page(7, 0, 2, 70)));
    ASSERT_TRUE(assembler.list());
    EXPECT_EQ(assembler.listID(), 7u);
    ASSERT_EQ(assembler.list()->size(), 2u);
    EXPECT_EQ((*assembler.list())[0].source(), DisplaySource::display(70));
    EXPECT_EQ((*assembler.list())[1].source(), DisplaySource::display(71));

    EXPECT_FALSE(assembler.accept(page(6, 0, 1, 60)));  // older than the held list
    EXPECT_FALSE(assembler.accept(page(7, 0, 1, 60)));  // the held list itself
    // A newer list starts gathering while list 7 stays the held one, since page 1 of list 8 is
    // still absent.
    EXPECT_FALSE(assembler.accept(page(8, 0, 2, 80)));
    EXPECT_TRUE(assembler.gathering());
    EXPECT_FALSE(assembler.accept(page(6, 1, 2, 60)));  // lower than the gathered number
    EXPECT_TRUE(assembler.accept(page(9, 0, 1, 90)));
    EXPECT_EQ(assembler.listID(), 9u);  // list 9 restarted the gathering and completed at once
}

TEST(DisplaySourceRefreshTests, retriesEverySecondAtMostFiveTimes) {
    DisplaySourceRefresh refresh;
    // Nothing is sent before open, nor afterwards while the first argument is false.
    EXPECT_FALSE(refresh.shouldSend(true, at(0)));
    refresh.open();
    EXPECT_FALSE(refresh.shouldSend(false, at(0)));
    std::uint64_t ms = 0;
    // Sends happen at 0, 1001, 2002, 3003 and 4004 ms, which uses up all five attempts.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(refresh.shouldSend(true, at(ms))) << attempt;
        refresh.noteSent(true, at(ms));
        EXPECT_FALSE(refresh.shouldSend(true, at(ms + 1000)));  // exactly one second is not more
        ms += 1001;
    }
    EXPECT_FALSE(refresh.shouldSend(true, at(ms + 5000)));
    // Invalidating an open refresh gives it a new set of attempts.
    EXPECT_TRUE(refresh.invalidate(true));
    EXPECT_TRUE(refresh.shouldSend(true, at(ms)));
    // A failed send is not counted, so the attempts stay at 0.
    refresh.noteSent(false, at(ms));
    EXPECT_EQ(refresh.attempts(), 0);
    // Once a list has arrived, time alone does not trigger another request.
    refresh.noteList();
    EXPECT_FALSE(refresh.shouldSend(true, at(ms + 5000)));
    refresh.close();
    EXPECT_FALSE(refresh.invalidate(true));
    // A send time later than now (a clock step) does not block.
    refresh.open();
    refresh.noteSent(true, at(5000));
    EXPECT_TRUE(refresh.shouldSend(true, at(100)));
}

}  // namespace
}  // namespace display_sources_tests
}  // namespace display_core
