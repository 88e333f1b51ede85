/*
 * Runs the cable authentication between a Mac and an iPad in memory, with the clock passed in by
 * hand. Each side sends a challenge, answers the other's with a signed proof, and is proven to its
 * peer once that proof checks out; from then on frames are sealed and counted. A link is admitted
 * when both sides have sent and received an accepted verdict. The tests walk this path in both
 * orders, then break it at each stage with forged, early, late or repeated input, and check that a
 * failure is reported once and is final.
 */
#include <gtest/gtest.h>

#include "MorvitLink/tests/UsbAuthFixture.h"

namespace morvit_link {
namespace usb_peer_auth_tests {
namespace {

using namespace morvit_link::testing;
using namespace base::literals;
using Failure = UsbPeerAuth::Failure;
using Event = UsbPeerAuth::Event;

// A fixed start that time limits are measured from. It lies 1000 s after the clock's zero, which
// leaves room for a time before the opening.
const base::Instant opened = base::Instant::fromNanoseconds(1'000'000'000'000);

// Unwraps the frame of a Send event. Any other outcome is recorded as a test failure and gives
// empty bytes, so the test carries on without following a null pointer; an ASSERT cannot be used
// in a function that returns a value.
Bytes sentFrame(const std::optional<Event>& event) {
    EXPECT_TRUE(event && event->as<Event::Send>()) << (event ? event->describe() : "no event");
    return event && event->as<Event::Send>() ? event->as<Event::Send>()->frame : Bytes{};
}

// Reads the counter at the front of a sealed frame, low byte first: 1, 0, 0, 0 gives 1. The frame
// must hold at least four bytes. The casts come before the shifts so that a high top byte does not
// run into the sign bit of an int.
std::uint32_t counterOf(const Bytes& frame) {
    return static_cast<std::uint32_t>(frame[0]) | static_cast<std::uint32_t>(frame[1]) << 8 |
           static_cast<std::uint32_t>(frame[2]) << 16 | static_cast<std::uint32_t>(frame[3]) << 24;
}

// A Mac and an iPad that have swapped challenges and proofs: both proven.
struct ProvenPair {
    UsbAuthSide mac{UsbAuthRole::mac, "Studio Mac", 0x01, opened};
    UsbAuthSide pad{UsbAuthRole::iPad, "Anna's iPad", 0x02, opened};

