#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The files an install of vesk-xt puts beside the program for the desktop: the
// applications-menu entry, the icon at each size the menus and trays ask for,
// and the udev rule that lets the user at the seat write /dev/uinput. Each is made
// from the program's own drawing and wording, so the installed copy and the
// windows never differ.
namespace desktop_files {

// The PNG sizes of the hicolor icon theme that menus, docks and trays use.
inline constexpr std::array<int, 8> iconSizes{16, 22, 24, 32, 48, 64, 128, 256};

// The applications-menu entry that starts executable (an absolute path, quoted
// by the desktop entry's rules).
std::string menuEntry(const std::filesystem::path& executable);
// The udev rule file: a comment saying what it is for, then the rule the input
// how-to shows.
std::string udevRules();
// Writes hicolor/<n>x<n>/apps/<id>.png for each size and hicolor/scalable/apps/<id>.svg
// under folder; the failure's text, or none.
std::optional<std::string> writeIcons(const std::filesystem::path& folder);
// What the install step says about the rule it installed at installedRule (its
// final place, without any staging folder): the reload command where udev reads
// that folder, else the one sudo command that copies it to /etc/udev/rules.d and
// reloads.
std::string ruleNote(const std::filesystem::path& installedRule);
// text as one word for a POSIX shell.
std::string shellWord(std::string_view text);

}  // namespace desktop_files
