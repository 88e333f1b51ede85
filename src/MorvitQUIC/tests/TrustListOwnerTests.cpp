#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "MorvitLink/PairingKey.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

// The trusted list's one owner: which copy of the list is newer is told by
// its stamp, and no two writes share one; a copy that cannot be ordered is
// merged, never picked in silence; a record whose iPad has not heard it was
// paired is never trusted on the strength of a copy, and one that has is
// trusted after any restart.
namespace morvit_quic {
namespace trust_list_owner_tests {
namespace {

using morvit_link::PairingMethod;
using morvit_link::PairingVerdict;
using morvit_link::PairResult;
using morvit_link::TrustOrigin;
using morvit_link::TrustRecord;
using Store = key_store_doubles::MemoryTrustBookStore;
namespace keystore = platform::keystore;

const base::Instant t0 = base::Instant::fromNanoseconds(50'000'000'000);

PeerFingerprint print(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return PeerFingerprint(bytes);
}

TrustBook bookOf(std::initializer_list<std::uint8_t> fills) {
    std::vector<TrustRecord> records;
    for (const auto fill : fills) {
        records.emplace_back(print(fill), TrustOrigin::wired, "iPad " + std::to_string(fill), false);
    }
    return TrustBook::make(std::move(records)).value();
}

std::vector<PeerFingerprint> prints(std::initializer_list<std::uint8_t> fills) {
    std::vector<PeerFingerprint> out;
    for (const auto fill : fills) {
        out.push_back(print(fill));
    }
    return out;
}

// The fingerprints in one order, to compare lists whose order does not matter.
std::vector<PeerFingerprint> sorted(std::vector<PeerFingerprint> fingerprints) {
    std::ranges::sort(fingerprints);
    return fingerprints;
}

// A keyring as the list sees it: one copy of the list for each stamp (a write
// replaces only a copy of its own stamp, as the daemon replaces an item whose
// attributes are all alike), read newest first; and a write it takes late,
// after the caller heard it did not answer in time. The note beside it lives
// as long as the test, and can be lost.
class KeyringCopies final : public TrustBookStore {
public:
    TrustStoreResult<StoredBook> load() override {
        if (copies_.empty()) {
            return StoredBook{};
        }
        const auto& [stamp, copy] = *copies_.rbegin();
        return StoredBook{copy.first, stamp, copy.second, lockedNewer};
    }
    TrustStoreResult<void> save(const TrustBook& book, std::uint64_t stamp, const ListMarks& marks) override {
        if (holdNext_) {
            holdNext_ = false;
            held_.push_back({book, stamp, marks});
            return std::unexpected(TrustStoreError::keyStore(
                keystore::KeyStoreError::unavailable("the keyring did not answer in time")));
        }
        if (refuse) {
            return std::unexpected(TrustStoreError::keyStore(keystore::KeyStoreError::needsApproval()));
        }
        // The client's own look at what is stored first: nothing as high.
        if (!copies_.empty() && copies_.rbegin()->first >= stamp) {
            return std::unexpected(TrustStoreError::keyStore(keystore::KeyStoreError::newerCopy(copies_.rbegin()->first)));
        }
        copies_[stamp] = {book, marks};
        return {};
    }
    BookNote note() override { return note_; }
    std::expected<void, std::string> writeNote(const BookNote& note) override {
        if (replaced) {
            return std::unexpected(TrustStoreError::identityReplaced().describe());
        }
        if (noteFull) {
            return std::unexpected(std::string("no space left on device"));
        }
        const auto reserved = std::max(note_.reserved, note.reserved);
        note_ = note;
        note_.reserved = std::max(reserved, note.stamp.value_or(0));
        return {};
    }
    keystore::Reservation reserve(std::uint64_t atLeast) override {
        const std::uint64_t stamp = std::max({note_.reserved, note_.stamp.value_or(0), atLeast}) + 1;
        if (replaced) {
            return {stamp, TrustStoreError::identityReplaced().describe()};
        }
        if (noteFull) {
            return {stamp, std::string("no space left on device")};
        }
        note_.reserved = stamp;
        note_.stamp = note_.stamp.value_or(0);
        return {stamp, std::nullopt};
    }

    // The next write is taken late: the caller hears it did not answer in time.
    void holdNext() { holdNext_ = true; }
    // The writes taken late land now, each over the copy of its own stamp;
    // count: only the first so many.
    void land(std::size_t count = std::numeric_limits<std::size_t>::max()) {
        while (!held_.empty() && count-- > 0) {
            const auto& each = held_.front();
            copies_[each.stamp] = {each.book, each.marks};
            held_.erase(held_.begin());
        }
    }
    void put(const TrustBook& book, std::uint64_t stamp, std::optional<ListMarks> marks = std::nullopt) {
        copies_[stamp] = {book, marks};
    }
    void loseNote() { note_ = BookNote{}; }
    std::optional<TrustBook> newest() const {
        return copies_.empty() ? std::nullopt : std::optional(copies_.rbegin()->second.first);
    }
    std::uint64_t newestStamp() const { return copies_.empty() ? 0 : copies_.rbegin()->first; }

    std::optional<TrustStoreError> refusal() const override {
        return replaced ? std::optional(TrustStoreError::identityReplaced()) : std::nullopt;
    }

    bool noteFull = false;
    bool refuse = false;
    // The list's identity is no longer the one in use (a new key was made):
    // the store takes nothing of it, as the key store's does.
    bool replaced = false;
    std::vector<std::string> lockedNewer;

private:
    struct Held {
        TrustBook book;
        std::uint64_t stamp;
        ListMarks marks;
    };
    std::map<std::uint64_t, std::pair<TrustBook, std::optional<ListMarks>>> copies_;
    std::vector<Held> held_;
    bool holdNext_ = false;
    BookNote note_;
};

// One run of the program over the keyring: its list's owner.
struct ProgramRun {
    explicit ProgramRun(std::shared_ptr<TrustBookStore> store) : authority(TrustAuthority::make(std::move(store)).value()) {}
    // A run whose identity was found in the store (identityFound), not made now.
    ProgramRun(const std::shared_ptr<TrustBookStore>& store, bool identityFound)
        : authority(TrustAuthority::adopt(store, store->load().value(), platform::crypto::systemRandom(),
                                          false,
                                          identityFound ? TrustListOwner::Source::identityFound
                                                        : TrustListOwner::Source::identityMade)
                        .value()) {}

    // Pairs the iPad by the QR code; the claim its record was added under.
    std::optional<std::uint64_t> pair(std::uint8_t fill, PairingVerdict* verdict = nullptr) {
        auto offer = morvit_link::PairingOffer::create(print(0xAA), "Studio", 7, Bytes(32, 0x42), t0).value();
        authority->setOffer(offer);
        const Bytes transcript{1, 2, 3};
        const auto digest =
            morvit_link::PairingKey::derive(PairingMethod::qr, offer.invitation.secret()).proof(transcript);
        BookChange change;
        auto said = authority->verifyPairing(print(fill), "iPad " + std::to_string(fill), PairingMethod::qr,
                                             transcript, Bytes(digest.begin(), digest.end()), t0, &change);
        if (verdict != nullptr) {
            *verdict = said;
        }
        lastError = change.storeError;
        return change.claim;
    }
    // Pairs the iPad and tells it so.
    void pairAndTell(std::uint8_t fill) {
        const auto claim = pair(fill);
        ASSERT_TRUE(claim);
        (void)authority->settle(print(fill), *claim);
        authority->keepNote();
    }
    std::vector<PeerFingerprint> trusted() const {
        std::vector<PeerFingerprint> out;
        for (const auto& record : authority->records()) {
            out.push_back(record.fingerprint());
        }
        return out;
    }

    std::shared_ptr<TrustAuthority> authority;
    std::optional<TrustStoreError> lastError;
};

// What a keyring answers with, weighed against the list in force {1, 2}
// stamped 5 (6 reserved, with {1, 2} noted as stored last): a copy known to
// be older is written over, a newer one of this account's taken, and one
// that cannot be ordered against it merged; each write stamped above every
// stamp reserved.
TEST(TrustListOwner, WeighsEveryCopyItIsHanded) {
    struct Case {
        const char* what;
        TrustStoreResult<StoredBook> found;
        Reconciled reconciled;
        TrustBook inForce;
        // The stamp stored last afterwards.
        std::uint64_t stamp;
    };
    const auto damaged = TrustStoreError::unreadable("item", morvit_link::LinkWireError::truncated(), 7);
    const std::vector<Case> cases{
        {"the same list", StoredBook{bookOf({1, 2}), 5, std::nullopt, {}}, Reconciled::same, bookOf({1, 2}), 5},
        {"an older copy", StoredBook{bookOf({1, 2, 3}), 4, std::nullopt, {}}, Reconciled::olderCopy,
         bookOf({1, 2}), 7},
        {"no list", StoredBook{std::nullopt, 0, std::nullopt, {}}, Reconciled::noList, bookOf({1, 2}), 7},
        {"a damaged list", std::unexpected(damaged), Reconciled::damaged, bookOf({1, 2}), 8},
        {"a write of this account's that landed late", StoredBook{bookOf({2}), 6, ListMarks{}, {}},
         Reconciled::newerList, bookOf({2}), 6},
        {"another list of the same stamp", StoredBook{bookOf({2, 3}), 5, ListMarks{}, {}}, Reconciled::merged,
         bookOf({1, 2, 3}), 7},
        {"a list above every stamp reserved", StoredBook{bookOf({1, 4}), 9, ListMarks{{}, prints({2})}, {}},
         Reconciled::merged, bookOf({1, 4}), 10},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto store = std::make_shared<Store>();
        store->put(bookOf({1, 2}), 5);
        store->setNote(BookNote{5, {}, 6, bookOf({1, 2})});
        ProgramRun run(store);
        const auto reconciled = run.authority->reconcile(each.found);
        ASSERT_TRUE(reconciled.has_value()) << reconciled.error().describe();
        EXPECT_EQ(reconciled->kind, each.reconciled);
        EXPECT_EQ(run.authority->book(), each.inForce);
        EXPECT_EQ(run.authority->stamp(), each.stamp);
        EXPECT_EQ(store->note().stamp, each.stamp) << "noted as stored last";
        if (each.stamp > 6) {
            EXPECT_EQ(store->stored(), each.inForce) << "stored as in force";
        }
    }
}

// Two copies that cannot be ordered hold what the owner did in each: every
// iPad added in either is kept, every one forgotten in either stays
// forgotten, the merge is stored above both, and what changed is told by name.
TEST(TrustListOwner, CopiesThatCannotBeOrderedAreMergedNotPicked) {
    auto keyring = std::make_shared<KeyringCopies>();
    // The account's own list: 1, 2, 3 paired, stamped 1; then 4 paired, stamped 2.
    keyring->put(bookOf({1, 2, 3}), 1, ListMarks{});
    KeyringCopies older = *keyring;
    keyring->put(bookOf({1, 2, 3, 4}), 2, ListMarks{});
    // The note is lost (a reset data folder), and an older copy of the keyring
    // answers first: the start takes its list, and the owner forgets 3 in it.
    auto copy = std::make_shared<KeyringCopies>(older);
    copy->loseNote();
    ProgramRun run(copy);
    ASSERT_EQ(run.trusted(), prints({1, 2, 3}));
    ASSERT_TRUE(run.authority->forget(print(3)).has_value());
    ASSERT_EQ(copy->newestStamp(), 2U) << "the same stamp as the account's own newer list";

    // The account's own keyring answers, stamped alike with another list.
    const auto reconciled = run.authority->reconcile(keyring->load());
    ASSERT_TRUE(reconciled.has_value()) << reconciled.error().describe();
    EXPECT_EQ(reconciled->kind, Reconciled::merged);
    EXPECT_EQ(run.trusted(), prints({1, 2, 4})) << "4 kept, 3 stays forgotten";
    EXPECT_EQ(reconciled->changes.added.size(), 1U);
    EXPECT_EQ(reconciled->changes.added.front().fingerprint(), print(4));
    EXPECT_GT(run.authority->stamp(), 2U) << "stored above both";
    EXPECT_EQ(copy->newest(), bookOf({1, 2, 4}));
    EXPECT_EQ(copy->load()->marks->forgotten, prints({3}));

    // A list that forgot what the one in use holds takes it out: forgotten in either.
    auto another = std::make_shared<KeyringCopies>();
    another->put(bookOf({2, 4}), 40, ListMarks{{}, prints({1})});
    const auto again = run.authority->reconcile(another->load());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->kind, Reconciled::merged);
    EXPECT_EQ(run.trusted(), prints({2, 4}));
    ASSERT_EQ(again->changes.removed.size(), 1U);
    EXPECT_EQ(again->changes.removed.front().fingerprint(), print(1));
    EXPECT_GT(run.authority->stamp(), 40U);
}

// A note made again after a loss orders only what was stored since: the
// account's own list, met at a later start stamped above that note or alike
// with it, is merged with the list the note holds (and the iPads forgotten
// since), stored above both and told by name, never taken whole.
TEST(TrustListOwner, ANoteMadeAgainAfterALossMergesTheListMetAtALaterStart) {
    const struct {
        const char* what;
        // The account's list stamped so many above the one stored last.
        std::uint64_t above;
    } cases[] = {{"stamped above the note", 7}, {"stamped alike with the note", 0}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // The note is lost, and an older copy of the keyring (1, 2, 3)
        // answers first: 3 is forgotten there, and 5 paired.
        auto keyring = std::make_shared<KeyringCopies>();
        keyring->put(bookOf({1, 2, 3}), 1, ListMarks{});
        {
            ProgramRun lost(keyring);
            ASSERT_TRUE(lost.authority->forget(print(3)).has_value());
            lost.pairAndTell(5);
            ASSERT_EQ(lost.trusted(), prints({1, 2, 5}));
        }
        EXPECT_TRUE(keyring->note().rebuilt);
        EXPECT_EQ(keyring->note().forgotten, prints({3}));
        // The account's own keyring answers at the next start: it holds 3
        // still, and 4 paired before the loss.
        const std::uint64_t stamp = keyring->newestStamp() + each.above;
        keyring->put(bookOf({1, 2, 3, 4}), stamp, ListMarks{});
        ProgramRun next(keyring);
        EXPECT_EQ(next.trusted(), prints({1, 2, 5, 4})) << "4 kept, 3 stays forgotten";
        const auto merged = next.authority->mergedAtStart();
        ASSERT_TRUE(merged.has_value());
        EXPECT_EQ(merged->kind, Reconciled::merged);
        ASSERT_EQ(merged->changes.added.size(), 1U);
        EXPECT_EQ(merged->changes.added.front().fingerprint(), print(4));
        EXPECT_EQ(next.authority->changedAtStart(), std::nullopt);
        EXPECT_GT(next.authority->stamp(), stamp) << "stored above both";
        EXPECT_EQ(keyring->newest(), next.authority->book());
        EXPECT_FALSE(keyring->note().rebuilt) << "one sequence of stamps from here on";
        ProgramRun after(keyring);
        EXPECT_EQ(after.trusted(), prints({1, 2, 5, 4}));
        EXPECT_EQ(after.authority->mergedAtStart(), std::nullopt);
    }
}

// At such a merge, a record noted unsettled is left out only where the list
// met says so too: one that list holds as settled was stored after its iPad
// was told, which the note could not keep.
TEST(TrustListOwner, AMergeAtAStartLeavesOutOnlyWhatBothSayIsUnsettled) {
    auto store = std::make_shared<Store>();
    // 7, noted unsettled, is in the note's list only: out as well.
    store->setNote(BookNote{3, prints({5, 6, 7}), 3, bookOf({1, 5, 6, 7}), true, prints({2})});
    const auto started =
        TrustAuthority::adopt(store, StoredBook{bookOf({1, 2, 5, 6, 4}), 8, ListMarks{prints({6}), {}}, {}});
    ASSERT_TRUE(started.has_value()) << started.error().describe();
    EXPECT_EQ((*started)->book(), bookOf({1, 5, 4})) << "5 told, 6 and 7 not, 2 forgotten since the loss, 4 kept";
    EXPECT_EQ((*started)->takenOutAtStart(), prints({6, 7}));
    EXPECT_TRUE((*started)->unsettled().empty()) << "stored above the list that held it";
    ASSERT_TRUE((*started)->mergedAtStart().has_value());
    EXPECT_EQ((*started)->mergedAtStart()->kind, Reconciled::merged);
    EXPECT_EQ(store->stored(), bookOf({1, 5, 4}));
}

// While the note is one made again after a loss, a list the keyring answers
// with in the run is not ordered by the stamps reserved since: stamped
// between the list in use and the highest stamp reserved, it is merged all
// the same, and 3, forgotten since the loss, stays forgotten.
TEST(TrustListOwner, ARunOverANoteMadeAgainMergesWhatItCannotOrder) {
    auto store = std::make_shared<Store>();
    store->setNote(BookNote{5, {}, 9, bookOf({1, 2}), true, prints({3})});
    const auto run = TrustAuthority::adopt(store, StoredBook{bookOf({1, 2}), 5, ListMarks{}, {}});
    ASSERT_TRUE(run.has_value()) << run.error().describe();
    EXPECT_EQ((*run)->mergedAtStart(), std::nullopt) << "the list noted";
    const auto looked = (*run)->reconcile(StoredBook{bookOf({1, 2, 3, 4}), 7, ListMarks{}, {}});
    ASSERT_TRUE(looked.has_value()) << looked.error().describe();
    EXPECT_EQ(looked->kind, Reconciled::merged);
    EXPECT_EQ((*run)->book(), bookOf({1, 2, 4}));
}

// A record stored before its iPad heard it was paired is marked unsettled in
// that list, and only the note says it was told since. With the note lost,
// a copy that cannot be ordered keeps it: nothing says both that it is
// unsettled, as at a start.
TEST(TrustListOwner, AMergeKeepsARecordOnlyItsOwnListCallsUnsettled) {
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({1}), 1, ListMarks{});
    KeyringCopies older = *keyring;
    // 2 is stored marked unsettled; it is told, and only the note keeps that.
    keyring->put(bookOf({1, 2}), 2, ListMarks{prints({2}), {}});
    auto copy = std::make_shared<KeyringCopies>(older);
    copy->loseNote();
    ProgramRun run(copy);
    run.pairAndTell(3);

