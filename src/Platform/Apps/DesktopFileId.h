#pragma once

#include <string>
#include <string_view>

namespace platform::apps {

// Applications are named by their full desktop-file id, ".desktop" included,
// e.g. "org.gnome.Calculator.desktop": the file's path below an
// "applications" folder with "/" turned into "-". The suffix keeps every id
// dotted, and one spelling per application keeps allow-list comparisons exact.
//
// An id is accepted only when it has at most 255 bytes of ASCII letters,
// digits, "-", "_" and ".", ends in ".desktop" with a non-empty stem, and has
// no empty dot-separated part. So "/", "..", absolute paths, control
// characters and hidden names never reach the file system.
bool isValidDesktopFileId(std::string_view id);

inline constexpr std::string_view kDesktopSuffix = ".desktop";

// The name an application goes by on the link to the iPad, whose identifiers
// hold only letters, digits, "-" and ".": the id with each "_" written as "-"
// (snap packages, for one, name their entries "<snap>_<app>.desktop").
std::string linkIdOf(std::string_view desktopFileId);

}  // namespace platform::apps
