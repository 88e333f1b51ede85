/*
 * Runs the handshake of one cable link and then carries its sealed traffic. The peer's challenge
 * yields the frame keys and this side's proof; the peer's proof, checked against that challenge,
 * switches receive from plain messages to sealed frames. Verdicts then travel sealed in both
 * directions, and two accepted ones admit the link and release the video key. The first failure is
 * kept in failure_, after which nothing more is received, sealed or timed.
 */
#include "MorvitLink/UsbPeerAuth.h"

#include <algorithm>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitLink/LinkLabels.h"
#include "MorvitLink/LinkText.h"

namespace morvit_link {

namespace crypto = platform::crypto;

namespace {

UsbAuthRole opposite(UsbAuthRole role) {
    return role == UsbAuthRole::mac ? UsbAuthRole::iPad : UsbAuthRole::mac;
}

void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string_view describe(UsbPeerAuth::Failure failure) {
    using F = UsbPeerAuth::Failure;
    switch (failure) {
        case F::malformed:
            return "malformed";
        case F::outOfOrder:
            return "outOfOrder";
        case F::reflected:
            return "reflected";
        case F::keyMismatch:
            return "keyMismatch";
        case F::badSignature:
            return "badSignature";
        case F::badTag:
            return "badTag";
        case F::sequence:
            return "sequence";
        case F::inputBeforeProof:
            return "inputBeforeProof";
        case F::signingFailed:
            return "signingFailed";
        case F::timeout:
            return "timeout";
        case F::pairingTimedOut:
            return "pairingTimedOut";
        case F::revoked:
            return "revoked";
    }
    // Reached only by a value outside the enum.
    return "unknown";
}

// Frames and payloads appear by size alone, so their contents stay out of the text.
std::string UsbPeerAuth::Event::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Send& e) {
                return base::CaseText("send").printed(std::to_string(e.frame.size()) + " bytes").str();
            },
            [](const Proven& e) {
                return base::CaseText("proven").printed(e.fingerprint.shortText()).value(e.label).str();
            },
            [](const PeerVerdict& e) {
                return base::CaseText("peerVerdict")
                    .printed(e.verdict == UsbAuthVerdict::accepted ? "accepted" : "pairingRequired")
                    .str();
            },
            [](const Data& e) {
                return base::CaseText("data").printed(std::to_string(e.payload.size()) + " bytes").str();
            },
            [](const Failed& e) {
                // The qualification is needed: inside this member, plain describe would find the
                // member itself, which takes no argument.
                return base::CaseText("failed").printed(morvit_link::describe(e.failure)).str();
            },
        },
        value_);
}

// Members initialise in the order the class declares them, so agreementKey_ must stay declared
// before agreement_: it reads the public half before the private key is moved away. The label is
// cleaned here once, so the challenge and the signed transcript use the same text.
UsbPeerAuth::UsbPeerAuth(UsbAuthRole role, PeerFingerprint fingerprint, UsbAuthKey publicKey,
                         std::string_view label, UsbAuthNonce nonce, std::uint16_t protocolVersion,
                         base::Instant openedAt, crypto::P256PrivateKey agreement)
    : role_(role),
      fingerprint_(std::move(fingerprint)),
      label_(LinkText::clean(label, UsbAuthMessage::maxLabelLength)),
      protocolVersion_(protocolVersion),
      publicKey_(publicKey),
      nonce_(nonce),
      agreementKey_(agreement.publicKey().x963()),
      agreement_(std::move(agreement)),
      openedAt_(openedAt) {}

Bytes UsbPeerAuth::challenge() const {
    return UsbAuthMessage::challenge(nonce_, fingerprint_, agreementKey_, label_).encode();
}

