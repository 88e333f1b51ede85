/*
 * Keeps a list of peer records and converts it to and from bytes. Two rules hold throughout: no
 * fingerprint appears twice, and there are at most capacity records. make checks both, upsert
 * preserves them, and decode ends in make so that stored bytes meet the same rules. Records that
 * still need confirmation take up room but are hidden from record.
 */
#include "MorvitLink/TrustBook.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitLink/LinkText.h"

#include <algorithm>
#include <unordered_set>

namespace morvit_link {

std::string describe(TrustOrigin origin) {
    switch (origin) {
        case TrustOrigin::wired:
            return "wired";
        case TrustOrigin::firstUse:
            return "firstUse";
        case TrustOrigin::code:
            return "code";
        case TrustOrigin::qr:
            return "qr";
        case TrustOrigin::allow:
            return "allow";
    }
    return "?";
}

TrustRecord::TrustRecord(PeerFingerprint fingerprint, TrustOrigin origin, std::string_view label,
                         bool needsConfirmation)
    : fingerprint_(fingerprint),
      origin_(origin),
      label_(LinkText::clean(label)),
      needsConfirmation_(needsConfirmation) {}

std::string TrustRecord::describe() const {
    return base::CaseText("TrustRecord")
        .printedField("fingerprint", fingerprint_.shortText())
        .printedField("origin", morvit_link::describe(origin_))
        .field("label", label_)
        .field("needsConfirmation", needsConfirmation_)
        .str();
}

std::string WiredPin::describe() const {
    return std::visit(
        base::Overloaded{
            [](const NameTaken& c) {
                return base::CaseText("nameTaken").printedField("existing", c.existing.shortText()).str();
            },
            [](const Pinned&) { return std::string("pinned"); },
            [](const AlreadyTrusted&) { return std::string("alreadyTrusted"); },
            [](const BookFull&) { return std::string("bookFull"); },
        },
        value_);
}

LinkResult<TrustBook> TrustBook::make(std::vector<TrustRecord> records) {
    if (records.size() > capacity) {
        return fail(LinkWireError::invalidField("trust book full"));
    }
    std::unordered_set<PeerFingerprint> seen;
    for (const auto& record : records) {
        // insert reports false in second when the fingerprint was already seen.
        if (!seen.insert(record.fingerprint()).second) {
            return fail(LinkWireError::invalidField("duplicate fingerprint"));
        }
    }
    return TrustBook(std::move(records));
}

// Returns null for an unknown fingerprint and also for one that still needs confirmation. The
// pointer leads into records_, so it must not be kept across upsert or remove.
const TrustRecord* TrustBook::record(const PeerFingerprint& fingerprint) const {
    for (const auto& record : records_) {
        if (record.fingerprint() == fingerprint && !record.needsConfirmation()) {
            return &record;
        }
    }
    return nullptr;
}

// Counts only the other records, so a full book still has room to replace the record of a
// fingerprint it already holds.
bool TrustBook::hasRoom(const PeerFingerprint& fingerprint) const {
    const auto others = std::count_if(records_.begin(), records_.end(),
                                      [&](const TrustRecord& r) { return r.fingerprint() != fingerprint; });
    return static_cast<std::size_t>(others) < capacity;
}

// Replaces the record with the same fingerprint or adds a new one; either way it ends up last. The
// new list is built aside, so a refusal for lack of room leaves the book as it was.
bool TrustBook::upsert(const TrustRecord& record) {
    std::vector<TrustRecord> kept;
    kept.reserve(records_.size() + 1);
    for (const auto& each : records_) {
        if (each.fingerprint() != record.fingerprint()) {
            kept.push_back(each);
        }
    }
    if (kept.size() >= capacity) {
        return false;
    }
    kept.push_back(record);
    records_ = std::move(kept);
    return true;
}

// Also removes a record that needs confirmation, and returns whether there was one to remove.
bool TrustBook::remove(const PeerFingerprint& fingerprint) {
    const auto before = records_.size();
    std::erase_if(records_, [&](const TrustRecord& r) { return r.fingerprint() == fingerprint; });
    return records_.size() != before;
}

// Only predicts the outcome; the book is not changed. The checks run in order: already confirmed,
// name clash, room. A peer that still needs confirmation does not count as already trusted, so it
// can be pinned again even in a full book.
WiredPin TrustBook::wiredPinOutcome(const PeerFingerprint& fingerprint, std::string_view label,
                                    bool refuseNameClash) const {
    if (record(fingerprint) != nullptr) {
        return WiredPin::alreadyTrusted();
    }
    if (refuseNameClash) {
        const std::string cleaned = LinkText::clean(label);
        for (const auto& each : records_) {
            // Records awaiting confirmation hold their name too. The peer's own record is no
            // clash.
            if (each.label() == cleaned && each.fingerprint() != fingerprint) {
                return WiredPin::nameTaken(each.fingerprint());
            }
        }
    }
    return hasRoom(fingerprint) ? WiredPin::pinned() : WiredPin::bookFull();
}

// Writes version and count, then for each record origin, confirmation flag, fingerprint, label
// length and label. Count and label length get one byte each, so neither may exceed 255. Any
// change of layout must be matched in decode, which reads the flag byte for version 2 only.
Bytes TrustBook::encode() const {
    LinkWireWriter writer;
    writer.uint8(formatVersion);
    writer.uint8(static_cast<std::uint8_t>(records_.size()));
    for (const auto& record : records_) {
        writer.uint8(std::to_underlying(record.origin()));
        writer.uint8(record.needsConfirmation() ? 1 : 0);
        writer.bytes(record.fingerprint().bytes());
        writer.uint8(static_cast<std::uint8_t>(record.label().size()));
        writer.bytes({reinterpret_cast<const std::uint8_t*>(record.label().data()), record.label().size()});
    }
    return writer.take();
}

// Reads what encode writes, and also version 1, which has no flag byte. The first error rejects
// the whole book, so no partial list is returned.
LinkResult<TrustBook> TrustBook::decode(ByteView bytes) {
    LinkWireReader reader(bytes);
    const auto version = reader.uint8();
    if (!version) {
        return fail(version.error());
    }
    if (*version != 1 && *version != 2) {
        return fail(LinkWireError::unsupportedVersion(*version));
    }
    const auto count = reader.uint8();
    if (!count) {
        return fail(count.error());
    }
    if (*count > capacity) {
        return fail(LinkWireError::invalidField("count"));
    }
    std::vector<TrustRecord> records;
    for (std::uint8_t i = 0; i < *count; ++i) {
        const auto rawOrigin = reader.uint8();
        if (!rawOrigin) {
            return fail(rawOrigin.error());
        }
        const auto origin = base::fromRaw<TrustOrigin>(*rawOrigin);
        // Version 1 allows only the wired and firstUse origins; the others need version 2.
        if (!origin || (*version == 1 && *origin != TrustOrigin::wired && *origin != TrustOrigin::firstUse)) {
            return fail(LinkWireError::invalidField("origin"));
        }
        // Without a flag byte the origin decides: a version 1 wired record comes back needing
        // confirmation, so record hides it, while a firstUse record counts as confirmed.
        bool needsConfirmation = *origin == TrustOrigin::wired;
        if (*version == 2) {
            const auto flags = reader.uint8();
            if (!flags) {
                return fail(flags.error());
            }
            // Other bits are refused rather than ignored.
            if (*flags > 1) {
                return fail(LinkWireError::invalidField("flags"));
            }
            needsConfirmation = *flags == 1;
        }
        const auto fingerprintBytes = reader.view(PeerFingerprint::length);
        if (!fingerprintBytes) {
            return fail(fingerprintBytes.error());
        }
        const auto labelLength = reader.uint8();
        if (!labelLength) {
            return fail(labelLength.error());
        }
        const auto labelBytes = reader.view(*labelLength);
        if (!labelBytes) {
            return fail(labelBytes.error());
        }
        const std::string label(labelBytes->begin(), labelBytes->end());
        // A label that is not clean is refused here, before the constructor could quietly alter
        // it.
        if (*labelLength > LinkText::maxBytes || !LinkText::isClean(label)) {
            return fail(LinkWireError::invalidField("label"));
        }
        // The result of make is used unchecked, which relies on the view having exactly
        // PeerFingerprint::length bytes.
        records.emplace_back(*PeerFingerprint::make(*fingerprintBytes), *origin, label, needsConfirmation);
    }
    // Bytes left after the last record mean that count and content disagree.
    if (!reader.isAtEnd()) {
        return fail(LinkWireError::trailingBytes(static_cast<std::int64_t>(reader.remaining())));
    }
    // Duplicate fingerprints are caught here, not in the loop.
    return make(std::move(records));
}

}  // namespace morvit_link
