/*
 * Tests three collectors that rebuild an icon, an app catalog or a list of installed apps from
 * numbered pieces arriving in any order. Each call to accept takes one payload and reports
 * incomplete, complete or rejected, and the collector holds the pieces of one transfer between
 * calls. Completing a transfer, or finding that the gathered pieces do not fit together, clears
 * that state, whereas a malformed payload leaves it alone. The helpers build valid or deliberately
 * inconsistent payloads, feed them in several orders and check that the collector ends up idle.
 */
#include "LinkFraming/TransferCollectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace link_framing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Payloads = std::vector<Bytes>;

// Builds the PNG signature, the start of the IHDR chunk and the two sides with the high byte
// first, 24 bytes in all. The rest is filler, not image data. A size below 24 still gives 24
// bytes.
Bytes png(std::size_t size, std::uint32_t width = 16, std::uint32_t height = 16) {
    Bytes bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (const std::uint32_t side : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(side >> shift & 0xFFu));
        }
    }
    // The filler depends on the position, byte 24 being 24 * 7 + 3 = 171, so pieces joined in the
    // wrong order would not reproduce the original.
    for (std::size_t i = bytes.size(); i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    }
    return bytes;
}

// A valid identifier of exactly length bytes (at least 3).
std::string bundleID(std::size_t length) {
    return "a." + std::string(length - 2, 'b');
}

// Puts a 16-byte header before the data: tag, revision, total length, index and count. Nothing is
// checked against the data, so a test can announce a wrong length or revision.
Bytes chunkPayload(std::uint32_t tag, std::uint32_t revision, std::uint32_t totalLength, std::uint16_t index,
                   std::uint16_t count, const Bytes& data) {
    LinkWriter writer(tag);
    writer.u32(revision).u32(totalLength).u16(index).u16(count).bytes(data);
    return std::move(writer).payload();
}

// This overload serves the page collector, which counts pages and apps rather than bytes. Being an
// exact match and no template, it is preferred over the generic one below.
bool isIdle(const InstalledAppsCollector& collector) {
    return collector.revision() == 0 && collector.count() == 0 && collector.total() == 0 &&
           collector.pages().empty() && collector.apps() == 0 && !collector.isCollecting();
}

// Covers the two chunk reassemblers, which share the same accessors.
template <class Reassembler>
bool isIdle(const Reassembler& reassembler) {
    return reassembler.revision() == 0 && reassembler.totalLength() == 0 && reassembler.count() == 0 &&
           reassembler.parts().empty() && reassembler.bytes() == 0;
}

// Offers the payloads in the given order; every outcome but the last must be
// incomplete with a growing count, and the collector must be idle afterwards.
template <class Collector>
typename Collector::Outcome feedAll(Collector& collector, const Payloads& payloads,
                                    const std::vector<std::size_t>& order) {
    // Stops before the last piece. The order must be a permutation of all payload indexes and must
    // not be empty, since its last element is read after the loop.
    for (std::size_t step = 0; step + 1 < order.size(); ++step) {
        const auto outcome = collector.accept(payloads[order[step]]);
        EXPECT_EQ(outcome, Collector::Outcome::incomplete(static_cast<std::int64_t>(step + 1),
                                                          static_cast<std::int64_t>(payloads.size())))
            << outcome.describe();
    }
    // Returns the final outcome for the caller to compare, because only the caller knows what the
    // whole should be.
    auto last = collector.accept(payloads[order.back()]);
    EXPECT_TRUE(isIdle(collector));
    return last;
}

// For five pieces this gives 0 1 2 3 4, then 4 3 2 1 0, then 1 3 0 2 4. With one piece all three
// orders are the same.
std::vector<std::vector<std::size_t>> ordersOf(std::size_t count) {
    std::vector<std::size_t> forward(count);
    for (std::size_t i = 0; i < count; ++i) {
        forward[i] = i;
    }
    std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
    // Odd indexes first, then even ones.
    std::vector<std::size_t> interleaved;
    for (const std::size_t parity : {1u, 0u}) {
        for (std::size_t i = parity; i < count; i += 2) {
            interleaved.push_back(i);
        }
    }
    return {forward, backward, interleaved};
}

