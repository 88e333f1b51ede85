#include "MorvitQUIC/TrustListOwner.h"

#include <algorithm>
#include <utility>

namespace morvit_quic {

namespace {

// Whether the book holds a record of the iPad, confirmed or not.
bool holds(const TrustBook& book, const PeerFingerprint& fingerprint) {
    return std::ranges::any_of(book.records(), [&](const morvit_link::TrustRecord& each) {
        return each.fingerprint() == fingerprint;
    });
}

// The highest stamp the note knows of: the list stored last, or a write reserved.
std::uint64_t highestNoted(const BookNote& noted) {
    return std::max(noted.reserved, noted.stamp.value_or(0));
}

bool contains(const std::vector<PeerFingerprint>& list, const PeerFingerprint& fingerprint) {
    return std::ranges::find(list, fingerprint) != list.end();
}

// The book without the records of list.
TrustBook without(TrustBook book, const std::vector<PeerFingerprint>& list) {
    for (const auto& fingerprint : list) {
        (void)book.remove(fingerprint);
    }
    return book;
}

// The iPads forgotten after a change from before to after: those before held
// and after does not are added (the latest last), those after holds are not
// forgotten any more; the latest forgottenKept are kept.
std::vector<PeerFingerprint> forgottenAfter(std::vector<PeerFingerprint> forgotten, const TrustBook& before,
                                            const TrustBook& after) {
    for (const auto& record : before.records()) {
        if (!holds(after, record.fingerprint())) {
            std::erase(forgotten, record.fingerprint());
            forgotten.push_back(record.fingerprint());
        }
    }
    std::erase_if(forgotten, [&](const PeerFingerprint& each) { return holds(after, each); });
    if (forgotten.size() > TrustListOwner::forgottenKept) {
        forgotten.erase(forgotten.begin(),
                        forgotten.begin() + static_cast<std::ptrdiff_t>(forgotten.size() - TrustListOwner::forgottenKept));
    }
    return forgotten;
}

// How many lists this run tried to store are kept, to know a copy of its own.
constexpr std::size_t writtenKept = 64;

}  // namespace

ListChanges changesBetween(const TrustBook& before, const TrustBook& after) {
    ListChanges changes;
    for (const auto& record : after.records()) {
        if (!holds(before, record.fingerprint())) {
            changes.added.push_back(record);
        }
    }
    for (const auto& record : before.records()) {
        if (!holds(after, record.fingerprint())) {
            changes.removed.push_back(record);
        }
    }
    return changes;
}

TrustListOwner::TrustListOwner(std::shared_ptr<TrustBookStore> store, BookInForce& inForce)
    : store_(std::move(store)), inForce_(inForce) {}

TrustStoreResult<std::pair<std::shared_ptr<TrustListOwner>, TrustListOwner::Start>> TrustListOwner::start(
    std::shared_ptr<TrustBookStore> store, StoredBook found, BookInForce& inForce, bool passLocked,
    Source source) {
    const BookNote noted = store->note();
    const bool noteHeld = noted.stamp.has_value();
    // A list this run started over is of one sequence with every stamp noted
    // before it: its note is made now, and holds it.
    const bool startedOver = !noteHeld && source == Source::startedOver;
    // A locked copy can be newer only if a write may have gone there: not
    // when the open copy holds the highest stamp ever reserved for the list.
    const bool lockedMayBeNewer = !found.lockedNewer.empty() && !(noteHeld && found.stamp >= noted.reserved);
    if (!passLocked && lockedMayBeNewer) {
        return std::unexpected(TrustStoreError::lockedCopy(found.lockedNewer));
    }
    // A copy stamped lower than the list stored last is an older copy (a
    // restored keyring, another daemon on an old folder): taking it would
    // lose what was stored since, and writing it would bury the newer one.
    if (noteHeld && found.stamp < *noted.stamp) {
        return std::unexpected(TrustStoreError::olderCopy(found.stamp, *noted.stamp));
    }
    // A note made again after a loss orders only what was stored since: a
    // list other than the one it noted, stamped as high or higher, may hold
    // what was done before the loss, and is merged.
    if (noteHeld && noted.rebuilt && found.stamp >= *noted.stamp &&
        !(found.stamp == *noted.stamp && found.book == noted.stored)) {
        return mergeAtStart(std::move(store), noted, std::move(found), inForce, lockedMayBeNewer);
    }
    TrustBook loaded = found.book.value_or(TrustBook{});
    Start start;
    std::vector<PeerFingerprint> unsettled;
    for (const auto& fingerprint : noted.unsettled) {
        if (!holds(loaded, fingerprint)) {
            // A write that holds it may still land: it stays unsettled until
            // one above every such write has.
            unsettled.push_back(fingerprint);
        } else if (!found.marks || contains(found.marks->unsettled, fingerprint)) {
            // Noted unsettled, and stored so (or stored by an earlier version,
            // which kept no marks): its iPad may never have heard it was
            // paired. Out of the list before anything is trusted.
            (void)loaded.remove(fingerprint);
            start.takenOut.push_back(fingerprint);
            unsettled.push_back(fingerprint);
        }
        // Otherwise the list was stored after its iPad was told: it stands.
    }
    if (noteHeld && found.stamp > *noted.stamp && noted.stored) {
        start.changedSince = changesBetween(*noted.stored, loaded);
    }
    start.inForce = loaded;
    auto owner = std::shared_ptr<TrustListOwner>(new TrustListOwner(std::move(store), inForce));
    {
        const std::lock_guard writing(owner->writeMutex_);
        owner->reserved_ = std::max(highestNoted(noted), found.stamp);
        owner->floor_ = noted.ceiling;
        owner->notedAtStart_ = highestNoted(noted);
        owner->noteHeld_ = (noteHeld && !noted.rebuilt) || startedOver;
        owner->startedFrom_ = found;
        owner->passedLocked_ = lockedMayBeNewer;
        const std::lock_guard noting(owner->noteMutex_);
        owner->stamp_ = found.stamp;
        owner->ceiling_ = std::max(owner->reserved_, owner->floor_) + unnotedSpan;
        // No note of a list that is there, or of an identity found (the copy
        // that answered first may hold no list, and the one holding it answer
        // later): the note was lost, and is made again over it.
        owner->rebuilt_ = noteHeld
                              ? noted.rebuilt
                              : !startedOver && (found.book.has_value() || source == Source::identityFound);
        owner->forgotten_ = found.marks ? found.marks->forgotten : std::vector<PeerFingerprint>{};
        if (owner->rebuilt_) {
            for (const auto& each : noted.forgotten) {
                if (!contains(owner->forgotten_, each) && !holds(loaded, each)) {
                    owner->forgotten_.push_back(each);
                }
            }
        }
        owner->storedLast_ = found.book;
        owner->storedUnsettled_ = found.marks ? found.marks->unsettled : std::vector<PeerFingerprint>{};
        owner->unsettled_ = std::move(unsettled);
        owner->noteBehind_ = owner->noteNow() != noted;
    }
    (void)owner->writeNote();
    return std::pair{std::move(owner), std::move(start)};
}

TrustStoreResult<std::pair<std::shared_ptr<TrustListOwner>, TrustListOwner::Start>>
TrustListOwner::mergeAtStart(std::shared_ptr<TrustBookStore> store, const BookNote& noted, StoredBook found,
                             BookInForce& inForce, bool passedLocked) {
    // The list noted as stored last is the one this computer's run since the
    // loss left, less the records whose iPad may not have heard it was paired.
    TrustBook current = noted.stored.value_or(TrustBook{});
    const TrustBook held = found.book.value_or(TrustBook{});
    Start start;
    std::vector<PeerFingerprint> unsettled;
    for (const auto& fingerprint : noted.unsettled) {
        if (holds(held, fingerprint) && found.marks && !contains(found.marks->unsettled, fingerprint)) {
            // Stored after its iPad was told (the note could not say so): it
            // stands, as only both may take a record out.
            continue;
        }
        unsettled.push_back(fingerprint);
        if (holds(current, fingerprint) || holds(held, fingerprint)) {
            // Out of the merge, before anything is trusted.
            (void)current.remove(fingerprint);
            start.takenOut.push_back(fingerprint);
        }
    }
    auto owner = std::shared_ptr<TrustListOwner>(new TrustListOwner(std::move(store), inForce));
    const Turn turn = owner->turn();
    owner->reserved_ = std::max(highestNoted(noted), found.stamp);
    owner->floor_ = noted.ceiling;
    owner->notedAtStart_ = highestNoted(noted);
    owner->startedFrom_ = found;
    owner->passedLocked_ = passedLocked;
    {
        const std::lock_guard noting(owner->noteMutex_);
        owner->stamp_ = noted.stamp.value_or(0);
        owner->ceiling_ = std::max(owner->reserved_, owner->floor_) + unnotedSpan;
        owner->forgotten_ = noted.forgotten;
        owner->storedLast_ = noted.stored;
        owner->unsettled_ = std::move(unsettled);
    }
    auto merged = owner->merge(current, found);
    if (!merged) {
        return std::unexpected(merged.error());
    }
    // Stored above both (and noted so, no longer rebuilt): every stamp from
    // here on is of one sequence.
    start.inForce = inForce.book();
    if (merged->kind == Reconciled::merged) {
        start.merged = std::move(*merged);
    }
    return std::pair{std::move(owner), std::move(start)};
}

namespace {

// The book in force of an owner made only to start a list over.
class Scratch final : public BookInForce {
public:
    TrustBook book() const override { return book_; }
    void putInForce(const TrustBook& book) override { book_ = book; }

private:
    TrustBook book_;
};

}  // namespace

TrustStoreResult<std::uint64_t> TrustListOwner::startListOver(std::shared_ptr<TrustBookStore> store) {
    Scratch scratch;
    const BookNote noted = store->note();
    // The iPads of the copy there are forgotten with it.
    if (const auto found = store->load(); found && found->book) {
        scratch.putInForce(*found->book);
    }
    TrustListOwner owner(std::move(store), scratch);
    const Turn turn = owner.turn();
    owner.reserved_ = std::max(noted.reserved, noted.stamp.value_or(0));
    owner.floor_ = noted.ceiling;
    owner.stamp_ = noted.stamp.value_or(0);
    owner.storedLast_ = noted.stored;
    owner.rebuilt_ = noted.rebuilt;
    owner.forgotten_ = noted.forgotten;
    // The iPads of the list noted as stored last are forgotten too, where the
    // copy there is another (an older copy held back, a damaged one): a copy
    // that cannot be ordered against the new list brings none of them back.
    if (noted.stored) {
        for (const auto& record : noted.stored->records()) {
            if (!contains(owner.forgotten_, record.fingerprint()) && !holds(scratch.book(), record.fingerprint())) {
                owner.forgotten_.push_back(record.fingerprint());
            }
        }
    }
    if (auto started = owner.startOver(turn); !started) {
        return std::unexpected(started.error());
    }
    return owner.stamp();
}

BookNote TrustListOwner::noteNow() const {
    BookNote note{stamp_, unsettled_, 0, storedLast_};
    note.ceiling = ceiling_;
    note.rebuilt = rebuilt_;
    if (rebuilt_) {
        // What a merge with a list stored before the loss must leave out.
        note.forgotten = forgotten_;
    }
    return note;
}

std::uint64_t TrustListOwner::stamp() const {
    const std::lock_guard noting(noteMutex_);
    return stamp_;
}

std::uint64_t TrustListOwner::reserved() const {
    const std::lock_guard writing(writeMutex_);
    return reserved_;
}

std::vector<PeerFingerprint> TrustListOwner::unsettled() const {
    const std::lock_guard noting(noteMutex_);
    return unsettled_;
}

std::vector<PeerFingerprint> TrustListOwner::forgotten() const {
    const std::lock_guard noting(noteMutex_);
    return forgotten_;
}

void TrustListOwner::setWarnings(std::function<void(std::string)> warn) {
    const std::lock_guard noting(noteMutex_);
    warn_ = std::move(warn);
}

void TrustListOwner::setNoteQueue(platform::executor::Executor* queue) {
    const std::lock_guard noting(noteMutex_);
    noteQueue_ = queue;
}

void TrustListOwner::setFlushWanted(std::function<void()> wanted) {
    const std::lock_guard noting(noteMutex_);
    flushWanted_ = std::move(wanted);
}

void TrustListOwner::warn(const std::string& text) {
    std::function<void(std::string)> told;
    {
        const std::lock_guard noting(noteMutex_);
        told = warn_;
    }
    if (told) {
        told(text);
    }
}

TrustStoreResult<void> TrustListOwner::storeBook(const TrustBook& book, std::vector<PeerFingerprint> forgotten,
                                                 std::uint64_t above) {
    // A list whose identity is no longer the one in use gets nothing
    // reserved, noted or stored.
    if (auto refused = store_->refusal()) {
        return std::unexpected(std::move(*refused));
    }
    // The stamp is reserved in the note before the write is sent: a write
    // that lands after this run gave up on it, or after it ended, is never
    // stamped alike with a later one, and never wins over it.
    const auto reservation = store_->reserve(std::max({reserved_, stamp(), above, floor_}));
    const std::uint64_t stamp = std::max(reservation.stamp, std::max({reserved_, above, floor_}) + 1);
    if (reservation.failure) {
        // Unnoted, the stamp is safe only below the ceiling this run noted:
        // the next run stamps above that, whatever this write does. Above
        // it (or with none noted), the write is not sent.
        std::uint64_t ceiling = 0;
        {
            const std::lock_guard noting(noteMutex_);
            ceiling = ceilingNoted_;
        }
        if (stamp > ceiling) {
            return std::unexpected(
                TrustStoreError::noteFailed(*reservation.failure, TrustStoreError::NoteFailed::Noted::stamp));
        }
        warn("Could not note beside the keys the stamp of the list of trusted iPads about to be stored (" +
             *reservation.failure + "); the list is stored all the same.");
    }
    reserved_ = stamp;
    ListMarks marks;
    marks.forgotten = forgotten;
    {
        const std::lock_guard noting(noteMutex_);
        for (const auto& fingerprint : unsettled_) {
            if (holds(book, fingerprint)) {
                marks.unsettled.push_back(fingerprint);
            }
        }
    }
    written_.insert_or_assign(stamp, book);
    while (written_.size() > writtenKept) {
        written_.erase(written_.begin());
    }
    if (auto saved = store_->save(book, stamp, marks); !saved) {
        return saved;
    }
    const std::lock_guard noting(noteMutex_);
    stamp_ = stamp;
    forgotten_ = std::move(forgotten);
    storedLast_ = book;
    storedUnsettled_ = std::move(marks.unsettled);
    noteBehind_ = true;
    return {};
}

void TrustListOwner::stored(const TrustBook& book) {
    {
        // Stored above every write that may hold them: a record unsettled
        // that the list no longer holds can never come back. A newer list
        // taken as it was found, below a write tried since, is not: that
        // write may still land, and flush stores the list above it.
        const std::lock_guard noting(noteMutex_);
        if (stamp_ >= reserved_) {
            std::erase_if(unsettled_, [&](const PeerFingerprint& each) { return !holds(book, each); });
        }
    }
    keepNote();
}

TrustStoreResult<void> TrustListOwner::store(const Turn& turn, const TrustBook& before, const TrustBook& changed,
                                             const PeerFingerprint* unsettling, bool* added) {
    (void)turn;
    if (auto refused = store_->refusal()) {
        return std::unexpected(std::move(*refused));
    }
    const bool adds = unsettling != nullptr && !holds(before, *unsettling) && holds(changed, *unsettling);
    // Noted before the store is asked: a program that ends while the store
    // works leaves the note for the next start. A record that cannot be
    // noted so is not stored at all.
    if (adds) {
        bool newly = false;
        {
            const std::lock_guard noting(noteMutex_);
            if (!contains(unsettled_, *unsettling)) {
                unsettled_.push_back(*unsettling);
                noteBehind_ = true;
                newly = true;
            }
        }
        if (newly) {
            if (auto noted = writeNote(); !noted) {
                const std::lock_guard noting(noteMutex_);
                std::erase(unsettled_, *unsettling);
                return std::unexpected(TrustStoreError::noteFailed(noted.error()));
            }
        }
    }
    // A store that fails may have taken the book all the same (a keyring that
    // did not answer in time): a record it adds stays unsettled, out of the
    // list in use, until a store above it without the record has landed.
    if (auto saved = storeBook(changed, forgottenAfter(forgotten(), before, changed)); !saved) {
        return saved;
    }
    stored(changed);
    if (added != nullptr) {
        *added = adds;
    }
    return {};
}

void TrustListOwner::dropClaims(const Turn& turn, const PeerFingerprint& fingerprint, bool unsettledToo) {
    (void)turn;
    bool behind = false;
    {
        const std::lock_guard noting(noteMutex_);
        claims_.erase(fingerprint);
        if (unsettledToo && std::erase(unsettled_, fingerprint) > 0) {
            noteBehind_ = true;
            behind = true;
        }
    }
    if (behind) {
        if (auto noted = writeNote(); !noted) {
            warn("Could not note beside the keys that the cable pairing of " + fingerprint.shortText() +
                 " is kept (" + noted.error() + "); the list of trusted iPads keeps it at its next store.");
        }
    }
}

std::optional<std::uint64_t> TrustListOwner::claim(const Turn& turn, const PeerFingerprint& fingerprint, bool added) {
    (void)turn;
    const std::lock_guard noting(noteMutex_);
    claims_[fingerprint] = ++lastClaim_;
    // A record still unsettled from an earlier change is this one's to
    // settle or undo now: its iPad is the one that hears this answer.
    if (added || contains(unsettled_, fingerprint)) {
        return lastClaim_;
    }
    return std::nullopt;
}

TrustStoreResult<void> TrustListOwner::undo(const PeerFingerprint& fingerprint, std::uint64_t claim) {
    const Turn turn = this->turn();
    {
        const std::lock_guard noting(noteMutex_);
        const auto claimed = claims_.find(fingerprint);
        if (claimed == claims_.end() || claimed->second != claim) {
            // A later pairing, allow, pin or forget of the same iPad decided,
            // or the iPad was told.
            return {};
        }
        claims_.erase(claimed);
    }
    // Out of the book in force at once: the iPad was not told it is paired,
    // so it is not trusted, whatever the store says.
    const TrustBook before = inForce_.book();
    TrustBook left = before;
    (void)left.remove(fingerprint);
    inForce_.putInForce(left);
    // A store that refuses it keeps the record noted unsettled (noted when it
    // was added), and flush stores the book without it later.
    if (auto saved = storeBook(left, forgottenAfter(forgotten(), before, left)); !saved) {
        return saved;
    }
    stored(left);
    return {};
}

bool TrustListOwner::settle(const PeerFingerprint& fingerprint, std::uint64_t claim) {
    platform::executor::Executor* queue = nullptr;
    {
        const std::lock_guard noting(noteMutex_);
        const auto claimed = claims_.find(fingerprint);
        if (claimed == claims_.end() || claimed->second != claim) {
            return false;
        }
        claims_.erase(claimed);
        if (std::erase(unsettled_, fingerprint) > 0) {
            noteBehind_ = true;
        }
        if (!noteBehind_) {
            return false;
        }
        queue = noteQueue_;
    }
    if (queue == nullptr) {
        return true;
    }
    // The note is a local file: written at once on its own queue, never
    // behind a keyring call.
    queue->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->keepNote();
        }
    });
    return false;
}

