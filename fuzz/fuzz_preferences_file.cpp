// links: PlatformPreferences
// Reads arbitrary bytes as the preferences file. Whatever it yields must pass the
// store's own checks and read back the same after being written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Preferences/Preferences.h"
#include "Platform/Preferences/PreferencesDocument.h"

using platform::preferences::PreferencesDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto values = PreferencesDocument::decode(text);
    if (!values) {
        return 0;
    }
    for (const auto& [key, value] : *values) {
        if (!platform::preferences::checkKey(key) || !platform::preferences::checkValue(value)) {
            std::abort();
        }
    }
    const auto again = PreferencesDocument::decode(PreferencesDocument::encode(*values));
    if (!again || *again != *values) {
        std::abort();
    }
    return 0;
}
