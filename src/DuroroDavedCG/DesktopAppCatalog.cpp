/*
 * Turns the installed desktop applications into what the link can carry: a sorted picker list, an
 * encoded catalogue of requested keys, and PNG icons. A scan reads the source once and fixes the
 * apps, their link ids and the data folders; the queries work from that snapshot, except that icon
 * files are read from disk at each request. The catalogue and the single icon both look the app up
 * by link id and then search for its image. Names come from the desktop entry, or from the id when
 * the entry gives none that is valid.
 */
#include "DuroroDavedCG/DesktopAppCatalog.h"

#include <algorithm>
#include <set>
#include <utility>

#include "LinkFraming/AppCatalog.h"
#include "LinkFraming/AppIcon.h"
#include "LinkFraming/LinkText.h"
#include "Platform/Apps/DesktopFileId.h"
#include "Platform/Apps/IconFile.h"
#include "Platform/Unicode/Unicode.h"

namespace duroro_daved_cg {

using link_framing::AppCatalog;
using link_framing::AppIcon;
using link_framing::BundleIDFormat;
using link_framing::InstalledAppList;
using link_framing::LinkText;
using platform::apps::DesktopApp;

namespace {

constexpr std::string_view asciiSpace = " \t\n\r\v\f";

// The result is a view into text, so it lives no longer than text does. For " a b " first is 1 and
// last is 3, which gives the three characters "a b"; a blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(asciiSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(asciiSpace);
    return text.substr(first, last - first + 1);
}

// The suffix goes first, so that the last dot looked for belongs to the stem: "org.example.Maps"
// has it at 11 and gives "Maps". A stem without a dot is the name as a whole.
std::string nameFromId(std::string_view id) {
    std::string_view stem = id;
    if (stem.ends_with(platform::apps::kDesktopSuffix)) {
        stem.remove_suffix(platform::apps::kDesktopSuffix.size());
    }
    const std::size_t dot = stem.rfind('.');
    return std::string(dot == std::string_view::npos ? stem : stem.substr(dot + 1));
}

// Judges by byte count and PNG header alone; the pixels are not decoded here.
bool fitsTheLink(std::span<const std::uint8_t> png) {
    if (png.empty() || png.size() > AppIcon::maxPNGBytes) {
        return false;
    }
    const std::optional<link_framing::PNGHeader> header = link_framing::PNGHeader::parse(png);
    return header && header->fits(AppIcon::maxSide);
}

std::optional<std::vector<std::uint8_t>> fittingIcon(const std::filesystem::path& path) {
    std::optional<std::vector<std::uint8_t>> bytes = platform::apps::readSmallFile(path, AppIcon::maxPNGBytes);
    if (!bytes || !fitsTheLink(*bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// A name that cannot be lower-cased sorts by its own spelling.
std::string sortKey(const std::string& name) {
    return platform::unicode::toLower(name).value_or(name);
}

}  // namespace

DesktopAppCatalog DesktopAppCatalog::scan(const platform::apps::DesktopApps& source) {
    std::vector<DesktopApp> found = source.installedApps();
    std::map<std::string, std::string> linkIds = platform::apps::uniqueLinkIds(found);
    std::vector<std::pair<std::string, DesktopApp>> keyed;
    keyed.reserve(found.size());
    for (DesktopApp& app : found) {
        // Dropping apps without a link id here is what lets linkId() use at() on every app of the
        // snapshot.
        if (!linkIds.contains(app.id)) {
            continue;
        }
        // The key is made before app is moved from, and once per app rather than at each
        // comparison.
        std::string key = sortKey(displayName(app));
        keyed.emplace_back(std::move(key), std::move(app));
    }
    // Names that differ only in case, such as "Maps" and "maps", share a key; the id then settles
    // their order.
    std::ranges::sort(keyed, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
    });
    std::vector<DesktopApp> apps;
    apps.reserve(keyed.size());
    for (auto& entry : keyed) {
        apps.push_back(std::move(entry.second));
    }

    std::vector<std::filesystem::path> dataDirs;
    for (const std::filesystem::path& dir : source.environment().applicationDirs) {
        // "/usr/share/applications" gives "/usr/share". The order is kept, since iconFor takes the
        // first folder that has a fitting image.
        dataDirs.push_back(dir.parent_path());
    }
    return DesktopAppCatalog(std::move(apps), std::move(linkIds), std::move(dataDirs));
}

// Throws std::out_of_range for an app whose id is not in the snapshot.
const std::string& DesktopAppCatalog::linkId(const DesktopApp& app) const {
    return linkIds_.at(app.id);
}

// The pointer leads into apps_, so it must not outlive this catalogue.
const DesktopApp* DesktopAppCatalog::find(std::string_view id) const {
    const auto match = std::ranges::find_if(apps_, [this, id](const DesktopApp& app) { return linkId(app) == id; });
    return match == apps_.end() ? nullptr : &*match;
}

std::string DesktopAppCatalog::displayName(const DesktopApp& app) {
    std::string name = LinkText::prefix(trimmed(app.name), AppCatalog::maxNameBytes);
    if (LinkText::isValid(name)) {
        return name;
    }
    return LinkText::prefix(nameFromId(app.id), AppCatalog::maxNameBytes);
}

InstalledAppList DesktopAppCatalog::installedAppList() const {
    std::vector<InstalledAppList::App> candidates;
    candidates.reserve(apps_.size());
    for (const DesktopApp& app : apps_) {
        candidates.push_back({linkId(app), displayName(app)});
    }
    return InstalledAppList(candidates);
}

std::optional<std::vector<std::uint8_t>> DesktopAppCatalog::catalog(
    std::span<const std::string> appKeys) const {
    AppCatalog result;
    // The views point at the strings of appKeys, which stay in place for the whole call.
    std::set<std::string_view> seen;
    for (const std::string& id : appKeys) {
        // Counts the entries made, so invalid and repeated keys use up no place.
        if (result.apps.size() >= AppCatalog::maxApps) {
            break;
        }
        if (!BundleIDFormat::isValid(id) || !seen.insert(id).second) {
            continue;
        }
        const DesktopApp* app = find(id);
        AppCatalog::App entry;
        entry.bundleID = id;
        if (app != nullptr) {
            entry.name = displayName(*app);
            // An app without a fitting icon keeps its entry, with empty icon bytes.
            entry.iconPNG = iconFor(app->icon).value_or(std::vector<std::uint8_t>{});
        } else {
            entry.name = LinkText::prefix(nameFromId(id), AppCatalog::maxNameBytes);
        }
        result.apps.push_back(std::move(entry));
    }
    return result.encode();
}

std::optional<std::vector<std::uint8_t>> DesktopAppCatalog::iconPNG(std::string_view id) const {
    const DesktopApp* app = find(id);
    if (app == nullptr || !BundleIDFormat::isValid(id)) {
        return std::nullopt;
    }
    return iconFor(app->icon);
}

std::optional<std::vector<std::uint8_t>> DesktopAppCatalog::iconFor(std::string_view icon) const {
    if (icon.empty()) {
        return std::nullopt;
    }
    if (icon.front() == '/') {
        // An absolute Icon names one image, whatever its size.
        const std::filesystem::path path(icon);
        // The comparison is case-sensitive: "/a/b.PNG" is refused.
        if (path.extension() != ".png") {
            return std::nullopt;
        }
        return fittingIcon(path);
    }
    std::string_view name = icon;
    if (name.ends_with(".png")) {
        // "maps.png" becomes "maps", as the extension is added again below.
        name.remove_suffix(4);
    }
    // The name becomes part of a path below, so it is checked before any folder is joined to it.
    if (!platform::apps::isThemeIconName(name)) {
        return std::nullopt;
    }
    const std::string file = std::string(name) + ".png";
    // Size counts before folder: a 96 pixel icon in the last data folder wins over an 80 pixel one
    // in the first.
    for (const std::uint32_t size : iconSizes) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        for (const std::filesystem::path& dir : dataDirs_) {
            if (auto png = fittingIcon(dir / "icons" / "hicolor" / folder / "apps" / file)) {
                return png;
            }
        }
    }
    // Older applications install a single image among the pixmaps.
    for (const std::filesystem::path& dir : dataDirs_) {
        if (auto png = fittingIcon(dir / "pixmaps" / file)) {
            return png;
        }
    }
    return std::nullopt;
}

}  // namespace duroro_daved_cg
