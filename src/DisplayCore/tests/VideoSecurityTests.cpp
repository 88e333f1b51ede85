/*
 * Checks how a video stream's proofs and sealing keys come out of the link key, and how a cipher
 * uses those keys. VideoSecurity::derive turns a key, a session number and two request proofs into
 * one hello proof and one sealing key per side; VideoCipher::make picks the keys for a role.
 * Sealed frames are parsed back by sealedOf and opened by the other side. Each cipher counts what
 * it sealed and what it opened separately, so messages have to be opened in the order they were
 * sealed.
 */
#include <gtest/gtest.h>

#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/VideoLabels.h"
#include "DisplayCore/VideoSecurity.h"

namespace display_core {
namespace {

namespace crypto = platform::crypto;

crypto::SymmetricKey keyOf(std::uint8_t fill) {
    crypto::Digest raw;
    raw.fill(fill);
    return crypto::SymmetricKey(raw);
}

const Bytes macRequestProof(16, 0xa1);
const Bytes iPadRequestProof(16, 0xb2);

// Fixed inputs give an equal value on each call, which lets one call play the Mac and another the
// iPad.
VideoSecurity sessionSecurity() {
    return VideoSecurity::derive(keyOf(7), 42, macRequestProof, iPadRequestProof);
}

TEST(VideoLabels, HaveTheirLengthsAndDiffer) {
    // Prefix and label are joined with nothing between them, so the space at the end of the prefix
    // is the only separator. These texts feed the derivation: changing one changes the keys or
    // proofs, and a peer built with the old text no longer matches.
    EXPECT_EQ(VideoLabels::infoPrefix.size(), 18u);
    EXPECT_EQ(VideoLabels::infoPrefix.back(), ' ');
    EXPECT_EQ(VideoLabels::hello.size(), 5u);
    EXPECT_EQ(VideoLabels::macToIPad.size(), 9u);
    EXPECT_EQ(VideoLabels::iPadToMac.size(), 9u);
    EXPECT_EQ(VideoLabels::proofPrefix.size(), 6u);
    EXPECT_EQ(VideoLabels::proofPrefix.back(), ' ');
    EXPECT_EQ(VideoLabels::macRole.size(), 3u);
    EXPECT_EQ(VideoLabels::iPadRole.size(), 4u);
    const std::vector<std::string_view> all{
        VideoLabels::infoPrefix,  VideoLabels::hello,   VideoLabels::macToIPad, VideoLabels::iPadToMac,
        VideoLabels::proofPrefix, VideoLabels::macRole, VideoLabels::iPadRole};
    // Each pair has to differ: two equal labels under the same prefix would give the same key or
    // proof for two purposes.
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (const char c : all[i]) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7f);
        }
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_NE(all[i], all[j]);
        }
    }
}

TEST(VideoSecurity, DerivationIsDeterministicAndEveryInputCounts) {
    const VideoSecurity mac = sessionSecurity();
    const VideoSecurity iPad = sessionSecurity();  // the other end, from the same inputs
    EXPECT_EQ(mac, iPad);
    ASSERT_TRUE(mac.hasSealKeys());
    EXPECT_NE(mac.hello().mac, mac.hello().iPad);
    EXPECT_NE(mac.keys()->macToIPad, mac.keys()->iPadToMac);

    Bytes changedFirst = macRequestProof;
    // The last byte of the first proof and the first byte of the second are neighbours in the
    // salt, so this also covers the seam between them.
    changedFirst[15] ^= 1;
    Bytes changedSecond = iPadRequestProof;
    changedSecond[0] ^= 1;
    // Each variant changes one input and leaves the other three alone, and each time both proofs
    // and both keys must change.
    for (const VideoSecurity& other : {VideoSecurity::derive(keyOf(8), 42, macRequestProof, iPadRequestProof),
                                       VideoSecurity::derive(keyOf(7), 43, macRequestProof, iPadRequestProof),
                                       VideoSecurity::derive(keyOf(7), 42, changedFirst, iPadRequestProof),
                                       VideoSecurity::derive(keyOf(7), 42, macRequestProof, changedSecond)}) {
        EXPECT_NE(other.hello().mac, mac.hello().mac);
        EXPECT_NE(other.hello().iPad, mac.hello().iPad);
        EXPECT_NE(other.keys()->macToIPad, mac.keys()->macToIPad);
        EXPECT_NE(other.keys()->iPadToMac, mac.keys()->iPadToMac);
    }
    // Swapping the two proofs is a different salt.
    EXPECT_NE(VideoSecurity::derive(keyOf(7), 42, iPadRequestProof, macRequestProof).hello().mac,
              mac.hello().mac);
}

