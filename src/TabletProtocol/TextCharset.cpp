/*
 * Decides whether a text keeps to one of four character sets. validate picks the rule: two sets
 * are tested byte by byte, while displayText and typedText are first decoded into scalars by
 * allScalars and then put to a predicate. Length limits are not checked here.
 */
#include "TabletProtocol/TextCharset.h"

#include "Platform/Unicode/Unicode.h"

namespace tablet_protocol {
namespace {

bool isC0OrC1Control(char32_t scalar) {
    return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
}

bool allScalars(std::string_view utf8, bool (*accepts)(char32_t)) {
    const auto scalars = platform::unicode::decodeUtf8(utf8);
    if (!scalars) {
        return false;
    }
    // One refused scalar rejects the whole text.
    for (const char32_t scalar : *scalars) {
        if (!accepts(scalar)) {
            return false;
        }
    }
    return true;
}

bool isBundleIdentifier(std::string_view text) {
    std::size_t parts = 1;
    std::size_t partLength = 0;
    for (const char byte : text) {
        const bool alphanumeric =
            (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        if (byte == '.') {
            if (partLength == 0) {
                return false;
            }
            ++parts;
            partLength = 0;
        } else if (alphanumeric || byte == '-') {
            ++partLength;
        } else {
            return false;
        }
    }
    // The loop catches an empty part only at the dot that ends it, so the last part is tested
    // here: "a.b" passes, while "a." and "ab" fail.
    return parts >= 2 && partLength > 0;
}

}  // namespace

bool validate(std::string_view utf8, TextCharset charset) {
    switch (charset) {
        case TextCharset::printableASCII:
            for (const char byte : utf8) {
                // As unsigned values, the bytes of multi-byte UTF-8 sequences are 0x80 or more and
                // fail the upper bound.
                const auto value = static_cast<unsigned char>(byte);
                if (value < 0x20 || value > 0x7E) {
                    return false;
                }
            }
            return true;
        case TextCharset::displayText:
            return allScalars(utf8, [](char32_t scalar) { return !isC0OrC1Control(scalar); });
        case TextCharset::typedText:
            return allScalars(utf8, [](char32_t scalar) {
                return scalar == 0x09 || scalar == 0x0A || !isC0OrC1Control(scalar);
            });
        case TextCharset::bundleIdentifier:
            return isBundleIdentifier(utf8);
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

}  // namespace tablet_protocol
