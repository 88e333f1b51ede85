/*
 * Drives the computer's side of cable links against a simulated iPad in memory, with no transport
 * and no real clock. Frames go into the link table by hand, and each step that comes back is
 * checked for frames to send, a proven or admitted peer, an offer, a payload or a close. The order
 * matters: challenges, then proofs, then verdicts, and application data only after admission.
 * Trust lives in the authority and endpoint claims in the ownership table; both are handed to the
 * links on each call, so a change made there shows up in a later receive or tick.
 */
#include <gtest/gtest.h>

#include "MorvitLink/tests/UsbAuthFixture.h"
#include "MorvitQUIC/CableLinks.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

namespace morvit_quic {
namespace {

using namespace base::literals;
using morvit_link::UsbAuthMessage;
using morvit_link::UsbAuthRole;
using morvit_link::testing::UsbAuthSide;
using Event = UsbPeerAuth::Event;
using Failure = UsbPeerAuth::Failure;
using Links = CableLinks<int>;
using Endpoint = std::string;
using Step = Links::Step<Endpoint>;
using Close = Links::Close;
using Outcome = WiredOffers<int>::Outcome;
using Ownership = morvit_link::ControllerOwnership<Endpoint>;

// Times handed to the table are offsets from this fixed instant, 5,000 seconds on the clock, so a
// deadline can be tested to the nanosecond without waiting.
const base::Instant t0 = base::Instant::fromNanoseconds(5'000'000'000'000);

// Reads the little-endian counter in the first four bytes of a sealed frame: 01 00 00 00 gives 1.
// The frame must hold at least four bytes, since no length is checked.
std::uint32_t counterOf(const Bytes& frame) {
    return static_cast<std::uint32_t>(frame[0]) | static_cast<std::uint32_t>(frame[1]) << 8 |
           static_cast<std::uint32_t>(frame[2]) << 16 | static_cast<std::uint32_t>(frame[3]) << 24;
}

// The computer's table with one cable link (1, endpoint "usb-1") and the iPad
// at the other end of it.
struct Cable {
    explicit Cable(bool withAuthority = true, std::uint8_t nonce = 0x02)
        : pad(UsbAuthRole::iPad, "Anna's iPad", nonce) {
        // Without an authority the pointer stays null, and receive and tick pass that null on to
        // the links.
        if (withAuthority) {
            authority = TrustAuthority::make(store).value();
        }
        // Opening the link yields the Mac's challenge at once. It is kept here because the iPad
        // reads it only later, in prove().
        firstChallenge = links.open(1, mac.auth);
    }

    Step receive(const Bytes& frame, base::Instant now = t0) {
        return links.receive(frame, 1, Endpoint("usb-1"), ownership, authority.get(), now, mac.signer());
    }
    // Gives only the links that have something to report, each with its step. The function passed
    // last rebuilds a link's endpoint from its number, so link 1 becomes "usb-1", the same
    // endpoint that receive() uses.
    std::vector<std::pair<int, Step>> tick(base::Instant now) {
        return links.tick(now, authority.get(), ownership,
                          [](const int& link) { return "usb-" + std::to_string(link); });
    }

    // Challenges and proofs both ways; gives the step of the iPad's proof.
    Step prove() {
        // The iPad's proof is made first but held back until the last line, so that the Mac
        // answers the iPad's challenge before it sees the proof.
        const auto padProof = pad.receive(firstChallenge);
        const Step macProof = receive(pad.auth.challenge());
        EXPECT_EQ(macProof.send.size(), 1U);
        EXPECT_EQ(pad.receive(macProof.send.at(0)), Event::proven(mac.fingerprint(), "Mac"));
        // The proof arrives at t0 + 1 s, not t0, so a wait that begins with the proof is counted
        // from there.
        return receive(padProof->as<Event::Send>()->frame, t0 + 1_s);
    }
    // The iPad's own verdict, sealed.
    Bytes padVerdict(morvit_link::UsbAuthVerdict verdict) { return *pad.auth.sendVerdict(verdict); }

