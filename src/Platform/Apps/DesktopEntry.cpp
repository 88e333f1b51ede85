/*
 * Parses the text of a desktop file into a DesktopEntry in two stages. First a loop walks the text
 * line by line, checks the syntax of every group and stores the main group's values in a map. Then
 * the wanted keys are read from that map, with the string escapes decoded and the best localized
 * name chosen. The first problem ends the parse with a message, and one tied to a line carries its
 * number.
 */
#include "Platform/Apps/DesktopEntry.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Platform/Unicode/Unicode.h"

namespace platform::apps {

namespace {

constexpr std::string_view kMainGroup = "Desktop Entry";

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, pass the <
// 0x20 test and make every non-ASCII group name look malformed.
bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Returns a view into the same buffer, so the result lives only as long as the text it was cut
// from.
std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool isLocaleChar(char c) {
    return isKeyChar(c) || c == '_' || c == '.' || c == '@';
}

// "Name" or "Name[de_DE@euro]".
bool isValidKey(std::string_view key) {
    const auto open = key.find('[');
    // Without a bracket, open is npos and substr yields the whole key, so plain and localized keys
    // share the check below.
    const std::string_view base = key.substr(0, open);
    if (base.empty()) {
        return false;
    }
    for (const char c : base) {
        if (!isKeyChar(c)) {
            return false;
        }
    }
    if (open == std::string_view::npos) {
        return true;
    }
    const std::string_view locale = key.substr(open + 1);
    // For "Name[de]" this holds "de]". The size test refuses "Name[" and "Name[]", which leave
    // nothing between the brackets.
    if (locale.size() < 2 || locale.back() != ']') {
        return false;
    }
    // A second bracket, as in "Name[a[b]", fails here because brackets are not locale characters.
    for (const char c : locale.substr(0, locale.size() - 1)) {
        if (!isLocaleChar(c)) {
            return false;
        }
    }
    return true;
}

// One pass from left to right, taking a backslash and its follower as a pair. Two backslashes
// followed by "s" therefore give one backslash and a plain "s", not a backslash and a space. A
// backslash at the very end has no follower and is kept.
std::string unescape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out.push_back(raw[i]);
            continue;
        }
        switch (raw[i + 1]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                // Not a string escape: left for the Exec quoting rules.
                out.push_back('\\');
                out.push_back(raw[i + 1]);
                break;
        }
        // Steps onto the pair's second character; the loop's own increment then moves past it, so
        // it is never read as the start of another escape.
        ++i;
    }
    return out;
}

// The locale keys to try, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY,
// lang@MODIFIER, lang. The encoding part is ignored.
std::vector<std::string> localeCandidates(std::string_view locale) {
    // The modifier is cut off before the encoding, since it comes last. "de_DE.UTF-8@euro" splits
    // into modifier "euro", language "de" and country "DE", and gives de_DE@euro, de_DE, de@euro,
    // de.
    const auto at = locale.find('@');
    const std::string_view modifier =
        at == std::string_view::npos ? std::string_view() : locale.substr(at + 1);
    std::string_view rest = locale.substr(0, at);
    rest = rest.substr(0, rest.find('.'));
    const auto underscore = rest.find('_');
    const std::string_view lang = rest.substr(0, underscore);
    const std::string_view country =
        underscore == std::string_view::npos ? std::string_view() : rest.substr(underscore + 1);
    std::vector<std::string> candidates;
    // "C.UTF-8" ends up here too, as its encoding is already gone. An empty list makes the caller
    // fall back to the plain Name.
    if (lang.empty() || lang == "C" || lang == "POSIX") {
        return candidates;
    }
    const std::string langCountry = std::string(lang) + "_" + std::string(country);
    if (!country.empty() && !modifier.empty()) {
        candidates.push_back(langCountry + "@" + std::string(modifier));
    }
    if (!country.empty()) {
        candidates.push_back(langCountry);
    }
    if (!modifier.empty()) {
        candidates.push_back(std::string(lang) + "@" + std::string(modifier));
    }
    candidates.emplace_back(lang);
    return candidates;
}