    const auto reconciled = run.authority->reconcile(keyring->load());
    ASSERT_TRUE(reconciled.has_value()) << reconciled.error().describe();
    EXPECT_EQ(reconciled->kind, Reconciled::merged);
    EXPECT_EQ(run.trusted(), prints({1, 3, 2})) << "2 was told it is paired";
}

// A Forget stored while its stamp could not be noted (a full disk), within
// the ceiling noted at that run's start; the next run starts on an older copy
// stamped as the note says and stores above the ceiling. The copy stored
// unnoted is not known older than that: it is merged, and the iPad forgotten
// in it stays forgotten.
TEST(TrustListOwner, ACopyStoredUnnotedByAnEarlierRunIsMergedNotWrittenOver) {
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({1, 2}), 3, ListMarks{});
    ASSERT_TRUE(keyring->writeNote(BookNote{3, {}, 3, bookOf({1, 2})}).has_value());
    KeyringCopies older = *keyring;
    {
        ProgramRun first(keyring);
        keyring->noteFull = true;
        ASSERT_TRUE(first.authority->forget(print(1)).has_value());
    }
    keyring->noteFull = false;
    auto copy = std::make_shared<KeyringCopies>(older);
    ASSERT_TRUE(copy->writeNote(keyring->note()).has_value());
    ProgramRun second(copy);
    ASSERT_EQ(second.trusted(), prints({1, 2}));
    second.pairAndTell(3);
    ASSERT_GT(copy->newestStamp(), keyring->newestStamp());

