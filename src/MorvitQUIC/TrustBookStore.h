#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "MorvitLink/LinkWireError.h"
#include "MorvitLink/TrustBook.h"
#include "Platform/Crypto/Random.h"
#include "Platform/KeyStore/KeyStore.h"

namespace morvit_quic {

using morvit_link::Bytes;
using morvit_link::TrustBook;

// Why the trusted-iPad book could not be read, written or erased.
class TrustStoreError {
public:
    // The key store failed (its error names the file where there is one).
    struct KeyStore {
        platform::keystore::KeyStoreError error;
        bool operator==(const KeyStore&) const = default;
    };
    // The stored bytes at item are not a book; error is why they do not decode.
    struct Unreadable {
        std::string item;
        morvit_link::LinkWireError error;
        bool operator==(const Unreadable&) const = default;
    };
    // The key store is locked: the owner must approve first.
    struct NeedsApproval {
        bool operator==(const NeedsApproval&) const = default;
    };
    // The list belongs to a link identity that is no longer the one in use
    // (the owner made a new key, or took another one found): nothing is
    // written over the list of the one in use.
    struct IdentityReplaced {
        bool operator==(const IdentityReplaced&) const = default;
    };
    using Value = std::variant<KeyStore, Unreadable, NeedsApproval, IdentityReplaced>;

    // A locked key store becomes needsApproval.
    static TrustStoreError keyStore(platform::keystore::KeyStoreError error);
    static TrustStoreError unreadable(std::string item, morvit_link::LinkWireError error) {
        return TrustStoreError{Unreadable{std::move(item), std::move(error)}};
    }
    static TrustStoreError needsApproval() { return TrustStoreError{NeedsApproval{}}; }
    static TrustStoreError identityReplaced() { return TrustStoreError{IdentityReplaced{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    std::string describe() const;
    bool operator==(const TrustStoreError&) const = default;

private:
    explicit TrustStoreError(Value value) : value_(std::move(value)) {}
    Value value_;
};

template <class T>
using TrustStoreResult = std::expected<T, TrustStoreError>;

// Where the trusted-iPad book is kept between runs.
class TrustBookStore {
public:
    virtual ~TrustBookStore() = default;
    // The stored book; nothing when none is stored.
    virtual TrustStoreResult<std::optional<TrustBook>> load() = 0;
    // Replaces the stored book.
    virtual TrustStoreResult<void> save(const TrustBook& book) = 0;
    // Removes the stored book; succeeds when there is none.
    virtual TrustStoreResult<void> erase() = 0;

    // The records of the stored book whose iPad may not have heard that it
    // was paired: noted before such a record is stored, and cleared once the
    // iPad is told or the record is taken out again. Kept beside the book,
    // never waiting on its store. Nothing for a store that keeps no such note.
    virtual std::vector<morvit_link::PeerFingerprint> unsettled() { return {}; }
    virtual void noteUnsettled(const std::vector<morvit_link::PeerFingerprint>& records) { (void)records; }
};

class IdentityHome;

// The book as one key store item of the service and account, holding the
// book's binary form.
class KeyStoreTrustBookStore final : public TrustBookStore {
public:
    static constexpr std::string_view defaultService = "com.ferrowgate.morvit.link.trust";

    KeyStoreTrustBookStore(std::string service, std::string account,
                           std::shared_ptr<platform::keystore::KeyStore> keyStore);
    // The book of identity, written only while home keeps identity as the
    // one in use (identityReplaced otherwise), through home's key store.
    KeyStoreTrustBookStore(std::string service, std::string account, std::shared_ptr<IdentityHome> home,
                           morvit_link::PeerFingerprint identity);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }
    platform::keystore::ItemName item() const { return {service_, account_}; }

    TrustStoreResult<std::optional<TrustBook>> load() override;
    TrustStoreResult<void> save(const TrustBook& book) override;
    TrustStoreResult<void> erase() override;
    // In the key store's note, under the book's account.
    std::vector<morvit_link::PeerFingerprint> unsettled() override;
    void noteUnsettled(const std::vector<morvit_link::PeerFingerprint>& records) override;

private:
    // identityReplaced when the book's identity is no longer the one in use.
    std::optional<TrustStoreError> refusal() const;

    std::string service_;
    std::string account_;
    std::shared_ptr<platform::keystore::KeyStore> keyStore_;
    std::shared_ptr<IdentityHome> home_;
    std::optional<morvit_link::PeerFingerprint> identity_;
};

// The secure random source as the trust operations use it. A failing source
// gives nothing, never zeroed or partial bytes.
namespace LinkRandom {
std::optional<Bytes> bytes(platform::crypto::RandomSource& random, std::size_t count);
// Four bytes read big-endian (the first is the most significant).
std::optional<std::uint32_t> uint32(platform::crypto::RandomSource& random);
}  // namespace LinkRandom

}  // namespace morvit_quic
