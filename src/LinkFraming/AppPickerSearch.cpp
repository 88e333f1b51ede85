/*
 * Ranks identifiers against a fixed table and filters apps by typed text. Ranking compares bytes
 * and folds ASCII case alone, whereas the filter lowercases as Unicode and compares whole grapheme
 * clusters. Both need cluster boundaries, so that a base character is not matched apart from the
 * marks that follow it.
 */
#include "LinkFraming/AppPickerSearch.h"

#include <string>

#include "Platform/Unicode/Unicode.h"

namespace link_framing {
namespace {

// Doesn't depend on the locale, and leaves bytes of multi-byte UTF-8 sequences as they are.
char asciiLower(char byte) {
    return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte;
}

bool asciiCaseEqual(std::string_view lhs, std::string_view rhs) {
    return lhs.size() == rhs.size() &&
           std::ranges::equal(lhs, rhs, [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

// A character is whitespace when its first scalar is, so "\r\n" is one separator.
bool isWhiteSpaceCharacter(std::string_view character) {
    // A cluster that can't be decoded, or is empty, counts as not being whitespace.
    const auto scalars = platform::unicode::decodeUtf8(character);
    return scalars && !scalars->empty() && platform::unicode::isWhitespace(scalars->front());
}

// Whether the byte at `at` is a character of its own: an ASCII scalar never
// joins the one before it (CR LF aside), a combining mark or joiner does.
bool isWholeCharacterAt(std::string_view text, std::size_t at) {
    // The quick way out: at the end of the text, or before an ASCII byte, no boundaries need
    // computing.
    if (at + 1 >= text.size() || static_cast<unsigned char>(text[at + 1]) < 0x80) {
        return true;
    }
    // The byte stands alone if a boundary follows it directly. Text without boundaries counts as
    // whole; the binary search relies on ascending offsets.
    const auto boundaries = platform::unicode::graphemeBoundaries(text);
    return !boundaries || std::ranges::binary_search(*boundaries, at + 1);
}

bool containsCharacters(const std::vector<std::string_view>& text,
                        const std::vector<std::string_view>& word) {
    // With this check first, the loop below has at least one start to try.
    if (word.size() > text.size()) {
        return false;
    }
    for (std::size_t start = 0; start + word.size() <= text.size(); ++start) {
        if (std::equal(word.begin(), word.end(), text.begin() + static_cast<std::ptrdiff_t>(start))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::int64_t> SuggestedApps::rank(std::string_view bundleID) {
    for (std::size_t position = 0; position < bundleIDs.size(); ++position) {
        const std::string_view entry = bundleIDs[position];
        const bool same = asciiCaseEqual(entry, bundleID);
        // The length test comes first because it keeps the index of the dot in range.
        // "com.adobe.photoshop.beta" gets rank 0 through the first entry, while
        // "com.adobe.PhotoshopBeta" doesn't, since a B follows where the dot should be.
        const bool descendant = entry.size() < bundleID.size() &&
                                asciiCaseEqual(entry, bundleID.substr(0, entry.size())) &&
                                bundleID[entry.size()] == '.' && isWholeCharacterAt(bundleID, entry.size());
        if (same || descendant) {
            return static_cast<std::int64_t>(position);
        }
    }
    return std::nullopt;
}

bool AppPickerSearch::matches(std::string_view name, std::string_view bundleID, std::string_view query) {
    // The words below are views, so this string and the clusters made from it must live until the
    // final comparison.
    const auto loweredQuery = platform::unicode::toLower(query);
    if (!loweredQuery) {
        return false;
    }
    const auto queryCharacters = platform::unicode::graphemeClusters(*loweredQuery);
    if (!queryCharacters) {
        return false;
    }
    // Starts with one open word. Whitespace opens another just when the current one has
    // characters, so " a  b " gives a, b and an empty last word, which is dropped after the loop.
    std::vector<std::vector<std::string_view>> words(1);
    for (const std::string_view character : *queryCharacters) {
        if (isWhiteSpaceCharacter(character)) {
            if (!words.back().empty()) {
                words.emplace_back();
            }
        } else {
            words.back().push_back(character);
        }
    }
    if (words.back().empty()) {
        words.pop_back();
    }
    if (words.empty()) {
        return true;
    }

    const auto loweredName = platform::unicode::toLower(name);
    const auto loweredID = platform::unicode::toLower(bundleID);
    if (!loweredName || !loweredID) {
        return false;
    }
    // The space keeps a word from matching across the seam: for "Figma" and "com.figma.Desktop",
    // the query "macom" finds nothing.
    const std::string text = *loweredName + " " + *loweredID;
    const auto textCharacters = platform::unicode::graphemeClusters(text);
    if (!textCharacters) {
        return false;
    }
    // Each word is looked up on its own, so order doesn't matter: "desktop fig" matches that same
    // app.
    return std::ranges::all_of(words,
                               [&](const auto& word) { return containsCharacters(*textCharacters, word); });
}

}  // namespace link_framing