    const auto reconciled = second.authority->reconcile(keyring->load());
    ASSERT_TRUE(reconciled.has_value()) << reconciled.error().describe();
    EXPECT_EQ(reconciled->kind, Reconciled::merged);
    EXPECT_EQ(second.trusted(), prints({2, 3})) << "1 stays forgotten";
}

// Weighed after this run has stored above the ceiling (10) the note held at
// its start (stamped 3): a copy stamped above the note's stamp, up to that
// ceiling, was stored by an earlier run that could not note it, and is
// merged (1 forgotten there stays forgotten); one stamped as the note says is
// an older copy, written over.
TEST(TrustListOwner, TheCeilingNotedBeforeBoundsWhatAnEarlierRunCouldStoreUnnoted) {
    const struct {
        std::uint64_t stamp;
        Reconciled reconciled;
        std::vector<PeerFingerprint> trusted;
    } cases[] = {{4, Reconciled::merged, prints({2, 3})},
                 {10, Reconciled::merged, prints({2, 3})},
                 {3, Reconciled::olderCopy, prints({1, 2, 3})}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.stamp);
        auto store = std::make_shared<Store>();
        store->put(bookOf({1, 2}), 3);
        BookNote noted{3, {}, 3, bookOf({1, 2})};
        noted.ceiling = 10;
        store->setNote(noted);
        ProgramRun run(store);
        run.pairAndTell(3);
        ASSERT_GT(run.authority->stamp(), 10U);
        const auto looked = run.authority->reconcile(StoredBook{bookOf({2}), each.stamp, ListMarks{{}, prints({1})}, {}});
        ASSERT_TRUE(looked.has_value()) << looked.error().describe();
        EXPECT_EQ(looked->kind, each.reconciled);
        EXPECT_EQ(run.trusted(), each.trusted);
    }
}