// Works from its arguments alone, so either role can be computed without a running link. The
// shared secret is the key material, the nonces form the salt, and the label, fingerprints and
// direction form the info. Changing the order of any of these on one side gives the two ends
// different keys.
std::optional<UsbFrameSeal> UsbPeerAuth::deriveKeys(UsbAuthRole role, const crypto::P256PrivateKey& agreement,
                                                    ByteView peerAgreementKey, ByteView ownNonce,
                                                    ByteView peerNonce, const PeerFingerprint& ownFingerprint,
                                                    const PeerFingerprint& peerFingerprint) {
    const auto peerKey = crypto::P256PublicKey::fromX963(peerAgreementKey);
    if (!peerKey) {
        return std::nullopt;
    }
    const auto secret = agreement.sharedSecret(*peerKey);
    if (!secret) {
        return std::nullopt;
    }
    // Both sides order the inputs by role, whoever computes.
    const bool isMac = role == UsbAuthRole::mac;
    // The iPad's nonce comes first on both sides, and likewise its fingerprint below. Ordering by
    // own and peer instead would give each end a different salt.
    Bytes salt;
    append(salt, isMac ? peerNonce : ownNonce);
    append(salt, isMac ? ownNonce : peerNonce);
    Bytes identities;
    append(identities, isMac ? peerFingerprint.bytes() : ownFingerprint.bytes());
    append(identities, isMac ? ownFingerprint.bytes() : peerFingerprint.bytes());

    const auto derive = [&](std::string_view label,
                            std::optional<std::pair<UsbAuthRole, UsbAuthRole>> direction) {
        Bytes info;
        append(info, LinkLabels::bytes(label));
        append(info, identities);
        // The direction separates the two frame keys, which share one label. The mac's send key
        // ends its info with 2, 1; the iPad derives its receive key from the pair (peer, role),
        // also 2, 1, and so gets the same bytes. The video key has no direction, so both ends hold
        // the same one.
        if (direction) {
            info.push_back(std::to_underlying(direction->first));
            info.push_back(std::to_underlying(direction->second));
        }
        return crypto::SymmetricKey(crypto::hkdfSha256(secret->bytes(), salt, info));
    };
    const UsbAuthRole peer = opposite(role);
    return UsbFrameSeal(derive(LinkLabels::cableFrameKey, std::pair(role, peer)),
                        derive(LinkLabels::cableFrameKey, std::pair(peer, role)),
                        derive(LinkLabels::cableVideoKey, std::nullopt));
}

// Latches the failure and reports it once: later calls to receive return nothing.
std::optional<UsbPeerAuth::Event> UsbPeerAuth::fail(Failure failure) {
    failure_ = failure;
    return Event::failed(failure);
}

// The proven state decides how bytes are read. Before the proof they must be a plain
// authentication message; afterwards they are always taken as a sealed frame, so a repeated plain
// challenge then fails its tag check. The signer is used only for a challenge and the time only
// for a proof.
std::optional<UsbPeerAuth::Event> UsbPeerAuth::receive(ByteView frame, base::Instant now,
                                                       const Signer& sign) {
    if (failure_) {
        return std::nullopt;
    }
    if (provenPeer_) {
        return open(frame);
    }
    if (!UsbAuthMessage::hasMagic(frame)) {
        return fail(Failure::inputBeforeProof);
    }
    const auto message = UsbAuthMessage::decode(frame);
    if (!message) {
        return fail(Failure::malformed);
    }
    if (const auto* proof = message->as<UsbAuthMessage::Proof>()) {
        return receiveProof(*proof, now);
    }
    if (const auto* challenge = message->as<UsbAuthMessage::Challenge>()) {
        return receiveChallenge(*challenge, sign);
    }
    // Verdicts only come sealed, after the proof.
    return fail(Failure::outOfOrder);
}

