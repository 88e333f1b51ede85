#pragma once

#include "MorvitLink/LinkWireReader.h"
#include "MorvitLink/PairRecords.h"
#include "Platform/Crypto/Crypto.h"

#include <string>

namespace morvit_link {

// The keys of one pairing: the iPad proves with proofKey, the computer confirms
// with confirmKey, both over the same transcript.
class PairingKey {
public:
    // The material is the code's 4 secret bytes (code) or the invitation's 32-byte secret (qr).
    static PairingKey derive(PairingMethod method, ByteView material);

    PairingMethod method() const { return method_; }
    platform::crypto::Digest proof(ByteView transcript) const;
    platform::crypto::Digest confirmation(ByteView transcript) const;
    // True only for a 32-byte value equal to the MAC, compared in constant time.
    bool isValidProof(ByteView proof, ByteView transcript) const;
    bool isValidConfirmation(ByteView confirmation, ByteView transcript) const;

    std::string describe() const { return "PairingKey(<redacted>)"; }

private:
    PairingKey(PairingMethod method, platform::crypto::SymmetricKey proofKey,
               platform::crypto::SymmetricKey confirmKey)
        : method_(method), proofKey_(std::move(proofKey)), confirmKey_(std::move(confirmKey)) {}
    PairingMethod method_;
    platform::crypto::SymmetricKey proofKey_;
    platform::crypto::SymmetricKey confirmKey_;
};

}  // namespace morvit_link