// A record the note calls unsettled (its settle could not be noted) that a
// copy which cannot be ordered holds as settled was stored after its iPad
// was told: the merge keeps it, and settles it.
TEST(TrustListOwner, AMergeKeepsWhatACopyHoldsAsSettledThoughTheNoteCallsItUnsettled) {
    auto store = std::make_shared<Store>();
    store->setNote(BookNote{5, prints({3}), 5, bookOf({1})});
    const auto run = TrustAuthority::adopt(store, StoredBook{bookOf({1}), 5, ListMarks{}, {}});
    ASSERT_TRUE(run.has_value()) << run.error().describe();
    ASSERT_EQ((*run)->unsettled(), prints({3}));
    const auto looked = (*run)->reconcile(StoredBook{bookOf({1, 3}), 9, ListMarks{}, {}});
    ASSERT_TRUE(looked.has_value()) << looked.error().describe();
    EXPECT_EQ(looked->kind, Reconciled::merged);
    EXPECT_EQ((*run)->book(), bookOf({1, 3}));
    EXPECT_TRUE((*run)->unsettled().empty());
}

// A write the keyring did not answer in time keeps its stamp reserved, in
// this run and the next: the write made after it, in the next run, is
// stamped above it, so that when the first lands late it is an older copy,
// and the iPad the second was told about stays trusted. So also where the
// run made more writes before it than its ceiling spans: there only the
// reservation keeps the next run's stamps above them.
TEST(TrustListOwner, AWriteThatLandsLateNeverWinsOverOneMadeAfterIt) {
    for (const std::uint64_t writesBefore : {std::uint64_t{0}, TrustListOwner::unnotedSpan + 2}) {
        SCOPED_TRACE(std::to_string(writesBefore) + " writes before the late one");
        auto keyring = std::make_shared<KeyringCopies>();
        {
            ProgramRun first(keyring);
            first.pairAndTell(1);
            first.pairAndTell(2);
            for (std::uint64_t written = 0; written < writesBefore; written += 2) {
                ASSERT_TRUE(first.authority->forget(print(2)).has_value());
                first.pairAndTell(2);
            }
            // A Forget whose write the keyring takes late; the program ends.
            keyring->holdNext();
            const auto forgot = first.authority->forget(print(1));
            ASSERT_FALSE(forgot.has_value());
            EXPECT_TRUE(forgot.error().outcomeUnknown());
        }
        const std::uint64_t heldStamp = keyring->newestStamp() + 1;
        ProgramRun second(keyring);
        ASSERT_EQ(sorted(second.trusted()), prints({1, 2})) << "the Forget never landed yet";
        second.pairAndTell(3);
        EXPECT_GT(keyring->newestStamp(), heldStamp) << "never the stamp of the write still held";
        keyring->land();
        ProgramRun third(keyring);
        EXPECT_EQ(sorted(third.trusted()), prints({1, 2, 3})) << "the iPad told it is paired is trusted";
    }
}