TEST(AppIconReassembler, RebuildsIconsAcrossEveryChunkBoundaryInAnyOrder) {
    // Bodies of 4 + L + P bytes on both sides of each 240-byte cut.
    for (const std::size_t body :
         {std::size_t{40}, std::size_t{239}, std::size_t{240}, std::size_t{241}, std::size_t{479},
          std::size_t{480}, std::size_t{481}, AppIcon::maxBodyBytes}) {
        // Three bytes is the shortest identifier the helper can make; the largest body gets a
        // 128-byte one. The PNG fills what remains after the four fixed bytes and the identifier,
        // so a body of 40 leaves 33.
        const std::size_t idLength = body == AppIcon::maxBodyBytes ? 128 : 3;
        const AppIcon icon{bundleID(idLength), png(body - 4 - idLength, 256, 1)};
        const auto frames = AppIcon::chunkFrames(icon.bundleID, icon.png);
        // Adding 239 rounds the division up: 480 bytes need two chunks and 481 need three.
        ASSERT_EQ(frames.size(), (body + 239) / 240) << body;
        for (const auto& order : ordersOf(frames.size())) {
            AppIconReassembler reassembler;
            EXPECT_EQ(feedAll(reassembler, frames, order), AppIconReassembler::Outcome::complete({icon}))
                << body;
        }
    }
}

TEST(AppIconReassembler, IgnoresARepeatAtEveryPosition) {
    // The body is 4 + 20 + 1000 = 1024 bytes, which makes four chunks of 240 and a last one of 64.
    const AppIcon icon{bundleID(20), png(1000)};
    const auto frames = AppIcon::chunkFrames(icon.bundleID, icon.png);
    const auto count = static_cast<std::int64_t>(frames.size());
    ASSERT_EQ(count, 5);
    // Leaves out the last chunk, since it completes the transfer and clears the state a repeat
    // would be compared with.
    for (std::size_t repeated = 0; repeated + 1 < frames.size(); ++repeated) {
        AppIconReassembler reassembler;
        for (std::size_t at = 0; at + 1 < frames.size(); ++at) {
            const auto held = static_cast<std::int64_t>(at + 1);
            EXPECT_EQ(reassembler.accept(frames[at]), AppIconReassembler::Outcome::incomplete(held, count));
            if (at == repeated) {
                EXPECT_EQ(reassembler.accept(frames[at]),
                          AppIconReassembler::Outcome::incomplete(held, count));
                // A repeat must not be added to the byte count, or the sum would pass the
                // announced length and a good transfer would be refused.
                EXPECT_EQ(reassembler.bytes(), static_cast<std::int64_t>(240 * held));
            }
        }
        EXPECT_EQ(reassembler.accept(frames.back()), AppIconReassembler::Outcome::complete({icon}));
    }
}

