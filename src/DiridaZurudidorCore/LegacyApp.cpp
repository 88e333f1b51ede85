/*
 * Decides from paths, identifiers and build numbers alone whether one bundle is an earlier copy of
 * the running one; it does not look at the disk. isOlderCopy first brings both bundle paths and
 * the folders into one spelling, then compares names, parents and identifiers, and turns to the
 * build numbers last. A missing or unreadable value ends in false.
 */
#include "DiridaZurudidorCore/LegacyApp.h"

#include <algorithm>
#include <filesystem>

namespace dirida_zurudidor_core {

namespace {

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> LegacyApp::candidatePaths(std::span<const std::string> folders) {
    std::vector<std::string> paths;
    for (const std::string& folder : folders) {
        paths.push_back((std::filesystem::path(folder) / olderNames.front()).string());
    }
    return paths;
}

std::string LegacyApp::standardizedPath(std::string_view path, const std::optional<std::string>& home) {
    std::string text(path);
    // Only "~" itself or a leading "~/" is expanded, so "~name/x" stays as written. With home
    // "/home/u", "~/Apps/" ends as "/home/u/Apps".
    if (home && (text == "~" || text.starts_with("~/"))) {
        text = *home + text.substr(1);
    }
    // Normalizing is purely textual, so symbolic links stay unresolved; it keeps one trailing
    // slash, which the loop below removes.
    std::string result = std::filesystem::path(text).lexically_normal().string();
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

std::optional<int> LegacyApp::buildNumber(const std::optional<std::string>& text) {
    // Nine digits reach at most 999,999,999, which fits an int, so stoi cannot throw. A sign, dot
    // or space fails the digit test.
    if (!text || text->empty() || text->size() > 9 ||
        !std::ranges::all_of(*text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int value = std::stoi(*text);
    return value > 0 ? std::optional(value) : std::nullopt;
}

bool LegacyApp::isOlderCopy(const Bundle& candidate, const Bundle& running,
                            std::span<const std::string> folders, const std::optional<std::string>& home) {
    std::vector<std::string> standardFolders;
    for (const std::string& folder : folders) {
        standardFolders.push_back(standardizedPath(folder, home));
    }
    const std::string candidatePath = standardizedPath(candidate.path, home);
    const std::string runningPath = standardizedPath(running.path, home);
    // The direct parent must equal a folder, so a copy in a subfolder does not count.
    const auto inFolders = [&](const std::string& path) {
        return std::ranges::find(standardFolders, parentOf(path)) != standardFolders.end();
    };
    if (candidatePath == runningPath ||
        std::ranges::find(olderNames, lastComponent(candidatePath)) == olderNames.end() ||
        !inFolders(candidatePath) || !inFolders(runningPath) || !running.bundleID ||
        running.bundleID->empty() || candidate.bundleID != running.bundleID) {
        return false;
    }
    const auto older = buildNumber(candidate.build);
    const auto current = buildNumber(running.build);
    return older && current && *older < *current;
}

}  // namespace dirida_zurudidor_core
