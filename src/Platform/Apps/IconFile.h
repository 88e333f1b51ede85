#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::apps {

// Reads a regular file of at most maxBytes. Anything else (a FIFO, a device, a
// folder, a larger file, one that grows past the limit while it is read) gives
// none, and nothing here can block: the file is opened without waiting and
// looked at before a byte is read. Still, it reads the disk, so callers keep it
// off the main thread.
std::optional<std::vector<std::uint8_t>> readSmallFile(const std::filesystem::path& path, std::size_t maxBytes);

// Where an application's icon is looked for: the data folders
// ($XDG_DATA_HOME, then $XDG_DATA_DIRS) whose "icons" and "pixmaps" folders
// hold the themes, and the themes to try, the desktop's own first ("hicolor",
// the fallback every theme has, is always tried last).
struct IconSearch {
    std::vector<std::filesystem::path> dataDirs;
    std::vector<std::string> themes;

    // The data folders are the parents of the "applications" folders.
    static IconSearch fromApplicationDirs(std::span<const std::filesystem::path> applicationDirs,
                                          std::vector<std::string> themes = {});
};

// An icon file as found: its bytes and where they came from.
struct IconFile {
    std::filesystem::path path;
    std::vector<std::uint8_t> bytes;
};

// Icon files larger than this are not read.
inline constexpr std::size_t kMaxIconFileBytes = 1 << 20;

// Whether a desktop entry's Icon value can be a theme icon name: a plain file
// stem, so it can never lead out of the theme folders.
bool isThemeIconName(std::string_view name);

// The files that may hold the icon an entry's Icon value names, best first for
// an edge of `edge` pixels: an absolute Icon is that one file; a name is looked
// up in each theme in the sizes that fit the edge (the smallest at least as
// large first, then scalable, then smaller ones), then among the pixmaps.
// `extensions` are the image kinds the caller can decode, e.g. {"png", "svg"}.
std::vector<std::filesystem::path> iconCandidates(std::string_view icon, const IconSearch& search,
                                                  std::uint32_t edge, std::span<const std::string_view> extensions);

// The first candidate that reads as a small regular file (at most maxBytes).
std::optional<IconFile> findIconFile(std::string_view icon, const IconSearch& search, std::uint32_t edge,
                                     std::span<const std::string_view> extensions,
                                     std::size_t maxBytes = kMaxIconFileBytes);

}  // namespace platform::apps