TEST(AppIconReassembler, EventSequences) {
    using Outcome = AppIconReassembler::Outcome;
    const AppIcon first{bundleID(3), png(300)};
    // Shares the identifier and length of the first icon, so both transfers are 307 bytes in two
    // chunks and the revision is what tells them apart.
    const AppIcon second{bundleID(3), png(300, 32, 32)};
    const AppIcon small{bundleID(9), png(60)};
    const auto one = AppIcon::chunkFrames(first.bundleID, first.png);
    const auto two = AppIcon::chunkFrames(second.bundleID, second.png);
    const auto single = AppIcon::chunkFrames(small.bundleID, small.png);
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(two.size(), 2u);
    ASSERT_EQ(single.size(), 1u);
    ASSERT_NE(LinkMessage::revisionHash(one[0]), LinkMessage::revisionHash(two[0]));

    // Flips one bit in the final byte, which belongs to the data, so the header stays valid.
    const auto alteredData = [](Bytes payload) {
        payload.back() ^= 0x01;
        return payload;
    };
    // Ten bytes sent under their correct revision and length, so the transfer itself is sound and
    // the refusal has to come from reading the content as an icon.
    const Bytes notAnIcon{7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    const std::uint32_t notAnIconRevision = LinkMessage::revisionHash(notAnIcon);
    // Real data from the first chunk, without its 16-byte header, under a revision that does not
    // belong to it. The genuine second chunk then looks like a different transfer and starts over.
    const auto wrongRevision =
        chunkPayload(AppIconChunk::tag, 0x1234, 307, 0, 2, {one[0].begin() + 16, one[0].end()});
    // Just the header of the second chunk with no data behind it, which is refused as malformed.
    const Bytes truncated(one[1].begin(), one[1].begin() + 16);

    const auto incomplete = [](std::int64_t received) { return Outcome::incomplete(received, 2); };
    struct Step {
        Bytes payload;
        Outcome outcome;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool idleAfter;
    };
    // The length cases announce 300 bytes: 240 + 61 = 301 goes past it, and 100 + 100 = 200 falls
    // short once both chunks are there. A repeat is recognised by its index and not by its bytes,
    // so altered data in a repeated chunk is dropped and the first copy is used. The last two
    // cases show that a rejected payload need not end in the same state: it is idle only if
    // nothing was held before.
    const Case cases[] = {
        {"one chunk", {{single[0], Outcome::complete({small})}}, true},
        {"1 then 0", {{one[1], incomplete(1)}, {one[0], Outcome::complete({first})}}, true},
        {"0 twice then 1",
         {{one[0], incomplete(1)}, {one[0], incomplete(1)}, {one[1], Outcome::complete({first})}},
         true},
        {"a repeat with other bytes is still a repeat",
         {{one[0], incomplete(1)},
          {alteredData(one[0]), incomplete(1)},
          {one[1], Outcome::complete({first})}},
         true},
        {"another revision starts over",
         {{one[0], incomplete(1)}, {two[0], incomplete(1)}, {two[1], Outcome::complete({second})}},
         true},
        {"the discarded transfer's chunks are gone",
         {{one[0], incomplete(1)}, {two[0], incomplete(1)}, {one[1], incomplete(1)}},
         false},
        {"passing the announced length",
         {{chunkPayload(AppIconChunk::tag, 9, 300, 0, 2, Bytes(240, 1)), incomplete(1)},
          {chunkPayload(AppIconChunk::tag, 9, 300, 1, 2, Bytes(61, 1)), Outcome::rejected()}},
         true},
        {"short of the announced length",
         {{chunkPayload(AppIconChunk::tag, 9, 300, 0, 2, Bytes(100, 1)), incomplete(1)},
          {chunkPayload(AppIconChunk::tag, 9, 300, 1, 2, Bytes(100, 1)), Outcome::rejected()}},
         true},
        {"an altered chunk breaks the revision",
         {{one[0], incomplete(1)}, {alteredData(one[1]), Outcome::rejected()}},
         true},
        {"a wrong revision", {{wrongRevision, incomplete(1)}, {one[1], incomplete(1)}}, false},
        {"whole but not an icon",
         {{chunkPayload(AppIconChunk::tag, notAnIconRevision, 10, 0, 1, notAnIcon), Outcome::rejected()}},
         true},
        {"a malformed chunk keeps the state",
         {{one[0], incomplete(1)},
          {truncated, Outcome::rejected()},
          {Bytes{}, Outcome::rejected()},
          {two[0], incomplete(1)},
          {two[1], Outcome::complete({second})}},
         true},
        {"a catalog chunk is not an icon chunk",
         {{chunkPayload(CatalogChunk::tag, 9, 300, 0, 2, Bytes(240, 1)), Outcome::rejected()}},
         true},
    };
    for (const auto& c : cases) {
        // A new reassembler for each case, so no pieces leak from one sequence into the next.
        AppIconReassembler reassembler;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto outcome = reassembler.accept(c.steps[i].payload);
            EXPECT_EQ(outcome, c.steps[i].outcome) << c.name << ", step " << i << ": " << outcome.describe();
        }
        EXPECT_EQ(isIdle(reassembler), c.idleAfter) << c.name;
    }
}

