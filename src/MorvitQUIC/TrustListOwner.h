#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MorvitLink/TrustBook.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "Platform/Executor/Executor.h"

namespace morvit_quic {

using morvit_link::PeerFingerprint;

// The records by which one list differs from another, for the owner's words:
// those it holds that the other did not, and those it no longer holds.
struct ListChanges {
    std::vector<morvit_link::TrustRecord> added;
    std::vector<morvit_link::TrustRecord> removed;
    // Records a merge could not keep, the list being full.
    std::vector<morvit_link::TrustRecord> leftOut;
    bool empty() const { return added.empty() && removed.empty() && leftOut.empty(); }
    bool operator==(const ListChanges&) const = default;
};

// What a look at the keyring that holds the identity in use found of the
// trusted list there, as the list's owner weighed it (reconcile).
enum class Reconciled : std::uint8_t {
    // The keyring holds the list in use.
    same,
    // It held an older copy (one this account stored before the list in
    // use): the list in use was written over it.
    olderCopy,
    // It held no list: the list in use was written there.
    noList,
    // It held a damaged list: the list in use was written over it.
    damaged,
    // It held a newer list of this account (a write this run, or an earlier
    // one, was not told had landed): it is the list in use now.
    newerList,
    // It held a list that cannot be ordered against the one in use (stored
    // while the note of the lists was lost, or beside another copy of the
    // keyring): the two were merged, keeping every iPad added in either and
    // leaving out every iPad forgotten in either, and stored above both.
    merged,
};

// What a look found, with the records that changed in the list in use.
struct Reconciliation {
    Reconciled kind = Reconciled::same;
    ListChanges changes;
    bool operator==(const Reconciliation&) const = default;
};

// The book in force, as the readers see it: the owner puts a book in force
// once it is stored (or taken from a copy), never before.
class BookInForce {
public:
    virtual ~BookInForce() = default;
    virtual TrustBook book() const = 0;
    virtual void putInForce(const TrustBook& book) = 0;
};

// The one owner of the stored trusted list and of its note: every write of
// either goes through here. It keeps
// - the stamps: the one the list in force was stored with, and the highest
//   one ever reserved. Each write reserves its stamp in the note before it is
//   sent, above every stamp ever tried, so that no two writes share one and a
//   write that lands late never wins over one made after it. Where a
//   reservation cannot be noted (a full disk), the write is sent only with a
//   stamp up to the ceiling this run noted at its start, which the next run
//   stamps above;
// - the records whose iPad has not heard it was paired (unsettled), noted
//   beside the keys before such a record is stored and stored with the list
//   too, until a write without them has landed above every write that may
//   hold them; a start takes out only what both say is unsettled;
// - the claims that name each change an iPad waits on;
// - the iPads forgotten from the list (the latest few), stored with it, so
//   that two copies that cannot be ordered are merged without bringing one
//   back.
// It weighs every copy a keyring answers with: a copy known to be older is
// written over, a newer one of this account's is taken, and one that cannot
// be ordered is merged, never picked in silence.
//
// Changes and looks are one at a time (a Turn), on the key store's own
// queue: the store is another process that may take seconds to answer, or
// none. settle and the note's writes never wait on the store.
class TrustListOwner : public std::enable_shared_from_this<TrustListOwner> {
public:
    // What the list is started from, as a start found it: the list to put in
    // force, and what to say of it.
    struct Start {
        TrustBook inForce;
        // Records noted unsettled and stored so: out of the list before
        // anything was trusted.
        std::vector<PeerFingerprint> takenOut;
        // A newer list than the one noted as stored last: what changed since.
        std::optional<ListChanges> changedSince;
        // A list that could not be ordered against the one noted as stored
        // last (the note was made again after a loss), merged with it.
        std::optional<Reconciliation> merged;
    };

    // How the list a start is handed came to be, which says what its note
    // is where none of it is held.
    enum class Source : std::uint8_t {
        // Found beside an identity made now (a first start): a list there
        // is noted as after a loss.
        identityMade,
        // Found beside an identity found in the store: with no note of it,
        // the note was lost, and is made again as after a loss (its list may
        // be kept in a copy that answers later, and is then merged).
        identityFound,
        // Stored by this run, above every stamp noted, as it started the
        // list over for a new identity: its note is made now, of one
        // sequence with it.
        startedOver,
    };