std::optional<UsbPeerAuth::Event> UsbPeerAuth::receiveProof(const UsbAuthMessage::Proof& proof,
                                                            base::Instant now) {
    // A proof can only be checked against a challenge already received, so the peer must send its
    // challenge first.
    if (!peerChallenge_ || !frames_) {
        return fail(Failure::outOfOrder);
    }
    // The challenge only names a fingerprint; this ties the key in the proof to it. Without the
    // check, a valid signature by some other key would pass for the named identity.
    const auto provenKey = UsbAuthTranscript::fingerprint(proof.publicKey);
    if (!provenKey || !(*provenKey == peerChallenge_->fingerprint)) {
        return fail(Failure::keyMismatch);
    }
    // Rebuilds what the peer signed, so the peer is the prover here and each pair of arguments is
    // swapped compared with receiveChallenge. Any difference in order makes a genuine signature
    // fail.
    const Bytes transcript = UsbAuthTranscript::bytes(
        protocolVersion_, opposite(role_), peerChallenge_->fingerprint, fingerprint_, nonce_,
        peerChallenge_->nonce, peerChallenge_->agreementKey, agreementKey_, peerChallenge_->label);
    if (!UsbAuthTranscript::verify(proof.signature, proof.publicKey, transcript)) {
        return fail(Failure::badSignature);
    }
    // From here receive expects sealed frames, and provenAt_ starts the 120-second wait for both
    // verdicts.
    provenPeer_ = peerChallenge_->fingerprint;
    provenLabel_ = peerChallenge_->label;
    provenAt_ = now;
    return Event::proven(peerChallenge_->fingerprint, peerChallenge_->label);
}

std::optional<UsbPeerAuth::Event> UsbPeerAuth::receiveChallenge(const UsbAuthMessage::Challenge& challenge,
                                                                const Signer& sign) {
    // One challenge per link: a second would replace the nonce and keys that the first proof was
    // built on.
    if (peerChallenge_) {
        return fail(Failure::outOfOrder);
    }
    // One match is enough. It catches this side's own challenge coming back, and a peer using the
    // same identity.
    if (challenge.nonce == nonce_ || challenge.fingerprint == fingerprint_ ||
        challenge.agreementKey == agreementKey_) {
        return fail(Failure::reflected);
    }
    peerChallenge_ =
        PeerChallenge{challenge.nonce, challenge.fingerprint, challenge.agreementKey, challenge.label};
    auto keys = deriveKeys(role_, agreement_, challenge.agreementKey, nonce_, challenge.nonce, fingerprint_,
                           challenge.fingerprint);
    if (!keys) {
        return fail(Failure::signingFailed);
    }
    const Bytes transcript =
        UsbAuthTranscript::bytes(protocolVersion_, role_, fingerprint_, challenge.fingerprint,
                                 challenge.nonce, nonce_, agreementKey_, challenge.agreementKey, label_);
    // Calling an empty std::function would throw, so a missing signer counts as no signature. The
    // length is checked here because encode writes the signature as given.
    auto signature = sign ? sign(transcript) : std::nullopt;
    if (!signature || signature->size() < UsbAuthMessage::minSignatureLength ||
        signature->size() > UsbAuthMessage::maxSignatureLength) {
        return fail(Failure::signingFailed);
    }
    // Set only once a usable signature exists. Sealing works from now on, before the peer is
    // proven, but the returned proof must be transmitted first: a peer still waiting for it
    // rejects a sealed frame as inputBeforeProof.
    frames_ = std::move(*keys);
    return Event::send(UsbAuthMessage::proof(publicKey_, std::move(*signature)).encode());
}

std::optional<UsbPeerAuth::Event> UsbPeerAuth::open(ByteView frame) {
    if (!frames_) {
        return fail(Failure::outOfOrder);
    }
    auto payload = frames_->open(frame);
    if (!payload) {
        return fail(payload.error() == UsbFrameSeal::OpenFailure::badTag ? Failure::badTag
                                                                         : Failure::sequence);
    }
    // The magic is reserved inside sealed frames as well: an application payload that starts with
    // it is never delivered as data and fails the link unless it decodes as a verdict.
    if (!UsbAuthMessage::hasMagic(*payload)) {
        return Event::data(std::move(*payload));
    }
    const auto message = UsbAuthMessage::decode(*payload);
    const auto* verdict = message ? message->as<UsbAuthMessage::Verdict>() : nullptr;
    if (verdict == nullptr) {
        return fail(Failure::outOfOrder);
    }
    // The peer may speak once, or twice when pairingRequired is followed by accepted. A repeated
    // verdict or a step back from accepted ends the link.
    const bool upgrade =
        peerVerdict_ == UsbAuthVerdict::pairingRequired && verdict->verdict == UsbAuthVerdict::accepted;
    if (peerVerdict_ && !upgrade) {
        return fail(Failure::outOfOrder);
    }
    peerVerdict_ = verdict->verdict;
    return Event::peerVerdict(verdict->verdict);
}