TEST(AppIconReassembler, ResetForgetsTheTransfer) {
    const AppIcon icon{bundleID(3), png(300)};
    const auto frames = AppIcon::chunkFrames(icon.bundleID, icon.png);
    AppIconReassembler reassembler;
    reassembler.accept(frames[0]);
    // The revision is the hash of the whole encoded icon, not of a single chunk. That body is 4 +
    // 3 + 300 = 307 bytes, of which the first chunk delivers 240.
    EXPECT_EQ(reassembler.revision(), LinkMessage::revisionHash(*AppIcon::encode(icon.bundleID, icon.png)));
    EXPECT_EQ(reassembler.totalLength(), 307);
    EXPECT_EQ(reassembler.count(), 2);
    EXPECT_EQ(reassembler.bytes(), 240);
    reassembler.reset();
    EXPECT_TRUE(isIdle(reassembler));
    // The second chunk would have completed the transfer before the reset; now it counts as the
    // first of two.
    EXPECT_EQ(reassembler.accept(frames[1]), AppIconReassembler::Outcome::incomplete(1, 2));
}

// Mixes an ordinary entry with one that has no icon and a name outside ASCII, and one with a
// 128-byte identifier and a 64-byte name.
AppCatalog sampleCatalog() {
    return AppCatalog{{
        {.bundleID = "com.example.Paint", .name = "Paint", .iconPNG = png(120, 64, 64)},
        {.bundleID = "com.example.Notes", .name = "Notes été", .iconPNG = {}},
        {.bundleID = bundleID(128), .name = std::string(64, 'n'), .iconPNG = png(33, 1, 256)},
    }};
}

TEST(CatalogReassembler, RebuildsTheCatalogAtEveryChunkSize) {
    const AppCatalog catalog = sampleCatalog();
    const auto bytes = catalog.encode();
    ASSERT_TRUE(bytes);
    const std::size_t size = bytes->size();
    const std::uint32_t revision = AppCatalog::revision(*bytes);
    // The sizes range from one byte per chunk to a single chunk for everything. With size - 1 the
    // second chunk holds one byte, while size and size + 1 both give one chunk.
    for (const std::size_t chunkSize :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{17}, std::size_t{239}, std::size_t{240},
          std::size_t{241}, size - 1, size, size + 1, CatalogChunk::maxDataBytes}) {
        const auto frames = AppCatalog::chunkFrames(*bytes, chunkSize);
        ASSERT_EQ(frames.size(), (size + chunkSize - 1) / chunkSize) << chunkSize;
        for (const auto& order : ordersOf(frames.size())) {
            CatalogReassembler reassembler;
            EXPECT_EQ(feedAll(reassembler, frames, order),
                      CatalogReassembler::Outcome::complete({.catalog = catalog, .revision = revision}))
                << chunkSize;
        }
    }
}

TEST(CatalogReassembler, RefusesWholesThatAreNoCatalog) {
    using Outcome = CatalogReassembler::Outcome;
    // The smallest catalog: version 1 and no apps. The two below differ from it by the version or
    // by one extra byte, and each fits in one chunk, so the refusal comes as soon as it arrives.
    const Bytes empty{1, 0};
    const Bytes unknownVersion{2, 0};
    const Bytes trailing{1, 0, 0};
    for (const Bytes& whole : {unknownVersion, trailing}) {
        CatalogReassembler reassembler;
        EXPECT_EQ(reassembler.accept(AppCatalog::chunkFrames(whole, 240).front()), Outcome::rejected());
        EXPECT_TRUE(isIdle(reassembler));
    }
    CatalogReassembler reassembler;
    // One-byte chunks split the empty catalog in two, sent here in reverse. The same reassembler
    // then refuses an icon chunk because of its tag.
    EXPECT_EQ(reassembler.accept(AppCatalog::chunkFrames(empty, 1)[1]), Outcome::incomplete(1, 2));
    EXPECT_EQ(reassembler.accept(AppCatalog::chunkFrames(empty, 1)[0]),
              Outcome::complete({.catalog = AppCatalog{}, .revision = AppCatalog::revision(empty)}));
    EXPECT_EQ(reassembler.accept(AppIcon::chunkFrames(bundleID(3), png(40)).front()), Outcome::rejected());
}

// The index in the identifier keeps every entry distinct, which matters because a list with a
// repeated identifier is refused.
InstalledAppList listOf(std::size_t count) {
    std::vector<InstalledAppList::App> apps;
    for (std::size_t i = 0; i < count; ++i) {
        // Names of 1 ... 64 bytes so page boundaries fall unevenly.
        apps.push_back(
            {.bundleID = "com.example.app" + std::to_string(i), .name = std::string(i % 64 + 1, 'x')});
    }
    return InstalledAppList(apps);
}

