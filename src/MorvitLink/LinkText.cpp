/*
 * Reduces display text to whole visible characters within a byte limit. Input that is not
 * well-formed UTF-8 is rebuilt first, then split into grapheme clusters, and each cluster is kept
 * or dropped as a unit according to the categories of its scalars. The check for already clean
 * text runs the same cleaning and compares, so the two cannot disagree.
 */
#include "MorvitLink/LinkText.h"

#include "Platform/Unicode/Unicode.h"

#include <optional>

namespace morvit_link::LinkText {
namespace {

namespace unicode = platform::unicode;

bool isDropped(char32_t scalar) {
    switch (unicode::generalCategory(scalar)) {
        case unicode::GeneralCategory::control:
        case unicode::GeneralCategory::format:
        case unicode::GeneralCategory::lineSeparator:
        case unicode::GeneralCategory::paragraphSeparator:
        case unicode::GeneralCategory::surrogate:
        case unicode::GeneralCategory::unassigned:
        case unicode::GeneralCategory::privateUse:
            return true;
        default:
            return false;
    }
}

// Length of the well-formed UTF-8 sequence at the start of bytes, or 0.
std::size_t sequenceLength(std::string_view bytes) {
    // The unsigned cast matters: where char is signed, bytes from 0x80 up would be negative and
    // fail the range tests. The caller must pass at least one byte, as the lead is read unchecked.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    // Allowed range of the second byte. Some leads narrow it: 0xE0 and 0xF0 to refuse overlong
    // forms, 0xED to refuse surrogates, 0xF4 to refuse values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = sequenceLength(bytes);
        if (length == 0) {
            // One replacement is written per rejected byte, so a cut-off E2 82 becomes two U+FFFD,
            // and the output can be longer than the input.
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace

std::string clean(std::string_view text, std::size_t limit) {
    // Declared outside the if because text becomes a view into it and is used until the end.
    std::optional<std::string> fixed;
    if (!unicode::isWellFormedUtf8(text)) {
        fixed = repaired(text);
        text = *fixed;
    }
    const auto clusters = unicode::graphemeClusters(text);
    std::string result;
    if (!clusters) {
        return result;
    }
    for (const auto cluster : *clusters) {
        const auto scalars = unicode::decodeUtf8(cluster);
        // A cluster that cannot be decoded is dropped too.
        bool dropped = !scalars;
        if (scalars) {
            for (const char32_t scalar : *scalars) {
                dropped = dropped || isDropped(scalar);
            }
        }
        if (dropped) {
            continue;
        }
        if (result.size() + cluster.size() > limit) {
            // Stops instead of skipping, so no later, shorter character slips in after a gap. With
            // limit 4, "abc" followed by a two-byte character and "d" gives "abc".
            break;
        }
        result.append(cluster);
    }
    return result;
}

bool isClean(std::string_view bytes, std::size_t limit) {
    return unicode::isWellFormedUtf8(bytes) && clean(bytes, limit) == bytes;
}

}  // namespace morvit_link::LinkText
