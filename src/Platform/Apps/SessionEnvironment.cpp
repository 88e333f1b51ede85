/*
 * Keeps a list of the variables this process added to its own environment, and gives the
 * environment out with those filtered away. setOwnVariable puts a name on the list once setenv has
 * succeeded; sessionEnvironment and sessionVariable look names up there through isOwn. The list
 * has no lock, so variables must be set before other threads start.
 */
#include "Platform/Apps/SessionEnvironment.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform::apps {

namespace {

// The names of this process's own variables. Written only while no other thread runs,
// read from any thread afterwards; never destroyed, as threads may read it while the
// process exits.
std::vector<std::string>& ownNames() {
    static auto* const names = new std::vector<std::string>;
    return *names;
}

bool isOwn(std::string_view name) {
    return std::ranges::find(ownNames(), name) != ownNames().end();
}

}  // namespace

std::optional<std::size_t> threadCount() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return std::nullopt;
    }
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        // Skips "." and ".."; the other entries are named by thread number.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(tasks);
    return count;
}

std::expected<void, std::string> setOwnVariable(const std::string& name, const std::string& value) {
    if (name.empty() || name.find('=') != std::string::npos) {
        return std::unexpected("\"" + name + "\" is not a variable's name");
    }
    if (const auto threads = threadCount(); threads && *threads > 1) {
        return std::unexpected(name + " is to be set while no other thread runs, and " +
                               std::to_string(*threads) + " threads run");
    }
    // A second call for an own name ends here too, so the first value stays and the name is listed
    // once.
    if (::getenv(name.c_str()) != nullptr) {
        return {};
    }
    if (::setenv(name.c_str(), value.c_str(), 0) != 0) {
        return std::unexpected(name + " cannot be set: " + std::strerror(errno));
    }
    ownNames().push_back(name);
    return {};
}

std::vector<std::string> sessionEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The whole name is compared, so an own FOO does not hide FOO_BAR. Without '=', find gives
        // npos and the entire entry is the name.
        if (!isOwn(text.substr(0, text.find('=')))) {
            entries.emplace_back(text);
        }
    }
    return entries;
}

std::optional<std::string> sessionVariable(std::string_view name) {
    const std::string named(name);
    const char* value = ::secure_getenv(named.c_str());
    if (value == nullptr || isOwn(name)) {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace platform::apps