// A pairing cut short by the end while its save waits: the iPad was never
// told, so it is never trusted, even when its save lands after the next
// start, and the note keeps it unsettled until a write above that save has
// landed.
TEST(TrustListOwner, APairingCutShortByTheEndIsNeverTrustedWhenItsSaveLandsLate) {
    auto keyring = std::make_shared<KeyringCopies>();
    {
        ProgramRun first(keyring);
        first.pairAndTell(1);
        keyring->holdNext();
        PairingVerdict verdict = PairingVerdict::refused(PairResult::noOffer());
        EXPECT_EQ(first.pair(2, &verdict), std::nullopt);
    }
    {
        ProgramRun second(keyring);
        EXPECT_EQ(second.trusted(), prints({1}));
        EXPECT_EQ(second.authority->unsettled(), prints({2})) << "its save may still land";
        ASSERT_TRUE(second.authority->flush().has_value());
        EXPECT_TRUE(second.authority->unsettled().empty()) << "stored above it";
        keyring->land();
        const auto looked = second.authority->reconcile(keyring->load());
        ASSERT_TRUE(looked.has_value());
        EXPECT_EQ(second.trusted(), prints({1}));
    }
    ProgramRun third(keyring);
    EXPECT_EQ(third.trusted(), prints({1}));
}

// A start takes no copy older than the one noted as stored last, and a
// newer one of this account's says what changed since, by name.
TEST(TrustListOwner, AStartRefusesAnOlderCopyAndSaysWhatChangedInANewerOne) {
    const auto startOn = [](StoredBook found, std::optional<std::uint64_t> noted) {
        auto store = std::make_shared<Store>();
        store->setNote(BookNote{noted, {}, noted.value_or(0) + 1, bookOf({1, 2})});
        return TrustAuthority::adopt(store, std::move(found));
    };
    EXPECT_EQ(startOn(StoredBook{bookOf({1}), 4, std::nullopt, {}}, 5).error(), TrustStoreError::olderCopy(4, 5));
    EXPECT_EQ(startOn(StoredBook{std::nullopt, 0, std::nullopt, {}}, 5).error(), TrustStoreError::olderCopy(0, 5))
        << "no list where one was stored";
    const auto same = startOn(StoredBook{bookOf({1, 2}), 5, std::nullopt, {}}, 5).value();
    EXPECT_EQ(same->book(), bookOf({1, 2}));
    EXPECT_EQ(same->changedAtStart(), std::nullopt);
    const auto newer = startOn(StoredBook{bookOf({2, 3}), 6, ListMarks{}, {}}, 5).value();
    EXPECT_EQ(newer->stamp(), 6U);
    ASSERT_TRUE(newer->changedAtStart());
    EXPECT_EQ(newer->changedAtStart()->added.front().fingerprint(), print(3));
    EXPECT_EQ(newer->changedAtStart()->removed.front().fingerprint(), print(1));
    EXPECT_EQ(startOn(StoredBook{bookOf({1}), 0, std::nullopt, {}}, std::nullopt).value()->book(), bookOf({1}))
        << "a list of an earlier version, with nothing noted";
}

// A locked copy can be newer only where a write may have gone there: beside
// an open copy stamped as the highest stamp reserved it is older, and holds
// nothing back, at a start or a look. Where it may be newer, the owner may go on without it, and
// the list in use is then stored above it, so that no later start waits.
TEST(TrustListOwner, ALockedCopyHoldsBackOnlyWhereItMayBeNewer) {
    auto keyring = std::make_shared<KeyringCopies>();
    {
        ProgramRun first(keyring);
        first.pairAndTell(1);
    }
    keyring->lockedNewer = {"Old keys"};
    const auto started = TrustAuthority::make(keyring);
    ASSERT_TRUE(started.has_value()) << "the open copy holds the highest stamp";
    EXPECT_EQ((*started)->reconcile(keyring->load()), Reconciliation{}) << "a look finds it the same";

    // A write was tried above it (it never landed): the locked copy may hold it.
    ASSERT_TRUE(keyring->reserve(0).failure == std::nullopt);
    const auto held = TrustAuthority::make(keyring);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error(), TrustStoreError::lockedCopy({"Old keys"}));
    EXPECT_NE(held.error().describe().find("\"Old keys\""), std::string::npos) << held.error().describe();
    const auto looked = (*started)->reconcile(keyring->load());
    ASSERT_FALSE(looked.has_value()) << "a look too";
    EXPECT_EQ(looked.error(), TrustStoreError::lockedCopy({"Old keys"}));

    const auto onward = TrustAuthority::adopt(keyring, keyring->load().value(), platform::crypto::systemRandom(), true);
    ASSERT_TRUE(onward.has_value());
    ASSERT_TRUE((*onward)->flush().has_value());
    EXPECT_TRUE(TrustAuthority::make(keyring).has_value()) << "stored above it: no later start waits";
}

