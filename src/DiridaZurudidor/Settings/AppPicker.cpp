/*
 * Derives what the app picker shows from the allow list, the installed apps and the user's search
 * text and page. AppPickerView::make() first drops apps already allowed, then filters by the
 * query, then cuts the matches into pages. It never writes to the input, so a page number that no
 * longer exists is corrected only in the view.
 */
#include "DiridaZurudidor/Settings/AppPicker.h"

#include <algorithm>

#include "DiridaZurudidor/Settings/PermissionsTab.h"
#include "LinkFraming/AppPickerSearch.h"

namespace dirida_zurudidor::settings {

void AppPickerInput::setQuery(std::string text) {
    // Setting the same text again keeps the user's page; a new text yields other matches, for
    // which the old page number means nothing.
    if (text != query) {
        query = std::move(text);
        page = 0;
    }
}

AppPickerView AppPickerView::make(const AppKeyAllowlist& allowlist, std::span<const AppKey> installed,
                                  bool isScanning, const AppPickerInput& input) {
    AppPickerView view;
    view.full = allowlist.isFull();
    view.note = view.full ? "Wheel is full" : countNote(allowlist.apps.size(), AppKeyAllowlist::maxApps);
    view.footnote =
        view.full ? "Remove an app to add another. The iPad's wheel holds " +
                        std::to_string(AppKeyAllowlist::maxApps) + "."
                  : "Your iPad can open only the apps on this list. Editing on the iPad changes this same "
                    "list.";
    // Only a scan without results hides the lists: as soon as one app is known, they appear even
    // while scanning continues.
    if (isScanning && installed.empty()) {
        view.looking = true;
        return view;
    }
    std::vector<AppKey> available;
    for (const AppKey& app : installed) {
        if (!allowlist.contains(app.bundleID)) {
            available.push_back(app);
        }
    }
    std::vector<AppKey> matches;
    for (const AppKey& app : available) {
        if (link_framing::AppPickerSearch::matches(app.name, app.bundleID, input.query)) {
            matches.push_back(app);
        }
    }
    // Suggestions come from the apps not yet allowed and are left out during a search.
    if (input.query.empty()) {
        view.suggested = link_framing::SuggestedApps::pick(
            available, [](const AppKey& app) -> std::string_view { return app.bundleID; });
        if (view.suggested.size() > maxSuggestions) {
            view.suggested.resize(maxSuggestions);
        }
    }
    view.listCaption = input.query.empty() ? "All apps" : "Matches";
    const auto pages = link_framing::chunked(matches, static_cast<std::int64_t>(pageSize));
    view.pageCount = pages.size();
    const std::int64_t lastPage = static_cast<std::int64_t>(pages.size()) - 1;
    // The stored page can lie past the end once the list shrinks: page 4 of three pages shows
    // index 2. The clamp and the lookup both rely on chunked() returning at least one page.
    view.shownPage = static_cast<std::size_t>(std::clamp<std::int64_t>(input.page, 0, lastPage));
    view.page = pages[view.shownPage];
    if (matches.empty()) {
        view.emptyText = input.query.empty() ? std::string("Every app found is already on the list.")
                                             : "No app matches “" + input.query + "”.";
    }
    return view;
}

std::string AppPickerView::pagerLabel() const {
    return "Page " + std::to_string(shownPage + 1) + " of " + std::to_string(pageCount);
}

std::string AppPickerView::cellLabel(const AppKey& app, bool full) {
    return full ? app.name + ", wheel is full" : "Add " + app.name;
}

double AppPickerView::gridHeight(std::int64_t rows) {
    // There is one gap fewer than rows: three rows take 3 * 60 + 2 * 10 = 200 points.
    return static_cast<double>(rows) * 60 + static_cast<double>(rows - 1) * 10;
}

}  // namespace dirida_zurudidor::settings
