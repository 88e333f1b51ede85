#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidorCore/AppKeyAllowlist.h"
#include "LinkFraming/InstalledAppList.h"
#include "Platform/Apps/DesktopApps.h"

namespace dirida_zurudidor_core {

// One installed application: its key (its desktop-file id as the link spells
// it, each "_" written as "-", and its display name) and the desktop entry it
// comes from.
struct InstalledApp {
    AppKey key;
    std::filesystem::path url;
    bool operator==(const InstalledApp&) const = default;
};

// Which applications this computer has. The application folders are the
// "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, most important
// first; an id found in a more important folder masks the same id below it,
// also when that entry is hidden or broken (the user's override wins). An entry
// with NoDisplay=true or Hidden=true, of another Type than Application, without
// an Exec line that expands, or whose TryExec program is missing is left out.
// Files whose names begin with "." are neither counted nor read; subfolders are
// followed as the desktop-file ids allow (DesktopApps::kMaxDepth levels); at
// most 20,000 folder entries are looked at and 2,000 applications kept. The
// program's own entry is never listed. A folder reached again through a link
// is walked once, and an entry file reached under several ids is listed once.
struct InstalledApps {
    InstalledApps() = delete;

    static constexpr std::size_t maxApps = platform::apps::DesktopApps::kMaxApps;

    static std::vector<std::filesystem::path> searchFolders(
        const platform::apps::XdgEnvironment& environment) {
        return environment.applicationDirs;
    }
    // Sorted by name as people expect: without regard to case, numbers by
    // value, in the order of the messages locale.
    static std::vector<InstalledApp> scan(const platform::apps::DesktopApps& source,
                                          const std::set<std::string, std::less<>>& excluding);
    static std::vector<AppKey> scanKeys(const platform::apps::DesktopApps& source,
                                        const std::set<std::string, std::less<>>& excluding);
    // The application of one listed entry; none when its name and id give no display name.
    static std::optional<InstalledApp> app(const platform::apps::DesktopApp& entry);
    static link_framing::InstalledAppList appList(std::span<const InstalledApp> apps);

    // Whether a name sorts before another in the locale ("en_US.UTF-8", "de", "").
    static std::vector<InstalledApp> sortedByName(std::vector<InstalledApp> apps, std::string_view locale);
};

}  // namespace dirida_zurudidor_core
