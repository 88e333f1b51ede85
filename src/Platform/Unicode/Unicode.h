#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text facts that the wire checks and text cleaning rely on, backed by ICU.
// Every function is pure; ill-formed UTF-8 input gives no value rather than a
// repaired result, so callers cannot mistake repaired text for the original.
namespace platform::unicode {

// Well-formed UTF-8 as the Unicode standard defines it: shortest forms only,
// no surrogates (U+D800...U+DFFF), nothing above U+10FFFF, no truncated sequence.
bool isWellFormedUtf8(std::string_view bytes);
bool isWellFormedUtf8(std::span<const std::uint8_t> bytes);

// The Unicode scalars of well-formed UTF-8, in order.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view bytes);

enum class GeneralCategory : std::uint8_t {
    uppercaseLetter,
    lowercaseLetter,
    titlecaseLetter,
    modifierLetter,
    otherLetter,
    nonspacingMark,
    spacingMark,
    enclosingMark,
    decimalNumber,
    letterNumber,
    otherNumber,
    connectorPunctuation,
    dashPunctuation,
    openPunctuation,
    closePunctuation,
    initialPunctuation,
    finalPunctuation,
    otherPunctuation,
    mathSymbol,
    currencySymbol,
    modifierSymbol,
    otherSymbol,
    spaceSeparator,
    lineSeparator,
    paragraphSeparator,
    control,
    format,
    surrogate,
    privateUse,
    unassigned,
};

// Values above U+10FFFF are no code points and read as unassigned.
GeneralCategory generalCategory(char32_t scalar);

// The White_Space property; values above U+10FFFF are no code points and are not.
bool isWhitespace(char32_t scalar);

// Byte offsets of the extended grapheme cluster boundaries, from 0 to the
// text's size inclusive (an empty text gives {0}).
std::optional<std::vector<std::size_t>> graphemeBoundaries(std::string_view utf8);

// The extended grapheme clusters (user-perceived characters), as views into utf8.
std::optional<std::vector<std::string_view>> graphemeClusters(std::string_view utf8);

// Full lower-case mapping of the root locale (no language-specific rules).
std::optional<std::string> toLower(std::string_view utf8);

}  // namespace platform::unicode
