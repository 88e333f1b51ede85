/*
 * Builds the list of installed applications from the desktop entries. A scan leaves out excluded
 * entries and those without a unique link id, turns the rest into keys with their paths, and sorts
 * them by name for the user's language. The keys alone, or the list for the link, are then taken
 * from such a result and keep its order on the way.
 */
#include "DiridaZurudidorCore/InstalledApps.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "LinkFraming/LinkText.h"
#include "Platform/Apps/DesktopFileId.h"

namespace dirida_zurudidor_core {

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and "" -> the root locale.
std::string localeName(std::string_view messagesLocale) {
    // With neither mark in the text, end is npos and substr keeps all of it.
    const std::size_t end = messagesLocale.find_first_of(".@");
    std::string name(messagesLocale.substr(0, end));
    return name == "C" || name == "POSIX" ? std::string() : name;
}

}  // namespace

std::optional<InstalledApp> InstalledApps::app(const platform::apps::DesktopApp& entry) {
    AppKey key = AppKey::make(platform::apps::linkIdOf(entry.id), entry.name);
    // The checks read the finished key and not the entry, because the key is what gets stored and
    // sent.
    if (key.name.empty() || !link_framing::BundleIDFormat::isValid(key.bundleID)) {
        return std::nullopt;
    }
    return InstalledApp{std::move(key), entry.path};
}

std::vector<InstalledApp> InstalledApps::sortedByName(std::vector<InstalledApp> apps,
                                                      std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(localeName(locale).c_str()), status));
    // Without a collator the list is still sorted, by the plain order of the strings, with the id
    // deciding between equal names.
    if (U_FAILURE(status) || !collator) {
        std::ranges::sort(apps, [](const InstalledApp& a, const InstalledApp& b) {
            return std::tie(a.key.name, a.key.bundleID) < std::tie(b.key.name, b.key.bundleID);
        });
        return apps;
    }
    // Secondary strength ignores case but tells accents apart. Numeric collation compares runs of
    // digits as numbers, so "App 2" comes before "App 10".
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::vector<std::pair<icu::UnicodeString, InstalledApp>> keyed;
    keyed.reserve(apps.size());
    for (InstalledApp& app : apps) {
        // Each name is converted once here, which spares the comparisons below from doing it again
        // and again. It has to be read before the application is moved away.
        icu::UnicodeString name = icu::UnicodeString::fromUTF8(app.key.name);
        keyed.emplace_back(std::move(name), std::move(app));
    }
    // Names that compare equal go by id, so the order never depends on the scan's.
    std::ranges::sort(keyed, [&](const auto& a, const auto& b) {
        // ICU calls do nothing when handed a status that already failed, so each comparison starts
        // with a fresh one.
        UErrorCode compareStatus = U_ZERO_ERROR;
        const UCollationResult order = collator->compare(a.first, b.first, compareStatus);
        return order == UCOL_LESS || (order == UCOL_EQUAL && a.second.key.bundleID < b.second.key.bundleID);
    });
    apps.clear();
    for (auto& entry : keyed) {
        apps.push_back(std::move(entry.second));
    }
    return apps;
}

std::vector<InstalledApp> InstalledApps::scan(const platform::apps::DesktopApps& source,
                                              const std::set<std::string, std::less<>>& excluding) {
    std::vector<InstalledApp> apps;
    const std::vector<platform::apps::DesktopApp> entries = source.installedApps();
    // The ids are worked out over the whole list, before anything is excluded, so excluded entries
    // still count when uniqueness is decided. Only the map's keys matter here, as the sign that an
    // entry has an id.
    const std::map<std::string, std::string> linkIds = platform::apps::uniqueLinkIds(entries);
    for (const platform::apps::DesktopApp& entry : entries) {
        if (excluding.contains(entry.id) || !linkIds.contains(entry.id)) {
            continue;
        }
        // The qualified name is needed: inside this initializer a plain app would mean the
        // variable being declared.
        if (auto app = InstalledApps::app(entry)) {
            apps.push_back(std::move(*app));
        }
    }
    return sortedByName(std::move(apps), source.environment().messagesLocale);
}

std::vector<AppKey> InstalledApps::scanKeys(const platform::apps::DesktopApps& source,
                                            const std::set<std::string, std::less<>>& excluding) {
    std::vector<AppKey> keys;
    // The scan's result lives until the loop ends and nobody else holds it, so its keys can be
    // moved out.
    for (InstalledApp& app : scan(source, excluding)) {
        keys.push_back(std::move(app.key));
    }
    return keys;
}

link_framing::InstalledAppList InstalledApps::appList(std::span<const InstalledApp> apps) {
    std::vector<link_framing::InstalledAppList::App> candidates;
    candidates.reserve(apps.size());
    for (const InstalledApp& app : apps) {
        // The strings are copied, since the span gives read-only access and the caller keeps its
        // list.
        candidates.push_back({app.key.bundleID, app.key.name});
    }
    return link_framing::InstalledAppList(candidates);
}

}  // namespace dirida_zurudidor_core
