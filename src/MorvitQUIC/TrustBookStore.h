#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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
#include "Platform/KeyStore/KeyStoreNote.h"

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
    // The stored bytes at item are not a book; error is why they do not
    // decode. stamp is the damaged copy's own, so that the list that mends it
    // is stored over it.
    struct Unreadable {
        std::string item;
        morvit_link::LinkWireError error;
        std::uint64_t stamp = 0;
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
    // The store that answers holds an older copy of the list than the one
    // this computer noted as stored last (found is the copy's stamp, noted
    // the one stored last): it is not taken for the list in use, and nothing
    // is written over it before the newer one is found again.
    struct OlderCopy {
        std::uint64_t found;
        std::uint64_t noted;
        bool operator==(const OlderCopy&) const = default;
    };
    // What could not be noted beside the keys (why), so that the change was
    // not stored: the record of an iPad whose pairing is under way (an end
    // before the iPad heard its answer would then leave it trusted), or the
    // stamp of a write of any change, where no ceiling noted at the start
    // vouches for it (a later run could stamp its own write alike).
    struct NoteFailed {
        enum class Noted : std::uint8_t { pairing, stamp };
        std::string why;
        Noted noted = Noted::pairing;
        bool operator==(const NoteFailed&) const = default;
    };
    // A locked collection (named) holds a copy of the list that may be newer
    // than the open one: a write of the list may have gone there. Only the
    // owner can open it, or go on without it.
    struct LockedCopy {
        std::vector<std::string> collections;
        bool operator==(const LockedCopy&) const = default;
    };
    using Value =
        std::variant<KeyStore, Unreadable, NeedsApproval, IdentityReplaced, OlderCopy, NoteFailed, LockedCopy>;

    // A locked key store becomes needsApproval.
    static TrustStoreError keyStore(platform::keystore::KeyStoreError error);
    static TrustStoreError unreadable(std::string item, morvit_link::LinkWireError error,
                                      std::uint64_t stamp = 0) {
        return TrustStoreError{Unreadable{std::move(item), std::move(error), stamp}};
    }
    static TrustStoreError olderCopy(std::uint64_t found, std::uint64_t noted) {
        return TrustStoreError{OlderCopy{found, noted}};
    }
    static TrustStoreError noteFailed(std::string why, NoteFailed::Noted noted = NoteFailed::Noted::pairing) {
        return TrustStoreError{NoteFailed{std::move(why), noted}};
    }
    static TrustStoreError lockedCopy(std::vector<std::string> collections) {
        return TrustStoreError{LockedCopy{std::move(collections)}};
    }
    static TrustStoreError needsApproval() { return TrustStoreError{NeedsApproval{}}; }
    static TrustStoreError identityReplaced() { return TrustStoreError{IdentityReplaced{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    // When the stored list is damaged (bytes that are not a list, or a key
    // file that does not hold a whole item), the damaged copy's stamp (0 where
    // none can be read); the list in use is stored over it, above that stamp.
    std::optional<std::uint64_t> damagedStamp() const;
    // Whether a write that failed so may have been done all the same (the
    // keyring did not answer in time, or answered unavailable otherwise):
    // its outcome is unknown until the keyring is read again.
    bool outcomeUnknown() const;
    // Of those, the ones the keyring did not answer in time (not ones it
    // answered with an error of its own, as on a full disk).
    bool timedOut() const;
    std::string describe() const;
    bool operator==(const TrustStoreError&) const = default;

private:
    explicit TrustStoreError(Value value) : value_(std::move(value)) {}
    Value value_;
};

template <class T>
using TrustStoreResult = std::expected<T, TrustStoreError>;

// What a list is stored with beside it, for the list's owner: the records
// whose iPad may not have heard it was paired when it was stored, and the
// iPads forgotten from it (the latest few), so that two copies that cannot
// be ordered by their stamps can be merged without bringing back an iPad
// forgotten in either.
struct ListMarks {
    std::vector<morvit_link::PeerFingerprint> unsettled;
    std::vector<morvit_link::PeerFingerprint> forgotten;
    bool operator==(const ListMarks&) const = default;
};

// The trusted list as a store holds it: the book (nothing when none is
// stored) and the stamp it was stored with. Stamps only grow: each store of
// the list is stamped above every stamp ever tried for it, so that no two
// writes share one, and of two copies of one lineage (two keyrings, a
// restored folder) the higher stamp is the newer. A list stored by an
// earlier version, or none, is stamped 0.
struct StoredBook {
    std::optional<TrustBook> book;
    std::uint64_t stamp = 0;
    // What the list was stored with; nothing for one stored by an earlier
    // version (or none).
    std::optional<ListMarks> marks;
    // The locked collections that hold a copy which may be newer.
    std::vector<std::string> lockedNewer;
    bool operator==(const StoredBook&) const = default;
};

// What this computer noted of its trusted list beside its keys, never in the
// store itself, so that noting never waits on a keyring.
struct BookNote {
    // The stamp the list was stored with last; nothing when none is noted (a
    // first start, an earlier version, a lost note, or a list of another
    // identity).
    std::optional<std::uint64_t> stamp;
    // The records of the list whose iPad may not have heard that it was
    // paired: noted before such a record is stored, and cleared once no
    // write that may hold it can still win. A start takes out of the list
    // those the list was stored with as unsettled too.
    std::vector<morvit_link::PeerFingerprint> unsettled;
    // The highest stamp a write of the list was ever tried with.
    std::uint64_t reserved = 0;
    // The list stored last, where it is noted.
    std::optional<TrustBook> stored;
    // The note was made again after it was lost, over a list it did not
    // know: a list stamped above it may come from before the loss, and
    // cannot be ordered against the list stored last. Kept, with the iPads
    // forgotten since, until a start has merged such a list.
    bool rebuilt = false;
    std::vector<morvit_link::PeerFingerprint> forgotten{};
    // The highest stamp a run may send a write with when its reservation
    // could not be noted: the next run stamps above it.
    std::uint64_t ceiling = 0;
    bool operator==(const BookNote&) const = default;
};

// Where the trusted-iPad book is kept between runs, with its note.
class TrustBookStore {
public:
    virtual ~TrustBookStore() = default;
    // The stored book and its stamp.
    virtual TrustStoreResult<StoredBook> load() = 0;
    // Replaces the stored book with book, stamped stamp, with its marks. A
    // copy stamped so or higher is never written over (the key store's
    // newerCopy).
    virtual TrustStoreResult<void> save(const TrustBook& book, std::uint64_t stamp, const ListMarks& marks) = 0;

    // The note beside the book; an empty one for a store that keeps none.
    virtual BookNote note() { return {}; }
    // Replaces the note as one step (never lowering the stamp noted as
    // reserved); why it could not be, when it could not.
    virtual std::expected<void, std::string> writeNote(const BookNote& note) {
        (void)note;
        return {};
    }
    // The stamp for the next write, above atLeast and every stamp noted as
    // stored or reserved, noted as reserved before it is returned (a store
    // that keeps no note gives the one above atLeast).
    virtual platform::keystore::Reservation reserve(std::uint64_t atLeast) { return {atLeast + 1, std::nullopt}; }
    // Why nothing of this list may be written now (the list itself, its
    // note, a stamp's reservation); nothing while it may.
    virtual std::optional<TrustStoreError> refusal() const { return std::nullopt; }
};

class IdentityHome;

// The book as one key store item of the service and account, holding the
// book's binary form.
class KeyStoreTrustBookStore final : public TrustBookStore {
public:
    static constexpr std::string_view defaultService = "com.ferrowgate.morvit.link.trust";

    // The book in keyStore, with its note in notes under the account (none:
    // no note) and the stamp noted there for identity's list (none: no stamp
    // is noted or read).
    KeyStoreTrustBookStore(std::string service, std::string account,
                           std::shared_ptr<platform::keystore::KeyStore> keyStore,
                           std::shared_ptr<platform::keystore::ListNotes> notes = nullptr,
                           std::optional<morvit_link::PeerFingerprint> identity = std::nullopt);
    // The book of identity, written only while home keeps identity as the
    // one in use (identityReplaced otherwise), through home's key store, with
    // its note in notes under the account.
    KeyStoreTrustBookStore(std::string service, std::string account, std::shared_ptr<IdentityHome> home,
                           morvit_link::PeerFingerprint identity,
                           std::shared_ptr<platform::keystore::ListNotes> notes);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }
    platform::keystore::ItemName item() const { return {service_, account_}; }

    TrustStoreResult<StoredBook> load() override;
    TrustStoreResult<void> save(const TrustBook& book, std::uint64_t stamp, const ListMarks& marks) override;
    // What is noted of this identity's list only; nothing of another's.
    BookNote note() override;
    // Neither is written for a book whose identity is no longer the one in
    // use, and no look settles another one while either is written: a
    // program's owner of the list of the key used before never writes over
    // the note of the new key's list.
    std::expected<void, std::string> writeNote(const BookNote& note) override;
    platform::keystore::Reservation reserve(std::uint64_t atLeast) override;
    // identityReplaced when the book's identity is no longer the one in use.
    std::optional<TrustStoreError> refusal() const override;

private:
    // Runs write while the book's identity is the one in use (always, for a
    // book without a home); nothing when it is not.
    void whileKept(const std::function<void()>& write) const;

    std::string service_;
    std::string account_;
    std::shared_ptr<platform::keystore::KeyStore> keyStore_;
    std::shared_ptr<IdentityHome> home_;
    std::optional<morvit_link::PeerFingerprint> identity_;
    std::shared_ptr<platform::keystore::ListNotes> notes_;
};

// The secure random source as the trust operations use it. A failing source
// gives nothing, never zeroed or partial bytes.
namespace LinkRandom {
std::optional<Bytes> bytes(platform::crypto::RandomSource& random, std::size_t count);
// Four bytes read big-endian (the first is the most significant).
std::optional<std::uint32_t> uint32(platform::crypto::RandomSource& random);
}  // namespace LinkRandom

}  // namespace morvit_quic
