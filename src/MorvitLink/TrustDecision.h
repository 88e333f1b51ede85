/*
 * Holds the result of a trust check as closed sets of alternatives, each with only the data that
 * belongs to it. A decision is trusted with a record, open to pairing with a fingerprint, or
 * rejected with a nested TrustRejection that says why. Values are built through the static
 * factories and read through is, as or value; there are no setters, though whole objects can be
 * assigned.
 */
#pragma once

#include "MorvitLink/PeerFingerprint.h"
#include "MorvitLink/TrustBook.h"

#include <string>
#include <variant>

namespace morvit_link {

// Why a connecting peer is turned away.
class TrustRejection {
public:
    struct IdentityChanged {
        PeerFingerprint expected;  // the fingerprint on record for the label
        bool operator==(const IdentityChanged&) const = default;
    };
    struct UnknownPeer {
        bool operator==(const UnknownPeer&) const = default;
    };
    struct CodeMismatch {
        bool operator==(const CodeMismatch&) const = default;
    };
    struct BookFull {
        bool operator==(const BookFull&) const = default;
    };
    struct StorageFailed {
        bool operator==(const StorageFailed&) const = default;
    };
    using Value = std::variant<IdentityChanged, UnknownPeer, CodeMismatch, BookFull, StorageFailed>;

    // Takes the fingerprint already on record, not the one the connecting peer presented.
    static TrustRejection identityChanged(PeerFingerprint expected) {
        return TrustRejection{IdentityChanged{expected}};
    }
    static TrustRejection unknownPeer() { return TrustRejection{UnknownPeer{}}; }
    static TrustRejection codeMismatch() { return TrustRejection{CodeMismatch{}}; }
    static TrustRejection bookFull() { return TrustRejection{BookFull{}}; }
    static TrustRejection storageFailed() { return TrustRejection{StorageFailed{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        // Gives null when another alternative is held. The pointer refers into this object, so it
        // must not outlive it or be used after an assignment to it.
        return std::get_if<C>(&value_);
    }
    std::string describe() const;
    bool operator==(const TrustRejection&) const = default;

private:
    // Private, so outside code has to go through the named factories.
    explicit TrustRejection(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The trust gate's answer for a connecting peer.
class TrustDecision {
public:
    struct Trusted {
        // Held by value, so the decision stays usable after the book replaces or removes its own
        // record.
        TrustRecord record;
        bool operator==(const Trusted&) const = default;
    };
    // Not trusted, but may go on to pairing or to the allow question.
    struct Pairing {
        PeerFingerprint fingerprint;
        bool operator==(const Pairing&) const = default;
    };
    struct Rejected {
        // Kept whole, so a caller can still tell identityChanged from unknownPeer and reach the
        // expected fingerprint.
        TrustRejection rejection;
        bool operator==(const Rejected&) const = default;
    };
    using Value = std::variant<Trusted, Pairing, Rejected>;

    static TrustDecision trusted(TrustRecord record) { return TrustDecision{Trusted{std::move(record)}}; }
    static TrustDecision pairing(PeerFingerprint fingerprint) { return TrustDecision{Pairing{fingerprint}}; }
    static TrustDecision rejected(TrustRejection rejection) {
        return TrustDecision{Rejected{std::move(rejection)}};
    }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    // Trusted or pairing: the TLS handshake may finish.
    bool admitsConnection() const { return !is<Rejected>(); }
    // Stricter than admitsConnection: a peer in the pairing state passes that test but not this
    // one. Anything reserved for trusted peers needs this check.
    bool isTrusted() const { return is<Trusted>(); }

    std::string describe() const;
    bool operator==(const TrustDecision&) const = default;

private:
    explicit TrustDecision(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace morvit_link
