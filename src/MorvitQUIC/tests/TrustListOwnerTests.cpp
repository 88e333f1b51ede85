#include <gtest/gtest.h>

#include "MorvitLink/PairingKey.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

// The trusted list's one owner: which copy of the list is newer is told by
// its stamp, never by which keyring answered first, and a record whose iPad
// has not heard it was paired is never trusted on the strength of a copy.
namespace morvit_quic {
namespace trust_list_owner_tests {
namespace {

using morvit_link::PairingMethod;
using morvit_link::PairingVerdict;
using morvit_link::PairResult;
using morvit_link::TrustOrigin;
using morvit_link::TrustRecord;
using Store = key_store_doubles::MemoryTrustBookStore;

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

// The owner over a store holding {1, 2} stamped 5, noted as stored so.
struct Owner {
    Owner() {
        store->put(bookOf({1, 2}), 5);
        store->setNote(BookNote{5, {}});
        authority = TrustAuthority::make(store).value();
    }
    // Pairs the iPad by the QR code; the claim its record was added under.
    std::optional<std::uint64_t> pair(std::uint8_t fill, PairingVerdict* verdict = nullptr) {
        auto offer = morvit_link::PairingOffer::create(print(0xAA), "Studio", 7, Bytes(32, 0x42), t0).value();
        authority->setOffer(offer);
        const Bytes transcript{1, 2, 3};
        const auto digest =
            morvit_link::PairingKey::derive(PairingMethod::qr, offer.invitation.secret()).proof(transcript);
        BookChange change;
        auto said = authority->verifyPairing(print(fill), "New iPad", PairingMethod::qr, transcript,
                                             Bytes(digest.begin(), digest.end()), t0, &change);
        if (verdict != nullptr) {
            *verdict = said;
        }
        lastError = change.storeError;
        return change.claim;
    }
    std::vector<PeerFingerprint> trusted() const {
        std::vector<PeerFingerprint> out;
        for (const auto& record : authority->records()) {
            out.push_back(record.fingerprint());
        }
        return out;
    }