std::expected<void, std::string> TrustListOwner::writeNote() {
    const std::lock_guard writing(noteFileMutex_);
    BookNote note;
    {
        const std::lock_guard noting(noteMutex_);
        if (!noteBehind_) {
            return {};
        }
        note = noteNow();
    }
    auto written = store_->writeNote(note);
    const std::lock_guard noting(noteMutex_);
    // Written as it stood: behind still when something changed meanwhile.
    if (written && noteNow() == note) {
        noteBehind_ = false;
    }
    if (written) {
        ceilingNoted_ = std::max(ceilingNoted_, note.ceiling);
    }
    return written;
}

void TrustListOwner::keepNote() { keepNote(true); }

void TrustListOwner::keepNote(bool askFlush) {
    auto noted = writeNote();
    // Written; or the list's identity is no longer the one in use, and
    // nothing of it is kept any more.
    if (noted || store_->refusal()) {
        return;
    }
    warn("Could not note beside the keys which iPads heard they are paired (" + noted.error() +
         "); the list of trusted iPads keeps it at its next store.");
    if (!askFlush) {
        return;
    }
    std::function<void()> wanted;
    {
        // A settle that only the note could keep: the list keeps it instead.
        const std::lock_guard noting(noteMutex_);
        if (std::ranges::any_of(storedUnsettled_,
                                [&](const PeerFingerprint& each) { return !contains(unsettled_, each); })) {
            wanted = flushWanted_;
        }
    }
    if (wanted) {
        wanted();
    }
}

