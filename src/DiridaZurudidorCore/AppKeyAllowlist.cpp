/*
 * Keeps the ordered list of applications an iPad may open and is the one place where names and
 * identifiers are brought into form. Stored JSON, default candidates and single additions all end
 * in add(), which refuses a full list, a duplicate, an invalid identifier or an empty name. Edits
 * go through apply(), which works out the reason for a refusal first and then calls add(),
 * remove() or move(). The order of the entries is part of the value and survives storing and
 * loading.
 */
#include "DiridaZurudidorCore/AppKeyAllowlist.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "DiridaZurudidorCore/TextTrim.h"
#include "LinkFraming/LinkText.h"
#include "Platform/Apps/DesktopFileId.h"

namespace dirida_zurudidor_core {

using link_framing::BundleIDFormat;
using link_framing::LinkText;
using Op = link_framing::AppKeyEdit::Op;

// Walks the dot-separated parts and keeps the last one that isn't empty:
// "org.gnome.Calculator.desktop" loses its suffix and gives "Calculator", and "org.example." gives
// "example". An identifier made of dots alone gives an empty name.
std::string AppKey::nameFromID(std::string_view bundleID) {
    std::string_view stem = bundleID;
    if (stem.ends_with(platform::apps::kDesktopSuffix)) {
        stem.remove_suffix(platform::apps::kDesktopSuffix.size());
    }
    std::string_view last;
    std::size_t start = 0;
    while (start <= stem.size()) {
        // With no dot left, find returns npos and min turns it into the end of the text. The last
        // part is then taken, and start moves past the end, which stops the loop.
        const std::size_t dot = std::min(stem.find('.', start), stem.size());
        if (dot > start) {
            last = stem.substr(start, dot - start);
        }
        start = dot + 1;
    }
    return LinkText::prefix(last, maxNameBytes);
}

AppKey AppKey::make(std::string_view bundleID, std::string_view name) {
    // Trimmed again after the cut, so a stored name reads back as itself.
    std::string clipped(trimWhitespace(LinkText::prefix(trimWhitespace(name), maxNameBytes)));
    // The name derived from the identifier isn't checked again here and may be empty; add()
    // refuses it then.
    if (!LinkText::isValid(clipped)) {
        clipped = nameFromID(bundleID);
    }
    return {std::string(bundleID), std::move(clipped)};
}

AppKeyAllowlist::AppKeyAllowlist(std::span<const AppKey> candidates) {
    for (const AppKey& candidate : candidates) {
        if (isFull()) {
            break;
        }
        // The result is ignored on purpose of the loop: an invalid or repeated candidate is passed
        // over, the first of two equal identifiers wins, and the limit counts only what was kept.
        add(candidate.bundleID, candidate.name);
    }
}

bool AppKeyAllowlist::contains(std::string_view bundleID) const {
    return std::ranges::any_of(apps, [&](const AppKey& app) { return app.bundleID == bundleID; });
}

std::set<std::string> AppKeyAllowlist::bundleIDs() const {
    std::set<std::string> ids;
    for (const AppKey& app : apps) {
        ids.insert(app.bundleID);
    }
    return ids;
}

bool AppKeyAllowlist::add(std::string_view bundleID, std::string_view name) {
    if (isFull() || contains(bundleID) || !BundleIDFormat::isValid(bundleID)) {
        return false;
    }
    AppKey app = AppKey::make(bundleID, name);
    if (app.name.empty()) {
        return false;
    }
    apps.push_back(std::move(app));
    return true;
}

void AppKeyAllowlist::remove(std::string_view bundleID) {
    std::erase_if(apps, [&](const AppKey& app) { return app.bundleID == bundleID; });
}

// The destination is a position in the list before anything is taken out. With A B C D, offsets 0
// and 2 and destination 3, A and C are taken, two of them from below 3, so they go in at 3 - 2 = 1
// among B D, giving B A C D.
void AppKeyAllowlist::move(const std::set<std::size_t>& fromOffsets, std::size_t toOffset) {
    std::vector<AppKey> moving;
    std::vector<AppKey> staying;
    std::size_t below = 0;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (fromOffsets.contains(i)) {
            moving.push_back(std::move(apps[i]));
            below += i < toOffset ? 1 : 0;
        } else {
            staying.push_back(std::move(apps[i]));
        }
    }
    // A destination beyond the end appends.
    const std::size_t at = std::min(toOffset >= below ? toOffset - below : 0, staying.size());
    staying.insert(staying.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(moving.begin()),
                   std::make_move_iterator(moving.end()));
    // The entries of apps have been moved from by now, so the list must be replaced as a whole.
    apps = std::move(staying);
}