// An iPad told it is paired is trusted after a restart whatever the note
// could take: a settle the note cannot keep asks for the list's next store,
// which keeps it, and a start takes out only what both say is unsettled.
TEST(TrustListOwner, AnIPadToldItIsPairedStaysTrustedWhenTheNoteCannotBeWritten) {
    auto keyring = std::make_shared<KeyringCopies>();
    std::vector<std::string> warnings;
    bool flushWanted = false;
    {
        ProgramRun first(keyring);
        first.authority->setWarnings([&](std::string text) { warnings.push_back(std::move(text)); });
        first.authority->setFlushWanted([&] { flushWanted = true; });
        const auto claim = first.pair(1);
        ASSERT_TRUE(claim);
        keyring->noteFull = true;
        first.authority->settle(print(1), *claim);
        first.authority->keepNote();
        EXPECT_TRUE(flushWanted);
        ASSERT_FALSE(warnings.empty());
        ASSERT_TRUE(first.authority->flush().has_value());
        EXPECT_EQ(keyring->load()->marks->unsettled, std::vector<PeerFingerprint>{}) << "the list says it is settled";
    }
    EXPECT_EQ(keyring->note().unsettled, prints({1})) << "the note never could";
    keyring->noteFull = false;
    ProgramRun second(keyring);
    EXPECT_EQ(second.trusted(), prints({1}));
}

// The owner of a list whose identity is no longer the one in use (a new key
// was made) writes nothing of it: a change, or the undo of a pairing whose
// iPad never heard it, is refused as such before anything is noted or
// reserved, and a settle that comes after it says nothing and asks for no
// store of the list, which would not keep it.
TEST(TrustListOwner, TheOwnerOfAListWhoseKeyWasReplacedWritesNothingOfIt) {
    auto keyring = std::make_shared<KeyringCopies>();
    ProgramRun run(keyring);
    std::vector<std::string> warnings;
    int flushes = 0;
    run.authority->setWarnings([&](std::string text) { warnings.push_back(std::move(text)); });
    run.authority->setFlushWanted([&] { ++flushes; });
    const auto claim = run.pair(1);
    ASSERT_TRUE(claim);
    const auto unheard = run.pair(3);
    ASSERT_TRUE(unheard);
    keyring->replaced = true;
    const auto note = keyring->note();
    const auto stamp = keyring->newestStamp();
    ASSERT_TRUE(run.authority->settle(print(1), *claim));
    run.authority->keepNote();
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(run.authority->pinWired(print(2), "iPad 2", false),
              std::unexpected(TrustStoreError::identityReplaced()));
    EXPECT_EQ(run.authority->forget(print(1)), std::unexpected(TrustStoreError::identityReplaced()));
    EXPECT_EQ(run.authority->undo(print(3), *unheard), std::unexpected(TrustStoreError::identityReplaced()));
    EXPECT_EQ(keyring->note(), note);
    EXPECT_EQ(keyring->newestStamp(), stamp);
}

// A new list (Forget all, a new key, a damaged list) is an empty one stored
// above every stamp tried and the copy there: the next start takes it, and
// nothing holds back.
TEST(TrustListOwner, AListStartedOverIsStoredAboveEverythingAndTakenAtTheNextStart) {
    auto keyring = std::make_shared<KeyringCopies>();
    {
        ProgramRun first(keyring);
        first.pairAndTell(1);
        first.pairAndTell(2);
    }
    // Above the ceiling the run before noted, which is above its stamps.
    const std::uint64_t ceiling = keyring->note().ceiling;
    EXPECT_GE(ceiling, 2U);
    const auto stamp = TrustListOwner::startListOver(keyring);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(*stamp, ceiling + 1);
    EXPECT_EQ(keyring->load()->marks->forgotten, prints({1, 2}));
    ProgramRun next(keyring);
    EXPECT_TRUE(next.trusted().empty());
    EXPECT_EQ(next.authority->changedAtStart(), std::nullopt);
}

// A write sent while its stamp could not be noted (a full disk) and left
// running at the end: the next run stamps its writes above the ceiling the
// first noted at its start, so that the write landing late takes the place
// of none of them.
TEST(TrustListOwner, AWriteWhoseStampCouldNotBeNotedSharesItWithNoLaterWrite) {
    auto keyring = std::make_shared<KeyringCopies>();
    {
        ProgramRun first(keyring);
        first.pairAndTell(1);
        keyring->noteFull = true;
        keyring->holdNext();
        EXPECT_FALSE(first.authority->forget(print(1)).has_value());
    }
    keyring->noteFull = false;
    {
        ProgramRun second(keyring);
        second.pairAndTell(2);
        EXPECT_EQ(second.trusted(), prints({1, 2}));
    }
    keyring->land();
    ProgramRun third(keyring);
    EXPECT_EQ(third.trusted(), prints({1, 2}));
}

// The note full after the start: a Forget is stored all the same, its stamp
// within the ceiling the start noted above every stamp known (here the
// copy's, far above anything the note held), whether the start took the copy
// or merged it with a note made again after a loss.
TEST(TrustListOwner, AWriteWithinTheCeilingNotedAtTheStartIsStoredWithTheNoteFull) {
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged at the start" : "taken at the start");
        auto keyring = std::make_shared<KeyringCopies>();
        if (merged) {
            keyring->put(bookOf({1}), 1, ListMarks{});
            ProgramRun lost(keyring);
            ASSERT_TRUE(keyring->note().rebuilt);
        }
        keyring->put(bookOf({1, 2}), 5000);
        ProgramRun run(keyring);
        EXPECT_EQ(run.authority->mergedAtStart().has_value(), merged);
        keyring->noteFull = true;
        ASSERT_TRUE(run.authority->forget(print(1)).has_value());
        EXPECT_EQ(keyring->newestStamp(), merged ? 5002U : 5001U) << "the merge is stored at 5001";
        EXPECT_EQ(keyring->newest(), bookOf({2}));
    }
}

