#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Base/EnumCases.h"
#include "MorvitLink/LinkLabels.h"
#include "MorvitLink/LinkWireError.h"
#include "MorvitLink/LinkWireReader.h"
#include "MorvitLink/PeerFingerprint.h"

namespace morvit_link {

// Which end of the cable a party is; the raw value enters transcripts and keys.
enum class UsbAuthRole : std::uint8_t { iPad = 1, mac = 2 };

// A party's decision about its proven peer, as its verdict message carries it.
enum class UsbAuthVerdict : std::uint8_t { accepted = 0, pairingRequired = 1 };

using UsbAuthNonce = std::array<std::uint8_t, 32>;
// A P-256 public key in X9.63 uncompressed form (0x04, X, Y).
using UsbAuthKey = std::array<std::uint8_t, 65>;

// The three messages of cable authentication. Each is the whole payload of one
// link frame: the magic "QU", version 2, a kind byte and the body. Challenge
// and proof cross unsealed; a verdict only ever travels sealed.
class UsbAuthMessage {
public:
    static constexpr std::array<std::uint8_t, 2> magic{0x51, 0x55};
    static constexpr std::uint8_t version = 2;
    static constexpr std::size_t nonceLength = 32;
    static constexpr std::size_t keyLength = 65;
    static constexpr std::size_t minSignatureLength = 8;
    static constexpr std::size_t maxSignatureLength = 72;
    static constexpr std::size_t maxLabelLength = 64;
    // 4 + 32 + 32 + 65 + 1 + 64: a challenge with the longest label.
    static constexpr std::size_t maxLength = 198;

    // kind 1: the sender's fresh nonce, identity fingerprint, fresh agreement key and display name.
    struct Challenge {
        UsbAuthNonce nonce;
        PeerFingerprint fingerprint;
        UsbAuthKey agreementKey;
        std::string label;
        bool operator==(const Challenge&) const = default;
    };
    // kind 2: the sender's identity key and its DER ECDSA signature over the transcript.
    struct Proof {
        UsbAuthKey publicKey;
        Bytes signature;
        bool operator==(const Proof&) const = default;
    };
    // kind 3.
    struct Verdict {
        UsbAuthVerdict verdict;
        bool operator==(const Verdict&) const = default;
    };
    using Value = std::variant<Challenge, Proof, Verdict>;

    static UsbAuthMessage challenge(const UsbAuthNonce& nonce, const PeerFingerprint& fingerprint,
                                    const UsbAuthKey& agreementKey, std::string_view label);
    static UsbAuthMessage proof(const UsbAuthKey& publicKey, Bytes signature);
    static UsbAuthMessage verdict(UsbAuthVerdict verdict) { return UsbAuthMessage{Verdict{verdict}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // A challenge's label is cleaned to 64 bytes first; a proof's signature is
    // written as it is (its sender keeps it within 8...72 bytes).
    Bytes encode() const;
    // Checks size, magic, version, kind, every field and leftover bytes, in
    // that order; the first failure decides.
    static LinkResult<UsbAuthMessage> decode(ByteView bytes);
    // At least two bytes and they are the magic: an authentication message
    // rather than any other payload.
    static bool hasMagic(ByteView bytes);

    bool operator==(const UsbAuthMessage&) const = default;

private:
    explicit UsbAuthMessage(Value value) : value_(std::move(value)) {}
    Value value_;
};

// What each side signs to prove its identity key, and the checks of it.
namespace UsbAuthTranscript {

// Opens every transcript (13 bytes).
inline constexpr std::string_view domainLabel = LinkLabels::cableTranscript;

// The label, the version (16-bit little-endian), the prover's role, the
// prover's and verifier's fingerprints, the verifier's and prover's nonces,
// the prover's and verifier's agreement keys, then the prover's cleaned label
// behind its byte count. The prover is the side that signs.
Bytes bytes(std::uint16_t protocolVersion, UsbAuthRole proverRole, const PeerFingerprint& prover,
            const PeerFingerprint& verifier, ByteView verifierNonce, ByteView proverNonce,
            ByteView proverAgreementKey, ByteView verifierAgreementKey, std::string_view proverLabel);

// True only when the key is an X9.63 P-256 key, the signature a DER ECDSA
// signature, and it is valid over SHA-256 of the transcript. Never fails otherwise.
bool verify(ByteView signature, ByteView publicKey, ByteView transcript);

// SHA-256 of a 65-byte public key; nothing for any other length.
std::optional<PeerFingerprint> fingerprint(ByteView publicKey);

}  // namespace UsbAuthTranscript

}  // namespace morvit_link

template <>
struct base::EnumCases<morvit_link::UsbAuthRole> {
    static constexpr std::array all{morvit_link::UsbAuthRole::iPad, morvit_link::UsbAuthRole::mac};
};
template <>
struct base::EnumCases<morvit_link::UsbAuthVerdict> {
    static constexpr std::array all{morvit_link::UsbAuthVerdict::accepted,
                                    morvit_link::UsbAuthVerdict::pairingRequired};
};
