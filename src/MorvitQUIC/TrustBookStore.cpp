/*
 * Keeps one trusted list as a stamped item in a key store, with a note beside it, and turns the
 * store's failures into TrustStoreError values. Loading decodes the item into a StoredBook; saving
 * encodes the book and hands over its stamp and marks, fingerprints travelling as hex text. The
 * note lies under the same account and counts only for the identity whose hex it carries. With a
 * home, the list, the note and reservations are written only for the identity it keeps, while
 * reads don't ask it. Random helpers at the end pass a failed source on as nothing.
 */
#include "MorvitQUIC/TrustBookStore.h"

#include "Base/Overloaded.h"
#include "MorvitQUIC/IdentityHome.h"

namespace morvit_quic {

namespace keystore = platform::keystore;

// A locked store ends up as NeedsApproval alone, never inside KeyStore. The predicates below look
// for KeyStore, so they answer no for it.
TrustStoreError TrustStoreError::keyStore(keystore::KeyStoreError error) {
    if (error.is<keystore::KeyStoreError::NeedsApproval>()) {
        return needsApproval();
    }
    return TrustStoreError{KeyStore{std::move(error)}};
}

// Nothing and 0 differ here: an Unreadable copy stamped 7 gives 7, a Corrupt item, which brings no
// stamp along, gives 0, and an OlderCopy gives nothing because that list is not damaged.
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

// A refusal made before the write, such as identityReplaced from save, is no KeyStore failure and
// so answers no: nothing was sent.
bool TrustStoreError::outcomeUnknown() const {
    const auto* failed = as<KeyStore>();
    return failed != nullptr && failed->error.is<keystore::KeyStoreError::Unavailable>();
}

bool TrustStoreError::timedOut() const {
    const auto* failed = as<KeyStore>();
    return failed != nullptr && failed->error.timedOut();
}

std::string TrustStoreError::describe() const {
    // There is no catch-all branch, so a kind added to Value needs a text of its own here.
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
                if (e.noted == NoteFailed::Noted::stamp) {
                    return "the change to the list of trusted iPads could not be noted beside this "
                           "computer's keys, so it was not stored: " +
                           e.why;
                }
                return "the pairing could not be noted beside this computer's keys (" + e.why + ")";
            },
            [](const LockedCopy& e) {
                std::string names;
                for (std::size_t i = 0; i < e.collections.size(); ++i) {
                    // Names are quoted and joined as in a sentence: A, B and C give "A", "B" and
                    // "C". The comma comes before a middle name, the " and " only before the last.
                    names += (i == 0 ? "" : i + 1 == e.collections.size() ? " and " : ", ") + ("\"" + e.collections[i] + "\"");
                }
                return "the locked keyring " + names + " may hold a newer copy of the list of trusted iPads";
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

// home must not be null. keyStore_ is declared before home_ and so is initialised first, while the
// parameter still holds the home; with the two members declared the other way round, store() would
// be called on a pointer already moved from.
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
    // identity_ can be dereferenced whenever home_ is set, since the one constructor that takes a
    // home also requires an identity.
    if (home_ && !home_->keepsBookOf(*identity_)) {
        return TrustStoreError::identityReplaced();
    }
    return std::nullopt;
}

// Doesn't report whether write ran, so callers fill in the refused result beforehand and let write
// replace it. They capture locals by reference, so write must be finished when this returns.
void KeyStoreTrustBookStore::whileKept(const std::function<void()>& write) const {
    if (!home_) {
        write();
        return;
    }
    home_->whileKeeping(*identity_, write);
}

namespace {

std::vector<std::string> hexes(const std::vector<morvit_link::PeerFingerprint>& fingerprints) {
    std::vector<std::string> out;
    out.reserve(fingerprints.size());
    for (const auto& each : fingerprints) {
        out.push_back(each.hex());
    }
    return out;
}

// The fingerprints of the texts that are fingerprints; others are passed over.
std::vector<morvit_link::PeerFingerprint> fingerprints(const std::vector<std::string>& texts) {
    std::vector<morvit_link::PeerFingerprint> out;
    for (const auto& each : texts) {
        // The result can be shorter than texts, so positions in the two need not match.
        if (auto fingerprint = morvit_link::PeerFingerprint::fromHex(each)) {
            out.push_back(*fingerprint);
        }
    }
    return out;
}

}  // namespace

TrustStoreResult<StoredBook> KeyStoreTrustBookStore::load() {
    const auto stored = keyStore_->read(item());
    if (!stored) {
        return std::unexpected(TrustStoreError::keyStore(stored.error()));
    }
    // A missing item is a success without a book, stamped 0; callers must look at book before
    // using it.
    if (!*stored) {
        return StoredBook{};
    }
    // Taken before decoding, so that an unreadable copy still reports the stamp a mending write
    // has to exceed.
    const std::uint64_t stamp = (*stored)->stamp.value_or(0);
    auto book = TrustBook::decode((*stored)->bytes);
    if (!book) {
        return std::unexpected(TrustStoreError::unreadable(keyStore_->locate(item()), book.error(), stamp));
    }
    StoredBook found{std::move(*book), stamp, std::nullopt, (*stored)->lockedNewer};
    // Marks stay unset when the item has none, which is distinct from marks whose two lists are
    // empty.
    if (const auto& marks = (*stored)->marks) {
        found.marks = ListMarks{fingerprints(marks->unsettled), fingerprints(marks->forgotten)};
    }
    return found;
}

TrustStoreResult<void> KeyStoreTrustBookStore::save(const TrustBook& book, std::uint64_t stamp,
                                                    const ListMarks& marks) {
    // Asked before the key store is touched, so a refused save leaves the stored item as it was.
    if (auto refused = refusal()) {
        return std::unexpected(std::move(*refused));
    }
    const keystore::ItemMarks kept{hexes(marks.unsettled), hexes(marks.forgotten)};
    if (auto saved = keyStore_->write(item(), book.encode(), stamp, kept); !saved) {
        return std::unexpected(TrustStoreError::keyStore(saved.error()));
    }
    return {};
}

BookNote KeyStoreTrustBookStore::note() {
    if (!notes_ || !identity_) {
        return {};
    }
    const keystore::ListNote noted = notes_->read(account_);
    if (noted.identity != identity_->hex()) {
        // Another identity's list, or none: nothing of it is this one's.
        return {};
    }
    BookNote note;
    note.stamp = noted.stamp;
    // Keeps reserved from falling below the stored stamp: 7 reserved with 9 stored reads as 9.
    note.reserved = std::max(noted.reserved, noted.stamp);
    note.ceiling = noted.ceiling;
    note.unsettled = fingerprints(noted.unsettled);
    note.rebuilt = noted.rebuilt;
    note.forgotten = fingerprints(noted.forgotten);
    if (!noted.stored.empty()) {
        // A noted list that doesn't decode is left out without an error; the stamps and
        // fingerprints of the note still count.
        if (auto book = TrustBook::decode(noted.stored)) {
            note.stored = std::move(*book);
        }
    }
    return note;
}

std::expected<void, std::string> KeyStoreTrustBookStore::writeNote(const BookNote& note) {
    if (!notes_ || !identity_) {
        return {};
    }
    keystore::ListNote noted;
    noted.identity = identity_->hex();
    // A missing stamp is written as 0, and note() then gives it back as a set 0, not as nothing.
    noted.stamp = note.stamp.value_or(0);
    noted.reserved = note.reserved;
    noted.ceiling = note.ceiling;
    noted.unsettled = hexes(note.unsettled);
    noted.rebuilt = note.rebuilt;
    noted.forgotten = hexes(note.forgotten);
    if (note.stored) {
        noted.stored = note.stored->encode();
    }
    // This refusal stands if whileKept doesn't run the write.
    std::expected<void, std::string> written =
        std::unexpected(TrustStoreError::identityReplaced().describe());
    whileKept([&] { written = notes_->write(account_, noted); });
    return written;
}

keystore::Reservation KeyStoreTrustBookStore::reserve(std::uint64_t atLeast) {
    if (!notes_ || !identity_) {
        // Without a note nothing is recorded: atLeast 41 gives 42, and so does asking again with
        // 41.
        return {atLeast + 1, std::nullopt};
    }
    // A refused reservation still carries a stamp, so the reason beside it is what tells the
    // caller that nothing was noted.
    keystore::Reservation reserved{atLeast + 1, TrustStoreError::identityReplaced().describe()};
    whileKept([&] { reserved = notes_->reserve(account_, identity_->hex(), atLeast); });
    return reserved;
}

namespace LinkRandom {

std::optional<Bytes> bytes(platform::crypto::RandomSource& random, std::size_t count) {
    return platform::crypto::randomBytes(random, count);
}

std::optional<std::uint32_t> uint32(platform::crypto::RandomSource& random) {
    const auto raw = platform::crypto::randomArray<4>(random);
    // Nothing is returned instead of 0, because 0 is also a valid draw.
    if (!raw) {
        return std::nullopt;
    }
    // Bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258. Each byte is widened to unsigned before its shift;
    // as a plain int, a first byte of 128 or more would be shifted into the sign bit.
    return static_cast<std::uint32_t>((*raw)[0]) << 24 | static_cast<std::uint32_t>((*raw)[1]) << 16 |
           static_cast<std::uint32_t>((*raw)[2]) << 8 | static_cast<std::uint32_t>((*raw)[3]);
}

}  // namespace LinkRandom

}  // namespace morvit_quic
