#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "TabletProtocol/EnumRawCheck.h"

namespace tablet_protocol {

// The character sets a text on the wire may be held to.
enum class TextCharset : std::uint8_t {
    // Every byte 0x20...0x7E.
    printableASCII,
    // Every scalar at least U+0020 and outside U+007F...U+009F.
    displayText,
    // As displayText, plus tab and line feed (carriage return stays refused).
    typedText,
    // ASCII letters, digits, "-" and "."; at least two dot-separated parts, none empty.
    bundleIdentifier,
};

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::TextCharset> {
    static constexpr std::array all{
        tablet_protocol::TextCharset::printableASCII, tablet_protocol::TextCharset::displayText,
        tablet_protocol::TextCharset::typedText, tablet_protocol::TextCharset::bundleIdentifier};
};

namespace tablet_protocol {

// Whether a UTF-8 text passes the charset; ill-formed UTF-8 passes none.
bool validate(std::string_view utf8, TextCharset charset);

}  // namespace tablet_protocol
