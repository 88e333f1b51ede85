/*
 * Decides which texts may be typed and carries them, and the answers to them, to and from bytes.
 * Every TypeText passes through make, so decode applies the same text rules as local callers. The
 * checks work on decoded scalars in two independent steps: whether each scalar is allowed, and
 * whether the emoji tag characters form proper runs. The sanitizing helpers apply those same steps
 * to repair a text instead of refusing it.
 */
#include "LinkFraming/TypeText.h"

#include <algorithm>

#include "Platform/Unicode/Unicode.h"

namespace link_framing {
namespace {

using platform::unicode::GeneralCategory;

constexpr char32_t wavingBlackFlag = 0x1F3F4;
constexpr char32_t cancelTag = 0xE007F;

bool isTagCharacter(char32_t scalar) {
    return scalar >= 0xE0020 && scalar <= 0xE007E;
}
bool isTagOrCancel(char32_t scalar) {
    return scalar >= 0xE0020 && scalar <= cancelTag;
}

// U+FDD0...U+FDEF and the last two code points of every plane.
bool isNoncharacter(char32_t scalar) {
    // The mask drops the lowest bit and the plane, so one test covers both code points in each
    // plane: 0x1FFFE and 0x1FFFF both give 0xFFFE.
    return (scalar >= 0xFDD0 && scalar <= 0xFDEF) || (scalar & 0xFFFEu) == 0xFFFEu;
}

// Writes the shortest UTF-8 form and does not check the scalar, so callers pass only values that
// came from decoding. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t scalar) {
    const auto byte = [&](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    const std::uint32_t s = scalar;
    if (s < 0x80) {
        byte(s);
    } else if (s < 0x800) {
        byte(0xC0u | s >> 6);
        byte(0x80u | (s & 0x3Fu));
    } else if (s < 0x10000) {
        byte(0xE0u | s >> 12);
        byte(0x80u | (s >> 6 & 0x3Fu));
        byte(0x80u | (s & 0x3Fu));
    } else {
        byte(0xF0u | s >> 18);
        byte(0x80u | (s >> 12 & 0x3Fu));
        byte(0x80u | (s >> 6 & 0x3Fu));
        byte(0x80u | (s & 0x3Fu));
    }
}

std::string encodeUtf8(std::span<const char32_t> scalars) {
    std::string out;
    for (const char32_t scalar : scalars) {
        appendUtf8(out, scalar);
    }
    return out;
}

std::vector<char32_t> allowedScalars(std::span<const char32_t> scalars) {
    std::vector<char32_t> kept;
    std::ranges::copy_if(scalars, std::back_inserter(kept), TypeText::isAllowedScalar);
    return kept;
}

}  // namespace

std::optional<TypeText> TypeText::make(std::uint16_t id, std::string_view text, bool returnAfter) {
    if (!isValidText(text)) {
        return std::nullopt;
    }
    return TypeText(id, std::string(text), returnAfter);
}

bool TypeText::isValidText(std::string_view text) {
    // The size is checked in bytes, not characters, and before the costlier decoding.
    if (text.empty() || text.size() > textLimit) {
        return false;
    }
    const auto scalars = platform::unicode::decodeUtf8(text);
    return scalars && std::ranges::all_of(*scalars, isAllowedScalar) && hasWellFormedTags(*scalars);
}

bool TypeText::isAllowedScalar(char32_t scalar) {
    // Tab and line feed are in the control category, so they have to pass before the switch
    // refuses it.
    if (scalar == 0x09 || scalar == 0x0A) {
        return true;
    }
    // Values past the last code point are turned away before the category lookup.
    if (scalar > 0x10FFFF || isNoncharacter(scalar)) {
        return false;
    }
    switch (platform::unicode::generalCategory(scalar)) {
        case GeneralCategory::lineSeparator:
        case GeneralCategory::paragraphSeparator:
        case GeneralCategory::control:
        case GeneralCategory::surrogate:
        case GeneralCategory::privateUse:
            return false;
        case GeneralCategory::format:
            return scalar == 0x200C || scalar == 0x200D || isTagOrCancel(scalar);
        default:
            return true;
    }
}

// Looks at single scalars only. A text can pass here and still fail isValidText for its length or
// its tag runs.
bool TypeText::containsDisallowed(std::string_view text) {
    const auto scalars = platform::unicode::decodeUtf8(text);
    return !scalars || !std::ranges::all_of(*scalars, isAllowedScalar);
}

bool TypeText::hasWellFormedTags(std::string_view text) {
    const auto scalars = platform::unicode::decodeUtf8(text);
    return scalars && hasWellFormedTags(*scalars);
}

// One scalar of memory is enough, because each rule concerns neighbours. The run 1F3F4 E0067 E0062
// E007F passes; without its last scalar it fails at the end, and without its first it fails at
// once. After a cancel tag, another tag character needs a new flag.
bool TypeText::hasWellFormedTags(std::span<const char32_t> scalars) {
    std::optional<char32_t> previous;
    for (const char32_t scalar : scalars) {
        if (isTagCharacter(scalar)) {
            if (!previous || (*previous != wavingBlackFlag && !isTagCharacter(*previous))) {
                return false;
            }
        } else if (scalar == cancelTag) {
            if (!previous || !isTagCharacter(*previous)) {
                return false;
            }
        } else if (previous && isTagCharacter(*previous)) {
            return false;
        }
        previous = scalar;
    }
    // A text that ends on a tag character has an open run. An empty one passes.
    return !previous || !isTagCharacter(*previous);
}

std::optional<TypeText> TypeText::decode(std::span<const std::uint8_t> payload) {
    // 10 header bytes plus at least one byte of text, and at most 10 + 246 = 256.
    if (payload.size() <= headerLength || payload.size() > maxPayload) {
        return std::nullopt;
    }
    LinkReader reader(payload);
    if (!reader.header(tag, version)) {
        return std::nullopt;
    }
    // The length is checked, so the header fields are all present.
    const std::uint8_t returnAfter = *reader.u8();
    if (returnAfter > 1) {
        return std::nullopt;
    }
    const std::uint16_t id = *reader.u16();
    const std::uint16_t count = *reader.u16();
    // The count must match the rest of the payload exactly, so neither a cut text nor trailing
    // bytes get through.
    if (count < 1 || reader.remaining() != count) {
        return std::nullopt;
    }
    const auto text = reader.utf8(count);
    if (!text) {
        return std::nullopt;
    }
    // Well-formed UTF-8 may still hold refused scalars or broken tag runs, which make turns into
    // no value.
    return make(id, *text, returnAfter == 1);
}

std::vector<std::uint8_t> TypeText::encode() const {
    LinkWriter writer(tag, headerLength + text_.size());
    writer.u8(version).u8(returnAfter_ ? 1 : 0).u16(id_).text16(text_);
    return std::move(writer).payload();
}

std::string TypeText::sanitized(std::string_view text) {
    const auto characters = platform::unicode::graphemeClusters(text);
    if (!characters) {
        return {};
    }
    std::string result;
    for (const std::string_view character : *characters) {
        // Well-formed as a whole, so each cluster decodes.
        auto kept = allowedScalars(*platform::unicode::decodeUtf8(character));
        // Dropping refused scalars can break a run, so the check comes after the filter. A broken
        // run loses all its tags and cancel tags, while the flag or other base character stays.
        if (!hasWellFormedTags(kept)) {
            std::erase_if(kept, isTagOrCancel);
        }
        const std::string typable = encodeUtf8(kept);
        // Stops at the first character that does not fit instead of trying later, shorter ones, so
        // the result has no gap. With 244 bytes held, a 4-byte character ends the loop even if a
        // single letter follows.
        if (result.size() + typable.size() > textLimit) {
            break;
        }
        result += typable;
    }
    // Each piece added has closed tag runs and allowed scalars, so a result that is not empty
    // passes isValidText.
    return result;
}

// Applies neither the byte limit nor the tag rules, so the result may still fail isValidText.
std::string TypeText::keepingAllowedScalars(std::string_view text) {
    const auto scalars = platform::unicode::decodeUtf8(text);
    return scalars ? encodeUtf8(allowedScalars(*scalars)) : std::string{};
}

std::string TypeText::removingTags(std::string_view text) {
    auto scalars = platform::unicode::decodeUtf8(text);
    if (!scalars) {
        return {};
    }
    // A flag that carried the tags stays behind as a plain U+1F3F4.
    std::erase_if(*scalars, isTagOrCancel);
    return encodeUtf8(*scalars);
}

std::optional<TypeTextResult> TypeTextResult::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() != length) {
        return std::nullopt;
    }
    LinkReader reader(payload);
    if (!reader.header(tag, version)) {
        return std::nullopt;
    }
    // An unknown outcome value refuses the whole answer. The outcome precedes the id on the wire,
    // the reverse of the struct's order, so it has to be read first.
    const auto outcome = tablet_protocol::fromRaw<Outcome>(*reader.u8());
    if (!outcome) {
        return std::nullopt;
    }
    return TypeTextResult{.id = *reader.u16(), .outcome = *outcome};
}

std::vector<std::uint8_t> TypeTextResult::encode() const {
    LinkWriter writer(tag, length);
    writer.u8(version).u8(static_cast<std::uint8_t>(outcome)).u16(id);
    return std::move(writer).payload();
}

}  // namespace link_framing
