/*
 * Validates and decodes UTF-8 by hand, and asks ICU for categories, white space, grapheme
 * boundaries and lower-casing. Validation and decoding share one scalar decoder, so both accept
 * exactly the same bytes. The functions that hand a whole text to ICU first check that it is
 * well-formed and that its size fits ICU's 32-bit counts. ICU objects sit in unique_ptrs whose
 * deleters call the matching close function, so an early return releases them too. No state is
 * kept between calls.
 */
#include "Platform/Unicode/Unicode.h"

#include <unicode/ubrk.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <limits>
#include <memory>

namespace platform::unicode {
namespace {

// Decodes one scalar at bytes[index] by the well-formed byte sequences of the
// Unicode standard (Table 3-7); the second byte's range excludes overlongs,
// surrogates and values above U+10FFFF. Advances index only on success.
bool nextScalar(std::span<const std::uint8_t> bytes, std::size_t& index, char32_t& scalar) {
    // Callers must pass index < bytes.size(): the lead byte is read unchecked, and the subtraction
    // would wrap for a larger index.
    const std::size_t remaining = bytes.size() - index;
    const std::uint8_t lead = bytes[index];
    if (lead < 0x80) {
        scalar = lead;
        index += 1;
        return true;
    }
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    char32_t value = 0;
    // C0 and C1 could only start overlong forms of values below 0x80, so two-byte leads begin at
    // C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        // E0 9F BF would spell 0x7FF, which fits in two bytes, and ED A0 80 would spell the
        // surrogate 0xD800.
        if (lead == 0xE0) {
            secondLow = 0xA0;
        } else if (lead == 0xED) {
            secondHigh = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        // F0 8F BF BF would spell 0xFFFF, which fits in three bytes, and F4 90 80 80 would spell
        // 0x110000.
        if (lead == 0xF0) {
            secondLow = 0x90;
        } else if (lead == 0xF4) {
            secondHigh = 0x8F;
        }
    } else {
        // Continuation bytes (80 to BF), C0, C1 and F5 to FF end up here, as none of them can lead
        // a sequence.
        return false;
    }
    // Must come before the loop, which reads up to bytes[index + length - 1] without a further
    // check.
    if (remaining < length) {
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t byte = bytes[index + k];
        const std::uint8_t low = k == 1 ? secondLow : std::uint8_t{0x80};
        const std::uint8_t high = k == 1 ? secondHigh : std::uint8_t{0xBF};
        if (byte < low || byte > high) {
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (byte & 0x3Fu);
    }
    scalar = value;
    index += length;
    return true;
}

// Unsigned bytes keep comparisons such as lead < 0x80 right where char is signed. The span borrows
// the text's storage.
std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ICU counts in int32_t; longer texts are refused rather than cut.
bool fitsIcu(std::string_view text) {
    return text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

// unique_ptr skips its deleter for a null pointer, so an open that returned null leaves nothing to
// close.
struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};
struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

bool isWellFormedUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t index = 0;
    char32_t scalar = 0;
    // Each success advances index by at least one, so the loop ends; empty input never enters it
    // and counts as well-formed.
    while (index < bytes.size()) {
        if (!nextScalar(bytes, index, scalar)) {
            return false;
        }
    }
    return true;
}

bool isWellFormedUtf8(std::string_view bytes) {
    return isWellFormedUtf8(asBytes(bytes));
}

std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text) {
    const auto bytes = asBytes(text);
    std::vector<char32_t> scalars;
    // A scalar takes at least one byte, so the byte count is an upper bound and push_back never
    // reallocates.
    scalars.reserve(bytes.size());
    std::size_t index = 0;
    char32_t scalar = 0;
    while (index < bytes.size()) {
        if (!nextScalar(bytes, index, scalar)) {
            return std::nullopt;
        }
        scalars.push_back(scalar);
    }
    return scalars;
}

GeneralCategory generalCategory(char32_t scalar) {
    // Must precede the cast: UChar32 is signed, so a value above 0x7FFFFFFF would turn negative.
    if (scalar > 0x10FFFF) {
        return GeneralCategory::unassigned;
    }
    // The mapping is spelled out case by case, so the order of GeneralCategory need not match
    // ICU's numbering.
    switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(scalar)))) {
        case U_UPPERCASE_LETTER:
            return GeneralCategory::uppercaseLetter;
        case U_LOWERCASE_LETTER:
            return GeneralCategory::lowercaseLetter;
        case U_TITLECASE_LETTER:
            return GeneralCategory::titlecaseLetter;
        case U_MODIFIER_LETTER:
            return GeneralCategory::modifierLetter;
        case U_OTHER_LETTER:
            return GeneralCategory::otherLetter;
        case U_NON_SPACING_MARK:
            return GeneralCategory::nonspacingMark;
        case U_COMBINING_SPACING_MARK:
            return GeneralCategory::spacingMark;
        case U_ENCLOSING_MARK:
            return GeneralCategory::enclosingMark;
        case U_DECIMAL_DIGIT_NUMBER:
            return GeneralCategory::decimalNumber;
        case U_LETTER_NUMBER:
            return GeneralCategory::letterNumber;
        case U_OTHER_NUMBER:
            return GeneralCategory::otherNumber;
        case U_CONNECTOR_PUNCTUATION:
            return GeneralCategory::connectorPunctuation;
        case U_DASH_PUNCTUATION:
            return GeneralCategory::dashPunctuation;
        case U_START_PUNCTUATION:
            return GeneralCategory::openPunctuation;
        case U_END_PUNCTUATION:
            return GeneralCategory::closePunctuation;
        case U_INITIAL_PUNCTUATION:
            return GeneralCategory::initialPunctuation;
        case U_FINAL_PUNCTUATION:
            return GeneralCategory::finalPunctuation;
        case U_OTHER_PUNCTUATION:
            return GeneralCategory::otherPunctuation;
        case U_MATH_SYMBOL:
            return GeneralCategory::mathSymbol;
        case U_CURRENCY_SYMBOL:
            return GeneralCategory::currencySymbol;
        case U_MODIFIER_SYMBOL:
            return GeneralCategory::modifierSymbol;
        case U_OTHER_SYMBOL:
            return GeneralCategory::otherSymbol;
        case U_SPACE_SEPARATOR:
            return GeneralCategory::spaceSeparator;
        case U_LINE_SEPARATOR:
            return GeneralCategory::lineSeparator;
        case U_PARAGRAPH_SEPARATOR:
            return GeneralCategory::paragraphSeparator;
        case U_CONTROL_CHAR:
            return GeneralCategory::control;
        case U_FORMAT_CHAR:
            return GeneralCategory::format;
        case U_SURROGATE:
            return GeneralCategory::surrogate;
        case U_PRIVATE_USE_CHAR:
            return GeneralCategory::privateUse;
        // ICU's own value for unassigned code points has no case above and is answered here.
        default:
            return GeneralCategory::unassigned;
    }
}

