#include "Platform/Apps/DesktopApps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>

#include "Platform/Apps/DesktopFileId.h"
#include "Platform/Apps/ExecLine.h"

namespace platform::apps {

namespace fs = std::filesystem;

namespace {

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The file for rest inside dir, trying the plain name before subfolders
// split at each "-" from the left.
std::optional<fs::path> findIn(const fs::path& dir, std::string_view rest, int depth) {
    if (!rest.starts_with('.')) {
        fs::path candidate = dir / rest;
        if (isRegularFile(candidate)) {
            return candidate;
        }
    }
    if (depth >= DesktopApps::kMaxDepth) {
        return std::nullopt;
    }
    for (auto dash = rest.find('-'); dash != std::string_view::npos; dash = rest.find('-', dash + 1)) {
        const std::string_view folder = rest.substr(0, dash);
        if (folder.empty() || folder.starts_with('.')) {
            continue;
        }
        const fs::path sub = dir / folder;
        if (isDirectory(sub)) {
            if (auto found = findIn(sub, rest.substr(dash + 1), depth + 1)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

std::expected<std::string, LaunchError> readEntryFile(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(errno == ENOENT ? LaunchError::notFound() : LaunchError::unreadable(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::unexpected(LaunchError::unreadable(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(LaunchError::notFound());
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(LaunchError::unreadable(errno));
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > DesktopApps::kMaxFileBytes) {
            return std::unexpected(LaunchError::malformedEntry("file too large"));
        }
    }
}

struct Walk {
    const fs::path& root;
    std::map<std::string, fs::path>& found;
    std::size_t& examined;

    // Returns false once the entry budget is spent.
    bool folder(const fs::path& dir, const std::string& prefix, int depth) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            names.push_back(it->path().filename().string());
            if (examined + names.size() > DesktopApps::kMaxEntries) {
                break;
            }
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            if (name.starts_with('.')) {
                continue;
            }
            if (++examined > DesktopApps::kMaxEntries) {
                return false;
            }
            const fs::path path = dir / name;
            if (name.ends_with(kDesktopSuffix) && isRegularFile(path)) {
                add(prefix + name, path);
            } else if (depth < DesktopApps::kMaxDepth && isDirectory(path)) {
                if (!folder(path, prefix + name + "-", depth + 1)) {
                    return false;
                }
            }
        }
        return true;
    }

    void add(const std::string& id, const fs::path& path) {
        if (!isValidDesktopFileId(id)) {
            return;
        }
        const auto [at, inserted] = found.emplace(id, path);
        if (!inserted) {
            // Two files of one folder give the same id: keep the one a lookup finds.
            if (auto winner = findIn(root, id, 0)) {
                at->second = *winner;
            }
        }
    }
};

}  // namespace

bool isInstalledProgram(std::string_view program, std::string_view searchPath) {
    const auto executable = [](const fs::path& path) {
        return isRegularFile(path) && access(path.c_str(), X_OK) == 0;
    };
    if (program.empty() || std::any_of(program.begin(), program.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) {
        return false;
    }
    if (program.find('/') != std::string_view::npos) {
        return program.starts_with('/') && executable(fs::path(program));
    }
    while (true) {
        const auto colon = searchPath.find(':');
        const fs::path dir(searchPath.substr(0, colon));
        // Relative search entries would depend on the working directory.
        if (dir.is_absolute() && executable(dir / program)) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        searchPath.remove_prefix(colon + 1);
    }
}

std::expected<fs::path, LaunchError> DesktopApps::locate(std::string_view id) const {
    if (!isValidDesktopFileId(id)) {
        return std::unexpected(LaunchError::invalidId());
    }
    for (const auto& dir : environment_.applicationDirs) {
        if (auto found = findIn(dir, id, 0)) {
            return *found;
        }
    }
    return std::unexpected(LaunchError::notFound());
}

std::expected<ResolvedApp, LaunchError> DesktopApps::resolve(std::string_view id) const {
    const auto path = locate(id);
    if (!path) {
        return std::unexpected(path.error());
    }
    return resolveAt(id, *path);
}

std::expected<ResolvedApp, LaunchError> DesktopApps::resolveAt(std::string_view id,
                                                               const fs::path& path) const {
    const auto text = readEntryFile(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto entry = DesktopEntry::parse(*text, environment_.messagesLocale);
    if (!entry) {
        return std::unexpected(LaunchError::malformedEntry(entry.error()));
    }
    if (entry->hidden) {
        return std::unexpected(LaunchError::notFound());
    }
    if (entry->type != "Application") {
        return std::unexpected(LaunchError::notAnApplication());
    }
    if (entry->exec.empty()) {
        return std::unexpected(LaunchError::malformedEntry("Exec is missing"));
    }
    if (const auto argv = expandExecLine(entry->exec, {entry->name, entry->icon, path.string()}); !argv) {
        return std::unexpected(LaunchError::malformedEntry(argv.error()));
    }
    if (!entry->tryExec.empty() && !isInstalledProgram(entry->tryExec, environment_.searchPath)) {
        return std::unexpected(LaunchError::notFound());
    }
    return ResolvedApp{std::string(id), path, std::move(*entry)};
}

std::vector<DesktopApp> DesktopApps::installedApps() const {
    std::map<std::string, fs::path> winners;
    std::size_t examined = 0;
    for (const auto& dir : environment_.applicationDirs) {
        std::map<std::string, fs::path> local;
        Walk walk{dir, local, examined};
        const bool complete = walk.folder(dir, "", 0);
        // Ids already seen in a more important folder keep their file.
        winners.merge(local);
        if (!complete) {
            break;
        }
    }
    std::vector<DesktopApp> apps;
    for (const auto& [id, path] : winners) {
        if (apps.size() >= kMaxApps) {
            break;
        }
        const auto app = resolveAt(id, path);
        if (app && !app->entry.noDisplay) {
            apps.push_back({id, app->entry.name, app->entry.icon, path});
        }
    }
    return apps;
}

}  // namespace platform::apps
