#pragma once

#include <string>
#include <string_view>

namespace base {

// A JSON string: quotation mark and backslash escaped, control characters as
// escapes, the slash and every other character written as themselves.
std::string jsonString(std::string_view text);

}  // namespace base