TEST(InstalledAppsCollector, RebuildsListsOfEveryPageCountInAnyOrder) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                    std::size_t{10}, std::size_t{100}, InstalledAppList::maxApps}) {
        const InstalledAppList list = listOf(count);
        // Makes sure that the constructor kept every entry; otherwise the larger counts would test
        // less than they claim.
        ASSERT_EQ(list.apps.size(), count);
        // An empty list must still produce a page, since the receiver needs something to complete
        // on and feedAll reads the last element of the order.
        const auto pages = list.encodePages();
        for (const auto& order : ordersOf(pages.size())) {
            InstalledAppsCollector collector;
            EXPECT_EQ(feedAll(collector, pages, order),
                      InstalledAppsCollector::Outcome::complete({.list = list, .revision = list.revision()}))
                << count;
        }
    }
}

// Numbers the pages itself but takes the revision and the total from the caller, so they can
// contradict the apps on the pages. Index, count and total are 16-bit on the page.
Payloads pagesOf(const std::vector<std::vector<InstalledAppList::App>>& pageApps, std::uint32_t revision,
                 std::uint16_t total) {
    Payloads payloads;
    for (std::size_t i = 0; i < pageApps.size(); ++i) {
        payloads.push_back(InstalledAppsPage{.revision = revision,
                                             .index = static_cast<std::uint16_t>(i),
                                             .count = static_cast<std::uint16_t>(pageApps.size()),
                                             .total = total,
                                             .apps = pageApps[i]}
                               .encode());
    }
    return payloads;
}

TEST(InstalledAppsCollector, RefusesPagesThatDoNotAddUp) {
    using Outcome = InstalledAppsCollector::Outcome;
    const InstalledAppList::App a{"com.a.b", "A"};
    const InstalledAppList::App b{"com.c.d", "B"};
    const InstalledAppList::App c{"com.e.f", "C"};
    // The apps are assigned directly to the member, so the list is hashed exactly as written,
    // repeated entry included.
    InstalledAppList duplicated;
    duplicated.apps = {a, b, a};
    InstalledAppList honest;
    honest.apps = {a, b, c};

    struct Case {
        const char* name;
        Payloads pages;
    };
    // In the first case the revision belongs to the duplicated list and 2 + 1 matches the total of
    // 3, which leaves the repeated identifier as the reason for refusal. The second differs from a
    // good transfer by one bit of the revision. The last two deliver 1 + 1 = 2 and 2 + 2 = 4 apps
    // against an announced 3.
    const Case cases[] = {
        {"an identifier twice", pagesOf({{a, b}, {a}}, duplicated.revision(), 3)},
        {"a wrong revision", pagesOf({{a, b}, {c}}, honest.revision() ^ 1u, 3)},
        {"fewer apps than announced", pagesOf({{a}, {b}}, honest.revision(), 3)},
        {"more apps than announced", pagesOf({{a, b}, {c, a}}, honest.revision(), 3)},
    };
    for (const auto& k : cases) {
        InstalledAppsCollector collector;
        // The first page is plausible by itself, so the contradiction only shows when the second
        // arrives, and the collector must then be idle again.
        EXPECT_EQ(collector.accept(k.pages[0]), Outcome::incomplete(1, 2)) << k.name;
        EXPECT_TRUE(collector.isCollecting()) << k.name;
        EXPECT_EQ(collector.accept(k.pages[1]), Outcome::rejected()) << k.name;
        EXPECT_TRUE(isIdle(collector)) << k.name;
    }
    const auto good = pagesOf({{a, b}, {c}}, honest.revision(), 3);
    InstalledAppsCollector collector;
    EXPECT_EQ(collector.accept(good[1]), Outcome::incomplete(1, 2));
    EXPECT_EQ(collector.apps(), 1);
    EXPECT_EQ(collector.total(), 3);
    // A page missing its last byte is refused without losing the page already held, so the intact
    // copy sent next completes the list.
    EXPECT_EQ(collector.accept(Bytes(good[0].begin(), good[0].end() - 1)), Outcome::rejected());
    EXPECT_EQ(collector.accept(good[0]), Outcome::complete({.list = honest, .revision = honest.revision()}));
}

}  // namespace
}  // namespace link_framing
