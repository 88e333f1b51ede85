/*
 * Builds the printed text of a case piece by piece and renders the numbers and strings that go
 * into it. Each value is rendered first and then passes through append, which opens the
 * parenthesis before the first value and puts a comma before later ones. The closing parenthesis
 * is not stored; it is added when the text is taken, so more values can still follow.
 */
#include "Base/CaseText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace base {

CaseText& CaseText::append(std::string_view label, const std::string& printedValue) {
    text_ += hasValues_ ? ", " : "(";
    hasValues_ = true;
    if (!label.empty()) {
        text_ += label;
        text_ += ": ";
    }
    text_ += printedValue;
    return *this;
}

std::string CaseText::signedText(std::int64_t number) {
    // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run
    // out of room.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    return std::string(buffer.data(), result.ptr);
}

std::string CaseText::unsignedText(std::uint64_t number) {
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    return std::string(buffer.data(), result.ptr);
}

std::string CaseText::real(double number) {
    if (std::isnan(number)) {
        return "nan";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-inf" : "inf";
    }
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
    std::string text(buffer.data(), result.ptr);
    // A real that prints as "3" becomes "3.0", while "1e+20" stays. Infinities and NaN must return
    // earlier, or they would gain the suffix too.
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string CaseText::quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default: {
                // Without the unsigned cast, bytes from 0x80 up could be negative and be escaped
                // as controls.
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u{";
                    if (byte >= 0x10) {
                        out += kHex[byte >> 4];
                    }
                    out += kHex[byte & 0x0F];
                    out += '}';
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace base
