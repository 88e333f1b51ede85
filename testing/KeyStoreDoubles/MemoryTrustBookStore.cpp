#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

#include <cerrno>
#include <utility>

namespace key_store_doubles {

using morvit_quic::TrustStoreError;
namespace keystore = platform::keystore;

MemoryTrustBookStore::MemoryTrustBookStore(std::optional<TrustBook> book, bool failSaves)
    : book_(std::move(book)), failSaves_(failSaves) {}

TrustStoreResult<std::optional<TrustBook>> MemoryTrustBookStore::load() {
    const std::lock_guard lock(mutex_);
    return book_;
}

void MemoryTrustBookStore::beforeNextSave(std::function<void()> step) {
    const std::lock_guard lock(mutex_);
    beforeSave_ = std::move(step);
}

TrustStoreResult<void> MemoryTrustBookStore::save(const TrustBook& book) {
    std::function<void()> step;
    {
        const std::lock_guard lock(mutex_);
        step = std::exchange(beforeSave_, nullptr);
    }
    if (step) {
        step();
    }
    const std::lock_guard lock(mutex_);
    ++saves_;
    if (failSaves_) {
        return std::unexpected(
            TrustStoreError::keyStore(keystore::KeyStoreError::writeFailed("memory", "write", EIO)));
    }
    book_ = book;
    return {};
}

TrustStoreResult<void> MemoryTrustBookStore::erase() {
    const std::lock_guard lock(mutex_);
    book_.reset();
    return {};
}

void MemoryTrustBookStore::setFailSaves(bool failSaves) {
    const std::lock_guard lock(mutex_);
    failSaves_ = failSaves;
}

std::optional<TrustBook> MemoryTrustBookStore::stored() const {
    const std::lock_guard lock(mutex_);
    return book_;
}

std::size_t MemoryTrustBookStore::saves() const {
    const std::lock_guard lock(mutex_);
    return saves_;
}

std::vector<morvit_link::PeerFingerprint> MemoryTrustBookStore::unsettled() {
    const std::lock_guard lock(mutex_);
    return unsettled_;
}

void MemoryTrustBookStore::noteUnsettled(const std::vector<morvit_link::PeerFingerprint>& records) {
    const std::lock_guard lock(mutex_);
    unsettled_ = records;
}

}  // namespace key_store_doubles