TEST(VideoSecurity, UnsecuredAndWiFiSecurityHaveNoKeys) {
    EXPECT_EQ(VideoSecurity::unsecured().hello(), VideoProofs::zero());
    // With no keys there is no cipher to make, and the empty result is how the simulated Mac knows
    // to send its frames plain.
    EXPECT_FALSE(VideoCipher::make(VideoSecurity::unsecured(), VideoPeer::mac));
    const VideoProofs proofs{*VideoProof::make(macRequestProof), *VideoProof::make(iPadRequestProof)};
    const VideoSecurity wifi(proofs);
    EXPECT_EQ(wifi.hello(), proofs);
    EXPECT_FALSE(wifi.hasSealKeys());
}

VideoCipher::Failure failureOf(const std::expected<Bytes, VideoCipher::Failure>& result) {
    EXPECT_FALSE(result);
    return result.error();
}

// seal returns a whole frame, so the sealed part is read from offset 8, just after the frame
// header.
SealedMessage sealedOf(const Bytes& frame) {
    const auto header = VideoChannelCodec::header(frame);
    EXPECT_TRUE(header);
    EXPECT_EQ(header->kind, VideoMessageKind::sealed);
    return *VideoChannelCodec::payload(VideoMessageKind::sealed, frame, 8)->as<SealedMessage>();
}

TEST(VideoCipher, SealsBothWaysWithStrictCounters) {
    const VideoSecurity security = sessionSecurity();
    auto mac = *VideoCipher::make(security, VideoPeer::mac);
    auto iPad = *VideoCipher::make(security, VideoPeer::iPad);

    const Bytes ping = VideoChannelCodec::encode(ClockPing{1, 2});
    const Bytes pong = VideoChannelCodec::encode(ClockPong{1, 2, 3, 4});
    // iPad to Mac.
    const SealedMessage up = sealedOf(iPad.seal(ping));
    EXPECT_EQ(up.counter, 0u);
    EXPECT_NE(up.ciphertext, ping);
    EXPECT_EQ(mac.open(up.counter, up.ciphertext, up.tag), ping);
    // Mac to iPad: counters 0, 1, 2; opening 0 then 2 refuses the skip and keeps the counter.
    const SealedMessage first = sealedOf(mac.seal(pong));
    const SealedMessage second = sealedOf(mac.seal(pong));
    const SealedMessage third = sealedOf(mac.seal(pong));
    EXPECT_EQ(std::vector({first.counter, second.counter, third.counter}),
              std::vector<std::uint64_t>({0, 1, 2}));
    EXPECT_EQ(mac.sent(), 3u);
    EXPECT_EQ(iPad.open(first.counter, first.ciphertext, first.tag), pong);
    // The third message is genuine, but only the next counter in line is accepted, so it is
    // refused with 1 expected and 2 received.
    EXPECT_EQ(failureOf(iPad.open(third.counter, third.ciphertext, third.tag)),
              VideoCipher::Failure::counter(1, 2));
    EXPECT_EQ(iPad.received(), 1u);
    // A replay of counter 0 is refused too.
    EXPECT_EQ(failureOf(iPad.open(first.counter, first.ciphertext, first.tag)),
              VideoCipher::Failure::counter(1, 0));
    // A tampered byte fails authentication and leaves the counter, so the true message still opens.
    for (std::size_t at = 0; at < second.ciphertext.size(); at += 7) {
        Bytes tampered = second.ciphertext;
        tampered[at] ^= 0x01;
        EXPECT_EQ(failureOf(iPad.open(second.counter, tampered, second.tag)),
                  VideoCipher::Failure::authentication());
    }
    Bytes badTag = second.tag;
    badTag[15] ^= 0x80;
    EXPECT_EQ(failureOf(iPad.open(second.counter, second.ciphertext, badTag)),
              VideoCipher::Failure::authentication());
    // A tag of 15 bytes instead of 16 is refused for its shape, and reported differently from a
    // full-length tag that does not match.
    EXPECT_EQ(failureOf(iPad.open(second.counter, second.ciphertext, Bytes(15))),
              VideoCipher::Failure::malformed());
    // None of the refusals above used up counter 1, so the untouched message still opens.
    EXPECT_EQ(iPad.open(second.counter, second.ciphertext, second.tag), pong);
    EXPECT_EQ(iPad.received(), 2u);
}

