/*
 * Pins the byte format of the app catalog and of the chunks that carry it. A catalog is a version
 * byte, an app count and one entry per app, with a length-prefixed identifier, a length-prefixed
 * name and an icon behind a 16-bit little-endian length. The tests compare encode with
 * hand-written bytes, hand decode damaged copies and expect a particular DecodeError, then cut
 * encoded bytes into frames and join the decoded chunk data again.
 */
#include "LinkFraming/AppCatalog.h"

#include <gtest/gtest.h>

#include "LinkMessageTestSupport.h"

namespace link_framing {
namespace {

using testing::Bytes;
using testing::pngOf;
using App = AppCatalog::App;
using DecodeError = AppCatalog::DecodeError;

// 7-byte identifier 'com.a.b', name 'B', no icon.
Bytes oneApp() {
    // Tests below patch this array by offset: 0 is the version, 1 the app count, 2 the identifier
    // length, 3 to 9 the identifier, 10 the name length, 11 the name, 12 and 13 the icon length.
    // That makes 14 bytes, and an icon length of 0 stands for no icon.
    Bytes bytes{1, 1, 7};
    testing::append(bytes, "com.a.b");
    bytes.insert(bytes.end(), {1, 'B', 0, 0});
    return bytes;
}

TEST(AppCatalog, GoldenBytesAndRoundTrip) {
    const AppCatalog catalog{{{"com.a.b", "B", {}}}};
    EXPECT_EQ(catalog.encode(), oneApp());
    EXPECT_EQ(AppCatalog::decode(oneApp()), catalog);

    const AppCatalog withIcon{{{"a.b", "First", pngOf(32, 32, 50)}, {"c.d", "Second \xC3\xA9", {}}}};
    const auto bytes = withIcon.encode();
    ASSERT_TRUE(bytes);
    // Lengths count UTF-8 bytes, not characters: the accented letter takes two, so the second name
    // is 9 bytes long. The sum is 2 + 62 + 16 = 80.
    EXPECT_EQ(bytes->size(), 2u + (1 + 3 + 1 + 5 + 2 + 50) + (1 + 3 + 1 + 9 + 2));
    EXPECT_EQ(AppCatalog::decode(*bytes), withIcon);
    EXPECT_EQ(AppCatalog::revision(*bytes), LinkMessage::revisionHash(*bytes));
}

TEST(AppCatalog, LargestCatalogFitsTheEncodedLimit) {
    AppCatalog catalog;
    // One entry costs 1 + 128 + 1 + 64 + 2 + 12,288 = 12,484 bytes, and sixteen entries plus the 2
    // leading bytes give 199,746. The letter changes per app because a repeated identifier would
    // be refused.
    for (char c = 'a'; c < 'a' + 16; ++c) {
        catalog.apps.push_back({std::string(126, c) + ".x", std::string(64, c), pngOf(256, 256, 12288)});
    }
    const auto bytes = catalog.encode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), AppCatalog::maxEncodedBytes);
    EXPECT_EQ(AppCatalog::decode(*bytes), catalog);
}

TEST(AppCatalog, EncodeRefusesCatalogsOutsideTheLimits) {
    const App good{"a.b", "Name", {}};
    // Starts each case from a fresh one-app catalog within the limits, so a refusal comes from the
    // change made to it.
    const auto with = [&](auto change) {
        AppCatalog catalog{{good}};
        change(catalog);
        return catalog;
    };
    // The sizes sit one above what the largest catalog uses: 65 name bytes against 64, and 12,289
    // icon bytes against 12,288.
    const std::pair<const char*, AppCatalog> refused[] = {
        {"17 apps", with([&](auto& c) { c.apps.assign(17, good); })},
        {"duplicate", with([&](auto& c) { c.apps.push_back(good); })},
        {"invalid identifier", with([](auto& c) { c.apps[0].bundleID = "ab"; })},
        {"empty name", with([](auto& c) { c.apps[0].name = ""; })},
        {"name of 65", with([](auto& c) { c.apps[0].name = std::string(65, 'n'); })},
        {"name of spaces", with([](auto& c) { c.apps[0].name = "  "; })},
        {"icon of 12,289", with([](auto& c) { c.apps[0].iconPNG = pngOf(8, 8, 12289); })},
        {"icon not a PNG", with([](auto& c) { c.apps[0].iconPNG = Bytes(40, 1); })},
        {"icon 257 high", with([](auto& c) { c.apps[0].iconPNG = pngOf(8, 257); })},
    };
    for (const auto& [name, catalog] : refused)
        EXPECT_FALSE(catalog.encode()) << name;
}

