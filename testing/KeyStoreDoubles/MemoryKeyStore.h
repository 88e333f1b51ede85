#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "testing/KeyStoreDoubles/KeyStoreNames.h"

namespace key_store_doubles {

// Secrets kept in this process's memory only, for tests, benchmarks and fuzz
// targets, which must leave nothing behind. Never locked, never prompts,
// never changes by itself. Keeps one copy of each item, with its stamp.
class MemoryKeyStore final : public KeyStore {
public:
    KeyStoreBackend backend() const override { return KeyStoreBackend::memory; }
    std::string locate(const ItemName& name) const override {
        return "memory item " + name.service + " (" + name.account + ")";
    }
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override;
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override;
    KeyStoreResult<void> erase(const ItemName& name) override;
    KeyStoreResult<void> requestApproval() override { return {}; }
    // Never blocked; holds items when any is stored.
    KeyStoreResult<KeyStoreState> inspect() override;
    // How many items are stored.
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, StoredItem> items_;
};

}  // namespace key_store_doubles
