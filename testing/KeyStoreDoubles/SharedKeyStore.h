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
    KeyStoreResult<std::optional<std::vector<std::uint8_t>>> load(const ItemName& name) override {
        return items_->load(name);
    }
    KeyStoreResult<void> save(const ItemName& name, std::span<const std::uint8_t> bytes) override {
        return items_->save(name, bytes);
    }
    KeyStoreResult<void> erase(const ItemName& name) override { return items_->erase(name); }
    KeyStoreResult<void> requestApproval() override { return items_->requestApproval(); }
    KeyStoreResult<KeyStoreState> inspect() override { return items_->inspect(); }
    std::unique_ptr<KeyStoreWatch> watch(std::function<void()> changed) override {
        return items_->watch(std::move(changed));
    }
    void dismissPrompts() override { items_->dismissPrompts(); }
    std::vector<std::string> unsettledRecords(std::string_view account) override {
        return items_->unsettledRecords(account);
    }
    void noteUnsettledRecords(std::string_view account,
                              const std::vector<std::string>& fingerprints) override {
        items_->noteUnsettledRecords(account, fingerprints);
    }

private:
    std::shared_ptr<KeyStore> items_;
};

}  // namespace key_store_doubles
