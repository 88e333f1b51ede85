/*
 * Reduces free text to a bounded form without control or format characters. The text is decoded to
 * scalars, filtered, trimmed at both ends, encoded again and cut between graphemes. Input that
 * does not decode, or that has nothing left, gives none, so a returned string is never empty.
 */
#include "MorvitDeepRecording/DeepText.h"

#include <vector>

#include "Platform/Unicode/Unicode.h"

namespace morvit_deep_recording {
namespace {

using platform::unicode::GeneralCategory;

bool isBlank(char32_t scalar) {
    return scalar == U'\t' || platform::unicode::generalCategory(scalar) == GeneralCategory::spaceSeparator;
}

// Picks the shortest UTF-8 form by range: U+00E9 takes two bytes, 0xC3 then 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::optional<std::string> DeepText::clip(const std::optional<std::string>& text, std::size_t max) {
    if (!text) {
        return std::nullopt;
    }
    return clip(std::string_view(*text), max);
}

std::optional<std::string> DeepText::clip(std::string_view text, std::size_t max) {
    const auto scalars = platform::unicode::decodeUtf8(text);
    if (!scalars) {
        return std::nullopt;
    }
    std::vector<char32_t> kept;
    kept.reserve(scalars->size());
    for (char32_t scalar : *scalars) {
        const auto category = platform::unicode::generalCategory(scalar);
        // Removed, not replaced by a space: "a", line feed, "b" becomes "ab".
        if (category != GeneralCategory::control && category != GeneralCategory::format) {
            kept.push_back(scalar);
        }
    }
    // Trimming follows the filter, so a space that stood behind a removed character goes too.
    std::size_t first = 0;
    std::size_t last = kept.size();
    while (first < last && isBlank(kept[first])) {
        ++first;
    }
    while (last > first && isBlank(kept[last - 1])) {
        --last;
    }
    if (first == last) {
        return std::nullopt;
    }
    std::string cleaned;
    for (std::size_t i = first; i < last; ++i) {
        appendUtf8(cleaned, kept[i]);
    }
    const auto boundaries = platform::unicode::graphemeBoundaries(cleaned);
    if (!boundaries) {
        return std::nullopt;
    }
    // boundaries holds count + 1 offsets, the first being 0.
    if (boundaries->size() - 1 > max) {
        // The limit counts graphemes while the offsets are bytes, so no character is split: "éa"
        // has boundaries 0, 2, 3, and a max of 1 keeps the two bytes of "é".
        cleaned.resize((*boundaries)[max]);
    }
    // Reached with a max of 0, which cuts at offset 0.
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return cleaned;
}

}  // namespace morvit_deep_recording
