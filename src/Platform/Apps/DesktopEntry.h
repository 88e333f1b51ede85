#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform::apps {

// The keys of a desktop file's [Desktop Entry] group that opening and listing
// applications use. String escapes (\s \n \t \r \\) are decoded; Exec keeps
// its own quoting for ExecLine.
struct DesktopEntry {
    std::string type;
    // Name in the best match for the messages locale, else the plain Name.
    std::string name;
    std::string exec;
    std::string tryExec;
    std::string icon;
    bool noDisplay = false;
    // Hidden=true: the entry counts as deleted, and other keys may be missing.
    bool hidden = false;

    bool operator==(const DesktopEntry&) const = default;

    // Checks the whole file's syntax (UTF-8, groups, keys, no repeats) and
    // reads the group; the error says what is wrong.
    static std::expected<DesktopEntry, std::string> parse(std::string_view text, std::string_view locale);
};

}  // namespace platform::apps