// The order of the checks decides which refusal is reported: adding an application that is already
// in a full list answers noChange, not full.
std::optional<AppKeyAllowlist::EditRefusal> AppKeyAllowlist::apply(
    const Edit& edit, const std::map<std::string, AppKey, std::less<>>& installed) {
    if (!BundleIDFormat::isValid(edit.bundleID)) {
        return EditRefusal::malformed;
    }
    switch (edit.op) {
        case Op::add: {
            const auto app = installed.find(edit.bundleID);
            if (app == installed.end()) {
                return EditRefusal::notInstalled;
            }
            if (contains(edit.bundleID)) {
                return EditRefusal::noChange;
            }
            if (isFull()) {
                return EditRefusal::full;
            }
            // The name comes from the installed application, as an edit carries none. The checks
            // above have ruled out add()'s other refusals, so a failure here means that no usable
            // name could be made.
            return add(edit.bundleID, app->second.name) ? std::nullopt
                                                        : std::optional(EditRefusal::malformed);
        }
        case Op::remove:
            if (!contains(edit.bundleID)) {
                return EditRefusal::noChange;
            }
            remove(edit.bundleID);
            return std::nullopt;
        case Op::move: {
            const auto found = std::ranges::find(apps, edit.bundleID, &AppKey::bundleID);
            if (found == apps.end()) {
                return EditRefusal::noChange;
            }
            const auto current = static_cast<std::int64_t>(found - apps.begin());
            // Caps only the upper end. A negative index stays negative until the offset is
            // computed below, where it becomes 0.
            const std::int64_t destination = std::min(static_cast<std::int64_t>(apps.size()) - 1, edit.index);
            if (current != destination) {
                // move() wants the entry to insert before, counted with the moved entry still in
                // place, so a move towards the end needs one more. In A B C, moving A to index 1
                // passes offset 2 and gives B A C; moving C to index -5 passes 0 and gives C A B.
                const std::int64_t offset =
                    current < destination ? destination + 1 : std::max<std::int64_t>(destination, 0);
                move({static_cast<std::size_t>(current)}, static_cast<std::size_t>(offset));
            }
            // A move to the place the entry already has counts as success, not as noChange.
            return std::nullopt;
        }
    }
    return EditRefusal::malformed;
}

std::optional<std::filesystem::path> AppKeyAllowlist::url(
    std::string_view bundleID,
    const std::map<std::string, std::filesystem::path, std::less<>>& installed) const {
    if (!contains(bundleID)) {
        return std::nullopt;
    }
    const auto found = installed.find(bundleID);
    if (found == installed.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<AppKeyAllowlist> AppKeyAllowlist::load(platform::preferences::Preferences& from) {
    const auto data = from.data(key);
    if (!data) {
        return std::nullopt;
    }
    return fromStored(*data);
}

std::optional<AppKeyAllowlist> AppKeyAllowlist::fromStored(std::span<const std::uint8_t> data) {
    // Checked before parsing, so the parser never works on more than the limit.
    if (data.size() > maxStoredBytes) {
        return std::nullopt;
    }
    // The last argument turns exceptions off: malformed text comes back as a discarded value.
    const auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (json.is_discarded() || !json.is_array()) {
        return AppKeyAllowlist{};
    }
    std::vector<AppKey> candidates;
    for (const auto& item : json) {
        // An item of the wrong shape empties the whole list, whereas a well-shaped one with an
        // invalid or repeated identifier is only left out by the constructor.
        if (!item.is_object() || !item.contains("bundleID") || !item.contains("name") ||
            !item.at("bundleID").is_string() || !item.at("name").is_string()) {
            return AppKeyAllowlist{};
        }
        candidates.push_back({item.at("bundleID").get<std::string>(), item.at("name").get<std::string>()});
    }
    return AppKeyAllowlist(candidates);
}

std::vector<std::uint8_t> AppKeyAllowlist::stored() const {
    nlohmann::json array = nlohmann::json::array();
    for (const AppKey& app : apps) {
        array.push_back({{"bundleID", app.bundleID}, {"name", app.name}});
    }
    // Bytes that aren't valid UTF-8 are written as the replacement character; the default handler
    // would throw.
    const std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return {text.begin(), text.end()};
}

platform::preferences::PreferencesResult AppKeyAllowlist::save(platform::preferences::Preferences& to) const {
    return to.setData(key, stored());
}

AppKeyAllowlist AppKeyAllowlist::defaultList(std::span<const AppKey> from,
                                             const std::set<std::string, std::less<>>& keeping) {
    // The default identifiers are the iPad's own names for applications; an installed
    // application here is its desktop-file id, which is that name followed by ".desktop".
    constexpr std::string_view suffix = platform::apps::kDesktopSuffix;
    std::vector<AppKey> kept;
    for (const AppKey& app : from) {
        const std::string_view id = app.bundleID;
        // The suffix is tested before it is cut off, so the subtraction can't wrap below zero.
        if (keeping.contains(id) ||
            (id.ends_with(suffix) && keeping.contains(id.substr(0, id.size() - suffix.size())))) {
            kept.push_back(app);
        }
    }
    return AppKeyAllowlist(kept);
}

std::string_view rawValue(AppKeyAllowlist::EditRefusal refusal) {
    switch (refusal) {
        case AppKeyAllowlist::EditRefusal::malformed:
            return "malformed";
        case AppKeyAllowlist::EditRefusal::notInstalled:
            return "notInstalled";
        case AppKeyAllowlist::EditRefusal::full:
            return "full";
        case AppKeyAllowlist::EditRefusal::noChange:
            return "noChange";
    }
    // Reached only by a value outside the enumeration.
    return "malformed";
}

}  // namespace dirida_zurudidor_core