    UsbAuthSide mac{UsbAuthRole::mac, "Mac", 0x01, t0};
    UsbAuthSide pad;
    std::shared_ptr<key_store_doubles::MemoryTrustBookStore> store =
        std::make_shared<key_store_doubles::MemoryTrustBookStore>();
    std::shared_ptr<TrustAuthority> authority;
    Ownership ownership;
    Links links;
    Bytes firstChallenge;
};

TEST(CableLinks, ATrustedIpadIsAdmittedWhenItsVerdictArrives) {
    Cable cable;
    ASSERT_EQ(cable.authority->pinWired(cable.pad.fingerprint(), "Anna's iPad", false).value(),
              morvit_link::WiredPin::pinned());
    // Two Wi-Fi links of the same iPad are both granted. They make the check on displaced links
    // below meaningful.
    ASSERT_EQ(cable.ownership.claimWifi("peer-1", cable.pad.fingerprint()), Ownership::Claim::granted);
    ASSERT_EQ(cable.ownership.claimWifi("peer-2", cable.pad.fingerprint()), Ownership::Claim::granted);

    const Step proven = cable.prove();
    EXPECT_EQ(proven.proven, (Links::Peer{cable.pad.fingerprint(), "Anna's iPad"}));
    ASSERT_EQ(proven.send.size(), 1U);
    // The verdict is the first frame the Mac seals, so its counter is 0; the challenge and proof
    // before it did not use up a number.
    EXPECT_EQ(counterOf(proven.send[0]), 0U);
    EXPECT_EQ(cable.pad.receive(proven.send[0]), Event::peerVerdict(morvit_link::UsbAuthVerdict::accepted));
    EXPECT_EQ(proven.offer, std::nullopt);
    EXPECT_EQ(proven.admitted, std::nullopt);
    // Proof and the Mac's own acceptance are not enough: admission also waits for the iPad's
    // verdict.
    EXPECT_FALSE(cable.links.isAdmitted(1));

    const Step admitted = cable.receive(cable.padVerdict(morvit_link::UsbAuthVerdict::accepted));
    EXPECT_EQ(admitted.peerVerdict, morvit_link::UsbAuthVerdict::accepted);
    EXPECT_EQ(admitted.admitted, (Links::Peer{cable.pad.fingerprint(), "Anna's iPad"}));
    EXPECT_TRUE(admitted.displaced.empty()) << "the same iPad's Wi-Fi links stay";
    EXPECT_TRUE(cable.links.isAdmitted(1));
    EXPECT_EQ(cable.links.videoKey(1), cable.pad.auth.videoKey());
    // The nested optional requires both layers to be filled: an entry for the endpoint, and in it
    // the fingerprint of the iPad that holds it.
    EXPECT_EQ(cable.ownership.cable("usb-1"), std::optional(std::optional(cable.pad.fingerprint())));
}

TEST(CableLinks, AdmittingDisplacesOtherIpadsOnWifi) {
    Cable cable;
    ASSERT_TRUE(cable.authority->pinWired(cable.pad.fingerprint(), "Anna's iPad", false).has_value());
    // A freshly made key stands for a different iPad, so its Wi-Fi link conflicts with the cable's
    // iPad, unlike the two links in the test above.
    const auto other = morvit_link::testing::fingerprintOf(morvit_link::testing::newKey().publicKey());
    ASSERT_EQ(cable.ownership.claimWifi("peer-9", other), Ownership::Claim::granted);
    cable.prove();
    const Step admitted = cable.receive(cable.padVerdict(morvit_link::UsbAuthVerdict::accepted));
    EXPECT_EQ(admitted.displaced, std::vector<Endpoint>{"peer-9"});
}

TEST(CableLinks, AnUntrustedIpadIsOfferedAcceptedAdmittedAndLaterRevoked) {
    Cable cable;
    const Step proven = cable.prove();
    ASSERT_EQ(proven.send.size(), 1U);
    EXPECT_EQ(cable.pad.receive(proven.send[0]),
              Event::peerVerdict(morvit_link::UsbAuthVerdict::pairingRequired));
    EXPECT_EQ(proven.offer, Outcome::offered);
    const auto offer = cable.links.pendingOffer(t0 + 1_s);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->link, 1);

