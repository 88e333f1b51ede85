#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/TrustGate.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "Platform/Crypto/Random.h"

namespace morvit_quic {

using morvit_link::PeerFingerprint;

// What the screen shows of an open pairing offer.
struct PairingOfferDisplay {
    std::string code;
    std::string qrText;
    base::Instant expiresAt;
    int attemptsLeft = 0;
    bool operator==(const PairingOfferDisplay&) const = default;
};

// Why no pairing offer could be opened.
class PairingOfferError {
public:
    struct Wire {
        morvit_link::LinkWireError error;
        bool operator==(const Wire&) const = default;
    };
    // The secure random source failed; no offer is made from partial secrets.
    struct RandomFailed {
        bool operator==(const RandomFailed&) const = default;
    };
    using Value = std::variant<Wire, RandomFailed>;

    static PairingOfferError wire(morvit_link::LinkWireError error) {
        return PairingOfferError{Wire{std::move(error)}};
    }
    static PairingOfferError randomFailed() { return PairingOfferError{RandomFailed{}}; }
    const Value& value() const { return value_; }
    std::string describe() const;
    bool operator==(const PairingOfferError&) const = default;

private:
    explicit PairingOfferError(Value value) : value_(std::move(value)) {}
    Value value_;
};

// What a change of the book that an iPad waits on came to: the claim that
// names it for an undo, and why it could not be stored.
struct BookChange {
    // Set when the change added the iPad's record (it was not trusted
    // before), or took over an earlier one's record that is still unsettled:
    // undo and settle name the change by it. A later change for the same
    // iPad (a pairing, an allow, a pin, a forget) takes the claim over.
    std::optional<std::uint64_t> claim;
    // Why the record could not be stored, when it could not.
    std::optional<TrustStoreError> storeError;
};

// What a look at the keyring that holds the identity in use found of the
// trusted list there, as the list's owner weighed it (reconcile).
enum class Reconciled : std::uint8_t {
    // The keyring holds the list in use.
    same,
    // It held an older copy (stored with a lower stamp, as by an older copy
    // of the keyring): the list in use was written over it.
    olderCopy,
    // It held no list: the list in use was written there.
    noList,
    // It held a damaged list: the list in use was written over it.
    damaged,
    // It held another list stored with the same stamp (two writers at once):
    // the list in use was written over it.
    otherList,
    // It held a newer list (a higher stamp: stored by another run, or by a
    // write this run was told had failed): it is the list in use now.
    newerList,
};

// The one object every part of the program asks about trust, and the one
// owner of the trusted list: the list in force, the stamp it was stored with
// last, the records whose iPad has not heard it was paired (unsettled, noted
// beside the keys), the claims that name each change an iPad waits on, and
// the comparison with whatever copy a keyring answers with. It owns the live
// trust gate (the book, the pairing offer and ticket, the allow desk and
// intent) behind one lock, and the store that keeps the book across runs.
//
// The store is another process (a keyring over the session bus) that may take
// seconds to answer, or none: no store call is ever made under the lock that
// the readers take (the trust checks on the pen's road, the status). A change
// of the book is worked out under that lock, then stored with it released,
// and only put in force once stored: until then readers see the book stored
// last, and a failed save leaves it in force. Changes and looks are one at a
// time, under a lock of their own that readers never take; the program makes
// them on the key store's own queue, never on the pen's road. Every store of
// the list is stamped above every stamp tried before, so that a copy stamped
// higher is newer, and one stamped lower older.
class TrustAuthority {
public:
    // Reads the book (an empty one when none is stored) and takes it
    // (adopt); fails with the store's error, and then no authority exists.
    static TrustStoreResult<std::shared_ptr<TrustAuthority>> make(
        std::shared_ptr<TrustBookStore> store,
        platform::crypto::RandomSource& random = platform::crypto::systemRandom());
    // Over the list found in store: the list in force, less the records noted
    // unsettled (their iPad may never have heard it was paired), which are
    // taken out before anything is trusted. A copy older than the one noted
    // as stored last is not taken (olderCopy).
    static TrustStoreResult<std::shared_ptr<TrustAuthority>> adopt(
        std::shared_ptr<TrustBookStore> store, StoredBook found,
        platform::crypto::RandomSource& random = platform::crypto::systemRandom());
    // Erases the stored book first. No part of the running program uses it.
    static TrustStoreResult<std::shared_ptr<TrustAuthority>> makeErasing(
        std::shared_ptr<TrustBookStore> store,
        platform::crypto::RandomSource& random = platform::crypto::systemRandom());

    TrustAuthority(const TrustAuthority&) = delete;
    TrustAuthority& operator=(const TrustAuthority&) = delete;

