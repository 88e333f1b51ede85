/*
 * Checks bounds and bytes before a TextRule or BoundedText exists. The constructors are private,
 * so code that holds either one can rely on the checks having passed.
 */
#include "TabletProtocol/BoundedText.h"

#include "Platform/Unicode/Unicode.h"

namespace tablet_protocol {

WireResult<TextRule> TextRule::make(std::string_view field, std::int64_t minBytes, std::int64_t maxBytes,
                                    TextCharset charset) {
    // The second test also rules out a negative maximum, since minBytes is known not to be
    // negative there.
    if (minBytes < 0 || maxBytes < minBytes) {
        return std::unexpected(WireError::valueOutOfRange(std::string(field) + ".bounds"));
    }
    return TextRule(std::string(field), minBytes, maxBytes, charset);
}

WireResult<BoundedText> BoundedText::make(std::span<const std::uint8_t> utf8, const TextRule& rule) {
    const auto count = static_cast<std::int64_t>(utf8.size());
    if (!rule.byteRange().contains(count)) {
        return std::unexpected(WireError::countOutOfRange(rule.field(), count, rule.byteRange()));
    }
    const std::string_view text(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    // Well-formedness is checked on its own so that no charset ever sees repaired text.
    if (!platform::unicode::isWellFormedUtf8(utf8) || !validate(text, rule.charset())) {
        return std::unexpected(WireError::invalidText(rule.field()));
    }
    // Bytes and rule are copied, so the result outlives the caller's buffer.
    return BoundedText(std::vector<std::uint8_t>(utf8.begin(), utf8.end()), rule);
}

WireResult<BoundedText> BoundedText::make(std::string_view text, const TextRule& rule) {
    // Only reinterprets the characters as bytes, so both overloads share one set of checks.
    return make(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), rule);
}

}  // namespace tablet_protocol