    // Both challenges go in before either proof, because a side refuses a proof that arrives ahead
    // of its peer's challenge. The proofs arrive at opened + 1 s, and the pairing time limit
    // counts from that moment.
    ProvenPair() {
        const Bytes macProof = sentFrame(mac.receive(pad.auth.challenge(), opened));
        const Bytes padProof = sentFrame(pad.receive(mac.auth.challenge(), opened));
        EXPECT_EQ(mac.receive(padProof, opened + 1_s), Event::proven(pad.fingerprint(), "Anna's iPad"));
        EXPECT_EQ(pad.receive(macProof, opened + 1_s), Event::proven(mac.fingerprint(), "Studio Mac"));
    }
    // Swaps accepted verdicts, which uses counter 0 in both directions, so the next sealed frame
    // either way carries 1. A failing ASSERT leaves only this function, not the test that called
    // it.
    void admit() {
        ASSERT_EQ(pad.receive(*mac.auth.sendVerdict(UsbAuthVerdict::accepted)),
                  Event::peerVerdict(UsbAuthVerdict::accepted));
        ASSERT_EQ(mac.receive(*pad.auth.sendVerdict(UsbAuthVerdict::accepted)),
                  Event::peerVerdict(UsbAuthVerdict::accepted));
        ASSERT_TRUE(mac.auth.isAdmitted() && pad.auth.isAdmitted());
    }
};

TEST(UsbPeerAuth, TwoPeersAuthenticateOverAPipeWithProofsInEitherOrder) {
    for (const bool macProvesFirst : {true, false}) {
        SCOPED_TRACE(macProvesFirst ? "the Mac's proof arrives first" : "the iPad's proof arrives first");
        UsbAuthSide mac(UsbAuthRole::mac, "Studio Mac", 0x01, opened);
        UsbAuthSide pad(UsbAuthRole::iPad, "Anna's iPad", 0x02, opened);
        BytePipe toPad;
        BytePipe toMac;
        std::vector<Event> macEvents;
        std::vector<Event> padEvents;
        // Empties one pipe into a side, writes its answers to the back pipe and keeps the events
        // for later checks.
        const auto deliver = [](BytePipe& pipe, UsbAuthSide& side, BytePipe& back,
                                std::vector<Event>& events) {
            for (const Bytes& frame : pipe.read()) {
                if (auto event = side.receive(frame, opened + 10_ms)) {
                    if (const auto* send = event->as<Event::Send>()) {
                        // Must come before the move below, since send points into the event that
                        // is moved from.
                        back.write(send->frame);
                    }
                    events.push_back(std::move(*event));
                }
            }
        };

        toPad.write(mac.auth.challenge());
        toMac.write(pad.auth.challenge());
        // Each challenge is answered with a proof, held back until both
        // challenges have arrived; the proofs then cross in the chosen order.
        BytePipe proofToPad;
        BytePipe proofToMac;
        deliver(toMac, mac, proofToPad, macEvents);
        deliver(toPad, pad, proofToMac, padEvents);
        // Both sides have read a challenge and signed a proof by now, but no proof has been
        // delivered.
        ASSERT_FALSE(mac.auth.isProven() || pad.auth.isProven());
        if (macProvesFirst) {
            deliver(proofToPad, pad, toMac, padEvents);
            EXPECT_TRUE(pad.auth.isProven() && !mac.auth.isProven());
            deliver(proofToMac, mac, toPad, macEvents);
        } else {
            deliver(proofToMac, mac, toPad, macEvents);
            EXPECT_TRUE(mac.auth.isProven() && !pad.auth.isProven());
            deliver(proofToPad, pad, toMac, padEvents);
        }
        // The first event is the side's own proof going out, the second the peer's proof being
        // accepted.
        ASSERT_EQ(macEvents.size(), 2U);
        EXPECT_EQ(macEvents[1], Event::proven(pad.fingerprint(), "Anna's iPad"));
        ASSERT_EQ(padEvents.size(), 2U);
        EXPECT_EQ(padEvents[1], Event::proven(mac.fingerprint(), "Studio Mac"));
        EXPECT_EQ(mac.auth.frames()->sendKey(), pad.auth.frames()->receiveKey());
        EXPECT_EQ(mac.auth.frames()->receiveKey(), pad.auth.frames()->sendKey());

        // The verdicts are the first sealed frame each way.
        const Bytes macVerdict = *mac.auth.sendVerdict(UsbAuthVerdict::accepted);
        const Bytes padVerdict = *pad.auth.sendVerdict(UsbAuthVerdict::accepted);
        // Challenges and proofs travel unsealed and use no counter, so the numbering starts with
        // the verdicts.
        EXPECT_EQ(counterOf(macVerdict), 0U);
        EXPECT_EQ(counterOf(padVerdict), 0U);
        toPad.write(macVerdict);
        toMac.write(padVerdict);
        deliver(toPad, pad, toMac, padEvents);
        deliver(toMac, mac, toPad, macEvents);
        EXPECT_EQ(macEvents.back(), Event::peerVerdict(UsbAuthVerdict::accepted));
        EXPECT_EQ(padEvents.back(), Event::peerVerdict(UsbAuthVerdict::accepted));
        EXPECT_TRUE(mac.auth.isAdmitted());
        EXPECT_TRUE(pad.auth.isAdmitted());
        ASSERT_TRUE(mac.auth.videoKey().has_value());
        EXPECT_EQ(*mac.auth.videoKey(), *pad.auth.videoKey());

        toMac.write(*pad.auth.seal(Bytes{0x01, 0x02}));
        deliver(toMac, mac, toPad, macEvents);
        EXPECT_EQ(macEvents.back(), Event::data(Bytes{0x01, 0x02}));
        // The verdict and the data frame.
        EXPECT_EQ(mac.auth.received(), 2U);
    }
}

TEST(UsbPeerAuth, SealedFramesMustBeIntactAndInSequence) {
    struct Case {
        const char* name;
        // The good frame, an earlier one, and the sender's keys.
        std::function<Bytes(const Bytes& good, const Bytes& earlier, const UsbFrameSeal& sender)> frame;
        Failure failure;
    };
    const std::vector<Case> cases{
        {"tampered tag",
         [](const Bytes& good, const Bytes&, const UsbFrameSeal&) {
             Bytes bytes = good;
             bytes.back() ^= 0x01;
             return bytes;
         },
         Failure::badTag},
        {"replayed frame", [](const Bytes&, const Bytes& earlier, const UsbFrameSeal&) { return earlier; },
         Failure::sequence},
        {"20 bytes",
         [](const Bytes& good, const Bytes&, const UsbFrameSeal&) {
             // The good frame has 21 bytes: 4 of counter, 1 of payload and 16 of tag. The cut
             // takes the last tag byte and leaves a length at which no payload would fit.
             return Bytes(good.begin(), good.begin() + 20);
         },
         Failure::badTag},
        {"20 bytes, the expected counter with its right tag and no payload",
         [](const Bytes& good, const Bytes&, const UsbFrameSeal& sender) {
             Bytes bytes(good.begin(), good.begin() + 4);
             // Made with the sender's real key over the counter alone, so nothing but the missing
             // payload is wrong with the frame.
             const auto tag = platform::crypto::hmacSha256(sender.sendKey().bytes(), bytes);
             bytes.insert(bytes.end(), tag.begin(), tag.begin() + UsbFrameSeal::tagLength);
             return bytes;
         },
         Failure::badTag},
        {"unsealed challenge after proof",
         [](const Bytes&, const Bytes&, const UsbFrameSeal&) { return Bytes(); }, Failure::badTag},
    };
    for (const auto& c : cases) {
        // A failed side stays failed, so each case needs a pair of its own.
        ProvenPair pair;
        pair.admit();
        // The iPad's verdict had counter 0, this frame has 1 and the good one 2. Once this one is
        // opened the Mac expects 2, which is why sending it again is a sequence failure.
        const Bytes earlier = *pair.pad.auth.seal(Bytes{1});
        ASSERT_EQ(pair.mac.receive(earlier), Event::data(Bytes{1}));
        const Bytes good = *pair.pad.auth.seal(Bytes{2});
        const Bytes made = c.frame(good, earlier, *pair.pad.auth.frames());
        // An empty result stands for the iPad's own challenge, which the case functions cannot
        // reach through their arguments.
        const Bytes bad = made.empty() ? pair.pad.auth.challenge() : made;
        EXPECT_EQ(pair.mac.receive(bad), Event::failed(c.failure)) << c.name;
        EXPECT_EQ(pair.mac.auth.failure(), c.failure) << c.name;
        // Dead from now on: a good frame yields nothing.
        EXPECT_EQ(pair.mac.receive(good), std::nullopt) << c.name;
        EXPECT_FALSE(pair.mac.auth.isAdmitted()) << c.name;
        EXPECT_FALSE(pair.mac.auth.hasAccepted()) << c.name;
        // Failure takes away admission, the video key and sealing, but the fact that the peer
        // proved itself stays on record.
        EXPECT_TRUE(pair.mac.auth.isProven()) << c.name;
        EXPECT_EQ(pair.mac.auth.videoKey(), std::nullopt) << c.name;
        EXPECT_EQ(pair.mac.auth.seal(Bytes{3}), std::nullopt) << c.name;
        // The failure was already handed over by receive(), so the clock does not report it again.
        EXPECT_EQ(pair.mac.auth.tick(opened + 1000_s), std::nullopt) << c.name;
    }
}

TEST(UsbPeerAuth, AProofMustComeFromTheChallengedKey) {
    // The iPad names one key in its challenge and proves with another; its
    // signature over the transcript is valid for the key it proves with.
    UsbAuthSide mac(UsbAuthRole::mac, "Mac", 0x01, opened);
    const auto named = newKey();
    const auto used = newKey();
    // Built directly, because this peer has to announce the fingerprint of one key and carry the
    // public key of another.
    UsbPeerAuth pad(UsbAuthRole::iPad, fingerprintOf(named.publicKey()), used.publicKey().x963(), "iPad",
                    nonceFilled(0x02), 2, opened, newKey());
    const auto usedSigner = [&](ByteView transcript) -> std::optional<Bytes> {
        return *used.sign(transcript);
    };
    ASSERT_TRUE(mac.receive(pad.challenge()));
    const Bytes proof = sentFrame(pad.receive(mac.auth.challenge(), opened, usedSigner));
    const auto decoded = UsbAuthMessage::decode(proof);
    ASSERT_TRUE(decoded);
    const auto& signed_ = *decoded->as<UsbAuthMessage::Proof>();
    // Rebuilds the bytes the iPad signed. Order matters: the iPad's fingerprint comes before the
    // Mac's, the Mac's nonce before the iPad's, and the iPad's agreement key before the Mac's.
    const Bytes transcript = UsbAuthTranscript::bytes(2, UsbAuthRole::iPad, fingerprintOf(named.publicKey()),
                                                      mac.fingerprint(), mac.auth.nonce(), pad.nonce(),
                                                      pad.agreementKey(), mac.auth.agreementKey(), "iPad");
    // The signature is valid for the key inside the proof, so the refusal below can only come from
    // comparing that key with the fingerprint in the challenge.
    ASSERT_TRUE(UsbAuthTranscript::verify(signed_.signature, signed_.publicKey, transcript));
    EXPECT_EQ(mac.receive(proof), Event::failed(Failure::keyMismatch));

    // The right key with a signature over anything else is a bad signature.
    UsbAuthSide mac2(UsbAuthRole::mac, "Mac", 0x01, opened);
    UsbAuthSide pad2(UsbAuthRole::iPad, "iPad", 0x02, opened);
    ASSERT_TRUE(mac2.receive(pad2.auth.challenge()));
    // Signs with the right identity but ignores the transcript, so the key matches and the
    // signature check is what fails.
    const auto otherSigner = [&](ByteView) -> std::optional<Bytes> { return *pad2.identity.sign(Bytes{9}); };
    const Bytes wrongProof = sentFrame(pad2.auth.receive(mac2.auth.challenge(), opened, otherSigner));
    EXPECT_EQ(mac2.receive(wrongProof), Event::failed(Failure::badSignature));
    EXPECT_FALSE(mac2.auth.isProven());
}

TEST(UsbPeerAuth, RefusesReflectedChallenges) {
    const auto stranger = fingerprintOf(newKey().publicKey());
    const auto strangerKey = newKey().publicKey().x963();
    // Challenges that repeat one of the Mac's own values.
    using MakeEcho = std::function<Bytes(const UsbPeerAuth& mac)>;
    // Each function takes the Mac as an argument because every case creates a new one, whose
    // values have to be read before they can be echoed.
    const std::vector<std::pair<const char*, MakeEcho>> echoes{
        {"own nonce",
         [&](const UsbPeerAuth& mac) {
             return UsbAuthMessage::challenge(mac.nonce(), stranger, strangerKey, "iPad").encode();
         }},
        {"own fingerprint",
         [&](const UsbPeerAuth& mac) {
             return UsbAuthMessage::challenge(nonceFilled(2), mac.fingerprint(), strangerKey, "iPad")
                 .encode();
         }},
        {"own agreement key",
         [&](const UsbPeerAuth& mac) {
             return UsbAuthMessage::challenge(nonceFilled(2), stranger, mac.agreementKey(), "iPad").encode();
         }},
        {"own challenge", [](const UsbPeerAuth& mac) { return mac.challenge(); }},
    };
    for (const auto& [name, makeEcho] : echoes) {
        UsbAuthSide mac(UsbAuthRole::mac, "Mac", 0x01, opened);
        EXPECT_EQ(mac.receive(makeEcho(mac.auth)), Event::failed(Failure::reflected)) << name;
        // A reflected challenge is refused before it is stored, unlike one whose answer could not
        // be signed.
        EXPECT_EQ(mac.auth.peerChallenge(), std::nullopt) << name;
    }
}

TEST(UsbPeerAuth, EnforcesTheOrderOfTheExchange) {
    // Gives each case a new Mac, since the first failure ends an exchange for good.
    const auto fresh = [] { return UsbAuthSide(UsbAuthRole::mac, "Mac", 0x01, opened); };
    UsbAuthSide pad(UsbAuthRole::iPad, "iPad", 0x02, opened);
    UsbAuthSide other(UsbAuthRole::mac, "Mac", 0x03, opened);
    // This proof answers another Mac's challenge. That makes no difference here, as a proof with
    // no challenge before it is refused for its place in the order.
    const Bytes padProof = sentFrame(pad.receive(other.auth.challenge()));

    auto early = fresh();
    EXPECT_EQ(early.receive(padProof), Event::failed(Failure::outOfOrder)) << "a proof before the challenge";

    auto twice = fresh();
    ASSERT_TRUE(twice.receive(pad.auth.challenge()));
    EXPECT_EQ(twice.receive(pad.auth.challenge()), Event::failed(Failure::outOfOrder))
        << "a second challenge";

    auto clearVerdict = fresh();
    EXPECT_EQ(clearVerdict.receive(UsbAuthMessage::verdict(UsbAuthVerdict::accepted).encode()),
              Event::failed(Failure::outOfOrder));

    auto garbled = fresh();
    // Bytes that open this way are refused as malformed, whereas the ones given to chatty below
    // count as application input sent too early, a case CableLinks reports with a close reason of
    // its own.
    EXPECT_EQ(garbled.receive(Bytes{0x51, 0x55, 2, 9}), Event::failed(Failure::malformed));

    auto chatty = fresh();
    EXPECT_EQ(chatty.receive(Bytes{0x50, 0x45, 0x4E}), Event::failed(Failure::inputBeforeProof));
    EXPECT_EQ(chatty.receive(pad.auth.challenge()), std::nullopt) << "failed for good";
}

TEST(UsbPeerAuth, SigningFailuresEndTheExchangeButKeepTheChallenge) {
    UsbAuthSide pad(UsbAuthRole::iPad, "iPad", 0x02, opened);
    // A signature must be 8 to 72 bytes long, so 7 and 73 lie just outside. A null signer ends the
    // same way as one that returns nothing.
    const std::vector<std::pair<const char*, UsbPeerAuth::Signer>> signers{
        {"no signature", [](ByteView) -> std::optional<Bytes> { return std::nullopt; }},
        {"7 bytes", [](ByteView) -> std::optional<Bytes> { return Bytes(7, 0x30); }},
        {"73 bytes", [](ByteView) -> std::optional<Bytes> { return Bytes(73, 0x30); }},
        {"no signer", nullptr},
    };
    for (const auto& [name, signer] : signers) {
        UsbAuthSide mac(UsbAuthRole::mac, "Mac", 0x01, opened);
        EXPECT_EQ(mac.auth.receive(pad.auth.challenge(), opened, signer),
                  Event::failed(Failure::signingFailed))
            << name;
        // The peer's challenge is stored before signing is tried, so it outlives the failure; the
        // frame keys do not come into being.
        EXPECT_TRUE(mac.auth.peerChallenge().has_value()) << name;
        EXPECT_FALSE(mac.auth.frames().has_value()) << name;
    }
    // Signatures of exactly 8 and 72 bytes go out in the proof.
    for (const std::size_t size : {std::size_t{8}, std::size_t{72}}) {
        UsbAuthSide mac(UsbAuthRole::mac, "Mac", 0x01, opened);
        // The filler is no real signature and still goes out: a side checks the length of what its
        // signer returns, and it is the peer that verifies it.
        const auto sent =
            mac.auth.receive(pad.auth.challenge(), opened,
                             [size](ByteView) -> std::optional<Bytes> { return Bytes(size, 0x30); });
        EXPECT_TRUE(sent && sent->as<Event::Send>()) << size;
        // The frame keys exist as soon as the own proof is sent, before the peer has proved
        // itself.
        EXPECT_TRUE(mac.auth.frames().has_value()) << size;
    }
}

TEST(UsbPeerAuth, TimesOutWithoutProofOrAdmission) {
    UsbAuthSide waiting(UsbAuthRole::mac, "Mac", 0x01, opened);
    EXPECT_EQ(waiting.auth.tick(opened - 1_s), std::nullopt) << "a clock before the opening";
    // The limit itself counts as late: one nanosecond short of 5 s still waits, 5 s fails.
    EXPECT_EQ(waiting.auth.tick(opened + 5_s - 1_ns), std::nullopt);
    EXPECT_EQ(waiting.auth.tick(opened + 5_s), Failure::timeout);
    EXPECT_EQ(waiting.auth.tick(opened + 6_s), std::nullopt) << "reported once";
    EXPECT_EQ(waiting.auth.failure(), Failure::timeout);

    ProvenPair pending;  // proven at opened + 1 s, no local verdict
    // Proof ends the 5 s limit and starts one of 120 s, so this pair runs out at opened + 121 s.
    const base::Instant proven = opened + 1_s;
    EXPECT_EQ(pending.mac.auth.provenAt(), proven);
    EXPECT_EQ(pending.mac.auth.tick(proven + 120_s - 1_ns), std::nullopt);
    EXPECT_EQ(pending.mac.auth.tick(proven + 120_s), Failure::pairingTimedOut);

    ProvenPair admitted;
    admitted.admit();
    EXPECT_EQ(admitted.mac.auth.tick(opened + 100000_s), std::nullopt);

    // One verdict accepted is not enough: the time-out runs until both are.
    for (const bool localAccepted : {true, false}) {
        ProvenPair half;
        if (localAccepted) {
            // The Mac has accepted but has heard nothing from the iPad; the other branch is the
            // reverse.
            ASSERT_TRUE(half.mac.auth.sendVerdict(UsbAuthVerdict::accepted));
        } else {
            ASSERT_EQ(half.mac.receive(*half.pad.auth.sendVerdict(UsbAuthVerdict::accepted)),
                      Event::peerVerdict(UsbAuthVerdict::accepted));
        }
        EXPECT_EQ(half.mac.auth.tick(proven + 120_s - 1_ns), std::nullopt) << localAccepted;
        EXPECT_EQ(half.mac.auth.tick(proven + 120_s), Failure::pairingTimedOut) << localAccepted;
    }
}

TEST(UsbPeerAuth, VerdictsOnlyMoveForward) {
    ProvenPair pair;
    EXPECT_EQ(pair.mac.auth.videoKey(), std::nullopt);
    const Bytes required = *pair.mac.auth.sendVerdict(UsbAuthVerdict::pairingRequired);
    // Repeating a verdict or going back to a weaker one gives no frame and uses no counter, so the
    // accepted verdict that follows still carries 1.
    EXPECT_EQ(pair.mac.auth.sendVerdict(UsbAuthVerdict::pairingRequired), std::nullopt);
    const Bytes accepted = *pair.mac.auth.sendVerdict(UsbAuthVerdict::accepted);
    EXPECT_EQ(pair.mac.auth.sendVerdict(UsbAuthVerdict::accepted), std::nullopt);
    EXPECT_EQ(pair.mac.auth.sendVerdict(UsbAuthVerdict::pairingRequired), std::nullopt);
    EXPECT_EQ(counterOf(accepted), 1U);

    EXPECT_EQ(pair.pad.receive(required), Event::peerVerdict(UsbAuthVerdict::pairingRequired));
    EXPECT_EQ(pair.pad.receive(accepted), Event::peerVerdict(UsbAuthVerdict::accepted));
    EXPECT_EQ(pair.pad.auth.peerVerdict(), UsbAuthVerdict::accepted);

    for (const auto& [first, second] : {std::pair(UsbAuthVerdict::accepted, UsbAuthVerdict::pairingRequired),
                                        std::pair(UsbAuthVerdict::accepted, UsbAuthVerdict::accepted)}) {
        ProvenPair other;
        // Sealed as plain payloads, because sendVerdict() would refuse to make the second frame.
        // This shows that the receiving side enforces the order too, and that even a repeated
        // accepted is a failure.
        const Bytes one = *other.pad.auth.seal(UsbAuthMessage::verdict(first).encode());
        const Bytes two = *other.pad.auth.seal(UsbAuthMessage::verdict(second).encode());
        EXPECT_EQ(other.mac.receive(one), Event::peerVerdict(first));
        EXPECT_EQ(other.mac.receive(two), Event::failed(Failure::outOfOrder));
    }

    ProvenPair sealedChallenge;
    // The seal and counter are good here, so the challenge is read and refused for its place in
    // the order; an unsealed one at this stage fails on its tag.
    const Bytes frame = *sealedChallenge.pad.auth.seal(sealedChallenge.pad.auth.challenge());
    EXPECT_EQ(sealedChallenge.mac.receive(frame), Event::failed(Failure::outOfOrder));
}

TEST(UsbPeerAuth, ReconsidersTrust) {
    ProvenPair pair;
    // The first verdict has to come from sendVerdict(); reconsider() only changes one already
    // given.
    EXPECT_EQ(pair.mac.auth.reconsider(true), std::nullopt) << "no local verdict yet";
    ASSERT_TRUE(pair.mac.auth.sendVerdict(UsbAuthVerdict::pairingRequired));
    EXPECT_EQ(pair.mac.auth.reconsider(false), std::nullopt);
    // Trust gained after pairingRequired produces the accepted verdict as a frame to send.
    // CableLinks calls this on each tick, so the calls where nothing changed must stay silent or
    // the link would be sent a frame every time.
    const auto upgrade = pair.mac.auth.reconsider(true);
    const Bytes frame = sentFrame(upgrade);
    EXPECT_EQ(pair.mac.auth.localVerdict(), UsbAuthVerdict::accepted);
    EXPECT_EQ(counterOf(frame), 1U);
    EXPECT_EQ(pair.mac.auth.reconsider(true), std::nullopt) << "accepted and still trusted";
    // Once accepted, losing trust ends the link instead of sending a weaker verdict.
    EXPECT_EQ(pair.mac.auth.reconsider(false), Event::failed(Failure::revoked));
    EXPECT_EQ(pair.mac.auth.reconsider(false), std::nullopt) << "reported once";
}

TEST(UsbPeerAuth, DataBeforeTheVerdictsIsOpenedForTheOwnerToJudge) {
    ProvenPair pair;
    // The payload is handed over although no verdict has passed. CableLinks::receive() makes the
    // decision and closes a link that was not admitted when the data came.
    EXPECT_EQ(pair.mac.receive(*pair.pad.auth.seal(Bytes{0x10, 0x20})), Event::data(Bytes{0x10, 0x20}));
    EXPECT_FALSE(pair.mac.auth.isAdmitted());
}

TEST(UsbPeerAuth, ABatchIsSealedWholeOrNotAtAll) {
    ProvenPair pair;
    pair.admit();
    const Bytes small{1};
    const Bytes big(269, 2);
    // The good payload comes first, so sealing one by one would already have used counter 1 before
    // reaching the 269-byte one that cannot travel.
    const std::vector<ByteView> bad{small, big};
    EXPECT_EQ(pair.mac.auth.sealAll(bad), std::nullopt);
    // The one frame counted is the verdict sent by admit().
    EXPECT_EQ(pair.mac.auth.sent(), 1U) << "nothing of the refused batch was sealed";
    const std::vector<ByteView> good{small, small};
    const auto frames = pair.mac.auth.sealAll(good);
    ASSERT_TRUE(frames);
    EXPECT_EQ(counterOf((*frames)[0]), 1U);
    EXPECT_EQ(counterOf((*frames)[1]), 2U);
    EXPECT_EQ(pair.pad.receive((*frames)[0]), Event::data(small));
    EXPECT_EQ(pair.pad.receive((*frames)[1]), Event::data(small));
}

}  // namespace
}  // namespace usb_peer_auth_tests
}  // namespace morvit_link