    // The iPad trusts this computer already; its verdict comes before ours is upgraded.
    const Step early = cable.receive(cable.padVerdict(morvit_link::UsbAuthVerdict::accepted), t0 + 2_s);
    EXPECT_EQ(early.peerVerdict, morvit_link::UsbAuthVerdict::accepted);
    EXPECT_EQ(early.admitted, std::nullopt);
    EXPECT_TRUE(cable.tick(t0 + 3_s).empty()) << "nothing to do before the owner answers";

    std::string hex = cable.pad.fingerprint().hex();
    std::string lower = hex;
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // If the fingerprint had no letters, both spellings would be equal and the checks below would
    // show nothing.
    ASSERT_NE(lower, hex);
    // The outer value is present and the inner one empty: the call itself succeeded but matched no
    // offer. The spelling must match exactly, and a miss leaves the offer pending, as the accept
    // below shows.
    EXPECT_EQ(cable.links.acceptOffer(lower, t0 + 4_s, *cable.authority).value(), std::nullopt);
    EXPECT_FALSE(cable.authority->isTrusted(cable.pad.fingerprint()));
    EXPECT_FALSE(cable.links.declineOffer(lower, t0 + 4_s));

    const auto accepted = cable.links.acceptOffer(hex, t0 + 4_s, *cable.authority);
    ASSERT_TRUE(accepted.has_value() && accepted->has_value());
    EXPECT_EQ(accepted->value().pin, morvit_link::WiredPin::pinned());
    EXPECT_TRUE(cable.authority->isTrusted(cable.pad.fingerprint()));

    // Accepting only pins the iPad. The link learns of it on the next tick, which sends the
    // upgraded verdict.
    const auto ticked = cable.tick(t0 + 5_s);
    ASSERT_EQ(ticked.size(), 1U);
    const Step& upgrade = ticked[0].second;
    ASSERT_EQ(upgrade.send.size(), 1U);
    // Counter 0 went to the earlier pairingRequired verdict, so the upgrade is sealed frame 1.
    EXPECT_EQ(counterOf(upgrade.send[0]), 1U);
    EXPECT_EQ(cable.pad.receive(upgrade.send[0]), Event::peerVerdict(morvit_link::UsbAuthVerdict::accepted));
    // The iPad's acceptance from t0 + 2 s was remembered, so the link is admitted in the same step
    // that sends the upgrade.
    EXPECT_EQ(upgrade.admitted, (Links::Peer{cable.pad.fingerprint(), "Anna's iPad"}));
    EXPECT_TRUE(cable.links.isAdmitted(1));
    EXPECT_TRUE(cable.tick(t0 + 6_s).empty());