    // Weighs the list found at a start against the note: an older copy than
    // the one noted as stored last is refused (olderCopy), as is one beside a
    // locked copy that may be newer (lockedCopy) unless passLocked. Where the
    // note was made again after a loss, a list that is not the one noted as
    // stored last, stamped as high or higher, is merged with it and stored
    // above both (the store's error when it could not be). The owner, and
    // what to put in force.
    // With no note of the list, the note is what source says.
    static TrustStoreResult<std::pair<std::shared_ptr<TrustListOwner>, Start>> start(
        std::shared_ptr<TrustBookStore> store, StoredBook found, BookInForce& inForce,
        bool passLocked = false, Source source = Source::identityMade);

    // Starts the list in store over where no list is in force (a damaged
    // list, an older copy held back at a start, a new key over a stamped
    // list): an empty list stored above the copy there and every stamp
    // noted, as startOver does. The stamp it was stored with.
    static TrustStoreResult<std::uint64_t> startListOver(std::shared_ptr<TrustBookStore> store);

    TrustListOwner(const TrustListOwner&) = delete;
    TrustListOwner& operator=(const TrustListOwner&) = delete;

    // One change or look at a time, across its store call.
    class Turn {
    public:
        explicit Turn(std::mutex& mutex) : lock_(mutex) {}

    private:
        std::lock_guard<std::mutex> lock_;
    };
    Turn turn() { return Turn(writeMutex_); }

    // With the turn: stores changed, a change of before (the book in force),
    // above every stamp tried, with the iPads it drops marked forgotten. A
    // record of unsettling that it adds is noted unsettled before the store
    // is asked, and the change is refused (noteFailed) when that note cannot
    // be written; added says whether it was added. On success the caller
    // puts changed in force.
    TrustStoreResult<void> store(const Turn& turn, const TrustBook& before, const TrustBook& changed,
                                 const PeerFingerprint* unsettling = nullptr, bool* added = nullptr);
    // With the turn: every claim on the iPad's record goes (a forget, a pin
    // of it by the owner). unsettledToo: it is settled too (its record stands).
    void dropClaims(const Turn& turn, const PeerFingerprint& fingerprint, bool unsettledToo);
    // With the turn: a new claim on the iPad's record by an accepted change,
    // taking over any earlier one; the claim when the change added the
    // record or the record is still unsettled.
    std::optional<std::uint64_t> claim(const Turn& turn, const PeerFingerprint& fingerprint, bool added);

    // The iPad whose record the change named by claim added never heard it
    // was paired: the record is taken out, unless a later change took the
    // claim over. It is out of the book in force at once; a store that
    // refuses it keeps it noted unsettled, and flush stores it later.
    TrustStoreResult<void> undo(const PeerFingerprint& fingerprint, std::uint64_t claim);
    // The iPad was told: the record the claim names stands, and is unsettled
    // no more. Changes only what is held in memory, at once and from any
    // thread; the note is written on the note's own queue (setNoteQueue), or
    // by the caller's writeNote, and where it cannot be, the next store of
    // the list says so. Returns whether there is a note to write.
    bool settle(const PeerFingerprint& fingerprint, std::uint64_t claim);
    // Writes the note as it stands now, when it differs from the one written
    // last. Never waits on the store; callable from any thread.
    std::expected<void, std::string> writeNote();
    // writeNote, telling the warnings of a note that cannot be written; a
    // settle the note could not keep is then kept by the list's next store.
    void keepNote();
    // Stores the list in force where the store may hold what the note cannot
    // vouch for: records noted unsettled that a write may still bring back,
    // or a settle the note could not keep. Nothing when nothing is to be.
    TrustStoreResult<void> flush();
    // Weighs the copy the keyring holding the identity in use answered with
    // against the list in force, and writes what is to be written there. The
    // store's error when a write failed, or the copy could not be read or
    // holds a locked copy that may be newer (unless passLocked).
    TrustStoreResult<Reconciliation> reconcile(const TrustStoreResult<StoredBook>& found, bool passLocked = false);
    // Stores an empty list above every stamp tried and every copy, the one
    // way a list starts over (Forget all, a new key over a stamped list, a
    // damaged list); the store's error when it could not.
    TrustStoreResult<void> startOver(const Turn& turn);

    // The stamp of the list in force, as stored.
    std::uint64_t stamp() const;
    // The highest stamp reserved.
    std::uint64_t reserved() const;
    std::vector<PeerFingerprint> unsettled() const;
    // The iPads forgotten from the list in force, as stored with it.
    std::vector<PeerFingerprint> forgotten() const;
    // Told of each note that could not be written, with its consequence.
    void setWarnings(std::function<void(std::string)> warn);
    // Where the note is written after a settle: a small queue of its own,
    // never the store's and never the pen's road.
    void setNoteQueue(platform::executor::Executor* queue);
    // Called, from the thread that wrote the note, when the note could not
    // keep a settle: the caller asks for flush on the store's queue, so that
    // the list keeps it instead.
    void setFlushWanted(std::function<void()> wanted);

