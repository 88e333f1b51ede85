#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/TrustGate.h"
#include "MorvitLink/tests/LinkTestBytes.h"

#include <gtest/gtest.h>

namespace morvit_link {
namespace {

using namespace testing_bytes;
using namespace base::literals;

// Sends a record through its wire form, as the control stream would.
ControlRecord overTheWire(const ControlRecord& record) {
    const auto bytes = record.encode();
    EXPECT_TRUE(bytes) << record.describe();
    const auto decoded = ControlRecord::decode(*bytes);
    EXPECT_TRUE(decoded);
    return *decoded;
}

// The whole allow exchange between the two sides' gates, every message on the wire.
TEST(AllowRoundTrip, TheIPadEndsTrustedOnBothSides) {
    const auto t0 = base::Instant::fromNanoseconds(42'000'000'000);
    const auto mac = *PeerFingerprint::make(repeated(0xAA, 32));
    const auto pad = *PeerFingerprint::make(repeated(0xBB, 32));
    const Bytes binding = repeated(0x5C, 32);
    platform::crypto::ScriptedRandom random;

    TrustGate macGate;
    macGate.setAllowListening(true);
    TrustGate padGate;
    padGate.setAllowIntent(AllowIntent::make(t0).expiresAt);
    EXPECT_TRUE(padGate.decide(mac, "Studio", t0).admitsConnection());
    EXPECT_TRUE(macGate.decide(pad, std::nullopt, t0).admitsConnection());

    // iPad: request with a commitment to its secret.
    const auto start = AllowStart::make(random, "Anna's iPad", PairingChannel{pad, mac, binding});
    ASSERT_TRUE(start);
    const auto request = overTheWire(ControlRecord::allowRequest(*start->request(LinkProtocol::versions)));

    // Computer: claim the question, answer with its nonce.
    const auto* received = request.as<AllowRequest>();
    ASSERT_NE(received, nullptr);
    ASSERT_EQ(macGate.claimAllow(1, pad, received->name, t0), std::nullopt);
    const auto macNonce = *platform::crypto::randomBytes(random, 32);
    const auto challenge = overTheWire(ControlRecord::allowChallenge(7, macNonce));

    // iPad: the transcript and the code it shows, then the reveal.
    const auto* padChallenge = challenge.as<ControlRecord::AllowChallenge>();
    const auto padTranscript = AllowTranscript::make(padChallenge->version, mac, pad, start->nonce,
                                                     padChallenge->nonce, binding, start->name);
    const auto reveal = overTheWire(ControlRecord::allowReveal(start->nonce));

    // Computer: open the commitment, compute the same code, show it, and the user allows.
    const auto& revealed = reveal.as<ControlRecord::AllowReveal>()->nonce;
    ASSERT_NE(revealed, macNonce);
    ASSERT_TRUE(AllowCommitment::verify(received->commitment, pad, mac, binding, revealed));
    const auto macTranscript =
        AllowTranscript::make(7, mac, pad, revealed, macNonce, binding, received->name);
    const auto code = AllowCode::of(macTranscript->bytes);
    EXPECT_EQ(code, AllowCode::of(padTranscript->bytes));
    ASSERT_TRUE(macGate.attachAllowCode(1, code, t0 + 1_s));
    EXPECT_EQ(macGate.pendingAllow(t0 + 2_s)->code, code);
    const auto decision = macGate.decideAllow(pad, true, t0 + 3_s);
    ASSERT_TRUE(decision.is<AllowDecision::Allowed>()) << decision.describe();
    const auto acceptance = AllowCommitment::macAcceptance(macTranscript->bytes, binding);
    const auto result = overTheWire(
        ControlRecord::allowResult(AllowResult::accepted(Bytes(acceptance.begin(), acceptance.end()))));

    // iPad: check the acceptance and trust the computer.
    const auto& confirmation = result.as<AllowResult>()->as<AllowResult::Accepted>()->confirmation;
    const auto completion =
        padGate.completeAllow(mac, "Studio", padTranscript->bytes, binding, confirmation, t0 + 3_s);
    ASSERT_TRUE(completion.is<PairingCompletion::Paired>()) << completion.describe();
    EXPECT_TRUE(padGate.decide(mac, "Studio", t0 + 4_s).isTrusted());
    EXPECT_TRUE(macGate.decide(pad, std::nullopt, t0 + 4_s).isTrusted());
    EXPECT_EQ(macGate.book().record(pad)->label(), "Anna's iPad");
}

}  // namespace
}  // namespace morvit_link
