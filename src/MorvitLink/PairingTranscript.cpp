/*
 * Builds the exact bytes that both ends of a pairing compute their proof and confirmation over,
 * and the text form of a channel. The two ends agree only if they pass the same values in the same
 * roles, so fields are ordered by computer and iPad, not by local and peer.
 */
#include "MorvitLink/PairingTranscript.h"

#include "Base/CaseText.h"
#include "MorvitLink/LinkLabels.h"

namespace morvit_link {

std::string PairingChannel::describe() const {
    return base::CaseText("PairingChannel")
        .printedField("local", local.shortText())
        .printedField("peer", peer.shortText())
        .printedField("binding", "<redacted>")
        .str();
}

LinkResult<PairingTranscript> PairingTranscript::make(std::uint8_t version, PairingMethod method,
                                                      const PeerFingerprint& macFingerprint,
                                                      const PeerFingerprint& iPadFingerprint,
                                                      ByteView iPadNonce, ByteView macNonce,
                                                      ByteView binding) {
    if (iPadNonce.size() != nonceLength || macNonce.size() != nonceLength) {
        return fail(LinkWireError::invalidField("nonce"));
    }
    if (binding.size() != bindingLength) {
        return fail(LinkWireError::invalidField("binding"));
    }
    // After the label come 1 + 1 + 4 * 32 + 1 + 32 = 163 bytes, which leaves 11 of the declared
    // 174 for the label. Changing the order or width of a field changes the proofs, so both ends
    // must change together.
    LinkWireWriter writer;
    writer.bytes(LinkLabels::bytes(LinkLabels::pairingTranscript));
    writer.uint8(version);
    writer.uint8(std::to_underlying(method));
    writer.bytes(macFingerprint.bytes());
    writer.bytes(iPadFingerprint.bytes());
    writer.bytes(iPadNonce);
    writer.bytes(macNonce);
    // The binding has its length, 32, written before it; the fingerprints and nonces go without
    // one, being of fixed size.
    writer.uint8(static_cast<std::uint8_t>(bindingLength));
    writer.bytes(binding);
    return PairingTranscript{writer.take()};
}

}  // namespace morvit_link