    // Reads.
    bool isTrusted(const PeerFingerprint& fingerprint) const;
    std::vector<morvit_link::TrustRecord> records() const;
    // The live offer's display; an offer that ran out or failed five times is removed.
    std::optional<PairingOfferDisplay> offerDisplay(base::Instant now);
    std::optional<morvit_link::AllowDesk::Prompt> pendingAllow(base::Instant now) const;
    morvit_link::PairingAvailability pairingAvailability(base::Instant now) const;
    bool mayPair(const PeerFingerprint& fingerprint, base::Instant now) const;
    bool isOpenToNewcomers(base::Instant now) const;
    morvit_link::TrustDecision decide(const PeerFingerprint& fingerprint,
                                      std::optional<std::string_view> label, base::Instant now);
    morvit_link::WiredPin wiredPinOutcome(const PeerFingerprint& fingerprint, std::string_view label,
                                          bool refuseNameClash) const;
    bool hasLiveAllowIntent(base::Instant now) const;

    // The pairing offer, this computer's side: replaces any earlier offer.
    std::expected<PairingOfferDisplay, PairingOfferError> openPairingOffer(
        const PeerFingerprint& macFingerprint, std::string_view serviceName, base::Instant now);
    void withdrawOffer();
    void setOffer(morvit_link::PairingOffer offer);
    // An accepted proof whose record cannot be stored is refused storageFailed.
    // A record it adds is noted unsettled (beside the keys, TrustBookStore::writeNote)
    // before it is stored, until the iPad is told (settle) or it is taken out
    // again (undo); change, when given, says how to name it.
    morvit_link::PairingVerdict verifyPairing(const PeerFingerprint& fingerprint, std::string_view label,
                                              morvit_link::PairingMethod method,
                                              morvit_link::ByteView transcript, morvit_link::ByteView proof,
                                              base::Instant now, BookChange* change = nullptr);

    // Allow on Wi-Fi.
    std::optional<std::uint64_t> setAllowListening(bool on);
    std::optional<morvit_link::AllowResult> claimAllow(std::uint64_t token,
                                                       const PeerFingerprint& fingerprint,
                                                       std::string_view label, base::Instant now);
    bool attachAllowCode(std::uint64_t token, morvit_link::AllowCode code, base::Instant now);
    void withdrawAllow(std::uint64_t token, base::Instant now);
    std::optional<std::uint64_t> expireAllow(base::Instant now);
    // An allowed iPad whose record cannot be stored is refused storageFailed;
    // an allowed record is noted unsettled as a pairing's is.
    morvit_link::AllowDecision decideAllow(const PeerFingerprint& fingerprint, bool allowed,
                                           base::Instant now, BookChange* change = nullptr);

    // Changing the book; the store's error leaves the book as it was. A
    // pinned record is noted unsettled while it is stored, as a pairing's is.
    TrustStoreResult<morvit_link::WiredPin> pinWired(const PeerFingerprint& fingerprint,
                                                     std::string_view label, bool refuseNameClash);
    // Forgetting an iPad that is not in the book writes nothing.
    TrustStoreResult<void> forget(const PeerFingerprint& fingerprint);
    // Stores an empty book first (stamped, so that no older copy is taken for
    // it later, as an erased one would be), and only then empties the book
    // and drops the offer, ticket and intent.
    TrustStoreResult<void> forgetAll();

    // The iPad whose record the change named by claim added never heard it
    // was paired (it left, or was never answered): the record is taken out,
    // unless a later change for the same iPad has taken the claim over. It is
    // out of the book in memory at once; a store that refuses it keeps it
    // noted unsettled, and flush stores it later; the error says why.
    TrustStoreResult<void> undo(const PeerFingerprint& fingerprint, std::uint64_t claim);
    // The iPad was told: the record the change named by claim added stands,
    // and is unsettled no more. Changes only what is held in memory, at once
    // and from any thread (the iPad is told on the pen's road): writeNote
    // notes it beside the keys. Returns whether there is a note to write.
    bool settle(const PeerFingerprint& fingerprint, std::uint64_t claim);
    // Writes the note as it stands now, when it differs from the one written
    // last (a settle, or a note that could not be written before). Never
    // waits on the store; callable from any thread (the program's end calls
    // it, so that an iPad told it was paired is never taken out at the next
    // start because its settle waited behind a keyring call).
    std::expected<void, std::string> writeNote();
    // writeNote, telling the warnings of a note that cannot be written.
    void keepNote();
    // Stores the book where a record noted unsettled is out of it in memory
    // only (an undo the store refused, a write that may have landed, or one
    // left from an earlier run), and writes a note left behind. Nothing is
    // stored when nothing is to be.
    TrustStoreResult<void> flush();
    // Weighs the copy of the list that the keyring holding the identity in use
    // answered with (its load's result) against the list in force, and writes
    // what is to be written there: the list in force over an older, missing,
    // damaged or other copy; a newer copy becomes the list in force (less the
    // records noted unsettled, and stored so). The store's error when a write
    // failed, or when the copy could not be read.
    TrustStoreResult<Reconciled> reconcile(const TrustStoreResult<StoredBook>& found);
    // The stamp of the list in force, as stored.
    std::uint64_t stamp() const;
    // The records whose iPad has not heard it was paired, as the note is to say.
    std::vector<PeerFingerprint> unsettled() const;
    // Told of each note that could not be written, with its consequence for
    // the owner; called from the thread that wrote it.
    void setWarnings(std::function<void(std::string)> warn);
    // The iPads noted unsettled that the book in memory no longer holds for
    // that reason: taken out at the start, before anything was trusted.
    std::vector<PeerFingerprint> takenOutAtStart() const;
    // The book in memory.
    TrustBook book() const;

