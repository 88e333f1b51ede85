#pragma once

#include <memory>

#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"

namespace key_store_doubles {

// A keyring that outlives each start of the program: every start connects
// anew to the same items (a store the test keeps), and sees it as the Secret
// Service.
class SharedKeyStore final : public KeyStore {
public:
    explicit SharedKeyStore(std::shared_ptr<KeyStore> items) : items_(std::move(items)) {}

    KeyStoreBackend backend() const override { return KeyStoreBackend::secretService; }
    std::string locate(const ItemName& name) const override { return items_->locate(name); }
    KeyStoreResult<std::optional<StoredItem>> read(const ItemName& name) override {
        return items_->read(name);
    }
    KeyStoreResult<void> write(const ItemName& name, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        return items_->write(name, bytes, stamp, marks);
    }
    KeyStoreResult<void> erase(const ItemName& name) override { return items_->erase(name); }
    KeyStoreResult<void> requestApproval() override { return items_->requestApproval(); }
    KeyStoreResult<KeyStoreState> inspect() override { return items_->inspect(); }
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override {
        return items_->watch(std::move(changed));
    }
    void dismissPrompts() override { items_->dismissPrompts(); }

private:
    std::shared_ptr<KeyStore> items_;
};

}  // namespace key_store_doubles
