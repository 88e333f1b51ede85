#include "Platform/Apps/DesktopApps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <tuple>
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

// A file or folder as the file system knows it, whatever path reached it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino};
}

bool isSymlink(const fs::path& path) {
    std::error_code ec;
    return fs::is_symlink(path, ec);
}

// One entry file found under an id, and how it was reached.
struct Found {
    fs::path path;
    std::size_t root = 0;
    // Reached through a symbolically linked folder.
    bool viaLink = false;
};

// A symbolically linked folder met on the way, walked once every real folder has been.
struct Linked {
    std::size_t root = 0;
    fs::path dir;
    std::string prefix;
    int depth = 0;
};

struct Walk {
    const std::vector<fs::path>& roots;
    std::vector<std::map<std::string, Found>>& found;
    std::size_t& examined;
    // Every folder walked in this listing, so that one reached again through a
    // link (a loop, or a second name for a folder) is walked only once.
    std::set<FileIdentity>& walked;
    std::vector<Linked>& linked;

    // Returns false once the entry budget is spent.
    bool folder(std::size_t root, const fs::path& dir, const std::string& prefix, int depth, bool viaLink) {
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
                add(root, prefix + name, path, viaLink);
            } else if (depth < DesktopApps::kMaxDepth && isDirectory(path)) {
                if (isSymlink(path)) {
                    linked.push_back({root, path, prefix + name + "-", depth + 1});
                } else if (const auto identity = identityOf(path); identity && walked.insert(*identity).second) {
                    if (!folder(root, path, prefix + name + "-", depth + 1, viaLink)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    // The linked folders, in the order met (and those met inside them after),
    // each only when its target was not walked already.
    bool linkedFolders() {
        for (std::size_t next = 0; next < linked.size(); ++next) {
            const Linked link = linked[next];
            const auto identity = identityOf(link.dir);
            if (identity && walked.insert(*identity).second &&
                !folder(link.root, link.dir, link.prefix, link.depth, true)) {
                return false;
            }
        }
        return true;
    }

    void add(std::size_t root, const std::string& id, const fs::path& path, bool viaLink) {
        if (!isValidDesktopFileId(id)) {
            return;
        }
        const auto [at, inserted] = found[root].emplace(id, Found{path, root, viaLink});
        if (!inserted) {
            // Two files of one folder give the same id: keep the one a lookup finds.
            if (auto winner = findIn(roots[root], id, 0)) {
                at->second = Found{*winner, root, *winner == path ? viaLink : at->second.viaLink};
            }
        }
    }
};

// Which of two ids naming one entry file is listed: one reached without a
// linked folder, then the file itself rather than a link to it, then the more
// important folder, then the lesser id.
bool listedBefore(const std::string& id, const Found& found, const std::string& otherId, const Found& other) {
    const auto rank = [](const std::string& name, const Found& entry) {
        return std::tuple(entry.viaLink, isSymlink(entry.path), entry.root, std::string_view(name));
    };
    return rank(id, found) < rank(otherId, other);
}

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
    const auto& roots = environment_.applicationDirs;
    std::vector<std::map<std::string, Found>> perRoot(roots.size());
    std::set<FileIdentity> walked;
    std::vector<Linked> linked;
    std::size_t examined = 0;
    // A folder listed twice under two names (a data folder that links to
    // another) is walked under the first only. Every application folder is
    // known before the walk, so a link into one is never walked as a subfolder.
    std::vector<std::size_t> order;
    for (std::size_t root = 0; root < roots.size(); ++root) {
        if (const auto identity = identityOf(roots[root]); identity && walked.insert(*identity).second) {
            order.push_back(root);
        }
    }
    Walk walk{roots, perRoot, examined, walked, linked};
    bool complete = true;
    for (const std::size_t root : order) {
        if (!walk.folder(root, roots[root], "", 0, false)) {
            complete = false;
            break;
        }
    }
    if (complete) {
        (void)walk.linkedFolders();
    }
    // Ids already seen in a more important folder keep their file.
    std::map<std::string, Found> winners;
    for (auto& local : perRoot) {
        winners.merge(local);
    }
    std::vector<DesktopApp> apps;
    std::vector<std::pair<std::string, Found>> chosen;
    // One application per entry file, however many ids reach it.
    std::map<FileIdentity, std::size_t> byFile;
    for (const auto& [id, entry] : winners) {
        if (apps.size() >= kMaxApps) {
            break;
        }
        const auto app = resolveAt(id, entry.path);
        if (!app || app->entry.noDisplay) {
            continue;
        }
        DesktopApp listed{id, app->entry.name, app->entry.icon, entry.path};
        const auto identity = identityOf(entry.path);
        if (!identity) {
            continue;
        }
        const auto [at, inserted] = byFile.emplace(*identity, apps.size());
        if (inserted) {
            apps.push_back(std::move(listed));
            chosen.emplace_back(id, entry);
        } else if (listedBefore(id, entry, chosen[at->second].first, chosen[at->second].second)) {
            apps[at->second] = std::move(listed);
            chosen[at->second] = {id, entry};
        }
    }
    std::ranges::sort(apps, {}, &DesktopApp::id);
    return apps;
}

std::map<std::string, std::string> uniqueLinkIds(std::span<const DesktopApp> apps) {
    // By link id: the desktop-file id holding it.
    std::map<std::string, std::string> holders;
    for (const DesktopApp& app : apps) {
        std::string linkId = linkIdOf(app.id);
        const auto [at, inserted] = holders.emplace(linkId, app.id);
        const auto keeps = [&linkId](const std::string& id) { return std::tuple(id != linkId, id); };
        if (!inserted && keeps(app.id) < keeps(at->second)) {
            at->second = app.id;
        }
    }
    std::map<std::string, std::string> result;
    for (auto& [linkId, id] : holders) {
        result.emplace(std::move(id), linkId);
    }
    return result;
}

}  // namespace platform::apps
