#pragma once

#include "MorvitLink/LinkWireReader.h"
#include "MorvitLink/PeerFingerprint.h"

#include <string>
#include <string_view>

namespace morvit_link {

// The QR form of a pairing offer: the computer's fingerprint, a 32-byte secret
// and the service name, as "MORVIT-PAIR:" and URL-safe unpadded Base64.
class PairingInvitation {
public:
    static constexpr std::string_view prefix = "MORVIT-PAIR:";
    static constexpr std::uint8_t version = 1;
    static constexpr std::size_t secretLength = 32;
    static constexpr std::size_t maxTextBytes = 256;

    // A secret of other than 32 bytes: wrongLength(expected: 32, actual: size).
    // The name is cleaned to 64 bytes.
    static LinkResult<PairingInvitation> make(const PeerFingerprint& macFingerprint, ByteView secret,
                                              std::string_view serviceName);

    const PeerFingerprint& macFingerprint() const { return macFingerprint_; }
    const Bytes& secret() const { return secret_; }
    const std::string& serviceName() const { return serviceName_; }

    std::string qrText() const;
    static LinkResult<PairingInvitation> parse(std::string_view text);

    // PairingInvitation(<name>, <short fingerprint>, <redacted>)
    std::string describe() const;
    bool operator==(const PairingInvitation&) const = default;

private:
    PairingInvitation(const PeerFingerprint& fingerprint, Bytes secret, std::string name)
        : macFingerprint_(fingerprint), secret_(std::move(secret)), serviceName_(std::move(name)) {}
    PeerFingerprint macFingerprint_;
    Bytes secret_;
    std::string serviceName_;
};

}  // namespace morvit_link
