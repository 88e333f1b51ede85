/*
 * Trims text at both ends by Unicode scalar and returns a view into the caller's bytes, so the
 * result lives no longer than they do. Both public functions pass their own test to trimScalars().
 */
#include "DiridaZurudidorCore/TextTrim.h"

#include <functional>

#include "Platform/Unicode/Unicode.h"

namespace dirida_zurudidor_core {

namespace {

// The length in bytes of the UTF-8 sequence that starts with lead.
std::size_t sequenceLength(unsigned char lead) {
    // Looking at the lead byte alone is enough because the caller has decoded the text
    // successfully.
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xF0) {
        return 4;
    }
    return lead >= 0xE0 ? 3 : 2;
}

std::string_view trimScalars(std::string_view text, const std::function<bool(char32_t)>& trimmed) {
    const auto scalars = platform::unicode::decodeUtf8(text);
    if (!scalars) {
        const std::size_t first = text.find_first_not_of(" \t\n\r\v\f");
        if (first == std::string_view::npos) {
            return {};
        }
        // A last character must exist, since a first one was found.
        return text.substr(first, text.find_last_not_of(" \t\n\r\v\f") - first + 1);
    }
    std::size_t begin = 0;
    std::size_t front = 0;
    // The scalar index and the byte offset advance together, because scalars differ in length.
    while (front < scalars->size() && trimmed((*scalars)[front])) {
        begin += sequenceLength(static_cast<unsigned char>(text[begin]));
        ++front;
    }
    std::size_t end = text.size();
    std::size_t back = scalars->size();
    // Stopping at front keeps the ends from crossing when everything is trimmed; the result is
    // then empty.
    while (back > front && trimmed((*scalars)[back - 1])) {
        do {
            // Steps back over continuation bytes to the lead byte: U+3000, stored as E3 80 80,
            // takes three steps.
            --end;
        } while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
        --back;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trimWhitespace(std::string_view text) {
    return trimScalars(text, [](char32_t scalar) { return platform::unicode::isWhitespace(scalar); });
}

std::string_view trimBlanks(std::string_view text) {
    return trimScalars(text, [](char32_t scalar) {
        return scalar == U'\t' || platform::unicode::generalCategory(scalar) ==
                                      platform::unicode::GeneralCategory::spaceSeparator;
    });
}

}  // namespace dirida_zurudidor_core
