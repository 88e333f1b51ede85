#include "MorvitQUIC/TrustBookStore.h"

#include <cerrno>

#include "Base/Overloaded.h"
#include "MorvitQUIC/IdentityHome.h"

namespace morvit_quic {

namespace keystore = platform::keystore;

TrustStoreError TrustStoreError::keyStore(keystore::KeyStoreError error) {
    if (error.is<keystore::KeyStoreError::NeedsApproval>()) {
        return needsApproval();
    }
    return TrustStoreError{KeyStore{std::move(error)}};
}

std::string TrustStoreError::describe() const {
    return std::visit(
        base::Overloaded{
            [](const KeyStore& e) { return e.error.describe(); },
            [](const Unreadable& e) {
                return "the list of trusted iPads in " + e.item + " is damaged (" + e.error.describe() + ")";
            },
            [](const NeedsApproval&) { return std::string("the key store needs the owner's approval"); },
            [](const IdentityReplaced&) {
                return std::string("the list belongs to a pairing key that is no longer the one in use");
            },
        },
        value_);
}

KeyStoreTrustBookStore::KeyStoreTrustBookStore(std::string service, std::string account,
                                               std::shared_ptr<keystore::KeyStore> keyStore)
    : service_(std::move(service)), account_(std::move(account)), keyStore_(std::move(keyStore)) {}

KeyStoreTrustBookStore::KeyStoreTrustBookStore(std::string service, std::string account,
                                               std::shared_ptr<IdentityHome> home,
                                               morvit_link::PeerFingerprint identity)
    : service_(std::move(service)),
      account_(std::move(account)),
      keyStore_(home->store()),
      home_(std::move(home)),
      identity_(identity) {}

std::optional<TrustStoreError> KeyStoreTrustBookStore::refusal() const {
    if (home_ && !home_->keepsBookOf(*identity_)) {
        return TrustStoreError::identityReplaced();
    }
    return std::nullopt;
}

TrustStoreResult<std::optional<TrustBook>> KeyStoreTrustBookStore::load() {
    const auto stored = keyStore_->load(item());
    if (!stored) {
        return std::unexpected(TrustStoreError::keyStore(stored.error()));
    }
    if (!*stored) {
        return std::nullopt;
    }
    auto book = TrustBook::decode(**stored);
    if (!book) {
        return std::unexpected(TrustStoreError::unreadable(keyStore_->locate(item()), book.error()));
    }
    return std::move(*book);
}

TrustStoreResult<void> KeyStoreTrustBookStore::save(const TrustBook& book) {
    if (auto refused = refusal()) {
        return std::unexpected(std::move(*refused));
    }
    if (auto saved = keyStore_->save(item(), book.encode()); !saved) {
        return std::unexpected(TrustStoreError::keyStore(saved.error()));
    }
    return {};
}

TrustStoreResult<void> KeyStoreTrustBookStore::erase() {
    if (auto refused = refusal()) {
        return std::unexpected(std::move(*refused));
    }
    if (auto erased = keyStore_->erase(item()); !erased) {
        return std::unexpected(TrustStoreError::keyStore(erased.error()));
    }
    return {};
}

MemoryTrustBookStore::MemoryTrustBookStore(std::optional<TrustBook> book, bool failSaves)
    : book_(std::move(book)), failSaves_(failSaves) {}

TrustStoreResult<std::optional<TrustBook>> MemoryTrustBookStore::load() {
    const std::lock_guard lock(mutex_);
    return book_;
}

TrustStoreResult<void> MemoryTrustBookStore::save(const TrustBook& book) {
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

namespace LinkRandom {

std::optional<Bytes> bytes(platform::crypto::RandomSource& random, std::size_t count) {
    return platform::crypto::randomBytes(random, count);
}

std::optional<std::uint32_t> uint32(platform::crypto::RandomSource& random) {
    const auto raw = platform::crypto::randomArray<4>(random);
    if (!raw) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>((*raw)[0]) << 24 | static_cast<std::uint32_t>((*raw)[1]) << 16 |
           static_cast<std::uint32_t>((*raw)[2]) << 8 | static_cast<std::uint32_t>((*raw)[3]);
}

}  // namespace LinkRandom

}  // namespace morvit_quic