TrustStoreResult<void> TrustListOwner::flush() {
    const Turn turn = this->turn();
    // A flush asks for none: one whose store is refused would ask again at once.
    keepNote(false);
    const TrustBook current = inForce_.book();
    // Gone on without a locked copy that may be newer: stored above it, so
    // that it holds back no later start.
    bool needed = std::exchange(passedLocked_, false);
    {
        const std::lock_guard noting(noteMutex_);
        // A record unsettled that the list as stored may hold, or that a
        // write tried above it may still bring back, out of the list in use:
        // stored without it, above every such write.
        needed = needed || std::ranges::any_of(unsettled_, [&](const PeerFingerprint& each) {
            return !holds(current, each) && (reserved_ > stamp_ || !storedLast_ || holds(*storedLast_, each));
        });
        // A settle the note could not keep: the list keeps it.
        needed = needed || (noteBehind_ && std::ranges::any_of(storedUnsettled_, [&](const PeerFingerprint& each) {
                                return !contains(unsettled_, each) && holds(current, each);
                            }));
    }
    if (!needed) {
        return {};
    }
    if (auto saved = storeBook(current, forgotten()); !saved) {
        return saved;
    }
    stored(current);
    return {};
}

TrustStoreResult<Reconciliation> TrustListOwner::reconcile(const TrustStoreResult<StoredBook>& found,
                                                           bool passLocked) {
    const Turn turn = this->turn();
    const TrustBook current = inForce_.book();
    const std::uint64_t mine = stamp();
    const std::vector<PeerFingerprint> unsettled = this->unsettled();
    const std::uint64_t reservedNow = std::max(reserved_, store_->note().reserved);
    reserved_ = reservedNow;
    Reconciliation seen;
    if (!found) {
        const auto damaged = found.error().damagedStamp();
        if (!damaged) {
            return std::unexpected(found.error());
        }
        // A damaged copy holds nothing readable to keep: the list in use is
        // stored over it, above it.
        if (auto saved = storeBook(current, forgotten(), *damaged); !saved) {
            return std::unexpected(saved.error());
        }
        stored(current);
        seen.kind = Reconciled::damaged;
        return seen;
    }
    // A write above the open copy may have gone into a locked one. On the
    // owner's word it is passed over, and the list in use stored above it.
    const bool lockedMayBeNewer = !found->lockedNewer.empty() && found->stamp < reservedNow;
    if (!passLocked && lockedMayBeNewer) {
        return std::unexpected(TrustStoreError::lockedCopy(found->lockedNewer));
    }
    const std::uint64_t f = found->stamp;
    // No list is an empty one never stored: the same as an empty list in
    // force that was never stored either.
    const TrustBook held = found->book.value_or(TrustBook{});
    const auto writtenHere = written_.find(f);
    const bool ours = writtenHere != written_.end() && writtenHere->second == held;
    const bool startedHere = startedFrom_ && startedFrom_->stamp == f &&
                             startedFrom_->book.value_or(TrustBook{}) == held;
    if (f == mine && (held == current || ours || without(held, unsettled) == current)) {
        if (held == current && !lockedMayBeNewer) {
            return seen;
        }
        // Only records left out of the list in use: stored without them.
        if (auto saved = storeBook(current, forgotten()); !saved) {
            return std::unexpected(saved.error());
        }
        stored(current);
        return seen;
    }
    if (!found->book) {
        // No list to keep there: the list in use goes there.
        if (auto saved = storeBook(current, forgotten(), f); !saved) {
            return std::unexpected(saved.error());
        }
        stored(current);
        seen.kind = Reconciled::noList;
        return seen;
    }
    // Stamped by an earlier run that could not note the stamp (within the
    // ceiling it noted), and neither this run's own nor the copy it started
    // from: the list in use may lack what it holds.
    const bool unnoted = f > notedAtStart_ && f <= floor_ && !ours && !startedHere;
    if (f < mine && !unnoted && (noteHeld_ || ours || startedHere)) {
        // Stored before the list in use, by this account: known to be older.
        if (auto saved = storeBook(current, forgotten()); !saved) {
            return std::unexpected(saved.error());
        }
        stored(current);
        seen.kind = Reconciled::olderCopy;
        return seen;
    }
    if (f > mine && (ours || (noteHeld_ && f <= reservedNow && !unnoted))) {
        // A write of this account's that was not told had landed: the list
        // in force now, less the records whose iPad never heard it was paired.
        std::vector<PeerFingerprint> out;
        for (const auto& each : unsettled) {
            if (!found->marks || contains(found->marks->unsettled, each)) {
                out.push_back(each);
            }
        }
        TrustBook taken = without(held, out);
        inForce_.putInForce(taken);
        {
            const std::lock_guard noting(noteMutex_);
            stamp_ = f;
            forgotten_ = found->marks ? found->marks->forgotten : std::vector<PeerFingerprint>{};
            storedLast_ = held;
            storedUnsettled_ = found->marks ? found->marks->unsettled : std::vector<PeerFingerprint>{};
            noteBehind_ = true;
        }
        if (taken != held) {
            if (auto saved = storeBook(taken, forgotten()); !saved) {
                return std::unexpected(saved.error());
            }
        }
        stored(taken);
        seen.kind = Reconciled::newerList;
        seen.changes = changesBetween(current, taken);
        return seen;
    }
    return merge(current, *found);
}

