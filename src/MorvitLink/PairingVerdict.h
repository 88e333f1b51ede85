/*
 * Models how a pairing ends on each side: the computer's verdict on a proof and the iPad's
 * completion. Both classes wrap a variant behind a private constructor, so a value starts from a
 * named factory and holds one case at a time. Callers branch with is() or as(), or visit value().
 */
#pragma once

#include "MorvitLink/PairRecords.h"
#include "MorvitLink/TrustBook.h"

#include <string>
#include <variant>

namespace morvit_link {

// The computer's answer to a pairing proof.
class PairingVerdict {
public:
    struct Accepted {
        Bytes confirmation;  // 32 bytes
        // The record that goes with the acceptance; result() does not pass it on.
        TrustRecord record;
        bool operator==(const Accepted&) const = default;
    };
    // Carries the complete answer, so the reason for a refusal is whatever the given PairResult
    // says.
    struct Refused {
        PairResult result;
        bool operator==(const Refused&) const = default;
    };
    using Value = std::variant<Accepted, Refused>;

    // Both arguments are taken by value and moved in, so a caller that is done with them can move
    // them and avoid a copy.
    static PairingVerdict accepted(Bytes confirmation, TrustRecord record) {
        return PairingVerdict{Accepted{std::move(confirmation), std::move(record)}};
    }
    static PairingVerdict refused(PairResult result) { return PairingVerdict{Refused{std::move(result)}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    // Null when another case is held. The pointer leads into this object, so it must not outlive
    // the verdict or be used after an assignment to it.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    // The pairResult the iPad is sent.
    PairResult result() const;
    std::string describe() const;
    bool operator==(const PairingVerdict&) const = default;

private:
    explicit PairingVerdict(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The iPad's outcome of a pairResult or allow acceptance.
class PairingCompletion {
public:
    // The one outcome with data; the other four are empty markers, and two completions holding the
    // same marker compare equal.
    struct Paired {
        TrustRecord record;
        bool operator==(const Paired&) const = default;
    };
    struct BadConfirmation {
        bool operator==(const BadConfirmation&) const = default;
    };
    struct NoTicket {
        bool operator==(const NoTicket&) const = default;
    };
    struct BookFull {
        bool operator==(const BookFull&) const = default;
    };
    struct StorageFailed {
        bool operator==(const StorageFailed&) const = default;
    };
    using Value = std::variant<Paired, BadConfirmation, NoTicket, BookFull, StorageFailed>;

    static PairingCompletion paired(TrustRecord record) {
        return PairingCompletion{Paired{std::move(record)}};
    }
    static PairingCompletion badConfirmation() { return PairingCompletion{BadConfirmation{}}; }
    static PairingCompletion noTicket() { return PairingCompletion{NoTicket{}}; }
    static PairingCompletion bookFull() { return PairingCompletion{BookFull{}}; }
    static PairingCompletion storageFailed() { return PairingCompletion{StorageFailed{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    // As in PairingVerdict: null for a case not held, and a type that is not in Value does not
    // compile.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    std::string describe() const;
    bool operator==(const PairingCompletion&) const = default;

private:
    explicit PairingCompletion(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace morvit_link
