/*
 * Builds a bounded, duplicate-free list of applications and carries it as a series of payloads.
 * The constructor filters the candidates, encodePages spreads the result over pages in list order,
 * and InstalledAppsPage writes or strictly reads one page. Each page from encodePages repeats the
 * hash of the whole list, the page count and the total, so a page describes its place by itself.
 * Decoding judges one page alone and compares nothing between pages.
 */
#include "LinkFraming/InstalledAppList.h"

#include <unordered_set>

#include "LinkFraming/LinkText.h"

namespace link_framing {

namespace {

// Size of one app within a page: both texts plus their two length bytes. A 7-byte identifier with
// a 5-byte name costs 14.
std::size_t cost(const InstalledAppList::App& app) {
    return app.bundleID.size() + app.name.size() + 2;
}

}  // namespace

InstalledAppList::InstalledAppList(std::span<const App> candidates) {
    std::unordered_set<std::string> seen;
    for (const App& candidate : candidates) {
        // The limit counts apps kept so far, so rejected candidates do not use it up.
        if (apps.size() >= maxApps)
            break;
        // The name is cut before it is validated, so the check applies to the text that is stored.
        std::string name = LinkText::prefix(candidate.name, maxNameBytes);
        if (!BundleIDFormat::isValid(candidate.bundleID) || !LinkText::isValid(name))
            continue;
        // Runs after the validity checks, so an entry dropped for its name does not block a later
        // valid one with the same identifier.
        if (!seen.insert(candidate.bundleID).second)
            continue;
        apps.push_back(App{candidate.bundleID, std::move(name)});
    }
}

std::vector<std::uint8_t> InstalledAppList::serialized() const {
    std::vector<std::uint8_t> bytes;
    for (const App& app : apps) {
        // The same cut as LinkWriter::text8, so the length byte cannot wrap and the hash covers
        // the app bytes the pages carry.
        const auto id = utf8Prefix(app.bundleID, LinkMessage::maxText8Bytes);
        const auto name = utf8Prefix(app.name, LinkMessage::maxText8Bytes);
        bytes.push_back(static_cast<std::uint8_t>(id.size()));
        bytes.insert(bytes.end(), id.begin(), id.end());
        bytes.push_back(static_cast<std::uint8_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    return bytes;
}

std::uint32_t InstalledAppList::revision() const {
    return LinkMessage::revisionHash(serialized());
}

std::vector<std::vector<std::uint8_t>> InstalledAppList::encodePages() const {
    std::vector<std::vector<App>> pages(1);
    std::size_t pageSize = pageHeaderBytes;
    for (const App& app : apps) {
        // A page takes its first app whatever the size, so no empty page precedes a large one.
        // With 200 bytes used, an app costing 60 would reach 260, above 256, so it opens a new
        // page of 16 + 60 = 76 bytes.
        if (pageSize + cost(app) > pageBudget && !pages.back().empty()) {
            pages.emplace_back();
            pageSize = pageHeaderBytes;
        }
        pages.back().push_back(app);
        pageSize += cost(app);
    }
    const std::uint32_t listRevision = revision();
    std::vector<std::vector<std::uint8_t>> payloads;
    payloads.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The 16-bit casts hold while the list keeps to maxApps, since no list needs more pages
        // than it has apps, apart from the single empty page.
        payloads.push_back(InstalledAppsPage{.revision = listRevision,
                                             .index = static_cast<std::uint16_t>(i),
                                             .count = static_cast<std::uint16_t>(pages.size()),
                                             .total = static_cast<std::uint16_t>(apps.size()),
                                             .apps = std::move(pages[i])}
                               .encode());
    }
    return payloads;
}

std::optional<InstalledAppsPage> InstalledAppsPage::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() < headerBytes || payload.size() > maxPayloadBytes)
        return std::nullopt;
    LinkReader reader(payload);
    if (!reader.header(tag, version))
        return std::nullopt;
    // The fallbacks here and below are not reached: the size check guarantees all 16 header bytes.
    const std::uint8_t n = reader.u8().value_or(0);
    InstalledAppsPage page;
    page.revision = reader.u32().value_or(0);
    page.index = reader.u16().value_or(0);
    page.count = reader.u16().value_or(0);
    page.total = reader.u16().value_or(0);
    if (page.revision == 0 || page.count < 1 || page.count > maxCount || page.index >= page.count)
        return std::nullopt;
    if (page.total > maxCount || page.total < n)
        return std::nullopt;
    // A page without apps is accepted only as the single page of an empty list.
    if (n == 0 && (page.total != 0 || page.count != 1))
        return std::nullopt;
    page.apps.reserve(n);
    for (std::uint8_t i = 0; i < n; ++i) {
        auto bundleID = reader.text8(BundleIDFormat::maxBytes);
        if (!bundleID || !BundleIDFormat::isValid(*bundleID))
            return std::nullopt;
        auto name = reader.text8(InstalledAppList::maxNameBytes);
        if (!name || !LinkText::isValid(*name))
            return std::nullopt;
        page.apps.push_back(InstalledAppList::App{std::move(*bundleID), std::move(*name)});
    }
    if (!reader.isAtEnd())
        return std::nullopt;
    return page;
}

std::vector<std::uint8_t> InstalledAppsPage::encode() const {
    LinkWriter writer(tag, maxPayloadBytes);
    // The field order must match decode. The count fits its byte for pages from encodePages: each
    // app costs at least 2 of the 240 bytes after the header, so at most 120 fit.
    writer.u8(version)
        .u8(static_cast<std::uint8_t>(apps.size()))
        .u32(revision)
        .u16(index)
        .u16(count)
        .u16(total);
    for (const auto& app : apps)
        writer.text8(app.bundleID).text8(app.name);
    return std::move(writer).payload();
}

}  // namespace link_framing

// Shifting the identifier's hash into the mix makes the order of the two strings matter. Both
// compared fields take part, so equal apps hash equally.
std::size_t std::hash<link_framing::InstalledAppList::App>::operator()(
    const link_framing::InstalledAppList::App& app) const noexcept {
    const std::size_t id = std::hash<std::string>{}(app.bundleID);
    return id ^ (std::hash<std::string>{}(app.name) + 0x9E3779B97F4A7C15ull + (id << 6) + (id >> 2));
}
