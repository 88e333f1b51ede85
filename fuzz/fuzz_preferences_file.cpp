// links: PlatformPreferences
// Reads arbitrary bytes as the preferences file. Whatever it yields must pass the
// store's own checks and read back the same after being written out again,
// members it cannot read included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Preferences/Preferences.h"
#include "Platform/Preferences/PreferencesDocument.h"

using platform::preferences::PreferencesDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = PreferencesDocument::decode(text);
    if (!decoded) {
        return 0;
    }
    for (const auto& [key, value] : decoded->values) {
        if (!platform::preferences::checkKey(key) || !platform::preferences::checkValue(value)) {
            std::abort();
        }
    }
    // What it could not read goes back as it was, and reads the same again.
    const auto again = PreferencesDocument::decode(PreferencesDocument::encode(decoded->values, decoded->unread));
    if (!again || again->values != decoded->values || again->unread != decoded->unread) {
        std::abort();
    }
    return 0;
}
