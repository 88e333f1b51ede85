#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "LinkFraming/LinkMessage.h"
#include "TabletProtocol/EnumRawCheck.h"

namespace link_framing {

// A short text for the Mac to type into the front application ("W"), optionally
// followed by Return. The text keeps controls, invisible format characters and
// broken emoji tag sequences out, so what is typed is what the user saw.
class TypeText {
public:
    static constexpr std::uint32_t tag = LinkMessage::tag('W');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t headerLength = 10;
    static constexpr std::size_t textLimit = 246;
    static constexpr std::size_t maxPayload = 256;

    // A value only when isValidText holds for the text.
    static std::optional<TypeText> make(std::uint16_t id, std::string_view text, bool returnAfter);

    // 1 ... 246 bytes of well-formed UTF-8, no refused scalar, well-formed tag runs.
    static bool isValidText(std::string_view text);
    // Tab and line feed pass; noncharacters, line and paragraph separators,
    // controls, surrogates, private use, and format characters other than the
    // zero-width (non-)joiner and the tag characters are refused. Values that
    // are no Unicode scalar are refused too.
    static bool isAllowedScalar(char32_t scalar);
    // True when some scalar is refused; ill-formed UTF-8 counts as refused.
    static bool containsDisallowed(std::string_view text);
    // Tag characters (U+E0020...U+E007E) only right after U+1F3F4 or another tag
    // character, the cancel tag (U+E007F) only right after a tag character, and no
    // run left open at the end. Ill-formed UTF-8 is not well formed.
    static bool hasWellFormedTags(std::string_view text);
    static bool hasWellFormedTags(std::span<const char32_t> scalars);

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<TypeText> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    // The longest typable form of a text, built whole character by whole
    // character so no character is ever split; may be empty. Ill-formed UTF-8
    // gives the empty text rather than a guess at what was meant.
    static std::string sanitized(std::string_view text);
    // The text without its refused scalars.
    static std::string keepingAllowedScalars(std::string_view text);
    // The text without U+E0020...U+E007F.
    static std::string removingTags(std::string_view text);

    std::uint16_t id() const { return id_; }
    const std::string& text() const { return text_; }
    bool returnAfter() const { return returnAfter_; }

    bool operator==(const TypeText&) const = default;

private:
    TypeText(std::uint16_t id, std::string text, bool returnAfter)
        : id_(id), text_(std::move(text)), returnAfter_(returnAfter) {}

    std::uint16_t id_;
    std::string text_;
    bool returnAfter_;
};

// The Mac's answer to one TypeText ("R"): started, refused and why, or interrupted.
struct TypeTextResult {
    // Raw values are the wire values.
    enum class Outcome : std::uint8_t {
        typing = 1,
        inputOff = 2,
        busy = 3,
        rateLimited = 4,
        keysHeld = 5,
        notController = 6,
        interrupted = 7,
    };

    static constexpr std::uint32_t tag = LinkMessage::tag('R');
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t length = 8;

    std::uint16_t id = 0;
    Outcome outcome = Outcome::typing;

    static bool hasTag(std::span<const std::uint8_t> payload) { return LinkMessage::hasTag(payload, tag); }
    static std::optional<TypeTextResult> decode(std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> encode() const;

    bool operator==(const TypeTextResult&) const = default;
};

}  // namespace link_framing

template <>
struct base::EnumCases<link_framing::TypeTextResult::Outcome> {
    using Outcome = link_framing::TypeTextResult::Outcome;
    static constexpr std::array all{Outcome::typing,      Outcome::inputOff, Outcome::busy,
                                    Outcome::rateLimited, Outcome::keysHeld, Outcome::notController,
                                    Outcome::interrupted};
};

template <>
struct std::hash<link_framing::TypeText> {
    std::size_t operator()(const link_framing::TypeText& value) const noexcept {
        return std::hash<std::string>{}(value.text()) * 31u ^
               (std::size_t{value.id()} << 1 | value.returnAfter());
    }
};

template <>
struct std::hash<link_framing::TypeTextResult> {
    std::size_t operator()(const link_framing::TypeTextResult& value) const noexcept {
        return std::size_t{value.id} << 8 | static_cast<std::size_t>(value.outcome);
    }
};