    // Forgetting the iPad does not touch the link directly; the next tick finds the trust gone and
    // closes it.
    ASSERT_TRUE(cable.authority->forget(cable.pad.fingerprint()).has_value());
    const auto revoked = cable.tick(t0 + 7_s);
    ASSERT_EQ(revoked.size(), 1U);
    EXPECT_EQ(revoked[0].second.close, Close::auth(Failure::revoked));
    EXPECT_FALSE(revoked[0].second.close->refusesLink());
    EXPECT_FALSE(cable.links.isAdmitted(1));
    EXPECT_TRUE(cable.receive(*cable.pad.auth.seal(Bytes{1})).isEmpty()) << "a failed link stays silent";
}

TEST(CableLinks, WithoutAnAuthorityNobodyIsTrustedOrOffered) {
    Cable cable(false);
    const Step proven = cable.prove();
    EXPECT_EQ(proven.send.size(), 1U);
    EXPECT_EQ(proven.offer, std::nullopt);
    EXPECT_EQ(cable.pad.receive(proven.send[0]),
              Event::peerVerdict(morvit_link::UsbAuthVerdict::pairingRequired));
}

TEST(CableLinks, AnotherOfferMeanwhileIsReportedBusy) {
    Cable first;
    ASSERT_EQ(first.prove().offer, Outcome::offered);
    // A second iPad on a second link of the same table.
    UsbAuthSide second(UsbAuthRole::iPad, "Ben's iPad", 0x05);
    const Bytes challenge = first.links.open(2, first.mac.auth);
    const auto padProof = second.receive(challenge);
    // Cable::receive is tied to link 1 and "usb-1", so frames for the second link need their own
    // call with link 2 and "usb-2".
    const auto step = [&](const Bytes& frame) {
        return first.links.receive(frame, 2, Endpoint("usb-2"), first.ownership, first.authority.get(),
                                   t0 + 2_s, first.mac.signer());
    };
    const Step macProof = step(second.auth.challenge());
    ASSERT_TRUE(second.receive(macProof.send.at(0)));
    // The first iPad's offer is still pending at t0 + 2 s, so the second is proven but gets no
    // offer of its own.
    EXPECT_EQ(step(padProof->as<Event::Send>()->frame).offer, Outcome::busy);
}

TEST(CableLinks, ApplicationPayloadsOnlyOnAdmittedLinks) {
    {
        Cable cable;
        const Step step = cable.receive(Bytes{0x30, 0x56, 0x52, 0x4D});
        EXPECT_EQ(step.close, Close::inputBeforeProof()) << "unsealed, before proof";
        EXPECT_TRUE(step.close->refusesLink());
    }
    {
        Cable cable;
        cable.prove();
        // This frame is properly sealed by the proven iPad, so the refusal comes from the missing
        // admission and not from the seal.
        const Step step = cable.receive(*cable.pad.auth.seal(Bytes{0x43, 0x56, 0x52, 0x4D}));
        EXPECT_EQ(step.close, Close::inputBeforeProof()) << "sealed, before admission";
        EXPECT_EQ(step.deliver, std::nullopt);
        EXPECT_EQ(cable.links.send(std::vector<ByteView>{Bytes{1}}, 1), std::nullopt)
            << "nothing sealed before admission";
    }
    {
        Cable cable;
        ASSERT_TRUE(cable.authority->pinWired(cable.pad.fingerprint(), "Anna's iPad", false).has_value());
        const Step proven = cable.prove();
        // The iPad takes the Mac's verdict here, ahead of the data frames that the Mac seals after
        // it.
        ASSERT_TRUE(cable.pad.receive(proven.send.at(0)));
        cable.receive(cable.padVerdict(morvit_link::UsbAuthVerdict::accepted));
        ASSERT_TRUE(cable.links.isAdmitted(1));
        const Step step = cable.receive(*cable.pad.auth.seal(Bytes{0x43, 0x56, 0x52, 0x4D}));
        EXPECT_EQ(step.deliver, (Bytes{0x43, 0x56, 0x52, 0x4D}));

        const Bytes one{1};
        const Bytes two{2, 2};
        const auto frames = cable.links.send(std::vector<ByteView>{one, two}, 1);
        ASSERT_TRUE(frames && frames->size() == 2);
        // A batch is sealed in the order given, one counter per payload, with no gap between them.
        EXPECT_EQ(counterOf((*frames)[0]) + 1, counterOf((*frames)[1]));
        EXPECT_EQ(cable.pad.receive((*frames)[0]), Event::data(one));
        EXPECT_EQ(cable.pad.receive((*frames)[1]), Event::data(two));

        // A batch with a payload that cannot travel is refused whole.
        const Bytes tooBig(269, 0);
        // The count is taken before the refused batch. Had the first payload been sealed before
        // the second was found too long, it would have gone up by one.
        const std::uint32_t sentBefore = cable.links.auth(1)->sent();
        EXPECT_EQ(cable.links.send(std::vector<ByteView>{one, tooBig}, 1), std::nullopt);
        EXPECT_EQ(cable.links.auth(1)->sent(), sentBefore);
        EXPECT_EQ(cable.links.send(std::vector<ByteView>{one}, 7), std::nullopt) << "an unknown link";
    }
}

TEST(CableLinks, TimeOutsAndFailuresCloseOnce) {
    Cable cable;
    // The limit is inclusive: one nanosecond before t0 + 5 s nothing happens, and at exactly t0 +
    // 5 s the unproven link times out.
    EXPECT_TRUE(cable.tick(t0 + 5_s - 1_ns).empty());
    const auto timedOut = cable.tick(t0 + 5_s);
    ASSERT_EQ(timedOut.size(), 1U);
    EXPECT_EQ(timedOut[0].first, 1);
    EXPECT_EQ(timedOut[0].second.close, Close::auth(Failure::timeout));
    EXPECT_TRUE(timedOut[0].second.close->refusesLink());
    EXPECT_TRUE(cable.tick(t0 + 6_s).empty());
    EXPECT_TRUE(cable.links.contains(1)) << "a failed link stays until the caller removes it";

    Cable tampered;
    tampered.prove();
    Bytes frame = *tampered.pad.auth.seal(Bytes{1});
    // Flipping one bit in the last byte is enough for the frame to be rejected.
    frame.back() ^= 1;
    EXPECT_EQ(tampered.receive(frame).close, Close::auth(Failure::badTag));

    // Without an authority an admitted link cannot stay: trust cannot be confirmed.
    Cable alone(false);
    alone.prove();
    alone.receive(alone.padVerdict(morvit_link::UsbAuthVerdict::accepted));
    EXPECT_TRUE(alone.tick(t0 + 2_s).empty()) << "not admitted, nothing to revoke";
    // The proof came at t0 + 1 s and the wait for pairing runs 120 s from it, so this tick falls
    // at t0 + 121 s.
    EXPECT_EQ(alone.tick(t0 + 1_s + 120_s).at(0).second.close, Close::auth(Failure::pairingTimedOut));

    // Protocol faults refuse the link; a signing failure, a pairing that ran
    // out of time and revoked trust merely close it.
    for (const Failure failure : base::EnumCases<Failure>::all) {
        const bool merelyCloses = failure == Failure::signingFailed || failure == Failure::pairingTimedOut ||
                                  failure == Failure::revoked;
        EXPECT_EQ(Close::auth(failure).refusesLink(), !merelyCloses) << morvit_link::describe(failure);
    }
    EXPECT_EQ(Close::auth(Failure::inputBeforeProof), Close::inputBeforeProof());
    EXPECT_EQ(Close::auth(Failure::sequence).describe(), "auth(sequence)");
}

TEST(CableLinks, RemovingALinkReleasesItsEndpointAndOffer) {
    Cable cable;
    ASSERT_TRUE(cable.authority->pinWired(cable.pad.fingerprint(), "Anna's iPad", false).has_value());
    cable.prove();
    cable.receive(cable.padVerdict(morvit_link::UsbAuthVerdict::accepted));
    ASSERT_FALSE(cable.ownership.isEmpty());
    EXPECT_TRUE(cable.links.remove(1, Endpoint("usb-1"), cable.ownership));
    EXPECT_TRUE(cable.ownership.isEmpty());
    // Removing the link again is harmless and reports false, since nothing was left to remove.
    EXPECT_FALSE(cable.links.remove(1, Endpoint("usb-1"), cable.ownership));
    EXPECT_EQ(cable.links.count(), 0U);
    EXPECT_TRUE(cable.receive(Bytes{1, 2, 3}).isEmpty()) << "frames of an unknown link are dropped";

    Cable offered;
    offered.prove();
    ASSERT_TRUE(offered.links.pendingOffer(t0 + 1_s));
    // This link was never admitted, yet removing it must also withdraw its offer, or the owner
    // could still be asked about an iPad that is gone.
    offered.links.remove(1, Endpoint("usb-1"), offered.ownership);
    EXPECT_EQ(offered.links.pendingOffer(t0 + 1_s), std::nullopt);
}

}  // namespace
}  // namespace morvit_quic