TEST(AppCatalog, DecodeReportsTheFirstBrokenRule) {
    const Bytes app = oneApp();
    // Both copies are taken without their two leading bytes, so one header with a count of 2 is
    // followed by two identical entries.
    Bytes twice{1, 2};
    for (int i = 0; i < 2; ++i)
        twice.insert(twice.end(), app.begin() + 2, app.end());
    Bytes longName = oneApp();
    // Announces 65 name bytes but leaves just one. The expected error is badName, not truncated,
    // so the length must be judged before the bytes are read.
    longName[10] = 65;
    longName.resize(12);
    Bytes bigIcon = oneApp();
    // No icon bytes follow this length, so the size limit has to be applied before the check for
    // missing data.
    bigIcon[12] = 0x01;
    bigIcon[13] = 0x30;  // 12,289
    Bytes notPNG = oneApp();
    // The 40 announced bytes are really there, so the entry is complete and the icon fails on its
    // content.
    notPNG[12] = 40;
    notPNG.resize(notPNG.size() + 40, 1);
    Bytes badID = oneApp();
    badID[5] = '_';
    Bytes idNotUtf8 = oneApp();
    // The byte 0xFF cannot occur in UTF-8. Bad encoding in an identifier is reported as
    // badBundleID, with no error of its own.
    idNotUtf8[5] = 0xFF;
    Bytes emptyName = oneApp();
    // The letter is removed together with its length, so the icon length still follows directly.
    emptyName[10] = 0;
    emptyName.erase(emptyName.begin() + 11);
    Bytes tabName = oneApp();
    tabName[11] = '\t';
    Bytes emptyID{1, 1, 0, 1, 'B', 0, 0};
    Bytes trailing = oneApp();
    trailing.push_back(0);
    Bytes truncated = oneApp();
    truncated.pop_back();

    // Some inputs break two rules and fix the order of checks. The 199,747 bytes of value 9 also
    // carry an unknown version but count as tooLarge, and {1, 17} is refused on its count before
    // an entry is looked for. App positions in errors start at 0, so the repeated entry is number
    // 1.
    const std::pair<Bytes, DecodeError> cases[] = {
        {{1, 0, 0}, DecodeError::trailingBytes()},
        {{1}, DecodeError::empty()},
        {{}, DecodeError::empty()},
        {{2, 0}, DecodeError::unknownVersion(2)},
        {{1, 17}, DecodeError::tooManyApps(17)},
        {twice, DecodeError::duplicateBundleID(1)},
        {longName, DecodeError::badName(0)},
        {bigIcon, DecodeError::iconTooLarge(0)},
        {notPNG, DecodeError::badIcon(0)},
        {badID, DecodeError::badBundleID(0)},
        {idNotUtf8, DecodeError::badBundleID(0)},
        {emptyID, DecodeError::badBundleID(0)},
        {emptyName, DecodeError::badName(0)},
        {tabName, DecodeError::badName(0)},
        {trailing, DecodeError::trailingBytes()},
        {truncated, DecodeError::truncated()},
        {{1, 1, 3, 'a', '.'}, DecodeError::truncated()},
        {{1, 1}, DecodeError::truncated()},
        {Bytes(199747, 9), DecodeError::tooLarge(199747)},
    };
    for (const auto& [bytes, error] : cases) {
        const auto result = AppCatalog::decode(bytes);
        ASSERT_FALSE(result) << error.describe();
        EXPECT_EQ(result.error(), error) << result.error().describe() << " instead of " << error.describe();
    }
    EXPECT_EQ(AppCatalog::decode(Bytes{1, 0}), AppCatalog{});
}

TEST(AppCatalog, EveryTruncationOfAValidCatalogIsRefused) {
    const AppCatalog catalog{{{"a.b", "A", pngOf(4, 4, 36)}, {"c.d", "C", {}}}};
    const Bytes bytes = *catalog.encode();
    // Starts at 2 because a shorter input is reported as empty. The count byte promises two apps,
    // so even a cut exactly between the entries is truncated.
    for (std::size_t length = 2; length < bytes.size(); ++length) {
        const auto result = AppCatalog::decode(std::span<const std::uint8_t>(bytes.data(), length));
        ASSERT_FALSE(result) << length;
        EXPECT_EQ(result.error(), DecodeError::truncated()) << length << ": " << result.error().describe();
    }
}

