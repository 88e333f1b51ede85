// links: DiridaZurudidorCore
// Reads arbitrary bytes as the stored app-key allow list, and as a preferences
// file whose lists are read as stored allowed keys. Whatever loads must keep the
// lists' rules and load back the same after being stored again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string_view>

#include "DiridaZurudidorCore/AllowedKeys.h"
#include "DiridaZurudidorCore/AppKeyAllowlist.h"
#include "LinkFraming/LinkText.h"
#include "Platform/Preferences/PreferencesDocument.h"

using dirida_zurudidor_core::AllowedKeys;
using dirida_zurudidor_core::AppKeyAllowlist;

namespace {

// Runs one input through two loaders: first the whole input as a stored app list, then as a
// preferences document. From a document that decodes, list values go to the allowed-key check and
// data values come back to the app-list check, so nested bytes meet the same rules as raw ones.
// The checks share no state, and a broken rule ends the process with abort.
void checkAppKeys(std::span<const std::uint8_t> bytes) {
    const auto list = AppKeyAllowlist::fromStored(bytes);
    if (!list) {
        // Only input over maxStoredBytes may be refused; shorter bytes must load as some list.
        if (bytes.size() <= AppKeyAllowlist::maxStoredBytes) {
            std::abort();
        }
        return;
    }
    std::set<std::string> seen;
    for (const auto& app : list->apps) {
        // insert reports false for a bundle ID already seen, so a duplicate aborts here too.
        if (!link_framing::BundleIDFormat::isValid(app.bundleID) || !seen.insert(app.bundleID).second ||
            app.name.empty() || app.name.size() > 64 || !link_framing::LinkText::isValid(app.name)) {
            std::abort();
        }
    }
    // A reload that fails gives an empty optional, which also differs from list.
    if (list->apps.size() > AppKeyAllowlist::maxApps || AppKeyAllowlist::fromStored(list->stored()) != list) {
        std::abort();
    }
}

void checkAllowedKeys(const std::optional<platform::preferences::List>& stored) {
    const AllowedKeys keys = AllowedKeys::fromStored(stored);
    if (keys.chords.size() > AllowedKeys::maxChords) {
        std::abort();
    }
    // Adding the loaded chords one by one to an empty AllowedKeys shows that loading lets in
    // nothing allow would turn down.
    AllowedKeys rebuilt;
    for (const auto& chord : keys.chords) {
        if (!rebuilt.allow(chord)) {
            std::abort();
        }
    }
    if (AllowedKeys::fromStored(keys.stored()) != keys) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkAppKeys(std::span(data, size));
    const auto values = platform::preferences::PreferencesDocument::decode(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (values) {
        for (const auto& [key, value] : values->values) {
            if (const auto* list = value.as<platform::preferences::List>()) {
                checkAllowedKeys(*list);
            }
            if (const auto* bytes = value.as<platform::preferences::Data>()) {
                checkAppKeys(*bytes);
            }
        }
    }
    return 0;
}