// With no ceiling noted by this run (the note could not be written since its
// start), a write whose stamp cannot be noted either is not sent: it could
// share its stamp with a later run's.
TEST(TrustListOwner, NoWriteIsSentWhoseStampNoNoteVouchesFor) {
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({1, 2}), 3);
    keyring->noteFull = true;
    ProgramRun run(keyring);
    const auto forgot = run.authority->forget(print(1));
    ASSERT_FALSE(forgot.has_value());
    EXPECT_NE(forgot.error().as<TrustStoreError::NoteFailed>(), nullptr);
    // Said as what it is, a change of the list, not in a pairing's words.
    EXPECT_EQ(
        forgot.error().describe(),
        "the change to the list of trusted iPads could not be noted beside this computer's keys, so it was "
        "not stored: no space left on device");
    EXPECT_EQ(keyring->newestStamp(), 3U);
    EXPECT_EQ(run.trusted(), prints({1, 2}));
}

// A flush whose store is refused (no note vouches for its stamp) asks for no
// other flush: one asked from there would be refused again at once, without
// end. The settle waits in the list in force for a store that can be made.
TEST(TrustListOwner, AFlushThatCannotStoreAsksForNoOther) {
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({1}), 3, ListMarks{prints({1}), {}});
    keyring->noteFull = true;
    ProgramRun run(keyring);
    int asked = 0;
    run.authority->setFlushWanted([&] { ++asked; });
    const auto flushed = run.authority->flush();
    ASSERT_FALSE(flushed.has_value());
    EXPECT_NE(flushed.error().as<TrustStoreError::NoteFailed>(), nullptr);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(keyring->newestStamp(), 3U);
    EXPECT_EQ(run.trusted(), prints({1}));
}

// Forget all over an older copy held back at a start forgets the iPads of
// the list noted as stored last too, not only those of the copy there, each
// once: a merge with that list later brings none of them back.
TEST(TrustListOwner, AListStartedOverAnOlderCopyForgetsTheListNotedAsStoredLast) {
    auto store = std::make_shared<Store>();
    store->put(bookOf({1, 3}), 3);
    store->setNote(BookNote{5, {}, 5, bookOf({1, 2}), false, prints({2})});
    ASSERT_TRUE(TrustListOwner::startListOver(store).has_value());
    const auto stored = store->load();
    ASSERT_TRUE(stored.has_value() && stored->marks.has_value());
    EXPECT_EQ(sorted(stored->marks->forgotten), sorted(prints({1, 2, 3})));
}

// The note lost, and the copy that answers first holds no list, but the
// identity was found there (not made now): the note is made again as after a
// loss, so that the list the account's keyring holds, met at a later start,
// is merged with what was stored since rather than taken whole.
TEST(TrustListOwner, ALostNoteOverACopyWithoutAListIsMadeAgainAsAfterALoss) {
    auto keyring = std::make_shared<KeyringCopies>();
    {
        ProgramRun first(keyring, true);
        first.pairAndTell(3);
    }
    EXPECT_TRUE(keyring->note().rebuilt);
    const std::uint64_t stored = keyring->newestStamp();
    {
        // A start that meets the list the note holds merges nothing, and writes nothing.
        ProgramRun again(keyring);
        EXPECT_EQ(again.trusted(), prints({3}));
        EXPECT_EQ(again.authority->mergedAtStart(), std::nullopt);
        EXPECT_EQ(keyring->newestStamp(), stored);
    }
    keyring->put(bookOf({1, 2}), stored + 5000);
    ProgramRun next(keyring);
    EXPECT_EQ(sorted(next.trusted()), sorted(prints({1, 2, 3})));
}

// A keyring that refuses the write the owner decided on leaves the list in
// force as it was, and says why.
TEST(TrustListOwner, AWriteTheKeyringRefusesChangesNothing) {
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({1, 2}), 5, ListMarks{});
    ProgramRun run(keyring);
    keyring->refuse = true;
    const auto reconciled = run.authority->reconcile(StoredBook{bookOf({1}), 2, std::nullopt, {}});
    ASSERT_FALSE(reconciled.has_value());
    EXPECT_EQ(reconciled.error(), TrustStoreError::needsApproval());
    EXPECT_EQ(run.authority->book(), bookOf({1, 2}));
    EXPECT_EQ(run.authority->stamp(), 5U);
}

// A newer list taken at a look, stamped below a write still held that holds a
// record the iPad never heard was kept, settles nothing: the record stays
// noted unsettled until a list without it is stored above that write, and
// when the write lands after the program ended, the next start takes the
// record out.
TEST(TrustListOwner, ANewerListBelowAWriteStillHeldSettlesNothing) {
    auto keyring = std::make_shared<KeyringCopies>();
    {
        ProgramRun first(keyring);
        first.pairAndTell(1);
        // A Forget, then a pairing, whose writes the keyring takes late.
        keyring->holdNext();
        ASSERT_FALSE(first.authority->forget(print(1)).has_value());
        keyring->holdNext();
        PairingVerdict verdict = PairingVerdict::refused(PairResult::noOffer());
        EXPECT_EQ(first.pair(2, &verdict), std::nullopt);
        EXPECT_EQ(verdict, PairingVerdict::refused(PairResult::storageFailed()));
        // The Forget lands; the look takes it as the newer list.
        keyring->land(1);
        const auto looked = first.authority->reconcile(keyring->load());
        ASSERT_TRUE(looked.has_value()) << looked.error().describe();
        EXPECT_EQ(looked->kind, Reconciled::newerList);
        EXPECT_TRUE(first.trusted().empty());
        EXPECT_EQ(first.authority->unsettled(), prints({2})) << "the pairing's write may still land";
        EXPECT_EQ(keyring->note().unsettled, prints({2}));
    }
    keyring->land();
    ProgramRun second(keyring);
    EXPECT_EQ(second.trusted(), prints({1})) << "the iPad whose pairing failed is not trusted";
}