TEST(AppCatalog, DescribeNamesTheCase) {
    EXPECT_EQ(DecodeError::tooLarge(199747).describe(), "tooLarge(199747)");
    EXPECT_EQ(DecodeError::badName(3).describe(), "badName(3)");
    EXPECT_EQ(DecodeError::trailingBytes().describe(), "trailingBytes");
}

TEST(AppCatalog, ChunkFrames) {
    Bytes bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    const auto frames = AppCatalog::chunkFrames(bytes, 240);
    // Four chunks of 240 bytes leave 40 for the fifth.
    ASSERT_EQ(frames.size(), 5u);
    Bytes joined;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        const auto chunk = CatalogChunk::decode(frames[j]);
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->index, j);
        EXPECT_EQ(chunk->count, 5);
        EXPECT_EQ(chunk->revision, AppCatalog::revision(bytes));
        joined.insert(joined.end(), chunk->data.begin(), chunk->data.end());
    }
    EXPECT_EQ(frames.back().size(), CatalogChunk::headerBytes + 40);
    EXPECT_EQ(joined, bytes);

    EXPECT_TRUE(AppCatalog::chunkFrames(bytes, 0).empty());
    EXPECT_TRUE(AppCatalog::chunkFrames(bytes, 1025).empty());
    EXPECT_EQ(AppCatalog::chunkFrames(bytes, 1024).size(), 1u);
    // Chunks of 200 bytes would number 999, above the limit of 833. At 240 bytes, 832.275 rounds
    // up to exactly 833.
    EXPECT_TRUE(AppCatalog::chunkFrames(Bytes(199746), 200).empty());
    EXPECT_EQ(AppCatalog::chunkFrames(Bytes(199746), 240).size(), 833u);
    // One byte cannot hold both version and count, the smallest catalog being 2 bytes.
    EXPECT_TRUE(AppCatalog::chunkFrames(Bytes(1), 240).empty());
    EXPECT_TRUE(AppCatalog::chunkFrames(Bytes(199747), 1024).empty());
}

TEST(CatalogChunk, GoldenBytesAndLimits) {
    const CatalogChunk chunk{.revision = 0xA1B2C3D4,
                             .totalLength = 0x00030C42,
                             .index = 832,
                             .count = 833,
                             .data = Bytes(1024, 5)};
    Bytes golden =
        testing::tagged('A', {0xD4, 0xC3, 0xB2, 0xA1, 0x42, 0x0C, 0x03, 0x00, 0x40, 0x03, 0x41, 0x03});
    golden.insert(golden.end(), 1024, 5);
    EXPECT_EQ(chunk.encode(), golden);
    EXPECT_EQ(CatalogChunk::decode(golden), chunk);
    testing::expectTagAndVersionChecked(golden, CatalogChunk::decode, false);

    const auto with = [&](auto change) {
        CatalogChunk changed = chunk;
        change(changed);
        return changed.encode();
    };
    // The totalLength 1 case also cuts the data to one byte; otherwise the rule against data
    // longer than totalLength would refuse it first or as well.
    const std::pair<const char*, Bytes> refused[] = {
        {"1025 data bytes", with([](auto& c) { c.data.push_back(5); })},
        {"no data", with([](auto& c) { c.data.clear(); })},
        {"count 834", with([](auto& c) { c.count = 834; })},
        {"index equal to count", with([](auto& c) { c.index = 833; })},
        {"totalLength 1", with([](auto& c) { c.totalLength = 1, c.data = {1}; })},
        {"totalLength 199,747", with([](auto& c) { c.totalLength = 199747; })},
        {"revision 0", with([](auto& c) { c.revision = 0; })},
        {"data above totalLength", with([](auto& c) { c.totalLength = 1023; })},
    };
    for (const auto& [name, payload] : refused)
        EXPECT_FALSE(CatalogChunk::decode(payload)) << name;
    // Two bytes is the smallest total. The index stays 832 of 833, so decode does not compare the
    // chunk position with the total length.
    EXPECT_TRUE(CatalogChunk::decode(with([](auto& c) { c.totalLength = 2, c.data = {1, 0}; })));
}

}  // namespace
}  // namespace link_framing
