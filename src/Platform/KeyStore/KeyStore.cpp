/*
 * Helpers that work on any store through its virtual calls: load narrows read to the bytes, and
 * keysInUseAreMissing weighs a store's note against what inspect reports.
 */
#include "Platform/KeyStore/KeyStore.h"

#include <algorithm>

namespace platform::keystore {

KeyStoreResult<std::optional<std::vector<std::uint8_t>>> KeyStore::load(const ItemName& name) {
    auto stored = read(name);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        return std::nullopt;
    }
    return std::move((*stored)->bytes);
}

bool marksFit(const ItemMarks& marks) {
    const auto fits = [](const std::string& each) {
        // all_of is true for an empty word, so emptiness is ruled out first: "a1F" fits, "" and
        // "a-1" do not.
        return !each.empty() && std::ranges::all_of(each, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    };
    return std::ranges::all_of(marks.unsettled, fits) && std::ranges::all_of(marks.forgotten, fits);
}

KeyStoreResult<bool> keysInUseAreMissing(KeyStore& store, std::string_view label) {
    if (!store.notedAsHoldingKeys()) {
        return false;
    }
    auto state = store.inspect();
    if (!state) {
        return std::unexpected(state.error());
    }
    // Tested before the general block below, which would turn a locked store into a plain false.
    if (state->blocked == KeyStoreState::Block::locked) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    if (state->blocked) {
        return false;
    }
    // A noted identity gives true even when holdsItems is set; without one, only an empty store
    // does.
    return store.notedIdentity(label).has_value() || !state->holdsItems;
}

}  // namespace platform::keystore