    // The iPad's side (carried for the simulated iPad).
    std::optional<morvit_link::PairingTicket> ticket() const;
    void setTicket(morvit_link::PairingTicket ticket);
    void clearTicket();
    std::optional<platform::crypto::Digest> pairingProof(morvit_link::ByteView transcript,
                                                         const PeerFingerprint& macFingerprint,
                                                         base::Instant now) const;
    morvit_link::PairingCompletion completePairing(const PeerFingerprint& macFingerprint,
                                                   morvit_link::ByteView transcript,
                                                   morvit_link::ByteView confirmation, base::Instant now);
    morvit_link::PairingCompletion completeAllow(const PeerFingerprint& macFingerprint,
                                                 std::string_view label, morvit_link::ByteView transcript,
                                                 morvit_link::ByteView binding,
                                                 morvit_link::ByteView confirmation, base::Instant now);
    void setAllowIntent(base::Instant now);
    void clearAllowIntent();

private:
    TrustAuthority(TrustBook book, std::shared_ptr<TrustBookStore> store,
                   platform::crypto::RandomSource& random);

    // Stores book above every stamp tried before; on success it is the stamp
    // of the list in force. Called with writeMutex_ held.
    TrustStoreResult<void> storeBook(const TrustBook& book);
    // The note as it stands; called with noteMutex_ held.
    BookNote noteNow() const;

    static PairingOfferDisplay displayOf(const morvit_link::PairingOffer& offer);

    // Works out a change of the book on the gate under the readers' lock (a
    // verdict, a pin, a forgetting), and stores the book it made, with that
    // lock released, before it is put in force. Called with writeMutex_ held.
    // change returns whether its outcome asks for the book it left to be kept;
    // the store's error when that book could not be stored (the book stored
    // last stays in force). A record of unsettling that the change adds is
    // noted unsettled before the store is asked, and the change is refused
    // (noteFailed) when that note cannot be written; added says whether it
    // was added.
    template <class Change>
    TrustStoreResult<void> changeBook(Change change, const PeerFingerprint* unsettling = nullptr,
                                      bool* added = nullptr);
    // A new claim on the iPad's record by an accepted change, taking over any
    // earlier one; told to the caller (change) when the change added the
    // record or the record is still unsettled. Called with noteMutex_ held.
    void claimFor(const PeerFingerprint& fingerprint, bool added, BookChange* change);
    // After the store holds book: a record noted unsettled that it does not
    // hold is settled, and the note says the new stamp. Called with
    // writeMutex_ held.
    void stored(const TrustBook& book);
    void warn(const std::string& text);

    // One change of the book (or look at a copy) at a time, across its store call.
    std::mutex writeMutex_;
    // The gate's state; never held while the store works.
    mutable std::mutex mutex_;
    morvit_link::TrustGate gate_;
    std::shared_ptr<TrustBookStore> store_;
    platform::crypto::RandomSource& random_;
    // Guarded by writeMutex_: the highest stamp a write was tried with (one
    // the store refused may have landed all the same).
    std::uint64_t lastTried_ = 0;
    // Guarded by noteMutex_, which is taken alone or inside writeMutex_ and
    // never held across a store call: the stamp of the list in force, the
    // latest claim on each iPad's record, the records unsettled, and whether
    // the note differs from the one written last.
    mutable std::mutex noteMutex_;
    std::uint64_t stamp_ = 0;
    std::map<PeerFingerprint, std::uint64_t> claims_;
    std::uint64_t lastClaim_ = 0;
    std::vector<PeerFingerprint> unsettled_;
    bool noteBehind_ = false;
    // One note write at a time; each writes the note as it stands then.
    std::mutex noteFileMutex_;
    std::function<void(std::string)> warn_;
    // Taken out when the authority was made; read under mutex_.
    std::vector<PeerFingerprint> takenOutAtStart_;
};

}  // namespace morvit_quic
