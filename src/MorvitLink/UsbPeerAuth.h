#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/UsbAuthMessage.h"
#include "MorvitLink/UsbFrameSeal.h"
#include "Platform/Crypto/Crypto.h"

namespace morvit_link {

// The authentication state of one cable link, for either role. Each side
// sends its challenge, answers the peer's challenge with a signed proof,
// checks the peer's proof, and from the moment keys exist seals and opens
// every frame. Both verdicts "accepted" admit the link. A plain value: bytes
// and `now` come in, events and frames go out; its owner serialises calls.
class UsbPeerAuth {
public:
    enum class Failure : std::uint8_t {
        malformed,         // before proof, a frame with the magic does not decode
        outOfOrder,        // a message where the exchange does not allow it
        reflected,         // the peer's challenge repeats this side's nonce, fingerprint or agreement key
        keyMismatch,       // the proof's key is not the one the peer's challenge named
        badSignature,      // the proof's signature does not verify over the transcript
        badTag,            // after proof, a frame too short or with a wrong tag
        sequence,          // after proof, a well-tagged frame with the wrong counter
        inputBeforeProof,  // before proof, a frame that is no authentication message
        signingFailed,     // no keys from the peer's agreement key, or no usable signature
        timeout,           // not proven 5 s after opening
        pairingTimedOut,   // proven but not admitted 120 s after the proof
        revoked,           // an accepted peer is no longer trusted
    };

    class Event {
    public:
        // A frame to transmit unchanged.
        struct Send {
            Bytes frame;
            bool operator==(const Send&) const = default;
        };
        struct Proven {
            PeerFingerprint fingerprint;
            std::string label;
            bool operator==(const Proven&) const = default;
        };
        struct PeerVerdict {
            UsbAuthVerdict verdict;
            bool operator==(const PeerVerdict&) const = default;
        };
        // An opened application payload.
        struct Data {
            Bytes payload;
            bool operator==(const Data&) const = default;
        };
        struct Failed {
            Failure failure;
            bool operator==(const Failed&) const = default;
        };
        using Value = std::variant<Send, Proven, PeerVerdict, Data, Failed>;

        static Event send(Bytes frame) { return Event{Send{std::move(frame)}}; }
        static Event proven(PeerFingerprint fingerprint, std::string label) {
            return Event{Proven{std::move(fingerprint), std::move(label)}};
        }
        static Event peerVerdict(UsbAuthVerdict verdict) { return Event{PeerVerdict{verdict}}; }
        static Event data(Bytes payload) { return Event{Data{std::move(payload)}}; }
        static Event failed(Failure failure) { return Event{Failed{failure}}; }

        const Value& value() const { return value_; }
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        // "send(21 bytes)", "proven(1A2B-3C4D-5E6F-7081, \"iPad\")", "failed(badTag)".
        std::string describe() const;
        bool operator==(const Event&) const = default;

