#pragma once

#include "Base/EnumCases.h"
#include "MorvitLink/LinkWireReader.h"
#include "MorvitLink/PeerFingerprint.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvit_link {

// How a record entered the book; the raw value is the number stored.
enum class TrustOrigin : std::uint8_t {
    wired = 1,
    firstUse = 2,  // only from books of format version 1
    code = 3,
    qr = 4,
    allow = 5,
};

std::string describe(TrustOrigin origin);

class TrustRecord {
public:
    // Cleans the label to at most 64 bytes.
    TrustRecord(PeerFingerprint fingerprint, TrustOrigin origin, std::string_view label,
                bool needsConfirmation);

    const PeerFingerprint& fingerprint() const { return fingerprint_; }
    TrustOrigin origin() const { return origin_; }
    const std::string& label() const { return label_; }
    // Kept, counted and stored, but does not make its fingerprint trusted.
    bool needsConfirmation() const { return needsConfirmation_; }

    std::string describe() const;
    bool operator==(const TrustRecord&) const = default;

private:
    PeerFingerprint fingerprint_;
    TrustOrigin origin_;
    std::string label_;
    bool needsConfirmation_;
};

// What pinning an iPad proven over the cable would give.
class WiredPin {
public:
    struct NameTaken {
        PeerFingerprint existing;
        bool operator==(const NameTaken&) const = default;
    };
    struct Pinned {
        bool operator==(const Pinned&) const = default;
    };
    struct AlreadyTrusted {
        bool operator==(const AlreadyTrusted&) const = default;
    };
    struct BookFull {
        bool operator==(const BookFull&) const = default;
    };
    using Value = std::variant<NameTaken, Pinned, AlreadyTrusted, BookFull>;

    static WiredPin nameTaken(PeerFingerprint existing) { return WiredPin{NameTaken{existing}}; }
    static WiredPin pinned() { return WiredPin{Pinned{}}; }
    static WiredPin alreadyTrusted() { return WiredPin{AlreadyTrusted{}}; }
    static WiredPin bookFull() { return WiredPin{BookFull{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    std::string describe() const;
    bool operator==(const WiredPin&) const = default;

private:
    explicit WiredPin(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The iPads this computer trusts: at most eight records, oldest first, no two
// with one fingerprint.
class TrustBook {
public:
    static constexpr std::size_t capacity = 8;
    static constexpr std::uint8_t formatVersion = 2;

    TrustBook() = default;
    // More than 8 records: invalidField("trust book full"); else a repeated
    // fingerprint: invalidField("duplicate fingerprint").
    static LinkResult<TrustBook> make(std::vector<TrustRecord> records);

    const std::vector<TrustRecord>& records() const { return records_; }
    bool isEmpty() const { return records_.empty(); }

    // The first confirmed record with this fingerprint: the only question that
    // decides whether a peer is trusted.
    const TrustRecord* record(const PeerFingerprint& fingerprint) const;
    // Fewer than 8 records with other fingerprints.
    bool hasRoom(const PeerFingerprint& fingerprint) const;
    // Replaces any record of the fingerprint, appending the new one at the end;
    // false (book unchanged) when there is no room.
    bool upsert(const TrustRecord& record);
    bool remove(const PeerFingerprint& fingerprint);
    WiredPin wiredPinOutcome(const PeerFingerprint& fingerprint, std::string_view label,
                             bool refuseNameClash) const;

    // Always format version 2.
    Bytes encode() const;
    // Format version 1 or 2.
    static LinkResult<TrustBook> decode(ByteView bytes);

    bool operator==(const TrustBook&) const = default;

private:
    explicit TrustBook(std::vector<TrustRecord> records) : records_(std::move(records)) {}
    std::vector<TrustRecord> records_;
};

}  // namespace morvit_link

template <>
struct base::EnumCases<morvit_link::TrustOrigin> {
    using E = morvit_link::TrustOrigin;
    static constexpr std::array all{E::wired, E::firstUse, E::code, E::qr, E::allow};
};