    // How many iPads forgotten a list keeps with it.
    static constexpr std::size_t forgottenKept = 32;
    // How many stamps above every stamp known a run notes at its start as
    // its ceiling: writes whose own reservation cannot be noted (a full
    // disk) are sent only with a stamp up to it, and the next run stamps
    // above it.
    static constexpr std::uint64_t unnotedSpan = 1024;

private:
    TrustListOwner(std::shared_ptr<TrustBookStore> store, BookInForce& inForce);

    // The start over a note made again after a loss, where found cannot be
    // ordered against the list noted as stored last: the two merged.
    static TrustStoreResult<std::pair<std::shared_ptr<TrustListOwner>, Start>> mergeAtStart(
        std::shared_ptr<TrustBookStore> store, const BookNote& noted, StoredBook found, BookInForce& inForce,
        bool passedLocked);

    // Stores book above every stamp tried before; on success it is the stamp
    // of the list in force, and forgotten its iPads forgotten. With the turn.
    TrustStoreResult<void> storeBook(const TrustBook& book, std::vector<PeerFingerprint> forgotten,
                                     std::uint64_t above = 0);
    // After the store holds book: a record noted unsettled that it does not
    // hold is settled (no write that may hold it can win now).
    void stored(const TrustBook& book);
    // keepNote; askFlush: a settle the note could not keep asks for flush.
    void keepNote(bool askFlush);
    // The note as it stands; with noteMutex_.
    BookNote noteNow() const;
    void warn(const std::string& text);
    // The merge of found (stamped f) into the list in force, stored above both.
    TrustStoreResult<Reconciliation> merge(const TrustBook& current, const StoredBook& found);

    mutable std::mutex writeMutex_;
    std::shared_ptr<TrustBookStore> store_;
    BookInForce& inForce_;
    // With the turn: the highest stamp reserved, and the lists this run tried
    // to store, by stamp (the latest few), to know a copy of its own.
    std::uint64_t reserved_ = 0;
    // With the turn: the ceiling earlier runs noted; every stamp of this run
    // is above it.
    std::uint64_t floor_ = 0;
    // With the turn: the highest stamp the note held when this run started.
    // A copy stamped above it, up to floor_, was stored by an earlier run
    // that could not note its stamp: it is not known older than anything.
    std::uint64_t notedAtStart_ = 0;
    std::map<std::uint64_t, TrustBook> written_;
    // Whether the note held this identity's list when the owner started, and
    // was not made again after a loss: if so, every stamp of the list came
    // from one sequence, and a lower stamp is an older list. If not (a first
    // start, a lost note), only what this run stored, and the copy it started
    // from, are known.
    bool noteHeld_ = false;
    std::optional<StoredBook> startedFrom_;
    // The start went on without a locked copy that may be newer, on the
    // owner's word: the next flush stores the list in use above it.
    bool passedLocked_ = false;
    // Guarded by noteMutex_, taken alone or inside the turn and never held
    // across a store call.
    mutable std::mutex noteMutex_;
    std::uint64_t stamp_ = 0;
    // This run's ceiling as the note should hold it, and as the note is known
    // to hold it (0 until a note write that holds it has succeeded).
    std::uint64_t ceiling_ = 0;
    std::uint64_t ceilingNoted_ = 0;
    std::vector<PeerFingerprint> forgotten_;
    std::optional<TrustBook> storedLast_;
    // The note was made again after a loss: noted, with forgotten_, until a
    // start merges a list the note cannot order.
    bool rebuilt_ = false;
    std::map<PeerFingerprint, std::uint64_t> claims_;
    std::uint64_t lastClaim_ = 0;
    std::vector<PeerFingerprint> unsettled_;
    // The list as last stored says these are unsettled; a settle since is not
    // in it yet.
    std::vector<PeerFingerprint> storedUnsettled_;
    bool noteBehind_ = false;
    // A settle that the note could not keep: the next store keeps it.
    bool settleUnnoted_ = false;
    std::function<void(std::string)> warn_;
    std::function<void()> flushWanted_;
    platform::executor::Executor* noteQueue_ = nullptr;
    // One note write at a time; each writes the note as it stands then.
    std::mutex noteFileMutex_;
};

// The records of after that before lacks, and of before that after lacks.
ListChanges changesBetween(const TrustBook& before, const TrustBook& after);

}  // namespace morvit_quic
