#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace link_framing {

// Rules for the short human-readable texts of link messages (labels, presets, app names).
struct LinkText {
    LinkText() = delete;

    // The longest prefix of whole characters (extended grapheme clusters) within
    // maxBytes of UTF-8; nothing trimmed or filtered. Ill-formed UTF-8 gives "".
    static std::string prefix(std::string_view text, std::size_t maxBytes);
    // Not empty, no line or paragraph separator, control, format, surrogate,
    // private-use or unassigned scalar, and at least one scalar other than a space separator.
    static bool isValid(std::string_view text);
    // The text of bytes [from, to): 1 ... maxBytes bytes of strict UTF-8 that pass isValid.
    static std::optional<std::string> decode(std::span<const std::uint8_t> bytes, std::size_t from,
                                             std::size_t to, std::size_t maxBytes);
};

// Application bundle identifiers as link messages carry them.
struct BundleIDFormat {
    BundleIDFormat() = delete;

    static constexpr std::size_t maxBytes = 128;

    // 1 ... 128 bytes of ASCII letters, digits, "-" and "."; at least one "."
    // and no empty part between dots. Case-sensitive.
    static bool isValid(std::string_view bundleID);
};

// The size from the start of a PNG image: signature, an IHDR of length 13, then
// big-endian width and height. Nothing else of the image is examined.
struct PNGHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    static constexpr std::size_t minBytes = 33;

    static std::optional<PNGHeader> parse(std::span<const std::uint8_t> data);
    // Both sides within 1 ... maxSide.
    bool fits(std::uint32_t maxSide) const {
        return width >= 1 && height >= 1 && width <= maxSide && height <= maxSide;
    }

    bool operator==(const PNGHeader&) const = default;
};

}  // namespace link_framing
