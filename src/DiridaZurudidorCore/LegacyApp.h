#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dirida_zurudidor_core {

// The rule that tells an earlier copy of the application, left under its older
// file name, from everything else; the caller does the removing.
struct LegacyApp {
    LegacyApp() = delete;

    struct Bundle {
        std::string path;
        std::optional<std::string> bundleID;
        std::optional<std::string> build;
        bool operator==(const Bundle&) const = default;
    };

    static constexpr std::array<std::string_view, 1> olderNames{"ZazoVev.app"};

    // Each folder with the older name appended.
    static std::vector<std::string> candidatePaths(std::span<const std::string> folders);
    // True only for a copy with the older name in one of the folders, while the
    // running copy also lies in one of them, with the same non-empty identifier
    // and a strictly lower build number.
    static bool isOlderCopy(const Bundle& candidate, const Bundle& running,
                            std::span<const std::string> folders,
                            const std::optional<std::string>& home = std::nullopt);
    // "~" expanded (when home is known), "." and ".." resolved, repeated and
    // trailing "/" removed (the root stays "/").
    static std::string standardizedPath(std::string_view path,
                                        const std::optional<std::string>& home = std::nullopt);
    // 1 to 9 ASCII digits with a value above 0.
    static std::optional<int> buildNumber(const std::optional<std::string>& text);
};

}  // namespace dirida_zurudidor_core