// A missing key counts as false. Only the exact lowercase words are accepted, so "True", "1" or an
// empty value is an error rather than a guess.
std::expected<bool, std::string> readBool(const std::map<std::string, std::string, std::less<>>& values,
                                          std::string_view key) {
    const auto found = values.find(key);
    if (found == values.end()) {
        return false;
    }
    if (found->second == "true") {
        return true;
    }
    if (found->second == "false") {
        return false;
    }
    return std::unexpected(std::string(key) + " must be true or false");
}

}  // namespace

std::expected<DesktopEntry, std::string> DesktopEntry::parse(std::string_view text, std::string_view locale) {
    // Checked before any splitting. In well-formed UTF-8 the ASCII bytes searched for below never
    // occur inside a longer sequence, so no cut can split a character.
    if (!unicode::isWellFormedUtf8(text)) {
        return std::unexpected("not UTF-8");
    }
    std::map<std::string, std::string, std::less<>> values;
    // Also tells whether a header has been seen yet: it is empty only until the first group is
    // accepted.
    std::set<std::string, std::less<>> groups;
    bool inMain = false;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Moves on before the line is looked at, so each continue below still makes progress. A
        // final newline leaves the text empty and adds no extra line.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Only the left side is trimmed, so an indented header is accepted while one followed by a
        // space fails the closing bracket test.
        line = trimLeft(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            if (line.size() < 3 || line.back() != ']') {
                return std::unexpected(where + "bad group header");
            }
            const std::string_view group = line.substr(1, line.size() - 2);
            for (const char c : group) {
                if (c == '[' || c == ']' || isControl(c)) {
                    return std::unexpected(where + "bad group header");
                }
            }
            if (groups.empty() && group != kMainGroup) {
                return std::unexpected(where + "the first group must be [Desktop Entry]");
            }
            // The insertion both records the group and detects a repeat.
            if (!groups.emplace(group).second) {
                return std::unexpected(where + "group [" + std::string(group) + "] appears twice");
            }
            inMain = group == kMainGroup;
            continue;
        }
        if (groups.empty()) {
            return std::unexpected(where + "entry before the [Desktop Entry] group");
        }
        // The first "=" splits the line, so a value may hold more of them: "Exec=env A=1 prog" has
        // the key "Exec" and the value "env A=1 prog".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            return std::unexpected(where + "line is neither a group, an entry nor a comment");
        }
        const std::string_view key = trimRight(line.substr(0, equals));
        if (!isValidKey(key)) {
            return std::unexpected(where + "bad key");
        }
        // Outside the main group the && stops before the insertion: such keys have had their
        // syntax checked, but are neither stored nor tested for repeats.
        if (inMain && !values.emplace(key, trimLeft(line.substr(equals + 1))).second) {
            return std::unexpected(where + "key " + std::string(key) + " appears twice");
        }
    }
    if (groups.empty()) {
        return std::unexpected("no [Desktop Entry] group");
    }

    DesktopEntry entry;
    const auto hidden = readBool(values, "Hidden");
    if (!hidden) {
        return std::unexpected(hidden.error());
    }
    const auto noDisplay = readBool(values, "NoDisplay");
    if (!noDisplay) {
        return std::unexpected(noDisplay.error());
    }
    entry.hidden = *hidden;
    entry.noDisplay = *noDisplay;
    // Gives none for a missing key and an empty string for an empty value, so the search for a
    // localized name can tell the two apart.
    const auto get = [&](std::string_view key) -> std::optional<std::string> {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional<std::string>(unescape(found->second));
    };
    std::optional<std::string> name;
    for (const auto& candidate : localeCandidates(locale)) {
        if ((name = get("Name[" + candidate + "]"))) {
            break;
        }
    }
    if (!name) {
        name = get("Name");
    }
    entry.type = get("Type").value_or("");
    entry.name = name.value_or("");
    // A missing Exec is no error here. It stays empty, and expandExecLine refuses an empty line.
    entry.exec = get("Exec").value_or("");
    entry.tryExec = get("TryExec").value_or("");
    entry.icon = get("Icon").value_or("");
    // A hidden entry may lack these keys. For others an empty value counts as missing, because
    // both have become an empty string above.
    if (!entry.hidden) {
        if (entry.type.empty()) {
            return std::unexpected("Type is missing");
        }
        if (entry.name.empty()) {
            return std::unexpected("Name is missing");
        }
    }
    return entry;
}

}  // namespace platform::apps
