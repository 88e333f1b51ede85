#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Apps/DesktopEntry.h"
#include "Platform/Apps/LaunchError.h"
#include "Platform/Apps/XdgEnvironment.h"

namespace platform::apps {

// One application for the catalogue.
struct DesktopApp {
    std::string id;    // the desktop-file id, ".desktop" included
    std::string name;  // localized Name
    std::string icon;  // the Icon value: a theme icon name or an absolute path; may be empty
    std::filesystem::path path;

    bool operator==(const DesktopApp&) const = default;
};

// A desktop entry found for an id and fit to be launched.
struct ResolvedApp {
    std::string id;
    std::filesystem::path path;
    DesktopEntry entry;
};

// The applications of the XDG data directories. An id is looked up in each
// "applications" folder in precedence order and the first file found wins,
// also when it is hidden or broken, so that it masks the ones below it.
// Within one folder "a-b.desktop" is tried before "a/b.desktop", and
// subfolders are followed at most kMaxDepth levels deep.
class DesktopApps {
public:
    static constexpr int kMaxDepth = 3;
    // Bounds on one listing, so huge folders cannot stall it.
    static constexpr std::size_t kMaxEntries = 20'000;
    static constexpr std::size_t kMaxApps = 2'000;
    static constexpr std::size_t kMaxFileBytes = 1 << 20;

    explicit DesktopApps(XdgEnvironment environment) : environment_(std::move(environment)) {}

    // The file that provides id; invalidId or notFound.
    std::expected<std::filesystem::path, LaunchError> locate(std::string_view id) const;

    // The entry of id, when it can be launched: not Hidden, of Type
    // Application, with a Name, an Exec line that expands, and its TryExec
    // program (if any) installed.
    std::expected<ResolvedApp, LaunchError> resolve(std::string_view id) const;

    // Every application that resolves and is not marked NoDisplay, sorted by
    // id, at most kMaxApps of them. Entries that cannot be read are left out.
    std::vector<DesktopApp> installedApps() const;

    const XdgEnvironment& environment() const { return environment_; }

private:
    std::expected<ResolvedApp, LaunchError> resolveAt(std::string_view id,
                                                      const std::filesystem::path& path) const;

    XdgEnvironment environment_;
};

// The link id (linkIdOf) of each application, by desktop-file id, for those
// whose link id no other takes: where two ids give one link id, the one that
// is spelled so already keeps it, else the lesser id; the other is left out.
std::map<std::string, std::string> uniqueLinkIds(std::span<const DesktopApp> apps);

// Whether TryExec names an installed program: an absolute path to an
// executable file, or a bare name found in searchPath.
bool isInstalledProgram(std::string_view program, std::string_view searchPath);

}  // namespace platform::apps
