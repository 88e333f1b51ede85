#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidorCore/AppKeyAllowlist.h"

namespace dirida_zurudidor::settings {

using dirida_zurudidor_core::AppKey;
using dirida_zurudidor_core::AppKeyAllowlist;

// The picker's own state: the search text and the page the user chose.
struct AppPickerInput {
    std::string query;
    std::int64_t page = 0;

    // Each change of the text goes back to the first page.
    void setQuery(std::string text);
    bool operator==(const AppPickerInput&) const = default;
};

// Everything the picker shows, derived again on every rendering from the
// allow list, the installed-app scan and the picker's own state.
struct AppPickerView {
    static constexpr std::size_t pageSize = 24;
    static constexpr std::size_t maxSuggestions = 8;
    static constexpr std::string_view caption = "Add an app";
    static constexpr std::string_view placeholder = "Search your application folders";
    static constexpr std::string_view suggestedCaption = "Suggested";
    static constexpr std::string_view lookingText = "Looking for apps…";

    std::string note;
    bool full = false;
    // The first scan has not produced anything yet: no lists, only the text.
    bool looking = false;
    std::vector<AppKey> suggested;
    // "All apps" or "Matches".
    std::string listCaption;
    std::vector<AppKey> page;
    std::size_t pageCount = 1;
    std::size_t shownPage = 0;
    // Shown instead of the grid when nothing matches.
    std::optional<std::string> emptyText;
    std::string footnote;

    static AppPickerView make(const AppKeyAllowlist& allowlist, std::span<const AppKey> installed,
                              bool isScanning, const AppPickerInput& input);

    bool showsPager() const { return !emptyText && pageCount >= 2; }
    bool previousEnabled() const { return shownPage > 0; }
    bool nextEnabled() const { return shownPage + 1 < pageCount; }
    // The pages the buttons go to, from the page shown.
    std::int64_t previousPage() const { return static_cast<std::int64_t>(shownPage) - 1; }
    std::int64_t nextPage() const { return static_cast<std::int64_t>(shownPage) + 1; }
    // "Page 2 of 5".
    std::string pagerLabel() const;

    // "Add Krita", or "Krita, wheel is full".
    static std::string cellLabel(const AppKey& app, bool full);
    // 60 points a row and 10 between rows.
    static double gridHeight(std::int64_t rows);
};

}  // namespace dirida_zurudidor::settings
