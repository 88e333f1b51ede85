#include "MorvitLink/AllowExchange.h"
#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/PairingKey.h"
#include "MorvitLink/PairingOffer.h"
#include "MorvitLink/PairingTicket.h"
#include "MorvitLink/PairingTranscript.h"
#include "MorvitLink/tests/LinkTestBytes.h"
#include "Platform/Crypto/Crypto.h"

#include <gtest/gtest.h>

namespace morvit_link {
namespace {

using namespace testing_bytes;

// The secret byte 0xC7 in any printed form: hex either case, decimal, or raw.
void expectRedacted(const std::string& text) {
    EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
    for (const std::string leak : {"C7C7", "c7c7", "199", "\xC7\xC7"}) {
        EXPECT_EQ(text.find(leak), std::string::npos) << text;
    }
}

TEST(Redaction, SecretsNeverAppearInDescriptions) {
    const Bytes secret = repeated(0xC7, 32);
    const auto mac = *PeerFingerprint::make(repeated(0x11, 32));
    const auto pad = *PeerFingerprint::make(repeated(0x22, 32));
    const auto now = base::Instant::fromNanoseconds(1);

    // Pairing: the code's secret, the QR secret, the derived keys, the offer holding both.
    const auto code = PairingCode::fromParts(0x1C7C7C7, 0x1C7C7C7);
    expectRedacted(code.describe());
    const auto invitation = *PairingInvitation::make(mac, secret, "Studio");
    expectRedacted(invitation.describe());
    expectRedacted(PairingKey::derive(PairingMethod::qr, secret).describe());
    const auto offer = *PairingOffer::create(mac, "Studio", 0x1C7C7C7, secret, now);
    expectRedacted(offer.describe());
    expectRedacted(PairingTicket::make(PairingTicket::Source::qr(invitation), "", now).describe());
    expectRedacted(PairingTicket::make(PairingTicket::Source::code(code), "Mac", now).describe());

    // The channel binding, and the allow exchange's secret and transcript.
    const PairingChannel channel{pad, mac, secret};
    expectRedacted(channel.describe());
    expectRedacted(AllowStart{secret, "pad", channel}.describe());
    expectRedacted(AllowTranscript::make(7, mac, pad, secret, secret, secret, "pad")->describe());

    // Nonces, proofs and reveals in control records.
    for (const auto& record : {ControlRecord::pairRequest({{2, 7}, PairingMethod::code, secret}),
                               ControlRecord::pairChallenge(2, secret), ControlRecord::pairProof(secret),
                               ControlRecord::allowChallenge(7, secret), ControlRecord::allowReveal(secret),
                               ControlRecord::allowRequest(AllowRequest::make({7, 7}, secret, "pad"))}) {
        expectRedacted(record.describe());
    }

    // Keys of the crypto layer.
    expectRedacted(platform::crypto::SymmetricKey::make(secret)->describe());
    expectRedacted(platform::crypto::P256PrivateKey::fromRaw(repeated(0x47, 32))->describe());
}

}  // namespace
}  // namespace morvit_link
