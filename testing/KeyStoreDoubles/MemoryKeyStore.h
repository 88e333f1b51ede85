#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "Platform/KeyStore/KeyStore.h"
#include "testing/KeyStoreDoubles/UnsettledNotes.h"

namespace key_store_doubles {

using platform::keystore::ItemName;
using platform::keystore::KeyStore;
using platform::keystore::KeyStoreBackend;
using platform::keystore::KeyStoreResult;
using platform::keystore::KeyStoreState;

// Secrets kept in this process's memory only, for tests, benchmarks and fuzz
// targets, which must leave nothing behind. Never locked, never prompts,
// never changes by itself. Notes unsettled records as the program's stores do.
class MemoryKeyStore final : public KeyStore {
public:
    KeyStoreBackend backend() const override { return KeyStoreBackend::memory; }
    std::string locate(const ItemName& name) const override {
        return "memory item " + name.service + " (" + name.account + ")";
    }
    KeyStoreResult<std::optional<std::vector<std::uint8_t>>> load(const ItemName& name) override;
    KeyStoreResult<void> save(const ItemName& name, std::span<const std::uint8_t> bytes) override;
    KeyStoreResult<void> erase(const ItemName& name) override;
    KeyStoreResult<void> requestApproval() override { return {}; }
    // Never blocked; holds items when any is stored.
    KeyStoreResult<KeyStoreState> inspect() override;
    std::vector<std::string> unsettledRecords(std::string_view account) override {
        return unsettled_.of(account);
    }
    void noteUnsettledRecords(std::string_view account,
                              const std::vector<std::string>& fingerprints) override {
        unsettled_.set(account, fingerprints);
    }

private:
    UnsettledNotes unsettled_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
};

}  // namespace key_store_doubles