TEST(VideoCipher, SameRoleCannotOpenAndSizesAddUp) {
    const VideoSecurity security = sessionSecurity();
    auto macA = *VideoCipher::make(security, VideoPeer::mac);
    auto macB = *VideoCipher::make(security, VideoPeer::mac);
    const SealedMessage sealed = sealedOf(macA.seal(Bytes(56, 9)));
    // Both sides expect counter 0, so the counter fits. The keys do not: macA seals with macToIPad
    // while macB opens with iPadToMac.
    EXPECT_EQ(failureOf(macB.open(sealed.counter, sealed.ciphertext, sealed.tag)),
              VideoCipher::Failure::authentication());
    // 56 bytes of content plus an 8-byte header, an 8-byte counter and a 16-byte tag.
    EXPECT_EQ(macA.seal(Bytes(56, 9)).size(), 88u);

    // Each direction has its own key: the Mac seals with macToIPad, the iPad with iPadToMac.
    const auto& keys = *security.keys();
    auto iPadSide = *VideoCipher::make(security, VideoPeer::iPad);
    // The constructor takes the sealing key first and the opening key second; swapped, this cipher
    // could not open what the iPad sealed.
    VideoCipher macByHand(keys.macToIPad, keys.iPadToMac);
    const SealedMessage fromIPad = sealedOf(iPadSide.seal(Bytes(20, 4)));
    EXPECT_EQ(macByHand.open(fromIPad.counter, fromIPad.ciphertext, fromIPad.tag), Bytes(20, 4));

    // Keys given directly work like keys from a security.
    VideoCipher sender(keyOf(1), keyOf(2));
    // The same two keys crossed over, so that what one side seals with the other opens with.
    VideoCipher receiver(keyOf(2), keyOf(1));
    const Bytes frame = VideoChannelCodec::encode(KeyframeRequest{});
    const SealedMessage direct = sealedOf(sender.seal(frame));
    EXPECT_EQ(receiver.open(direct.counter, direct.ciphertext, direct.tag), frame);
}

TEST(VideoCipher, NonceAndFailureTexts) {
    // Four zero bytes, then the counter with its highest byte first. As the counter goes up with
    // each message, no nonce repeats under one key. Both directions do start from the same nonce,
    // which is why they need separate keys.
    EXPECT_EQ(VideoCipher::nonce(1), (std::array<std::uint8_t, 12>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(VideoCipher::nonce(0x0102030405060708),
              (std::array<std::uint8_t, 12>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // The receiver core puts these texts at the end of its close reason, as in "sealed message
    // refused: counter(expected: 0, got: 1)", so rewording them changes that too.
    EXPECT_EQ(VideoCipher::Failure::counter(5, 7).describe(), "counter(expected: 5, got: 7)");
    EXPECT_EQ(VideoCipher::Failure::authentication().describe(), "authentication");
    EXPECT_EQ(VideoCipher::Failure::malformed().describe(), "malformed");
}

}  // namespace
}  // namespace display_core
