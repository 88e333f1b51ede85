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

std::optional<std::uint64_t> TrustStoreError::damagedStamp() const {
    if (const auto* damaged = as<Unreadable>()) {
        return damaged->stamp;
    }
    const auto* failed = as<KeyStore>();
    if (failed != nullptr && failed->error.is<keystore::KeyStoreError::Corrupt>()) {
        return 0;
    }
    return std::nullopt;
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
            [](const OlderCopy& e) {
                return "the keyring that answers holds an older copy of the list of trusted iPads (stamped " +
                       std::to_string(e.found) + "; the copy stored last is stamped " + std::to_string(e.noted) +
                       ")";
            },
            [](const NoteFailed& e) {
                return "the pairing could not be noted beside this computer's keys (" + e.why + ")";
            },
        },
        value_);
}

KeyStoreTrustBookStore::KeyStoreTrustBookStore(std::string service, std::string account,
                                               std::shared_ptr<keystore::KeyStore> keyStore,
                                               std::shared_ptr<keystore::ListNotes> notes,
                                               std::optional<morvit_link::PeerFingerprint> identity)
    : service_(std::move(service)),
      account_(std::move(account)),
      keyStore_(std::move(keyStore)),
      identity_(identity),
      notes_(std::move(notes)) {}

KeyStoreTrustBookStore::KeyStoreTrustBookStore(std::string service, std::string account,
                                               std::shared_ptr<IdentityHome> home,
                                               morvit_link::PeerFingerprint identity,
                                               std::shared_ptr<keystore::ListNotes> notes)
    : service_(std::move(service)),
      account_(std::move(account)),
      keyStore_(home->store()),
      home_(std::move(home)),
      identity_(identity),
      notes_(std::move(notes)) {}

std::optional<TrustStoreError> KeyStoreTrustBookStore::refusal() const {
    if (home_ && !home_->keepsBookOf(*identity_)) {
        return TrustStoreError::identityReplaced();
    }
    return std::nullopt;
}

TrustStoreResult<StoredBook> KeyStoreTrustBookStore::load() {
    const auto stored = keyStore_->read(item());
    if (!stored) {
        return std::unexpected(TrustStoreError::keyStore(stored.error()));
    }
    if (!*stored) {
        return StoredBook{};
    }
    const std::uint64_t stamp = (*stored)->stamp.value_or(0);
    auto book = TrustBook::decode((*stored)->bytes);
    if (!book) {
        return std::unexpected(TrustStoreError::unreadable(keyStore_->locate(item()), book.error(), stamp));
    }
    return StoredBook{std::move(*book), stamp};
}

TrustStoreResult<void> KeyStoreTrustBookStore::save(const TrustBook& book, std::uint64_t stamp) {
    if (auto refused = refusal()) {
        return std::unexpected(std::move(*refused));
    }
    if (auto saved = keyStore_->write(item(), book.encode(), stamp); !saved) {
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

BookNote KeyStoreTrustBookStore::note() {
    if (!notes_) {
        return {};
    }
    const keystore::ListNote noted = notes_->read(account_);
    BookNote note;
    if (identity_ && noted.identity == identity_->hex()) {
        note.stamp = noted.stamp;
    }
    for (const auto& hex : noted.unsettled) {
        if (auto fingerprint = morvit_link::PeerFingerprint::fromHex(hex)) {
            note.unsettled.push_back(*fingerprint);
        }
    }
    return note;
}

std::expected<void, std::string> KeyStoreTrustBookStore::writeNote(const BookNote& note) {
    if (!notes_) {
        return {};
    }
    keystore::ListNote noted;
    if (identity_ && note.stamp) {
        noted.identity = identity_->hex();
        noted.stamp = *note.stamp;
    }
    for (const auto& record : note.unsettled) {
        noted.unsettled.push_back(record.hex());
    }
    return notes_->write(account_, noted);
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