    private:
        explicit Event(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // The peer's challenge as received.
    struct PeerChallenge {
        UsbAuthNonce nonce;
        PeerFingerprint fingerprint;
        UsbAuthKey agreementKey;
        std::string label;
        bool operator==(const PeerChallenge&) const = default;
    };

    // Transcript in, DER ECDSA P-256 signature out, or nothing.
    using Signer = std::function<std::optional<Bytes>(ByteView transcript)>;

    static constexpr base::Duration proofTimeout = base::Duration::seconds(5);
    static constexpr base::Duration admissionTimeout = base::Duration::seconds(120);

    // The label is cleaned to 64 bytes; the agreement key is fresh for this link.
    UsbPeerAuth(UsbAuthRole role, PeerFingerprint fingerprint, UsbAuthKey publicKey, std::string_view label,
                UsbAuthNonce nonce, std::uint16_t protocolVersion, base::Instant openedAt,
                platform::crypto::P256PrivateKey agreement);

    // This side's challenge, sent unsealed when the link opens.
    Bytes challenge() const;
    // One received frame payload: at most one event.
    std::optional<Event> receive(ByteView frame, base::Instant now, const Signer& sign);
    // One sealed frame; nothing after a failure, before keys, for a payload
    // that cannot travel (empty or over 268 bytes) or with the counter spent.
    std::optional<Bytes> seal(ByteView payload);
    // Every payload sealed in order, or nothing, with no counter moved, when
    // any of them could not be.
    std::optional<std::vector<Bytes>> sealAll(std::span<const ByteView> payloads);
    // The sealed verdict frame: the first verdict, or accepted after
    // pairingRequired; nothing otherwise.
    std::optional<Bytes> sendVerdict(UsbAuthVerdict verdict);
    // Whether the proven peer is trusted now: an accepted peer that no longer
    // is fails with revoked; one that now is gets the upgraded verdict to send.
    std::optional<Event> reconsider(bool trusted);
    // The time-out this call has just set, if any.
    std::optional<Failure> tick(base::Instant now);

    // Keys for this side: the send key of one side is the receive key of the
    // other. Nothing when the peer's agreement key does not parse.
    static std::optional<UsbFrameSeal> deriveKeys(UsbAuthRole role,
                                                  const platform::crypto::P256PrivateKey& agreement,
                                                  ByteView peerAgreementKey, ByteView ownNonce,
                                                  ByteView peerNonce, const PeerFingerprint& ownFingerprint,
                                                  const PeerFingerprint& peerFingerprint);

    UsbAuthRole role() const { return role_; }
    const PeerFingerprint& fingerprint() const { return fingerprint_; }
    const std::string& label() const { return label_; }
    const UsbAuthNonce& nonce() const { return nonce_; }
    const UsbAuthKey& agreementKey() const { return agreementKey_; }
    base::Instant openedAt() const { return openedAt_; }
    const std::optional<PeerChallenge>& peerChallenge() const { return peerChallenge_; }
    const std::optional<UsbFrameSeal>& frames() const { return frames_; }
    const std::optional<PeerFingerprint>& provenPeer() const { return provenPeer_; }
    const std::optional<std::string>& provenLabel() const { return provenLabel_; }
    base::Instant provenAt() const { return provenAt_; }
    std::optional<UsbAuthVerdict> localVerdict() const { return localVerdict_; }
    std::optional<UsbAuthVerdict> peerVerdict() const { return peerVerdict_; }
    std::optional<Failure> failure() const { return failure_; }
    // The counters of the frames sent and received so far (0 before keys).
    std::uint32_t sent() const { return frames_ ? frames_->sent() : 0; }
    std::uint32_t received() const { return frames_ ? frames_->received() : 0; }

    bool isProven() const { return provenPeer_.has_value(); }
    bool hasAccepted() const;
    bool isAdmitted() const;
    // The cable video channel's input key, only while admitted.
    std::optional<platform::crypto::SymmetricKey> videoKey() const;

private:
    std::optional<Event> fail(Failure failure);
    std::optional<Event> receiveProof(const UsbAuthMessage::Proof& proof, base::Instant now);
    std::optional<Event> receiveChallenge(const UsbAuthMessage::Challenge& challenge, const Signer& sign);
    std::optional<Event> open(ByteView frame);

    UsbAuthRole role_;
    PeerFingerprint fingerprint_;
    std::string label_;
    std::uint16_t protocolVersion_;
    UsbAuthKey publicKey_;
    UsbAuthNonce nonce_;
    UsbAuthKey agreementKey_;
    platform::crypto::P256PrivateKey agreement_;
    base::Instant openedAt_;
    std::optional<PeerChallenge> peerChallenge_;
    std::optional<UsbFrameSeal> frames_;
    std::optional<PeerFingerprint> provenPeer_;
    std::optional<std::string> provenLabel_;
    base::Instant provenAt_;
    std::optional<UsbAuthVerdict> localVerdict_;
    std::optional<UsbAuthVerdict> peerVerdict_;
    std::optional<Failure> failure_;
};

// "malformed", "badTag", ...
std::string_view describe(UsbPeerAuth::Failure failure);

}  // namespace morvit_link

template <>
struct base::EnumCases<morvit_link::UsbPeerAuth::Failure> {
    using F = morvit_link::UsbPeerAuth::Failure;
    static constexpr std::array all{F::malformed,     F::outOfOrder, F::reflected,       F::keyMismatch,
                                    F::badSignature,  F::badTag,     F::sequence,        F::inputBeforeProof,
                                    F::signingFailed, F::timeout,    F::pairingTimedOut, F::revoked};
};
