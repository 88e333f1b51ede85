#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvit_link {

// The cleaning of every display text that crosses the link or is stored from it.
namespace LinkText {

inline constexpr std::size_t maxBytes = 64;

// Keeps whole user-perceived characters (extended grapheme clusters) in order,
// dropping any character with a control, format, line or paragraph separator,
// surrogate, unassigned or private-use scalar, and stops before the first kept
// character that would take the text past limit bytes of UTF-8. Nothing is trimmed
// or normalised. Ill-formed UTF-8 is first repaired (each bad sequence becomes
// U+FFFD), so the result is always well-formed.
std::string clean(std::string_view text, std::size_t limit = LinkText::maxBytes);

// Whether bytes are well-formed UTF-8 that clean(·, limit) leaves unchanged:
// the test every decoder applies to a received name or label.
bool isClean(std::string_view bytes, std::size_t limit = LinkText::maxBytes);

}  // namespace LinkText

}  // namespace morvit_link
