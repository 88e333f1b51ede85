#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LinkFraming/InstalledAppList.h"
#include "Platform/Apps/DesktopApps.h"

namespace duroro_daved_cg {

// The installed applications as the iPad sees them: the app picker's list, the catalogue
// of its app keys and single icons. Desktop-file ids stand in for bundle identifiers, in
// the spelling the link carries ("_" written as "-"); ids longer than 128 bytes never
// reach the iPad.
// A snapshot: scan it off the receiver's queue and hand the value over.
class DesktopAppCatalog {
public:
    // Icon edge lengths tried, largest first, so the sharpest one that fits the link is used.
    static constexpr std::array<std::uint32_t, 4> iconSizes{96, 80, 64, 48};

    // Lists what source finds; entries that cannot be read are left out.
    static DesktopAppCatalog scan(const platform::apps::DesktopApps& source);

    // Sorted by name without regard to case, then by id.
    const std::vector<platform::apps::DesktopApp>& apps() const { return apps_; }
    // The app whose link id is id.
    const platform::apps::DesktopApp* find(std::string_view id) const;
    // The id the link knows an app of apps() by.
    const std::string& linkId(const platform::apps::DesktopApp& app) const;

    // The name the iPad shows: Name trimmed and cut to 64 bytes of whole characters;
    // when that is not showable, the last dot-separated part of the id's stem.
    static std::string displayName(const platform::apps::DesktopApp& app);

    // The app picker's list, in the order of apps().
    link_framing::InstalledAppList installedAppList() const;

    // The encoded catalogue of the app keys, in their order: at most 16, each id once,
    // ids the link cannot carry left out. A key whose app is gone keeps a name made
    // from its id and goes without an icon. None when the encoder refuses the result.
    std::optional<std::vector<std::uint8_t>> catalog(std::span<const std::string> appKeys) const;

    // An installed app's icon as a PNG the link can carry; none when it has none that fits.
    std::optional<std::vector<std::uint8_t>> iconPNG(std::string_view id) const;

private:
    DesktopAppCatalog(std::vector<platform::apps::DesktopApp> apps, std::map<std::string, std::string> linkIds,
                      std::vector<std::filesystem::path> dataDirs)
        : apps_(std::move(apps)), linkIds_(std::move(linkIds)), dataDirs_(std::move(dataDirs)) {}

    std::optional<std::vector<std::uint8_t>> iconFor(std::string_view icon) const;

    std::vector<platform::apps::DesktopApp> apps_;
    // By desktop-file id.
    std::map<std::string, std::string> linkIds_;
    // The XDG data folders, most important first, where icon themes live.
    std::vector<std::filesystem::path> dataDirs_;
};

}  // namespace duroro_daved_cg
