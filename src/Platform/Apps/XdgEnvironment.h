#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::apps {

// What desktop-entry lookup takes from the environment, read once so that
// tests can hand in their own.
struct XdgEnvironment {
    // The "applications" folders, most important first: $XDG_DATA_HOME's,
    // then each of $XDG_DATA_DIRS'. Relative entries are ignored.
    std::vector<std::filesystem::path> applicationDirs;
    // The messages locale (LC_ALL, LC_MESSAGES or LANG), for localized names.
    std::string messagesLocale;
    // The program search path, for TryExec.
    std::string searchPath;

    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    static XdgEnvironment fromVariables(const Lookup& lookup);
    static XdgEnvironment fromProcess();
};

}  // namespace platform::apps
