#pragma once

#include <string_view>

namespace dirida_zurudidor_core {

// The text without white space and line breaks (the Unicode White_Space
// property) at either end. Ill-formed UTF-8 is trimmed of ASCII white space only.
std::string_view trimWhitespace(std::string_view text);

// The text without blanks (space separators and tabs, not line breaks) at either end.
std::string_view trimBlanks(std::string_view text);

}  // namespace dirida_zurudidor_core
