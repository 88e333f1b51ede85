/*
 * Turns the allowed applications into the encoded catalogue and makes single icon entries. Both
 * take their images through pickIcon(), which asks the caller's source for smaller and smaller
 * sizes until isAcceptable() agrees, so the size limits are applied in one place.
 */
#include "DiridaZurudidorCore/CatalogBuilder.h"

#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/LinkText.h"

namespace dirida_zurudidor_core {

bool CatalogBuilder::isAcceptable(std::span<const std::uint8_t> png) {
    // The length is tested first, so the header of an empty or oversized image is never parsed.
    if (png.empty() || png.size() > link_framing::AppIcon::maxPNGBytes) {
        return false;
    }
    const auto header = link_framing::PNGHeader::parse(png);
    return header && header->fits(link_framing::AppIcon::maxSide);
}

std::optional<CatalogBuilder::Png> CatalogBuilder::pickIcon(const SizedIconSource& source) {
    for (const std::uint32_t edge : iconSizes) {
        std::optional<Png> png = source(edge);
        if (png && isAcceptable(*png)) {
            return png;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> CatalogBuilder::build(std::span<const AppKey> apps,
                                                               const IconSource& icon) {
    // Runs the applications through the allow list's rules again, so duplicates, invalid
    // identifiers and entries beyond the limit don't reach the encoder.
    const AppKeyAllowlist list(apps);
    link_framing::AppCatalog catalog;
    for (const AppKey& app : list.apps) {
        std::optional<Png> png = pickIcon([&](std::uint32_t edge) { return icon(app, edge); });
        // An application without an acceptable icon stays in the catalogue with empty image bytes.
        catalog.apps.push_back({app.bundleID, app.name, png.value_or(Png{})});
    }
    return catalog.encode();
}

std::optional<link_framing::AppIcon> CatalogBuilder::iconEntry(std::string_view bundleID,
                                                               const SizedIconSource& png) {
    if (!link_framing::BundleIDFormat::isValid(bundleID)) {
        return std::nullopt;
    }
    std::optional<Png> picked = pickIcon(png);
    // Encoded only as a trial; the bytes are dropped, and an entry the encoder refuses is never
    // returned.
    if (!picked || !link_framing::AppIcon::encode(std::string(bundleID), *picked)) {
        return std::nullopt;
    }
    return link_framing::AppIcon{std::string(bundleID), std::move(*picked)};
}

}  // namespace dirida_zurudidor_core
