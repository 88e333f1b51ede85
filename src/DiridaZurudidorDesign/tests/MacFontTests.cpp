/*
 * Checks how fonts are chosen, keyed and cached. Most tests give MacFont a loader of their own
 * that returns a family name or nothing, so they decide whether the font file seems present
 * without reading it. The last test loads the real files and asks Qt which font it resolved.
 */
#include <gtest/gtest.h>

#include <QFontInfo>

#include <cmath>
#include <limits>

#include "DiridaZurudidorDesign/MacFont.h"

namespace dirida_zurudidor_design {
namespace {

// Keys must tell apart any two different numbers, so they use the shortest decimal that reads back
// as the same double: 0.1 + 0.2 does not become 0.3. Whole numbers still get a fraction, as in
// 12.0.
TEST(MacFont, KeysAreShortestDecimalsWithAFraction) {
    const struct {
        double size;
        double weight;
        const char* key;
    } cases[] = {
        {12, 400, "12.0-400.0"},
        {10.5, 500, "10.5-500.0"},
        {13.5, 400, "13.5-400.0"},
        {0.1 + 0.2, 400, "0.30000000000000004-400.0"},
        {19, 449.9, "19.0-449.9"},
        {-1, 0, "-1.0-0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacFont::key(c.size, c.weight).toStdString(), c.key);
    }
}

TEST(MacFont, WeightBandsWithoutTheFile) {
    // Each band includes its lower edge and excludes its upper one: 349.9 is still Light and 350
    // is already Normal. The pairs sit on both sides of the edges at 350, 450 and 550.
    const struct {
        double weight;
        QFont::Weight expected;
    } cases[] = {
        {100, QFont::Light},    {349.9, QFont::Light},  {350, QFont::Normal},    {449.9, QFont::Normal},
        {450, QFont::Medium},   {549.9, QFont::Medium}, {550, QFont::DemiBold}, {900, QFont::DemiBold},
    };
    int loads = 0;
    MacFont fonts([&loads] {
        ++loads;
        return std::optional<QString>();
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        const QFont font = fonts.font(20, c.weight);
        EXPECT_EQ(font.weight(), c.expected);
        EXPECT_NE(font.family(), QStringLiteral("Outfit"));
        EXPECT_DOUBLE_EQ(font.pointSizeF(), pointSizeFor(20));
    }
    // The missing file is looked for once, not on every miss.
    EXPECT_EQ(loads, 1);
}

TEST(MacFont, OutfitAtTheAskedWeightAndTheCacheHit) {
    MacFont fonts([] { return std::optional<QString>(QStringLiteral("Outfit")); });
    const QFont first = fonts.font(12, 400);
    EXPECT_EQ(first.family(), QStringLiteral("Outfit"));
    EXPECT_EQ(first.weight(), 400);
    EXPECT_TRUE(fonts.cacheHolds(QStringLiteral("12.0-400.0")));
    EXPECT_EQ(fonts.cacheSize(), 1);
    // The second request for the same size and weight must come from the cache, so the size stays
    // at one.
    EXPECT_EQ(fonts.font(12, 400), first);
    EXPECT_EQ(fonts.cacheSize(), 1);
    EXPECT_EQ(fonts.font(10.5, 500).weight(), 500);
    EXPECT_TRUE(fonts.cacheHolds(QStringLiteral("10.5-500.0")));
    // Outside the axis the weight goes to the font unchanged.
    EXPECT_EQ(fonts.font(12, 1000).weight(), 1000);
}

TEST(MacFont, SizesAndWeightsThatAreNotNumbersGiveTheTwelvePointRegular) {
    MacFont fonts([] { return std::optional<QString>(QStringLiteral("Outfit")); });
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double size : {0.0, -3.0, nan, std::numeric_limits<double>::infinity()}) {
        EXPECT_DOUBLE_EQ(fonts.font(size, 400).pointSizeF(), pointSizeFor(12)) << size;
    }
    // A tiny size is still a valid one: only zero, negative and non-finite sizes fall back to 12.
    EXPECT_DOUBLE_EQ(fonts.font(0.5, 400).pointSizeF(), pointSizeFor(0.5));
    EXPECT_EQ(fonts.font(14, nan).weight(), 400);
}

TEST(MacFont, TheCacheIsEmptiedPastSixtyFourEntries) {
    MacFont fonts([] { return std::optional<QString>(QStringLiteral("Outfit")); });
    for (int i = 0; i < 65; ++i) {
        fonts.font(10 + i * 0.25, 400);
    }
    // The limit is tested before a new font is added. The 65th finds 64 entries and is kept; the
    // next miss finds 65, empties the cache and leaves only itself.
    EXPECT_EQ(fonts.cacheSize(), 65);
    fonts.font(100, 400);
    EXPECT_EQ(fonts.cacheSize(), 1);
    EXPECT_TRUE(fonts.cacheHolds(QStringLiteral("100.0-400.0")));
    // A hit on the full cache empties nothing.
    for (int i = 0; i < 64; ++i) {
        fonts.font(200 + i, 400);
    }
    EXPECT_EQ(fonts.cacheSize(), 65);
    fonts.font(100, 400);
    EXPECT_EQ(fonts.cacheSize(), 65);
}

TEST(MacFont, TheCommittedFilesLoadAsOneFamilyWithItsWeights) {
    const auto family = MacFont::loadApplicationFonts();
    ASSERT_TRUE(family.has_value());
    EXPECT_EQ(*family, QStringLiteral("Outfit"));
    const QFont regular = macFont(14, 400);
    const QFont medium = macFont(14, 500);
    // QFontInfo reports the font Qt really uses, where QFont would only repeat the request. A
    // family or weight that failed to load would show here as a substitute.
    EXPECT_EQ(QFontInfo(regular).family(), QStringLiteral("Outfit"));
    EXPECT_EQ(QFontInfo(medium).weight(), 500);
    EXPECT_EQ(QFontInfo(regular).weight(), 400);
}

}  // namespace
}  // namespace dirida_zurudidor_design
