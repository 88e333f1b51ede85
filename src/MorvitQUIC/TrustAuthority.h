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
#include "MorvitQUIC/TrustListOwner.h"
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

// The one object every part of the program asks about trust: the readers'
// facade over the live trust gate (the book in force, the pairing offer and
// ticket, the allow desk and intent) behind one lock, and over the list's one
// owner (TrustListOwner), which stores every change of the book and weighs
// every copy a keyring answers with.
//
// The store is another process (a keyring over the session bus) that may
// take seconds to answer, or none: no store call is ever made under the lock
// that the readers take (the trust checks on the pen's road, the status). A
// change of the book is worked out under that lock, then stored by the owner
// with it released, and only put in force once stored: until then readers
// see the book stored last, and a failed save leaves it in force. Changes and
// looks are one at a time (the owner's turn); the program makes them on the
// key store's own queue, never on the pen's road.
class TrustAuthority final : private BookInForce {
public:
    // Reads the book (an empty one when none is stored) and takes it
    // (adopt); fails with the store's error, and then no authority exists.
    static TrustStoreResult<std::shared_ptr<TrustAuthority>> make(
        std::shared_ptr<TrustBookStore> store,
        platform::crypto::RandomSource& random = platform::crypto::systemRandom());
    // Over the list found in store, as its owner weighs it against the note
    // (TrustListOwner::start): the list in force, less the records noted and
    // stored unsettled (their iPad may never have heard it was paired). An
    // older copy than the one noted as stored last is not taken (olderCopy),
    // nor one beside a locked copy that may be newer (lockedCopy) unless
    // passLocked, on the owner's word to go on without it.
    // source: how the list came to be, which says what its note is where
    // none of it is held (TrustListOwner::start).
    static TrustStoreResult<std::shared_ptr<TrustAuthority>> adopt(
        std::shared_ptr<TrustBookStore> store, StoredBook found,
        platform::crypto::RandomSource& random = platform::crypto::systemRandom(), bool passLocked = false,
        TrustListOwner::Source source = TrustListOwner::Source::identityMade);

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
    // A record it adds is noted unsettled (beside the keys) before it is
    // stored, until the iPad is told (settle) or it is taken out again
    // (undo); change, when given, says how to name it.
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
    // Starts the list over (TrustListOwner::startOver): an empty list stored
    // first, stamped above every one tried, and only then the book empties
    // and the offer, ticket and intent go.
    TrustStoreResult<void> forgetAll();

    // The list's owner's (TrustListOwner): undo, settle, writeNote, keepNote,
    // flush, reconcile.
    TrustStoreResult<void> undo(const PeerFingerprint& fingerprint, std::uint64_t claim);
    bool settle(const PeerFingerprint& fingerprint, std::uint64_t claim);
    std::expected<void, std::string> writeNote();
    void keepNote();
    TrustStoreResult<void> flush();
    TrustStoreResult<Reconciliation> reconcile(const TrustStoreResult<StoredBook>& found, bool passLocked = false);
    // The stamp of the list in force, as stored.
    std::uint64_t stamp() const;
    // The records whose iPad has not heard it was paired, as the note is to say.
    std::vector<PeerFingerprint> unsettled() const;
    void setWarnings(std::function<void(std::string)> warn);
    void setNoteQueue(platform::executor::Executor* queue);
    void setFlushWanted(std::function<void()> wanted);
    // The iPads noted unsettled that the book in memory no longer holds for
    // that reason: taken out at the start, before anything was trusted.
    std::vector<PeerFingerprint> takenOutAtStart() const;
    // Where the start took a newer list than the one noted as stored last:
    // what changed since.
    std::optional<ListChanges> changedAtStart() const;
    // Where the start merged a list it could not order against the one noted
    // as stored last (the note was made again after a loss): what it found.
    std::optional<Reconciliation> mergedAtStart() const;
    // The book in memory.
    TrustBook book() const override;
    const std::shared_ptr<TrustListOwner>& owner() const { return owner_; }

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
    explicit TrustAuthority(platform::crypto::RandomSource& random);

    void putInForce(const TrustBook& book) override;

    static PairingOfferDisplay displayOf(const morvit_link::PairingOffer& offer);

    // Works out a change of the book on the gate under the readers' lock (a
    // verdict, a pin, a forgetting), has the owner store the book it made,
    // with that lock released, and puts it in force once stored. change
    // returns whether its outcome asks for the book it left to be kept; the
    // store's error when that book could not be stored (the book stored last
    // stays in force). unsettling and added as TrustListOwner::store.
    template <class Change>
    TrustStoreResult<void> changeBook(const TrustListOwner::Turn& turn, Change change,
                                      const PeerFingerprint* unsettling = nullptr, bool* added = nullptr);

    // The gate's state; never held while the store works.
    mutable std::mutex mutex_;
    morvit_link::TrustGate gate_;
    platform::crypto::RandomSource& random_;
    std::shared_ptr<TrustListOwner> owner_;
    // What the start found; read under mutex_.
    std::vector<PeerFingerprint> takenOutAtStart_;
    std::optional<ListChanges> changedAtStart_;
    std::optional<Reconciliation> mergedAtStart_;
};

}  // namespace morvit_quic
