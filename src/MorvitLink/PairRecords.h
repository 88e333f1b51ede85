#pragma once

#include "Base/ClosedRange.h"
#include "Base/EnumCases.h"
#include "MorvitLink/LinkWireReader.h"

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace morvit_link {

// How the iPad's user got the pairing secret; the raw value is the wire value.
enum class PairingMethod : std::uint8_t {
    code = 1,
    qr = 2,
};

std::string describe(PairingMethod method);

// The payload of a pairRequest record.
struct PairRequest {
    base::ClosedRange<std::uint8_t> versions;
    PairingMethod method = PairingMethod::code;
    Bytes nonce;  // 32 random bytes of the iPad

    // The nonce is never printed.
    std::string describe() const;
    bool operator==(const PairRequest&) const = default;
};

// The Mac's answer to a pairing proof, the payload of a pairResult record.
class PairResult {
public:
    struct Accepted {
        Bytes confirmation;  // 32 bytes
        bool operator==(const Accepted&) const = default;
    };
    struct WrongCode {
        std::uint8_t attemptsLeft = 0;
        bool operator==(const WrongCode&) const = default;
    };
    struct LockedOut {
        std::uint8_t seconds = 0;
        bool operator==(const LockedOut&) const = default;
    };
    struct NoOffer {
        bool operator==(const NoOffer&) const = default;
    };
    struct BookFull {
        bool operator==(const BookFull&) const = default;
    };
    struct VersionUnsupported {
        bool operator==(const VersionUnsupported&) const = default;
    };
    struct StorageFailed {
        bool operator==(const StorageFailed&) const = default;
    };
    using Value =
        std::variant<Accepted, WrongCode, LockedOut, NoOffer, BookFull, VersionUnsupported, StorageFailed>;

    static PairResult accepted(Bytes confirmation) { return PairResult{Accepted{std::move(confirmation)}}; }
    static PairResult wrongCode(std::uint8_t attemptsLeft) { return PairResult{WrongCode{attemptsLeft}}; }
    static PairResult lockedOut(std::uint8_t seconds) { return PairResult{LockedOut{seconds}}; }
    static PairResult noOffer() { return PairResult{NoOffer{}}; }
    static PairResult bookFull() { return PairResult{BookFull{}}; }
    static PairResult versionUnsupported() { return PairResult{VersionUnsupported{}}; }
    static PairResult storageFailed() { return PairResult{StorageFailed{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // The 34-byte payload: status, detail, confirmation (zeros unless accepted).
    LinkResult<Bytes> encode() const;
    static LinkResult<PairResult> decode(LinkWireReader& reader);

    std::string describe() const;
    bool operator==(const PairResult&) const = default;

private:
    explicit PairResult(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace morvit_link

template <>
struct base::EnumCases<morvit_link::PairingMethod> {
    static constexpr std::array all{morvit_link::PairingMethod::code, morvit_link::PairingMethod::qr};
};
