/*
 * Derives two keys from one pairing secret and uses them to create and check MACs over a
 * transcript. Both sides must supply identical material and transcript bytes, or the checks fail.
 */
#include "MorvitLink/PairingKey.h"

#include "MorvitLink/LinkLabels.h"

namespace morvit_link {

namespace crypto = platform::crypto;

// The method is stored but does not enter the derivation.
PairingKey PairingKey::derive(PairingMethod method, ByteView material) {
    const auto salt = LinkLabels::bytes(LinkLabels::pairingSalt);
    crypto::SymmetricKey proofKey(
        crypto::hkdfSha256(material, salt, LinkLabels::bytes(LinkLabels::pairingProof)));
    // Only the label differs from the proof key. That keeps the keys separate, so a proof sent
    // back cannot pass as a confirmation.
    crypto::SymmetricKey confirmKey(
        crypto::hkdfSha256(material, salt, LinkLabels::bytes(LinkLabels::pairingConfirmation)));
    return PairingKey(method, std::move(proofKey), std::move(confirmKey));
}

crypto::Digest PairingKey::proof(ByteView transcript) const {
    return crypto::hmacSha256(proofKey_.bytes(), transcript);
}

crypto::Digest PairingKey::confirmation(ByteView transcript) const {
    return crypto::hmacSha256(confirmKey_.bytes(), transcript);
}

bool PairingKey::isValidProof(ByteView proof, ByteView transcript) const {
    return crypto::hmacSha256Check(proofKey_.bytes(), transcript, proof);
}

bool PairingKey::isValidConfirmation(ByteView confirmation, ByteView transcript) const {
    return crypto::hmacSha256Check(confirmKey_.bytes(), transcript, confirmation);
}

}  // namespace morvit_link
