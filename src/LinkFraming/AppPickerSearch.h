#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace link_framing {

// The creative applications the app picker offers first, best known first.
struct SuggestedApps {
    SuggestedApps() = delete;

    // The position in the table is the rank.
    static constexpr std::array<std::string_view, 30> bundleIDs{
        "com.adobe.Photoshop",
        "com.adobe.illustrator",
        "com.adobe.InDesign",
        "com.adobe.AfterEffects",
        "com.adobe.PremierePro",
        "com.adobe.lightroomCC",
        "com.adobe.mas.lightroomCC",
        "com.adobe.LightroomClassicCC7",
        "com.figma.Desktop",
        "com.bohemiancoding.sketch3",
        "org.blenderfoundation.blender",
        "net.maxon.cinema4d",
        "com.maxon.cinema4d",
        "com.seriflabs.affinitydesigner2",
        "com.seriflabs.affinitydesigner",
        "com.seriflabs.affinityphoto2",
        "com.seriflabs.affinityphoto",
        "com.seriflabs.affinitypublisher2",
        "com.seriflabs.affinitypublisher",
        "com.pixelmatorteam.pixelmator.x",
        "com.savage.procreatedreams",
        "org.kde.krita",
        "jp.co.celsys.CLIPSTUDIOPAINT",
        "com.apple.FinalCut",
        "com.apple.logic10",
        "com.blackmagic-design.DaVinciResolve",
        "com.blackmagic-design.DaVinciResolveLite",
        "com.mcneel.rhinoceros",
        "com.pixologic.ZBrush",
        "com.maxon.zbrush",
    };

    // The rank of the first entry equal to the identifier, or of which the
    // identifier is a dot-separated descendant (a beta build, a helper); ASCII
    // letter case is ignored.
    static std::optional<std::int64_t> rank(std::string_view bundleID);

    // The elements whose identifier has a rank, ordered by it; equal ranks keep
    // their input order.
    template <class Element, class BundleIDOf>
    static std::vector<Element> pick(const std::vector<Element>& elements, BundleIDOf bundleID) {
        std::vector<std::pair<std::int64_t, std::size_t>> ranked;
        for (std::size_t at = 0; at < elements.size(); ++at) {
            if (const auto found = rank(bundleID(elements[at]))) {
                ranked.emplace_back(*found, at);
            }
        }
        std::ranges::stable_sort(ranked, {}, &std::pair<std::int64_t, std::size_t>::first);
        std::vector<Element> picked;
        picked.reserve(ranked.size());
        for (const auto& entry : ranked) {
            picked.push_back(elements[entry.second]);
        }
        return picked;
    }
};

// The picker's type-to-filter rule.
struct AppPickerSearch {
    AppPickerSearch() = delete;

    // True when every whitespace-separated word of the query occurs, ignoring
    // case, in "name bundleID"; a blank query matches everything. Words are
    // compared whole character by whole character, so "e" does not match the
    // start of an accented "é". Ill-formed UTF-8 matches nothing.
    static bool matches(std::string_view name, std::string_view bundleID, std::string_view query);
};

// Consecutive runs of `size` elements (at least 1), the last holding the rest;
// no elements give one empty run, so a picker always has a first page.
template <class Element>
std::vector<std::vector<Element>> chunked(const std::vector<Element>& elements, std::int64_t size) {
    const std::size_t run = size > 1 ? static_cast<std::size_t>(size) : 1u;
    std::vector<std::vector<Element>> runs;
    if (elements.empty()) {
        runs.emplace_back();
        return runs;
    }
    for (std::size_t at = 0; at < elements.size(); at += run) {
        const std::size_t end = at + std::min(run, elements.size() - at);
        runs.emplace_back(elements.begin() + static_cast<std::ptrdiff_t>(at),
                          elements.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return runs;
}

}  // namespace link_framing