    std::shared_ptr<Store> store = std::make_shared<Store>();
    std::shared_ptr<TrustAuthority> authority;
    std::optional<TrustStoreError> lastError;
};

// What a keyring answers with, weighed against the list in force {1, 2}
// stamped 5: the owner writes the list in force over whatever is not it, and
// takes a newer copy, each time stamped above everything stored before.
TEST(TrustListOwner, WeighsEveryCopyByItsStamp) {
    struct Case {
        const char* what;
        TrustStoreResult<StoredBook> found;
        Reconciled reconciled;
        TrustBook inForce;
        // What the store holds afterwards, and with which stamp.
        std::optional<TrustBook> stored;
        std::uint64_t stamp;
    };
    const auto damaged = TrustStoreError::unreadable("item", morvit_link::LinkWireError::truncated(), 7);
    const std::vector<Case> cases{
        {"the same list", StoredBook{bookOf({1, 2}), 5}, Reconciled::same, bookOf({1, 2}), bookOf({1, 2}), 5},
        {"an older copy", StoredBook{bookOf({1, 2, 3}), 4}, Reconciled::olderCopy, bookOf({1, 2}),
         bookOf({1, 2}), 6},
        {"no list", StoredBook{std::nullopt, 0}, Reconciled::noList, bookOf({1, 2}), bookOf({1, 2}), 6},
        {"a damaged list", std::unexpected(damaged), Reconciled::damaged, bookOf({1, 2}), bookOf({1, 2}), 8},
        {"another list of the same stamp", StoredBook{bookOf({2}), 5}, Reconciled::otherList, bookOf({1, 2}),
         bookOf({1, 2}), 6},
        {"a newer list", StoredBook{bookOf({2, 3}), 9}, Reconciled::newerList, bookOf({2, 3}), bookOf({2, 3}),
         9},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Owner owner;
        // The keyring that answers holds what was found.
        if (each.found) {
            owner.store->put(each.found->book, each.found->stamp);
        } else {
            owner.store->put(std::nullopt, 0);
        }
        const auto reconciled = owner.authority->reconcile(each.found);
        ASSERT_TRUE(reconciled.has_value()) << reconciled.error().describe();
        EXPECT_EQ(*reconciled, each.reconciled);
        EXPECT_EQ(owner.authority->book(), each.inForce);
        EXPECT_EQ(owner.store->stored(), each.stored);
        EXPECT_EQ(owner.store->stamp(), each.stamp);
        EXPECT_EQ(owner.authority->stamp(), each.stamp);
        EXPECT_EQ(owner.store->note().stamp, each.stamp) << "noted as stored last";
    }
}

// A keyring that refuses the write the owner decided on leaves the list in
// force as it was, and says why.
TEST(TrustListOwner, AWriteTheKeyringRefusesChangesNothing) {
    Owner owner;
    owner.store->setFailSaves(true);
    const auto reconciled = owner.authority->reconcile(StoredBook{bookOf({1}), 2});
    ASSERT_FALSE(reconciled.has_value());
    EXPECT_TRUE(reconciled.error().is<TrustStoreError::KeyStore>());
    EXPECT_EQ(owner.authority->book(), bookOf({1, 2}));
    EXPECT_EQ(owner.authority->stamp(), 5U);
}

// A start takes no copy older than the one noted as stored last: the owner
// would lose what was stored since, and write over the newer copy later.
TEST(TrustListOwner, AStartTakesNoOlderCopyThanTheOneStoredLast) {
    const auto startOn = [](StoredBook found, std::optional<std::uint64_t> noted) {
        auto store = std::make_shared<Store>();
        store->setNote(BookNote{noted, {}});
        return TrustAuthority::adopt(store, std::move(found));
    };
    EXPECT_EQ(startOn(StoredBook{bookOf({1}), 4}, 5).error(), TrustStoreError::olderCopy(4, 5));
    EXPECT_EQ(startOn(StoredBook{std::nullopt, 0}, 5).error(), TrustStoreError::olderCopy(0, 5))
        << "no list where one was stored";
    EXPECT_EQ(startOn(StoredBook{bookOf({1}), 5}, 5).value()->book(), bookOf({1}));
    EXPECT_EQ(startOn(StoredBook{bookOf({1}), 8}, 5).value()->stamp(), 8U) << "stored since by another run";
    EXPECT_EQ(startOn(StoredBook{bookOf({1}), 0}, std::nullopt).value()->book(), bookOf({1}))
        << "a list of an earlier version, with nothing noted";
}

// A pairing's write that the keyring did not answer in time may have been
// kept all the same: the iPad hears its pairing failed, so its record stays
// noted unsettled and out of the list in use, and a copy found later that
// holds it is taken without it, and stored so.
TEST(TrustListOwner, ARecordWhoseWriteMayHaveLandedIsNeverTrustedFromACopy) {
    Owner owner;
    owner.store->setFailSaves(true);
    PairingVerdict verdict = PairingVerdict::refused(PairResult::noOffer());
    EXPECT_EQ(owner.pair(3, &verdict), std::nullopt);
    EXPECT_EQ(verdict, PairingVerdict::refused(PairResult::storageFailed()));
    EXPECT_EQ(owner.trusted(), (std::vector{print(1), print(2)}));
    EXPECT_EQ(owner.store->unsettled(), std::vector{print(3)}) << "still noted: it may be stored";

    // The keyring kept it after all, stamped with the failed write's stamp.
    owner.store->setFailSaves(false);
    owner.store->put(bookOf({1, 2, 3}), 6);
    ASSERT_EQ(owner.authority->reconcile(owner.store->load()).value(), Reconciled::newerList);
    EXPECT_EQ(owner.trusted(), (std::vector{print(1), print(2)})) << "never trusted";
    EXPECT_EQ(owner.store->stored(), bookOf({1, 2})) << "and out of the store";
    EXPECT_EQ(owner.store->stamp(), 7U);
    EXPECT_TRUE(owner.store->unsettled().empty());
}

// Every store of the list is stamped above every stamp tried before, the
// failed ones included: a failed write's stamp is never given to another list.
TEST(TrustListOwner, EveryStoreIsStampedAboveEveryStampTriedBefore) {
    Owner owner;
    owner.store->setFailSaves(true);
    EXPECT_FALSE(owner.authority->forget(print(1)).has_value());
    EXPECT_FALSE(owner.authority->forget(print(1)).has_value());
    owner.store->setFailSaves(false);
    ASSERT_TRUE(owner.authority->forget(print(2)).has_value());
    EXPECT_EQ(owner.store->stamp(), 8U);
    EXPECT_EQ(owner.store->stored(), bookOf({1}));
}

// The note of a pairing under way is written before the keyring is asked to
// store its record; where it cannot be (a full disk), the pairing is refused
// rather than stored unnoted, which an end could then leave trusted though
// its iPad was told it failed.
TEST(TrustListOwner, APairingThatCannotBeNotedIsRefusedAndNothingIsStored) {
    Owner owner;
    owner.store->setFailNotes(true);
    PairingVerdict verdict = PairingVerdict::refused(PairResult::noOffer());
    EXPECT_EQ(owner.pair(3, &verdict), std::nullopt);
    EXPECT_EQ(verdict, PairingVerdict::refused(PairResult::storageFailed()));
    ASSERT_TRUE(owner.lastError.has_value());
    EXPECT_TRUE(owner.lastError->is<TrustStoreError::NoteFailed>());
    EXPECT_EQ(owner.store->stored(), bookOf({1, 2}));
    EXPECT_EQ(owner.store->stamp(), 5U) << "the keyring was not asked";
}

// An iPad told it is paired is settled at once in memory; a note that cannot
// say so is warned of with what it means, and written at the next chance, so
// that the next start takes out only what is still unsettled.
TEST(TrustListOwner, ASettleTheNoteCannotTakeIsWarnedOfAndWrittenLater) {
    Owner owner;
    std::vector<std::string> warnings;
    owner.authority->setWarnings([&](std::string text) { warnings.push_back(std::move(text)); });
    const auto claim = owner.pair(3);
    ASSERT_TRUE(claim);
    ASSERT_EQ(owner.store->unsettled(), std::vector{print(3)});

    owner.store->setFailNotes(true);
    EXPECT_TRUE(owner.authority->settle(print(3), *claim));
    owner.authority->keepNote();
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("next start"), std::string::npos) << warnings[0];
    EXPECT_EQ(owner.store->unsettled(), std::vector{print(3)});

    owner.store->setFailNotes(false);
    ASSERT_TRUE(owner.authority->flush().has_value());
    EXPECT_TRUE(owner.store->unsettled().empty()) << "written at the next chance";
    EXPECT_EQ(owner.authority->undo(print(3), *claim), TrustStoreResult<void>{}) << "told: nothing to undo";
    EXPECT_TRUE(owner.authority->isTrusted(print(3)));
}

}  // namespace
}  // namespace trust_list_owner_tests
}  // namespace morvit_quic
