/*
 * Builds an XdgEnvironment through a lookup function, so that the process's variables and a
 * caller's own table go through the same rules. Data folders are added one at a time by
 * addApplicationsDir, most important first, and a folder met again keeps its first place.
 */
#include "Platform/Apps/XdgEnvironment.h"

#include <algorithm>
#include <cstdlib>

namespace platform::apps {

namespace {

std::optional<std::string> nonEmpty(const XdgEnvironment::Lookup& lookup, std::string_view name) {
    auto value = lookup(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

void addApplicationsDir(std::vector<std::filesystem::path>& dirs, std::string_view base) {
    const std::filesystem::path path(base);
    if (!path.is_absolute()) {
        return;
    }
    // Normalized as text, without asking the file system: "/a" and "/a/" both give
    // "/a/applications", and the second is dropped.
    auto applications = (path / "applications").lexically_normal();
    if (std::find(dirs.begin(), dirs.end(), applications) == dirs.end()) {
        dirs.push_back(std::move(applications));
    }
}

}  // namespace

XdgEnvironment XdgEnvironment::fromVariables(const Lookup& lookup) {
    XdgEnvironment env;
    const auto dataHome = nonEmpty(lookup, "XDG_DATA_HOME");
    // A relative value falls through to HOME; with neither usable, no home folder is added.
    if (dataHome && std::filesystem::path(*dataHome).is_absolute()) {
        addApplicationsDir(env.applicationDirs, *dataHome);
    } else if (const auto home = nonEmpty(lookup, "HOME")) {
        addApplicationsDir(env.applicationDirs, *home + "/.local/share");
    }
    const std::string dataDirs = nonEmpty(lookup, "XDG_DATA_DIRS").value_or("/usr/local/share/:/usr/share/");
    // A view into dataDirs, which must outlive the loop. "/a::/b" is cut into "/a", "" and "/b";
    // the empty piece is not absolute, so addApplicationsDir drops it.
    std::string_view rest = dataDirs;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        addApplicationsDir(env.applicationDirs, rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto locale = nonEmpty(lookup, name)) {
            env.messagesLocale = std::move(*locale);
            break;
        }
    }
    // glibc's own default when PATH is unset.
    env.searchPath = lookup("PATH").value_or("/bin:/usr/bin");
    return env;
}

XdgEnvironment XdgEnvironment::fromProcess() {
    return fromVariables([](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view need not be.
        const char* value = std::getenv(std::string(name).c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
}

}  // namespace platform::apps
