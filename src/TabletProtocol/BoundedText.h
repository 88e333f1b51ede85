#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TabletProtocol/TextCharset.h"
#include "TabletProtocol/WireError.h"

namespace tablet_protocol {

// The field name, byte bounds and charset a text must meet; 0 <= minBytes <= maxBytes.
class TextRule {
public:
    // Bounds that are negative or crossed fail with valueOutOfRange(field + ".bounds").
    static WireResult<TextRule> make(std::string_view field, std::int64_t minBytes, std::int64_t maxBytes,
                                     TextCharset charset);

    const std::string& field() const { return field_; }
    std::int64_t minBytes() const { return minBytes_; }
    std::int64_t maxBytes() const { return maxBytes_; }
    TextCharset charset() const { return charset_; }
    ClosedRange byteRange() const { return {minBytes_, maxBytes_}; }

    bool operator==(const TextRule&) const = default;

private:
    TextRule(std::string field, std::int64_t minBytes, std::int64_t maxBytes, TextCharset charset)
        : field_(std::move(field)), minBytes_(minBytes), maxBytes_(maxBytes), charset_(charset) {}

    std::string field_;
    std::int64_t minBytes_;
    std::int64_t maxBytes_;
    TextCharset charset_;
};

// UTF-8 text that meets its rule: byte count within the bounds, well-formed,
// and within the charset. Bounds count bytes, so "é" counts 2.
class BoundedText {
public:
    // Checks the byte count first (countOutOfRange with the rule's field, the
    // count and the bounds), then UTF-8 and charset (invalidText with the field).
    static WireResult<BoundedText> make(std::string_view text, const TextRule& rule);
    static WireResult<BoundedText> make(std::span<const std::uint8_t> utf8, const TextRule& rule);

    const std::vector<std::uint8_t>& utf8() const { return utf8_; }
    const TextRule& rule() const { return rule_; }
    std::string text() const { return std::string(utf8_.begin(), utf8_.end()); }

    // Same bytes under different rules are different texts.
    bool operator==(const BoundedText&) const = default;

private:
    BoundedText(std::vector<std::uint8_t> utf8, TextRule rule)
        : utf8_(std::move(utf8)), rule_(std::move(rule)) {}

    std::vector<std::uint8_t> utf8_;
    TextRule rule_;
};

}  // namespace tablet_protocol