TrustStoreResult<Reconciliation> TrustListOwner::merge(const TrustBook& current, const StoredBook& found) {
    const TrustBook held = found.book.value_or(TrustBook{});
    const std::vector<PeerFingerprint> theirsForgotten =
        found.marks ? found.marks->forgotten : std::vector<PeerFingerprint>{};
    std::vector<PeerFingerprint> forgottenEither = forgotten();
    for (const auto& each : theirsForgotten) {
        if (!contains(forgottenEither, each)) {
            forgottenEither.push_back(each);
        }
    }
    const std::vector<PeerFingerprint> unsettled = this->unsettled();
    Reconciliation seen;
    seen.kind = Reconciled::merged;
    // Every iPad forgotten in either stays forgotten; every one added in
    // either is kept, the list in use first, as long as there is room.
    TrustBook merged = without(current, theirsForgotten);
    for (const auto& record : current.records()) {
        if (contains(theirsForgotten, record.fingerprint())) {
            seen.changes.removed.push_back(record);
        }
    }
    // A record is left out as unsettled only when both say so, as at a
    // start: one that copy marks unsettled may have been told since, which
    // only the note (perhaps lost since) keeps; and one the note calls
    // unsettled that the copy holds as settled (it has marks, and they do
    // not name it) was stored after its iPad was told, which the note could
    // not keep: it stands, and is settled here too.
    std::vector<PeerFingerprint> toldThere;
    for (const auto& record : held.records()) {
        const auto& fingerprint = record.fingerprint();
        if (holds(current, fingerprint) || contains(forgottenEither, fingerprint)) {
            continue;
        }
        const bool settledThere = found.marks && !contains(found.marks->unsettled, fingerprint);
        if (contains(unsettled, fingerprint)) {
            if (!settledThere) {
                continue;
            }
            toldThere.push_back(fingerprint);
        }
        if (merged.hasRoom(fingerprint) && merged.upsert(record)) {
            seen.changes.added.push_back(record);
        } else {
            seen.changes.leftOut.push_back(record);
        }
    }
    if (!toldThere.empty()) {
        const std::lock_guard noting(noteMutex_);
        std::erase_if(unsettled_, [&](const PeerFingerprint& each) { return contains(toldThere, each); });
        noteBehind_ = true;
    }
    std::erase_if(forgottenEither, [&](const PeerFingerprint& each) { return holds(merged, each); });
    if (forgottenEither.size() > forgottenKept) {
        forgottenEither.erase(forgottenEither.begin(),
                              forgottenEither.begin() + static_cast<std::ptrdiff_t>(forgottenEither.size() - forgottenKept));
    }
    if (seen.changes.empty()) {
        // It holds nothing the list in use lacks: nothing of it is lost when
        // the list in use is written over it.
        seen.kind = Reconciled::olderCopy;
    }
    // Stored above both, before it is put in force.
    if (auto saved = storeBook(merged, forgottenEither, found.stamp); !saved) {
        return std::unexpected(saved.error());
    }
    inForce_.putInForce(merged);
    stored(merged);
    return seen;
}

TrustStoreResult<void> TrustListOwner::startOver(const Turn& turn) {
    (void)turn;
    const TrustBook current = inForce_.book();
    // Above the copy the store holds now too (a damaged one's own stamp, or
    // one stored by another writer); nothing is written over a copy that
    // cannot be read (locked), whose stamp is not known.
    std::uint64_t above = 0;
    if (const auto found = store_->load()) {
        above = found->stamp;
    } else if (const auto damaged = found.error().damagedStamp()) {
        above = *damaged;
    } else {
        return std::unexpected(found.error());
    }
    if (auto saved = storeBook(TrustBook{}, forgottenAfter(forgotten(), current, TrustBook{}), above); !saved) {
        return saved;
    }
    {
        const std::lock_guard noting(noteMutex_);
        claims_.clear();
        unsettled_.clear();
        noteBehind_ = true;
    }
    inForce_.putInForce(TrustBook{});
    keepNote();
    return {};
}

}  // namespace morvit_quic
