#pragma once

#include "MorvitLink/LinkWireReader.h"
#include "MorvitLink/PairRecords.h"
#include "MorvitLink/PeerFingerprint.h"

#include <cstdint>
#include <string>

namespace morvit_link {

// The two fingerprints and the TLS channel binding of one connection. On the
// computer local is its own fingerprint and peer the iPad's; on the iPad the reverse.
struct PairingChannel {
    PeerFingerprint local;
    PeerFingerprint peer;
    Bytes binding;  // the 32-byte TLS exporter value

    static constexpr std::size_t bindingLength = 32;
    bool isBound() const { return binding.size() == bindingLength; }

    // The binding is never shown.
    std::string describe() const;
    bool operator==(const PairingChannel&) const = default;
};

// What a pairing proof and confirmation are computed over: label, version,
// method, both fingerprints, both nonces and the channel binding (174 bytes).
struct PairingTranscript {
    static constexpr std::size_t nonceLength = 32;
    static constexpr std::size_t bindingLength = 32;
    static constexpr std::size_t size = 174;

    Bytes bytes;

    // Either nonce not 32 bytes: invalidField("nonce"); then a binding not 32 bytes: invalidField("binding").
    static LinkResult<PairingTranscript> make(std::uint8_t version, PairingMethod method,
                                              const PeerFingerprint& macFingerprint,
                                              const PeerFingerprint& iPadFingerprint, ByteView iPadNonce,
                                              ByteView macNonce, ByteView binding);

    bool operator==(const PairingTranscript&) const = default;
};

}  // namespace morvit_link
