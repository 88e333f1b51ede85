/*
 * Reads an environment switch that marks test tools as mandatory, and supplies the matching
 * message ending.
 */
#include "testing/RequiredTools/RequiredTools.h"

#include <stdlib.h>

#include <string_view>

namespace required_tools {

bool required() {
    const char* value = ::getenv("VESK_TEST_TOOLS_REQUIRED");
    // The null check must come first: string_view cannot take null.
    return value != nullptr && std::string_view(value) == "1";
}

std::string requiredNote() {
    return "; this run must have it (VESK_TEST_TOOLS_REQUIRED=1): install it with scripts/setup --tests";
}

}  // namespace required_tools
