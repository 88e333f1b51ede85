#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "MorvitQUIC/TrustBookStore.h"

namespace key_store_doubles {

using morvit_link::TrustBook;
using morvit_quic::TrustStoreResult;

// A book kept in memory, for tests; saves can be made to fail, or to run a
// step of the test as they begin.
class MemoryTrustBookStore final : public morvit_quic::TrustBookStore {
public:
    explicit MemoryTrustBookStore(std::optional<TrustBook> book = std::nullopt, bool failSaves = false);

    TrustStoreResult<std::optional<TrustBook>> load() override;
    // With failSaves set, stores nothing and fails as a write error would.
    TrustStoreResult<void> save(const TrustBook& book) override;
    TrustStoreResult<void> erase() override;

    std::vector<morvit_link::PeerFingerprint> unsettled() override;
    void noteUnsettled(const std::vector<morvit_link::PeerFingerprint>& records) override;

    void setFailSaves(bool failSaves);
    // Runs step once, as the next save begins: what happens elsewhere while
    // the store works.
    void beforeNextSave(std::function<void()> step);
    std::optional<TrustBook> stored() const;
    std::size_t saves() const;

private:
    mutable std::mutex mutex_;
    std::optional<TrustBook> book_;
    bool failSaves_;
    std::size_t saves_ = 0;
    std::vector<morvit_link::PeerFingerprint> unsettled_;
    std::function<void()> beforeSave_;
};

}  // namespace key_store_doubles
