#include "MorvitQUIC/TrustBookStore.h"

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

std::vector<morvit_link::PeerFingerprint> KeyStoreTrustBookStore::unsettled() {
    std::vector<morvit_link::PeerFingerprint> records;
    for (const auto& hex : keyStore_->unsettledRecords(account_)) {
        if (auto fingerprint = morvit_link::PeerFingerprint::fromHex(hex)) {
            records.push_back(*fingerprint);
        }
    }
    return records;
}

void KeyStoreTrustBookStore::noteUnsettled(const std::vector<morvit_link::PeerFingerprint>& records) {
    std::vector<std::string> hexes;
    for (const auto& record : records) {
        hexes.push_back(record.hex());
    }
    keyStore_->noteUnsettledRecords(account_, hexes);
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
