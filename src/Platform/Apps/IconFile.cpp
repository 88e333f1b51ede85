/*
 * Finds the image file for an application's icon and reads it into memory. iconCandidates turns
 * the Icon value, the themes and the wanted size into an ordered list of paths, and findIconFile
 * returns the first of them that readSmallFile accepts. Listing a path does not mean that the file
 * exists; that shows only when it is opened. Icon names and theme names must pass isThemeIconName
 * before they become part of a path.
 */
#include "Platform/Apps/IconFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "Platform/Files/UniqueFd.h"

namespace platform::apps {

namespace fs = std::filesystem;

namespace {

// The edge lengths themes ship, smallest first.
constexpr std::array<std::uint32_t, 11> kThemeSizes{16, 22, 24, 32, 48, 64, 96, 128, 192, 256, 512};

// The error_code overload does not throw for a missing or unreadable path; it gives false.
bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Asks for a stem before the dot: "a.png" matches "png", ".png" does not. Case counts, so "a.PNG"
// does not match either.
bool hasExtension(std::string_view name, std::span<const std::string_view> extensions) {
    return std::ranges::any_of(extensions, [name](std::string_view extension) {
        return name.size() > extension.size() + 1 && name.ends_with(extension) &&
               name[name.size() - extension.size() - 1] == '.';
    });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readSmallFile(const fs::path& path, std::size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const files::UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (!file) {
        return std::nullopt;
    }
    struct stat info {};
    // Examines the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the path is replaced meanwhile. A negative size is ruled out before the cast,
    // which would turn it into a huge number.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    // The spare byte reveals growth: with a limit of 4 the buffer holds 5, and filling the fifth
    // proves that the file is too large.
    std::vector<std::uint8_t> bytes(maxBytes + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A read may return fewer bytes than asked for, so the loop goes on until end of file or a
        // full buffer. An interrupted read is simply repeated.
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    // A file that grew past the limit while it was read is refused as well.
    if (filled > maxBytes) {
        return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
}

IconSearch IconSearch::fromApplicationDirs(std::span<const fs::path> applicationDirs, std::vector<std::string> themes) {
    IconSearch search;
    for (const fs::path& dir : applicationDirs) {
        // "/usr/share/applications" gives "/usr/share". The order is kept, so the folders'
        // precedence carries over to icons. The paths must not end in a slash, or the parent would
        // be the applications folder itself.
        search.dataDirs.push_back(dir.parent_path());
    }
    search.themes = std::move(themes);
    return search;
}

bool isThemeIconName(std::string_view name) {
    // The leading-dot test refuses "." and ".."; the character list below has no slash, so a name
    // stays a single path component.
    if (name.empty() || name.size() > 255 || name.front() == '.') {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-' || c == '+';
    });
}

std::vector<fs::path> iconCandidates(std::string_view icon, const IconSearch& search, std::uint32_t edge,
                                     std::span<const std::string_view> extensions) {
    std::vector<fs::path> candidates;
    if (icon.empty()) {
        return candidates;
    }
    if (icon.front() == '/') {
        // An absolute Icon names one image, whatever its size.
        if (hasExtension(icon, extensions)) {
            candidates.emplace_back(icon);
        }
        return candidates;
    }
    // An old-style name may carry its extension.
    std::string_view name = icon;
    // Removes at most one extension, and only one the caller listed, so the dots in "org.app.Tool"
    // survive. "tool.png" becomes "tool" and is then tried with every extension.
    for (const std::string_view extension : extensions) {
        if (hasExtension(name, std::array{extension})) {
            name.remove_suffix(extension.size() + 1);
            break;
        }
    }
    if (!isThemeIconName(name)) {
        return candidates;
    }

    // The folders of one theme in the order they suit the edge.
    std::vector<std::string> sized;
    // For an edge of 48 the order becomes 48, 64, 96, 128, 192, 256, 512, scalable, 32, 24, 22,
    // 16. Above 512 it starts with scalable.
    for (const std::uint32_t size : kThemeSizes) {
        if (size >= edge) {
            sized.push_back(std::to_string(size));
        }
    }
    sized.emplace_back("scalable");
    for (auto size = kThemeSizes.rbegin(); size != kThemeSizes.rend(); ++size) {
        if (*size < edge) {
            sized.push_back(std::to_string(*size));
        }
    }
    std::vector<std::string> themes = search.themes;
    // Removed first, then appended, so it comes last and just once even when the caller has listed
    // it.
    std::erase(themes, "hicolor");
    themes.emplace_back("hicolor");

    const auto addFiles = [&](const fs::path& folder) {
        for (const std::string_view extension : extensions) {
            candidates.push_back(folder / (std::string(name) + "." + std::string(extension)));
        }
    };
    // The theme is the outermost loop, so any size in an earlier theme beats a perfect fit in a
    // later one. Within a size, the data folders keep their order.
    for (const std::string& theme : themes) {
        if (!isThemeIconName(theme)) {
            continue;
        }
        for (const std::string& size : sized) {
            // "48x48/apps" as the freedesktop themes lay it out, "apps/48" as some others do.
            const std::string square = size == "scalable" ? size : size + "x" + size;
            for (const fs::path& data : search.dataDirs) {
                const fs::path root = data / "icons" / theme;
                // Spares the list the paths of themes that this data folder does not hold.
                if (!isDirectory(root)) {
                    continue;
                }
                addFiles(root / square / "apps");
                addFiles(root / "apps" / size);
            }
        }
    }
    // Older applications install a single image among the pixmaps.
    for (const fs::path& data : search.dataDirs) {
        addFiles(data / "pixmaps");
    }
    return candidates;
}

std::optional<IconFile> findIconFile(std::string_view icon, const IconSearch& search, std::uint32_t edge,
                                     std::span<const std::string_view> extensions, std::size_t maxBytes) {
    // The paths are taken by non-const reference so that the chosen one can be moved into the
    // result, after it has been read. A candidate that is missing, too large or not a regular file
    // just passes the turn to the next.
    for (fs::path& path : iconCandidates(icon, search, edge, extensions)) {
        if (auto bytes = readSmallFile(path, maxBytes)) {
            return IconFile{std::move(path), std::move(*bytes)};
        }
    }
    return std::nullopt;
}

}  // namespace platform::apps
