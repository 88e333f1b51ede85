/*
 * Runs TrustAuthority over stores kept in memory and compares what it answers with what the store
 * and its note hold afterwards. A test has TrustAuthority::make load a book, then changes it by
 * pinning, pairing, allowing, undoing or forgetting, often with saves made to fail. A pairing has
 * a fixed order: an offer is set, verifyPairing checks a proof made from that offer's secret, and
 * the claim it may hand out goes to settle or undo. Time is passed in as an argument, so expiry is
 * tested without waiting. One test holds a save on a second thread while others read.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "MorvitLink/AllowExchange.h"
#include "MorvitLink/PairingKey.h"
#include "MorvitLink/PairingTicket.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "Platform/KeyStore/MemoryListNotes.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"

namespace morvit_quic {
namespace trust_authority_tests {
namespace {

namespace crypto = platform::crypto;
namespace keystore = platform::keystore;
using namespace base::literals;
using morvit_link::AllowDecision;
using morvit_link::AllowResult;
using morvit_link::PairingMethod;
using morvit_link::PairingVerdict;
using morvit_link::PairResult;
using morvit_link::TrustOrigin;
using morvit_link::TrustRecord;
using morvit_link::WiredPin;
using Operation = key_store_doubles::ScriptedKeyStore::Operation;

// Fifty seconds on the test clock. Later instants are written as t0 plus an offset, so a limit
// such as 120 s can be checked to the nanosecond.
const base::Instant t0 = base::Instant::fromNanoseconds(50'000'000'000);

// Fills all 32 bytes with one value, so equal fills give equal fingerprints and a test can name a
// device by a small number. 0xAA is the computer throughout.
PeerFingerprint print(std::uint8_t fill) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(fill);
    return PeerFingerprint(bytes);
}

// Builds a book in the order given, each record with a wired origin. It can therefore be compared
// whole with what pinWired stores; tests that add a record by pairing compare fingerprints or
// counts instead.
TrustBook bookOf(std::initializer_list<std::pair<std::uint8_t, const char*>> entries) {
    std::vector<TrustRecord> records;
    for (const auto& [fill, label] : entries) {
        records.emplace_back(print(fill), TrustOrigin::wired, label, false);
    }
    return TrustBook::make(std::move(records)).value();
}

// A trust authority over the key store item the computer uses, on an
// in-memory key store whose failures a test can switch on, with its note.
struct KeyStoreFixture {
    // Shared with the store below, so a test can lock it, make its saves fail or count its calls
    // while the authority works through the store.
    std::shared_ptr<key_store_doubles::ScriptedKeyStore> keys =
        std::make_shared<key_store_doubles::ScriptedKeyStore>();
    std::shared_ptr<keystore::MemoryListNotes> notes = std::make_shared<keystore::MemoryListNotes>();
    // Must stay declared after keys and notes: members are initialised in the order of
    // declaration, and this initialiser reads both.
    std::shared_ptr<KeyStoreTrustBookStore> store = std::make_shared<KeyStoreTrustBookStore>(
        std::string(KeyStoreTrustBookStore::defaultService), "mac", keys, notes, print(0xAA));
    // Reads back through the store itself, so it needs loads to work. Tests that call it during a
    // failure make only the save operation fail.
    std::optional<TrustBook> stored() const { return store->load().value().book; }
    std::vector<PeerFingerprint> unsettled() const { return store->note().unsettled; }
};

TEST(TrustAuthority, StartsFromTheStoredBookOrAnEmptyOne) {
    KeyStoreFixture fixture;
    const auto empty = TrustAuthority::make(fixture.store);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE((*empty)->records().empty());

    // Puts an encoded book straight into the key store item, without the trust book store's own
    // save, so this start finds a list with nothing noted beside it.
    ASSERT_TRUE(fixture.keys->save(fixture.store->item(), bookOf({{1, "A"}}).encode()).has_value());
    const auto loaded = TrustAuthority::make(fixture.store);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE((*loaded)->isTrusted(print(1)));
    EXPECT_FALSE((*loaded)->isTrusted(print(2)));

    // Two bytes that do not decode as a book, written with stamp 4. The error must name the item,
    // the field that failed and that same stamp, rather than pass the list off as empty.
    ASSERT_TRUE(fixture.keys->write(fixture.store->item(), Bytes{2, 9}, 4).has_value());
    EXPECT_EQ(TrustAuthority::make(fixture.store).error(),
              TrustStoreError::unreadable("memory item com.ferrowgate.morvit.link.trust (mac)",
                                          morvit_link::LinkWireError::invalidField("count"), 4));

    // A locked key store is told apart from one without a list: make fails with needsApproval,
    // where taking it for an empty book would make known iPads look like strangers.
    fixture.keys->setLocked(true);
    EXPECT_EQ(TrustAuthority::make(fixture.store).error(), TrustStoreError::needsApproval());
}

TEST(TrustAuthority, ChangesAreSavedAtOnce) {
    KeyStoreFixture fixture;
    const auto authority = TrustAuthority::make(fixture.store).value();
    EXPECT_EQ(authority->pinWired(print(1), "Anna's iPad", false).value(), WiredPin::pinned());
    EXPECT_EQ(fixture.stored(), bookOf({{1, "Anna's iPad"}}));
    EXPECT_TRUE(fixture.unsettled().empty()) << "a pin stands once stored";
    // The same fingerprint and label again: the answer tells the caller that the record was there
    // already.
    EXPECT_EQ(authority->pinWired(print(1), "Anna's iPad", false).value(), WiredPin::alreadyTrusted());

    // The pin above has already saved, so the check compares the count before and after instead of
    // expecting a fixed number.
    const std::size_t savesBefore = fixture.keys->calls(Operation::save);
    EXPECT_TRUE(authority->forget(print(7)).has_value());
    EXPECT_EQ(fixture.keys->calls(Operation::save), savesBefore) << "forgetting a stranger writes nothing";
    EXPECT_TRUE(authority->forget(print(1)).has_value());
    // Forgetting the last iPad leaves an empty book in the store, not a missing one: stored() must
    // hold a value here, and that value has no records.
    EXPECT_EQ(fixture.stored(), TrustBook{});
}

// A pairing offer and the iPad's right proof for it.
struct Pairing {
    // Sets an offer with a known secret of 32 equal bytes, which lets proof() compute the right
    // answer. A verdict that accepts, or that fails to store, uses the offer up, so tests build a
    // new Pairing for each further verifyPairing call.
    explicit Pairing(TrustAuthority& authority) {
        auto made = morvit_link::PairingOffer::create(print(0xAA), "Studio", 0x01020304, Bytes(32, 0x42), t0);
        offer = std::move(*made);
        authority.setOffer(*offer);
    }
    // Derives the key from the offer's own secret for the QR method and proves the transcript with
    // it. verifyPairing must be given the same method and this same transcript, or the proof will
    // not match.
    Bytes proof() const {
        const auto key = morvit_link::PairingKey::derive(PairingMethod::qr, offer->invitation.secret());
        const auto digest = key.proof(transcript);
        return Bytes(digest.begin(), digest.end());
    }
    std::optional<morvit_link::PairingOffer> offer;
    Bytes transcript{1, 2, 3, 4};
};

TEST(TrustAuthority, AProofThatCannotBeStoredIsRefusedAndTheBookStaysAsItWas) {
    // The second argument makes saves fail from the start; setFailSaves(false) ends that further
    // down. Loading still works, so the authority starts with A in its book.
    auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>(bookOf({{1, "A"}}), true);
    const auto authority = TrustAuthority::make(store).value();
    const Pairing pairing(*authority);
    // The proof is right, so storage is the one thing that can go wrong here. The verdict must say
    // so instead of blaming the proof, and the checks below cover both memory and store.
    const auto verdict = authority->verifyPairing(print(2), "New iPad", PairingMethod::qr, pairing.transcript,
                                                  pairing.proof(), t0);
    EXPECT_EQ(verdict, PairingVerdict::refused(PairResult::storageFailed()));
    EXPECT_EQ(authority->records(), bookOf({{1, "A"}}).records());
    EXPECT_FALSE(authority->isTrusted(print(2)));
    EXPECT_EQ(authority->offerDisplay(t0), std::nullopt) << "the offer is used up all the same";
    EXPECT_EQ(store->stored(), bookOf({{1, "A"}}));

    // With a working store the same proof pairs and is stored.
    store->setFailSaves(false);
    // The failed try used up its offer, so a new one is set. Its secret and transcript are the
    // same as before, and with them the proof.
    const Pairing again(*authority);
    const auto accepted = authority->verifyPairing(print(2), "New iPad", PairingMethod::qr, again.transcript,
                                                   again.proof(), t0);
    ASSERT_TRUE(accepted.is<PairingVerdict::Accepted>()) << accepted.describe();
    EXPECT_TRUE(authority->isTrusted(print(2)));
    EXPECT_EQ(store->stored()->records().size(), 2U);
}

// The book is written only when a verdict changed it: an iPad that pairs or
// is allowed again while already trusted is accepted even by a store that
// cannot save, and nothing is written.
TEST(TrustAuthority, AnAcceptanceThatChangesNothingWritesNothing) {
    auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>(bookOf({{1, "A"}}), true);
    const auto authority = TrustAuthority::make(store).value();
    const Pairing pairing(*authority);
    // Pairs a trusted iPad under another label. The comparison of records at the end expects the
    // label A still, so the new name neither replaces the old one nor counts as a change to store.
    const auto repaired = authority->verifyPairing(print(1), "A again", PairingMethod::qr, pairing.transcript,
                                                   pairing.proof(), t0);
    EXPECT_TRUE(repaired.is<PairingVerdict::Accepted>()) << repaired.describe();

    // An allow goes through four steps in this order: listening on, a claim under a request
    // number, a code attached to that number, then the owner's decision. Nothing was being asked
    // yet, so switching on has no dropped request to return.
    EXPECT_EQ(authority->setAllowListening(true), std::nullopt);
    ASSERT_EQ(authority->claimAllow(7, print(1), "A", t0), std::nullopt);
    ASSERT_TRUE(authority->attachAllowCode(7, morvit_link::AllowCode{0x1A2B3C4D}, t0));
    const auto allowed = authority->decideAllow(print(1), true, t0);
    EXPECT_TRUE(allowed.is<AllowDecision::Allowed>()) << allowed.describe();
    EXPECT_EQ(store->saves(), 0U);
    EXPECT_EQ(authority->records(), bookOf({{1, "A"}}).records());

    // A new iPad changes the book and is written once.
    store->setFailSaves(false);
    const Pairing fresh(*authority);
    ASSERT_TRUE(
        authority->verifyPairing(print(2), "B", PairingMethod::qr, fresh.transcript, fresh.proof(), t0)
            .is<PairingVerdict::Accepted>());
    // Still one save in total: the two acceptances above added none, and the new iPad added
    // exactly one.
    EXPECT_EQ(store->saves(), 1U);
}

TEST(TrustAuthority, AnAllowThatCannotBeStoredIsRefused) {
    auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>(std::nullopt, true);
    const auto authority = TrustAuthority::make(store).value();
    EXPECT_EQ(authority->setAllowListening(true), std::nullopt);
    ASSERT_EQ(authority->claimAllow(7, print(3), "Guest iPad", t0), std::nullopt);
    ASSERT_TRUE(authority->attachAllowCode(7, morvit_link::AllowCode{0x1A2B3C4D}, t0));
    ASSERT_TRUE(authority->pendingAllow(t0).has_value());
    // The refusal carries 7, the number given to claimAllow, so the caller can answer the request
    // that asked. The failed save shows as storageFailed, and the iPad is left untrusted although
    // the owner said yes.
    EXPECT_EQ(authority->decideAllow(print(3), true, t0),
              AllowDecision::refused(7, AllowResult::storageFailed()));
    EXPECT_FALSE(authority->isTrusted(print(3)));
    EXPECT_TRUE(authority->records().empty());
}

TEST(TrustAuthority, PinningThatCannotBeStoredFailsAndChangesNothing) {
    auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>(std::nullopt, true);
    const auto authority = TrustAuthority::make(store).value();
    // A pin hands the store's error back as it is, where a pairing or an allow turns a failed save
    // into a storageFailed result for the iPad.
    EXPECT_TRUE(authority->pinWired(print(4), "Cable iPad", false).error().is<TrustStoreError::KeyStore>());
    EXPECT_FALSE(authority->isTrusted(print(4)));
    EXPECT_TRUE(authority->records().empty());
}

// A record an iPad's pairing or allow adds is noted unsettled before it is
// stored, until the iPad is told (settle) or it is taken out again (undo).
// An undo takes out only what its own change added: a later pairing, allow,
// pin or forget of the same iPad has the last word.
TEST(TrustAuthority, AnUndoTakesOutOnlyWhatItsChangeAddedAndALaterChangeWins) {
    // What happens to the record between the pairing that added it and the undo of that pairing.
    // In each case the undo is made with the first pairing's claim.
    enum class Later { none, pairedAgain, allowed, pinned, forgotten, settled };
    struct Case {
        const char* what;
        Later later;
        bool trustedAfter;
    };
    const std::vector<Case> cases{
        {"nothing came after", Later::none, false},
        {"the same iPad paired again", Later::pairedAgain, true},
        {"the same iPad was allowed", Later::allowed, true},
        {"the owner pinned it over the cable", Later::pinned, true},
        {"the owner forgot it", Later::forgotten, false},
        {"it was told", Later::settled, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>();
        // What is noted unsettled as the store is asked to store the record.
        std::vector<PeerFingerprint> unsettledAtSave;
        // Set before the pairing, as the hook runs when the next save is asked for. It copies the
        // note at that moment: were the record noted only after the save, an end between the two
        // would leave it stored with nothing to mark it.
        store->beforeNextSave([&] { unsettledAtSave = store->unsettled(); });
        const auto authority = TrustAuthority::make(store).value();
        const Pairing pairing(*authority);
        // Filled in by verifyPairing. Its claim is set when the pairing added a record or took
        // over one still unsettled, and is what settle and undo need to name that one change.
        BookChange change;
        ASSERT_TRUE(authority
                        ->verifyPairing(print(5), "Leaving iPad", PairingMethod::qr, pairing.transcript,
                                        pairing.proof(), t0, &change)
                        .is<PairingVerdict::Accepted>());
        ASSERT_TRUE(change.claim.has_value()) << "it added the record";
        EXPECT_EQ(unsettledAtSave, std::vector{print(5)}) << "noted before the store was asked";
        switch (each.later) {
            case Later::none:
                break;
            case Later::pairedAgain: {
                const Pairing again(*authority);
                BookChange second;
                ASSERT_TRUE(authority
                                ->verifyPairing(print(5), "Leaving iPad", PairingMethod::qr, again.transcript,
                                                again.proof(), t0, &second)
                                .is<PairingVerdict::Accepted>());
                ASSERT_TRUE(second.claim) << "the record is still unsettled: this pairing settles it";
                // Settled under the second claim, so the undo below, made with the first, no
                // longer has anything to take out.
                authority->settle(print(5), *second.claim);
                ASSERT_TRUE(authority->writeNote());
                break;
            }
            case Later::allowed:
                ASSERT_EQ(authority->setAllowListening(true), std::nullopt);
                ASSERT_EQ(authority->claimAllow(7, print(5), "Leaving iPad", t0), std::nullopt);
                ASSERT_TRUE(authority->attachAllowCode(7, morvit_link::AllowCode{0x1A2B3C4D}, t0));
                {
                    // The braces end this variable's scope before the next case label, since C++
                    // does not allow a jump past an initialised variable that is still in scope.
                    BookChange allowed;
                    ASSERT_TRUE(
                        authority->decideAllow(print(5), true, t0, &allowed).is<AllowDecision::Allowed>());
                    ASSERT_TRUE(allowed.claim);
                    authority->settle(print(5), *allowed.claim);
                    ASSERT_TRUE(authority->writeNote());
                }
                break;
            case Later::pinned:
                // No settle follows, unlike in the two cases above: a pin by the owner settles the
                // record by itself, which the check for an empty unsettled list at the end relies
                // on.
                ASSERT_TRUE(authority->pinWired(print(5), "Leaving iPad", false).has_value());
                break;
            case Later::forgotten:
                ASSERT_TRUE(authority->forget(print(5)).has_value());
                break;
            case Later::settled:
                // settle changes only what is held in memory and returns true when the note has to
                // be written. The store's note lists the iPad until writeNote, so a caller that
                // stops after settle leaves the record unsettled for the next start.
                EXPECT_TRUE(authority->settle(print(5), *change.claim)) << "a note to write";
                EXPECT_EQ(store->unsettled(), std::vector{print(5)}) << "written where waiting is allowed";
                ASSERT_TRUE(authority->writeNote());
                break;
        }
        // An undo that finds its claim overtaken or settled is still a success: it has a value and
        // changes nothing. Callers can undo without first asking what happened since.
        const auto undone = authority->undo(print(5), *change.claim);
        ASSERT_TRUE(undone.has_value());
        EXPECT_EQ(authority->isTrusted(print(5)), each.trustedAfter);
        EXPECT_EQ(store->stored()->record(print(5)) != nullptr, each.trustedAfter)
            << "memory and store agree";
        EXPECT_TRUE(store->unsettled().empty()) << "settled one way or the other";
    }
}

// While a second pairing of the same iPad is still under way, the undo of the
// first is not its to make: the record stays for the second's answer.
TEST(TrustAuthority, AnUndoOfAnOlderClaimLeavesAPairingStillUnderWay) {
    auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>();
    const auto authority = TrustAuthority::make(store).value();
    // Pairs and returns the claim without settling it, so the record stays unsettled as if the
    // answer to the iPad were still on its way.
    const auto pair = [&] {
        const Pairing pairing(*authority);
        BookChange change;
        EXPECT_TRUE(authority
                        ->verifyPairing(print(5), "Leaving iPad", PairingMethod::qr, pairing.transcript,
                                        pairing.proof(), t0, &change)
                        .is<PairingVerdict::Accepted>());
        return change.claim;
    };
    const auto first = pair();
    const auto second = pair();
    ASSERT_TRUE(first && second);
    // The second pairing took the record over, so only its claim can remove it. Undoing the first
    // succeeds without touching the record or the note; undoing the second below takes it out of
    // memory and store.
    ASSERT_TRUE(authority->undo(print(5), *first).has_value());
    EXPECT_TRUE(authority->isTrusted(print(5)));
    EXPECT_EQ(store->unsettled(), std::vector{print(5)}) << "still waiting for the second answer";
    EXPECT_FALSE(authority->settle(print(5), *first)) << "the first claim is spent";
    ASSERT_TRUE(authority->undo(print(5), *second).has_value());
    EXPECT_FALSE(authority->isTrusted(print(5)));
    EXPECT_EQ(store->stored()->record(print(5)), nullptr);
}

// A pairing of an iPad already trusted as it is adds nothing: it has nothing
// to undo. Forget all settles every record noted unsettled.
TEST(TrustAuthority, APairingThatAddsNothingHasNothingToUndoAndForgetAllSettlesAll) {
    auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>();
    const auto authority = TrustAuthority::make(store).value();
    const auto pair = [&](std::uint8_t fill) {
        const Pairing pairing(*authority);
        BookChange change;
        EXPECT_TRUE(authority
                        ->verifyPairing(print(fill), "Kept iPad", PairingMethod::qr, pairing.transcript,
                                        pairing.proof(), t0, &change)
                        .is<PairingVerdict::Accepted>());
        return change.claim;
    };
    const auto first = pair(8);
    ASSERT_TRUE(first);
    // The settle is what makes the next pairing add nothing. While the record is unsettled, a
    // repeated pairing gets a claim of its own, as the test above shows.
    authority->settle(print(8), *first);
    ASSERT_TRUE(authority->writeNote());
    EXPECT_EQ(pair(8), std::nullopt) << "the same record again";
    EXPECT_TRUE(authority->isTrusted(print(8)));

    // Left unsettled on purpose, so that forgetAll has a noted record to clear.
    ASSERT_TRUE(pair(9));
    ASSERT_EQ(store->unsettled(), std::vector{print(9)});
    ASSERT_TRUE(authority->forgetAll().has_value());
    EXPECT_TRUE(store->unsettled().empty());
}

// An undo the store refuses (the keyring locked or gone by then) is not
// dropped: the record is out of the list in use at once, stays noted
// unsettled, and flush stores it once the store takes writes again.
TEST(TrustAuthority, AnUndoTheStoreRefusesIsKeptAndStoredLater) {
    KeyStoreFixture fixture;
    const auto authority = TrustAuthority::make(fixture.store).value();
    const Pairing pairing(*authority);
    BookChange change;
    ASSERT_TRUE(authority
                    ->verifyPairing(print(6), "Leaving iPad", PairingMethod::qr, pairing.transcript,
                                    pairing.proof(), t0, &change)
                    .is<PairingVerdict::Accepted>());
    const auto locked = keystore::KeyStoreError::needsApproval();
    // Only saves fail. Loads and the note go on working, which lets the checks below read what is
    // still stored and still noted.
    fixture.keys->failAlways(Operation::save, locked);
    const auto undone = authority->undo(print(6), *change.claim);
    ASSERT_FALSE(undone.has_value());
    // A key store error that asks for approval becomes the trust store's own needsApproval, while
    // other failures, such as writeFailed in the forgetting test, come back wrapped in keyStore.
    EXPECT_EQ(undone.error(), TrustStoreError::needsApproval());
    // Memory and store differ on purpose from here until the flush. The list in use drops the iPad
    // at once, and the note keeps the record marked in case the program ends before a store
    // succeeds.
    EXPECT_FALSE(authority->isTrusted(print(6))) << "not trusted: it was told it is not paired";
    EXPECT_TRUE(fixture.stored()->record(print(6))) << "still in the store";
    EXPECT_EQ(fixture.unsettled(), std::vector{print(6)});
    EXPECT_FALSE(authority->flush().has_value()) << "the store still refuses";

    fixture.keys->clearFailures();
    ASSERT_TRUE(authority->flush().has_value());
    EXPECT_EQ(fixture.stored()->record(print(6)), nullptr);
    EXPECT_TRUE(fixture.unsettled().empty());
    // A flush with nothing outstanding must succeed without a save, so it can be called at any
    // time without using up a stamp.
    const auto saves = fixture.keys->calls(Operation::save);
    ASSERT_TRUE(authority->flush().has_value());
    EXPECT_EQ(fixture.keys->calls(Operation::save), saves) << "nothing left to store";
}

// A program that ended while a record was stored for an iPad that never
// heard it was paired leaves the record noted unsettled: the next start takes
// it out before anything is trusted. One noted that the store does not hold
// yet stays unsettled, as its write may still land, until a store above it
// without it has.
TEST(TrustAuthority, ARecordLeftUnsettledByAnEndIsTakenOutAtTheNextStart) {
    KeyStoreFixture fixture;
    // The list is stored at stamp 3, and its own marks name iPad 2 as unsettled. The second, empty
    // list in the braces is for forgotten iPads.
    ASSERT_TRUE(fixture.store->save(bookOf({{1, "Kept"}, {2, "Cut off"}}), 3, {{print(2)}, {}}).has_value());
    // The note says stamp 3 was stored last but 4 is reserved, so a write at 4 may still arrive.
    // It lists iPad 3 as well, which the stored book does not hold.
    ASSERT_TRUE(fixture.store->writeNote(BookNote{3, {print(2), print(3)}, 4, std::nullopt}));
    const auto authority = TrustAuthority::make(fixture.store).value();
    EXPECT_TRUE(authority->isTrusted(print(1)));
    EXPECT_FALSE(authority->isTrusted(print(2)));
    // Only iPad 2 is reported, as 3 was not in the list to be taken out. Both stay unsettled until
    // the flush, because the store still holds 2 and the write at 4 may bring 3.
    EXPECT_EQ(authority->takenOutAtStart(), std::vector{print(2)});
    EXPECT_EQ(fixture.unsettled(), (std::vector{print(2), print(3)}));
    ASSERT_TRUE(authority->flush().has_value());
    EXPECT_EQ(fixture.stored(), bookOf({{1, "Kept"}}));
    // The highest reserved stamp is 4, so the flush stores at 5. A write at 4 that lands
    // afterwards is then the older copy, and both iPads can leave the note.
    EXPECT_EQ(fixture.keys->peekStored(fixture.store->item())->stamp, 5U) << "above the write that may hold 3";
    EXPECT_TRUE(fixture.unsettled().empty());
}

TEST(TrustAuthority, ForgettingWithAFailingStoreChangesNothingInMemory) {
    KeyStoreFixture fixture;
    ASSERT_TRUE(fixture.store->save(bookOf({{1, "A"}, {2, "B"}}), 1, {}).has_value());
    const auto authority = TrustAuthority::make(fixture.store).value();
    // An open offer and an allow intent are set up first, because a successful forgetAll clears
    // both. A failed one must leave them as they were, along with the book.
    const Pairing pairing(*authority);
    authority->setAllowIntent(t0);

    const auto failure = keystore::KeyStoreError::writeFailed("/keys/book", "write", EACCES);
    fixture.keys->failAlways(Operation::save, failure);
    EXPECT_EQ(authority->forgetAll().error(), TrustStoreError::keyStore(failure));
    EXPECT_EQ(authority->records(), bookOf({{1, "A"}, {2, "B"}}).records());
    EXPECT_TRUE(authority->offerDisplay(t0).has_value());
    EXPECT_TRUE(authority->hasLiveAllowIntent(t0));

    EXPECT_EQ(authority->forget(print(1)).error(), TrustStoreError::keyStore(failure));
    EXPECT_TRUE(authority->isTrusted(print(1)));

    fixture.keys->clearFailures();
    EXPECT_TRUE(authority->forgetAll().has_value());
    EXPECT_TRUE(authority->records().empty());
    EXPECT_EQ(authority->offerDisplay(t0), std::nullopt);
    EXPECT_FALSE(authority->hasLiveAllowIntent(t0));
    // An empty list, stamped above both failed tries: no older copy is taken for it.
    EXPECT_EQ(fixture.stored(), TrustBook{});
    // The book was saved at 1, the failed forgetAll took 2 and the failed forget 3, so this one is
    // stored at 4. A failed try keeps its stamp, as its write may have reached the key store.
    EXPECT_EQ(fixture.store->load().value().stamp, 4U);
    EXPECT_EQ(fixture.notes->read("mac").stamp, 4U) << "noted as stored last";
}

TEST(TrustAuthority, AnIpadThatCannotStoreTheComputerKeepsItsTicketOrIntent) {
    auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>(std::nullopt, true);
    const auto authority = TrustAuthority::make(store).value();
    const PeerFingerprint mac = print(0xAA);
    const Bytes transcript{1, 2, 3, 4};

    // Pairing by the QR text: a failed save gives storageFailed and keeps the ticket.
    const Bytes secret(32, 0x42);
    const auto invitation = morvit_link::PairingInvitation::make(mac, secret, "Studio").value();
    const auto ticket =
        morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::qr(invitation), "", t0);
    authority->setTicket(ticket);
    // Made from the same secret and transcript that completePairing is given, so it is a right
    // confirmation and the save is the only step that can fail.
    const auto confirmation =
        morvit_link::PairingKey::derive(PairingMethod::qr, secret).confirmation(transcript);
    EXPECT_EQ(authority->completePairing(mac, transcript, confirmation, t0),
              morvit_link::PairingCompletion::storageFailed());
    // The ticket outlives the failed save, which is why the same confirmation can complete the
    // pairing further down without scanning the code again.
    EXPECT_EQ(authority->ticket(), ticket);
    EXPECT_FALSE(authority->isTrusted(mac));

    // Allowing: the same, and the intent stays.
    const Bytes binding(32, 0x33);
    authority->setAllowIntent(t0);
    // Computed over the same transcript and binding that are passed to completeAllow. A change to
    // one of them here has to be made in both places.
    const auto acceptance = morvit_link::AllowCommitment::macAcceptance(transcript, binding);
    EXPECT_EQ(authority->completeAllow(mac, "Studio", transcript, binding, acceptance, t0),
              morvit_link::PairingCompletion::storageFailed());
    EXPECT_TRUE(authority->hasLiveAllowIntent(t0));
    EXPECT_FALSE(authority->isTrusted(mac));
    EXPECT_EQ(store->stored(), std::nullopt);

    // With a working store both complete and use up what they held.
    store->setFailSaves(false);
    EXPECT_TRUE(authority->completeAllow(mac, "Studio", transcript, binding, acceptance, t0)
                    .is<morvit_link::PairingCompletion::Paired>());
    EXPECT_FALSE(authority->hasLiveAllowIntent(t0));
    // The allow just made the computer trusted. Forgetting it first means that the trust checked
    // at the end comes from completePairing and is not left over from the allow.
    ASSERT_TRUE(authority->forget(mac).has_value());
    EXPECT_TRUE(authority->completePairing(mac, transcript, confirmation, t0)
                    .is<morvit_link::PairingCompletion::Paired>());
    EXPECT_EQ(authority->ticket(), std::nullopt);
    EXPECT_TRUE(authority->isTrusted(mac));

    // A ticket the iPad gives up on is gone.
    authority->setTicket(ticket);
    authority->clearTicket();
    EXPECT_EQ(authority->ticket(), std::nullopt);
}

TEST(TrustAuthority, OffersShowTheirCodeUntilTheyRunOut) {
    auto store = std::make_shared<key_store_doubles::MemoryTrustBookStore>();
    const auto authority = TrustAuthority::make(store).value();
    const auto display = authority->openPairingOffer(print(0xAA), "Studio", t0);
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->attemptsLeft, 5);
    EXPECT_EQ(display->expiresAt, t0 + 120_s);
    EXPECT_FALSE(display->code.empty());
    EXPECT_TRUE(display->qrText.starts_with("MORVIT-PAIR:"));
    // The offer is live up to, but not at, its expiry: one nanosecond before 120 s it shows
    // unchanged, and at 120 s it is gone.
    EXPECT_EQ(authority->offerDisplay(t0 + 120_s - 1_ns), display);
    EXPECT_EQ(authority->offerDisplay(t0 + 120_s), std::nullopt);
    // Asking at the expiry removed the offer for good, so going back to t0 does not show it again.
    EXPECT_EQ(authority->offerDisplay(t0), std::nullopt) << "removed once it ran out";

    // Five wrong proofs use an offer up.
    ASSERT_TRUE(authority->openPairingOffer(print(0xAA), "Studio", t0).has_value());
    base::Instant now = t0;
    // The attempts fall at t0 + 10 s to t0 + 50 s, well inside the 120 s, so it is the wrong
    // proofs and not the clock that end the offer. After the first, 4 attempts are left; after the
    // fourth, 1; the fifth removes the offer.
    for (int attempt = 0; attempt < 5; ++attempt) {
        now += 10_s;
        authority->verifyPairing(print(2), "x", PairingMethod::code, Bytes{1}, Bytes(32, 0), now);
        if (attempt < 4) {
            EXPECT_EQ(authority->offerDisplay(now)->attemptsLeft, 4 - attempt);
        }
    }
    EXPECT_EQ(authority->offerDisplay(now), std::nullopt);

    // Withdrawing takes the offer away at once.
    ASSERT_TRUE(authority->openPairingOffer(print(0xAA), "Studio", t0).has_value());
    authority->withdrawOffer();
    EXPECT_EQ(authority->offerDisplay(t0), std::nullopt);

    // Without random bytes no offer may be opened: the call reports randomFailed, and nothing is
    // left on display.
    crypto::ScriptedRandom failing;
    failing.setFailing(true);
    const auto closed = TrustAuthority::make(store, failing).value();
    EXPECT_EQ(closed->openPairingOffer(print(0xAA), "Studio", t0).error(), PairingOfferError::randomFailed());
    EXPECT_EQ(closed->offerDisplay(t0), std::nullopt);
}

// A store that holds each save or erase until the test lets it go, as a
// keyring that answers late (or is frozen) does.
class HeldTrustBookStore final : public TrustBookStore {
public:
    explicit HeldTrustBookStore(std::optional<TrustBook> book) : inner_(std::move(book)) {}

    // Not held, so TrustAuthority::make can load the book on the test's own thread before any
    // change begins.
    TrustStoreResult<StoredBook> load() override { return inner_.load(); }
    TrustStoreResult<void> save(const TrustBook& book, std::uint64_t stamp, const ListMarks& marks) override {
        // Waits before the inner store is touched, so while a save is held stored() would still
        // give the old book.
        hold();
        return inner_.save(book, stamp, marks);
    }
    // Waits until a save is held here.
    void waitUntilHeld() {
        // The predicate is checked before waiting, so it does not matter whether the save arrives
        // before or after this call.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    // Opens the store for good: a further save by the same change passes straight through and
    // needs no second letGo.
    void letGo() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Takes no lock, so call it only once the saving thread has finished, as the test does after
    // changing.get().
    std::optional<TrustBook> stored() const { return inner_.stored(); }

private:
    // Announces the save first and waits afterwards, as waitUntilHeld depends on seeing held_ set.
    // The wait releases the mutex, which is what lets letGo get in.
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }

    key_store_doubles::MemoryTrustBookStore inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// Each change of the book, while its store call is held: every read the pen's
// road and the status make answers from the book stored last, without
// waiting; the change comes into force once stored.
TEST(TrustAuthority, ReadersNeverWaitOnTheStoreAndSeeTheStoredBookUntilTheNewOneIsStored) {
    struct Case {
        const char* what;
        std::function<void(TrustAuthority&)> change;
        // The fingerprints trusted afterwards.
        std::vector<PeerFingerprint> after;
    };
    // Reduces records to their fingerprints, as a paired record has another origin than a pinned
    // one and the cases only care who is trusted.
    const auto prints = [](const std::vector<morvit_link::TrustRecord>& records) {
        std::vector<PeerFingerprint> out;
        for (const auto& record : records) {
            out.push_back(record.fingerprint());
        }
        return out;
    };
    const std::vector<Case> cases{
        {"pairing",
         [](TrustAuthority& authority) {
             const Pairing pairing(authority);
             EXPECT_TRUE(
                 authority
                     .verifyPairing(print(2), "B", PairingMethod::qr, pairing.transcript, pairing.proof(), t0)
                     .is<PairingVerdict::Accepted>());
         },
         {print(1), print(2)}},
        {"pinning",
         [](TrustAuthority& authority) {
             EXPECT_EQ(authority.pinWired(print(2), "B", false).value(), WiredPin::pinned());
         },
         {print(1), print(2)}},
        {"forgetting",
         [](TrustAuthority& authority) { EXPECT_TRUE(authority.forget(print(1)).has_value()); },
         {}},
        {"forgetting all",
         [](TrustAuthority& authority) { EXPECT_TRUE(authority.forgetAll().has_value()); },
         {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        auto store = std::make_shared<HeldTrustBookStore>(bookOf({{1, "A"}}));
        const auto authority = TrustAuthority::make(store).value();
        // The async policy forces a real thread. A deferred call would not start until get(), and
        // waitUntilHeld would then wait for ever.
        auto changing = std::async(std::launch::async, [&] { each.change(*authority); });
        // The reads must start only once the save is held; earlier, they might run before the
        // change had begun and prove nothing.
        store->waitUntilHeld();
        // A read that waited for the held store would never return: each is
        // made on another thread and given ample time.
        auto reads = std::async(std::launch::async, [&] {
            EXPECT_TRUE(authority->isTrusted(print(1)));
            EXPECT_FALSE(authority->isTrusted(print(2)));
            EXPECT_EQ(authority->records(), bookOf({{1, "A"}}).records());
            EXPECT_TRUE(
                authority->decide(print(1), std::nullopt, t0).is<morvit_link::TrustDecision::Trusted>());
            (void)authority->pairingAvailability(t0);
        });
        ASSERT_EQ(reads.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "a reader waited on the store";
        reads.get();
        // Released only after the reads are done, so they saw the old book because the save was
        // held and not through lucky timing.
        store->letGo();
        // Joins the changing thread before memory and store are compared, since the new book comes
        // into force only after the save returns.
        changing.get();
        EXPECT_EQ(prints(authority->records()), each.after);
        EXPECT_EQ(prints(store->stored().value_or(TrustBook{}).records()), each.after);
    }
}

TEST(TrustAuthority, SwitchingAllowListeningOffDropsTheQuestion) {
    const auto authority =
        TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>()).value();
    authority->setAllowListening(true);
    ASSERT_EQ(authority->claimAllow(9, print(5), "iPad", t0), std::nullopt);
    // Returns 9, the number of the request it dropped, so the caller can tell that iPad. The
    // request had no code attached yet, which does not save it. Switching off again finds nothing
    // and returns no number.
    EXPECT_EQ(authority->setAllowListening(false), std::optional<std::uint64_t>(9));
    EXPECT_EQ(authority->setAllowListening(false), std::nullopt);
}

TEST(LinkRandom, ReadsFourBytesBigEndian) {
    crypto::ScriptedRandom random;
    // Six bytes are scripted: uint32 takes the first four, most significant first, and the next
    // read gets the two nines, so no byte is used twice or skipped.
    random.script(Bytes{1, 2, 3, 4, 9, 9});
    EXPECT_EQ(LinkRandom::uint32(random), 0x01020304U);
    EXPECT_EQ(LinkRandom::bytes(random, 2), (Bytes{9, 9}));
    // A request for no bytes succeeds with an empty result, which callers can tell from the
    // missing value a failing source gives.
    EXPECT_EQ(LinkRandom::bytes(random, 0), Bytes{});
    random.setFailing(true);
    EXPECT_EQ(LinkRandom::uint32(random), std::nullopt);
    EXPECT_EQ(LinkRandom::bytes(random, 4), std::nullopt);
}

}  // namespace
}  // namespace trust_authority_tests
}  // namespace morvit_quic