bool isWhitespace(char32_t scalar) {
    // The range test short-circuits, so ICU is not asked about values that are no code points.
    return scalar <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0;
}

std::optional<std::vector<std::size_t>> graphemeBoundaries(std::string_view utf8) {
    if (!isWellFormedUtf8(utf8) || !fitsIcu(utf8)) {
        return std::nullopt;
    }
    // ubrk_next reports only boundaries after the starting position, so offset 0 is put in by
    // hand.
    std::vector<std::size_t> boundaries{0};
    if (utf8.empty()) {
        return boundaries;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads utf8's bytes in place. It is declared before the iterator and so is closed
    // after it.
    std::unique_ptr<UText, TextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // ubrk_open takes UTF-16 text only, so the iterator is opened without any and gets the UTF-8
    // through the UText below.
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    ubrk_setUText(iterator.get(), text.get(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // With a UTF-8 UText the iterator's positions are byte offsets.
    for (std::int32_t position = ubrk_next(iterator.get()); position != UBRK_DONE;
         position = ubrk_next(iterator.get())) {
        boundaries.push_back(static_cast<std::size_t>(position));
    }
    // graphemeClusters relies on the last offset being the text's end; otherwise its views would
    // miss the tail.
    if (boundaries.back() != utf8.size()) {
        return std::nullopt;
    }
    return boundaries;
}

std::optional<std::vector<std::string_view>> graphemeClusters(std::string_view utf8) {
    const auto boundaries = graphemeBoundaries(utf8);
    if (!boundaries) {
        return std::nullopt;
    }
    std::vector<std::string_view> clusters;
    // The list holds at least offset 0, so the subtraction cannot wrap; an empty text gives no
    // clusters.
    clusters.reserve(boundaries->size() - 1);
    // Each pair of neighbouring offsets bounds one cluster: "e", U+0301, "x" has offsets 0, 3, 4
    // and gives views of 3 and 1 bytes.
    for (std::size_t k = 1; k < boundaries->size(); ++k) {
        const std::size_t begin = (*boundaries)[k - 1];
        clusters.push_back(utf8.substr(begin, (*boundaries)[k] - begin));
    }
    return clusters;
}

std::optional<std::string> toLower(std::string_view utf8) {
    if (!isWellFormedUtf8(utf8) || !fitsIcu(utf8)) {
        return std::nullopt;
    }
    if (utf8.empty()) {
        return std::string{};
    }
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale; a null locale would pick up the process default.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // fitsIcu has bounded the size, so the cast loses nothing.
    const auto sourceLength = static_cast<std::int32_t>(utf8.size());
    // The source size is the first guess, enough whenever the mapping does not grow the text.
    std::string lowered(utf8.size(), '\0');
    std::int32_t needed =
        ucasemap_utf8ToLower(map.get(), lowered.data(), sourceLength, utf8.data(), sourceLength, &status);
    // Tested before U_FAILURE, which counts an overflow as a failure. U+0130 alone overflows: its
    // 2 bytes become 3, "i" plus U+0307. The status must be reset, as ICU functions do nothing
    // when handed a failed one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Some scalars grow when lower-cased; ICU reports the size it needs.
        status = U_ZERO_ERROR;
        lowered.assign(static_cast<std::size_t>(needed), '\0');
        needed = ucasemap_utf8ToLower(map.get(), lowered.data(), needed, utf8.data(), sourceLength, &status);
    }
    if (U_FAILURE(status) || needed < 0) {
        return std::nullopt;
    }
    // The result can also shrink: the Kelvin sign U+212A takes 3 bytes and becomes the single byte
    // "k". Resizing cuts the leftover NULs.
    lowered.resize(static_cast<std::size_t>(needed));
    return lowered;
}

}  // namespace platform::unicode