// A pairing's write that the keyring did not answer in time may have been
// kept all the same: the iPad hears its pairing failed, so its record stays
// unsettled and out of the list in use, and a copy found later that holds
// it is taken without it, and stored so.
TEST(TrustListOwner, ARecordWhoseWriteMayHaveLandedIsNeverTrustedFromACopy) {
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({1, 2}), 5, ListMarks{});
    ProgramRun run(keyring);
    keyring->holdNext();
    PairingVerdict verdict = PairingVerdict::refused(PairResult::noOffer());
    EXPECT_EQ(run.pair(3, &verdict), std::nullopt);
    EXPECT_EQ(verdict, PairingVerdict::refused(PairResult::storageFailed()));
    EXPECT_EQ(run.trusted(), prints({1, 2}));
    EXPECT_EQ(keyring->note().unsettled, prints({3})) << "still noted: it may be stored";

    keyring->land();
    const auto looked = run.authority->reconcile(keyring->load());
    ASSERT_TRUE(looked.has_value());
    EXPECT_EQ(looked->kind, Reconciled::newerList);
    EXPECT_EQ(run.trusted(), prints({1, 2})) << "never trusted";
    EXPECT_EQ(keyring->newest(), bookOf({1, 2})) << "and stored without it, above it";
    EXPECT_TRUE(keyring->note().unsettled.empty());
}

// The note of a pairing under way is written before the keyring is asked to
// store its record; where it cannot be (a full disk), the pairing is refused
// rather than stored unnoted, which an end could then leave trusted though
// its iPad was told it failed.
TEST(TrustListOwner, APairingThatCannotBeNotedIsRefusedAndNothingIsStored) {
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({1, 2}), 5, ListMarks{});
    ProgramRun run(keyring);
    keyring->noteFull = true;
    PairingVerdict verdict = PairingVerdict::refused(PairResult::noOffer());
    EXPECT_EQ(run.pair(3, &verdict), std::nullopt);
    EXPECT_EQ(verdict, PairingVerdict::refused(PairResult::storageFailed()));
    ASSERT_TRUE(run.lastError.has_value());
    EXPECT_TRUE(run.lastError->is<TrustStoreError::NoteFailed>());
    EXPECT_EQ(run.lastError->describe(),
              "the pairing could not be noted beside this computer's keys (no space left on device)");
    EXPECT_EQ(keyring->newestStamp(), 5U) << "the keyring was not asked";
    EXPECT_TRUE(run.authority->unsettled().empty()) << "nothing of the refused pairing is left to settle";
}

// The note full for the rest of a run: a Forget's write is taken late, the
// keyring is looked at, and another iPad is forgotten. The look never lowers
// the stamps this run reserved to what the note kept: the second Forget is
// stored above the late write, which lands under it.
TEST(TrustListOwner, ALookWithTheNoteFullKeepsTheStampsThisRunReserved) {
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({1, 2}), 5000);
    ProgramRun run(keyring);
    keyring->noteFull = true;
    keyring->holdNext();
    EXPECT_FALSE(run.authority->forget(print(1)).has_value());
    ASSERT_TRUE(run.authority->reconcile(keyring->load()).has_value());
    ASSERT_TRUE(run.authority->forget(print(2)).has_value());
    keyring->land();
    EXPECT_EQ(keyring->newest(), bookOf({1})) << "the late write did not replace the second Forget's";
    keyring->noteFull = false;
    ProgramRun next(keyring);
    EXPECT_EQ(next.trusted(), prints({1})) << "2, said forgotten, stays forgotten";
}

// Every write's stamp is in the note before the write is sent: also the first
// write of a run, stamped above the ceiling an earlier run noted, and one the
// keyring takes only after the caller gave up on it.
TEST(TrustListOwner, EveryStampWrittenIsReservedInTheNoteFirst) {
    auto keyring = std::make_shared<KeyringCopies>();
    {
        ProgramRun first(keyring);
        first.pairAndTell(1);
    }
    ProgramRun second(keyring);
    keyring->holdNext();
    EXPECT_FALSE(second.authority->forget(print(1)).has_value());
    keyring->land();
    EXPECT_GT(keyring->newestStamp(), TrustListOwner::unnotedSpan) << "above the first run's ceiling";
    EXPECT_EQ(keyring->note().reserved, keyring->newestStamp());
}

// A merge keeps with the list the latest iPads forgotten in either, as many
// as a list keeps: the earliest go first.
TEST(TrustListOwner, AMergeKeepsTheLatestIPadsForgottenInEither) {
    std::vector<PeerFingerprint> ours;
    std::vector<PeerFingerprint> theirs;
    std::vector<PeerFingerprint> latest;
    for (std::uint8_t fill = 1; fill <= 40; ++fill) {
        (fill <= 20 ? ours : theirs).push_back(print(fill));
        if (fill > 40 - TrustListOwner::forgottenKept) {
            latest.push_back(print(fill));
        }
    }
    auto keyring = std::make_shared<KeyringCopies>();
    keyring->put(bookOf({100}), 1, ListMarks{{}, ours});
    ProgramRun run(keyring);
    auto another = std::make_shared<KeyringCopies>();
    another->put(bookOf({101}), 40, ListMarks{{}, theirs});
    const auto merged = run.authority->reconcile(another->load());
    ASSERT_TRUE(merged.has_value()) << merged.error().describe();
    EXPECT_EQ(merged->kind, Reconciled::merged);
    EXPECT_EQ(run.trusted(), prints({100, 101}));
    ASSERT_TRUE(keyring->load()->marks.has_value());
    EXPECT_EQ(keyring->load()->marks->forgotten, latest);
}

}  // namespace
}  // namespace trust_list_owner_tests
}  // namespace morvit_quic