std::optional<Bytes> UsbPeerAuth::seal(ByteView payload) {
    if (failure_ || !frames_) {
        return std::nullopt;
    }
    return frames_->seal(payload);
}

// Checking the whole batch first keeps it all or nothing; otherwise a bad third payload would
// leave two counter values used for frames that are never sent. After canSeal, each seal below
// must give a frame, so its result is dereferenced directly.
std::optional<std::vector<Bytes>> UsbPeerAuth::sealAll(std::span<const ByteView> payloads) {
    if (failure_ || !frames_ || !frames_->canSeal(payloads)) {
        return std::nullopt;
    }
    std::vector<Bytes> sealed;
    sealed.reserve(payloads.size());
    for (const ByteView payload : payloads) {
        sealed.push_back(*frames_->seal(payload));
    }
    return sealed;
}

std::optional<Bytes> UsbPeerAuth::sendVerdict(UsbAuthVerdict verdict) {
    if (failure_ || !provenPeer_) {
        return std::nullopt;
    }
    const bool allowed = !localVerdict_ || (localVerdict_ == UsbAuthVerdict::pairingRequired &&
                                            verdict == UsbAuthVerdict::accepted);
    if (!allowed) {
        return std::nullopt;
    }
    auto frame = seal(UsbAuthMessage::verdict(verdict).encode());
    // Recorded only once sealed, so a spent counter leaves the earlier verdict standing.
    if (frame) {
        localVerdict_ = verdict;
    }
    return frame;
}

// Acts only on a change against the verdict already sent: accepted to untrusted fails the link,
// pairingRequired to trusted sends accepted. With no verdict sent yet it does nothing, as the
// first one goes through sendVerdict.
std::optional<UsbPeerAuth::Event> UsbPeerAuth::reconsider(bool trusted) {
    if (failure_ || !provenPeer_) {
        return std::nullopt;
    }
    if (localVerdict_ == UsbAuthVerdict::accepted && !trusted) {
        return fail(Failure::revoked);
    }
    if (localVerdict_ == UsbAuthVerdict::pairingRequired && trusted) {
        if (auto frame = sendVerdict(UsbAuthVerdict::accepted)) {
            return Event::send(std::move(*frame));
        }
    }
    return std::nullopt;
}

// Only one limit runs at a time: the proof limit from opening, then the admission limit from the
// proof. Reaching the limit exactly counts: opened at 10 s, an unproven link times out at 15 s.
// Testing now against the start first keeps an earlier now from counting as elapsed time.
std::optional<UsbPeerAuth::Failure> UsbPeerAuth::tick(base::Instant now) {
    if (failure_) {
        return std::nullopt;
    }
    if (!provenPeer_) {
        if (now > openedAt_ && now - openedAt_ >= proofTimeout) {
            failure_ = Failure::timeout;
        }
    } else if (localVerdict_ != UsbAuthVerdict::accepted || peerVerdict_ != UsbAuthVerdict::accepted) {
        if (now > provenAt_ && now - provenAt_ >= admissionTimeout) {
            failure_ = Failure::pairingTimedOut;
        }
    }
    // Still empty unless set just above, so a time-out is returned by one call only.
    return failure_;
}

bool UsbPeerAuth::hasAccepted() const {
    return !failure_ && provenPeer_ && localVerdict_ == UsbAuthVerdict::accepted;
}

// Needs both verdicts and no failure, so a revoked or failed link stops being admitted at once,
// and videoKey stops giving the key with it.
bool UsbPeerAuth::isAdmitted() const {
    return hasAccepted() && peerVerdict_ == UsbAuthVerdict::accepted;
}

std::optional<crypto::SymmetricKey> UsbPeerAuth::videoKey() const {
    if (!isAdmitted() || !frames_) {
        return std::nullopt;
    }
    return frames_->videoKey();
}

}  // namespace morvit_link
