/*
 * Checks and cuts the small pieces of foreign data that link messages carry: display texts, bundle
 * identifiers and the head of a PNG image. Each function works on its arguments alone and keeps no
 * state. Bad input is answered with false, an empty optional or an empty string. Decoding a text
 * runs from bounds to strict UTF-8 to the character rules, so each step can rely on the one
 * before.
 */
#include "LinkFraming/LinkText.h"

#include <array>

#include "LinkFraming/LinkMessage.h"
#include "Platform/Unicode/Unicode.h"

namespace link_framing {

namespace unicode = platform::unicode;

std::string LinkText::prefix(std::string_view text, std::size_t maxBytes) {
    const auto boundaries = unicode::graphemeBoundaries(text);
    if (!boundaries)
        return {};
    std::size_t end = 0;
    // Boundaries are byte offsets in rising order, so the last one that fits wins. With boundaries
    // 0, 3 and 6 and a limit of 5, end stops at 3. If the first character alone is too long, the
    // result is empty.
    for (const std::size_t boundary : *boundaries) {
        if (boundary > maxBytes)
            break;
        end = boundary;
    }
    return std::string(text.substr(0, end));
}

bool LinkText::isValid(std::string_view text) {
    if (text.empty())
        return false;
    const auto scalars = unicode::decodeUtf8(text);
    if (!scalars)
        return false;
    bool counted = false;
    for (const char32_t scalar : *scalars) {
        switch (unicode::generalCategory(scalar)) {
            case unicode::GeneralCategory::lineSeparator:
            case unicode::GeneralCategory::paragraphSeparator:
            case unicode::GeneralCategory::control:
            // This category includes the zero-width joiner, so emoji joined with it are refused. A
            // tab or newline falls under control.
            case unicode::GeneralCategory::format:
            case unicode::GeneralCategory::surrogate:
            case unicode::GeneralCategory::privateUse:
            case unicode::GeneralCategory::unassigned:
                return false;
            // A space is allowed but does not count: "a b" passes, while a text of spaces alone
            // leaves counted false.
            case unicode::GeneralCategory::spaceSeparator:
                break;
            default:
                counted = true;
                break;
        }
    }
    return counted;
}

std::optional<std::string> LinkText::decode(std::span<const std::uint8_t> bytes, std::size_t from,
                                            std::size_t to, std::size_t maxBytes) {
    // The order matters: from < to is settled first, so the subtraction cannot wrap, and to is
    // held within the data before subspan is taken.
    if (from >= to || to > bytes.size() || to - from > maxBytes)
        return std::nullopt;
    const auto view = bytes.subspan(from, to - from);
    if (!LinkMessage::isStrictUtf8(view))
        return std::nullopt;
    std::string text(view.begin(), view.end());
    if (!isValid(text))
        return std::nullopt;
    return text;
}

bool BundleIDFormat::isValid(std::string_view bundleID) {
    if (bundleID.empty() || bundleID.size() > maxBytes)
        return false;
    bool sawDot = false;
    char previous = '.';  // a leading dot reads as an empty first part
    // Compares against ASCII ranges directly, so the locale plays no part and any byte of a
    // multi-byte character is refused.
    for (const char c : bundleID) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (previous == '.')
                return false;
            sawDot = true;
        } else if (!letter && !digit && c != '-') {
            return false;
        }
        previous = c;
    }
    // The final test catches a trailing dot: "com.app" passes, "com" has no dot, and "com." ends
    // on an empty part.
    return sawDot && previous != '.';
}

std::optional<PNGHeader> PNGHeader::parse(std::span<const std::uint8_t> data) {
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr std::array<std::uint8_t, 4> ihdr{'I', 'H', 'D', 'R'};
    // 33 bytes are the signature (8), the chunk length (4), its type (4), its data (13) and its
    // checksum (4). This check covers all reads below, the last of which is byte 23; the checksum
    // is not verified.
    if (data.size() < minBytes)
        return std::nullopt;
    // Bytes 00 00 04 00 give 1024. Each byte is widened to 32 unsigned bits first, so a top byte
    // of 0x80 or more does not reach a sign bit.
    const auto bigEndian = [&](std::size_t at) {
        return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
               std::uint32_t{data[at + 2]} << 8 | std::uint32_t{data[at + 3]};
    };
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if (data[i] != signature[i])
            return std::nullopt;
    }
    if (bigEndian(8) != 13)
        return std::nullopt;
    for (std::size_t i = 0; i < ihdr.size(); ++i) {
        if (data[12 + i] != ihdr[i])
            return std::nullopt;
    }
    // A zero side is returned as it is; fits is what refuses it.
    return PNGHeader{.width = bigEndian(16), .height = bigEndian(20)};
}

}  // namespace link_framing
