/*
 * Derives a session's proofs and sealing keys from the link key, then seals and opens frames with
 * them. The session ID and two byte runs form one salt; a hello key made with it yields both
 * proofs, and two more derivations yield one key per direction. VideoCipher::make hands those keys
 * out by role, so one side's sending key is the other's receiving key. Each direction counts its
 * messages, and the count is also the nonce, so frames must be opened in the order they were
 * sealed, with none left out.
 */
#include "DisplayCore/VideoSecurity.h"

#include <algorithm>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "DisplayCore/ProgrammingFault.h"
#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/VideoLabels.h"

namespace display_core {

namespace crypto = platform::crypto;

namespace {

// Adds no separator or terminator; the blank ending each prefix does that work, as in the 9 bytes
// of "proof mac".
crypto::Bytes joined(std::string_view a, std::string_view b) {
    crypto::Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

VideoProof proofFor(const crypto::Digest& helloKey, std::string_view role) {
    const crypto::Digest code = crypto::hmacSha256(helloKey, joined(VideoLabels::proofPrefix, role));
    VideoProof proof;
    // Keeps the first 16 of the 32 bytes HMAC-SHA256 gives.
    std::copy_n(code.begin(), VideoProof::byteCount, proof.bytes.begin());
    return proof;
}

}  // namespace

VideoSecurity VideoSecurity::derive(const crypto::SymmetricKey& linkKey, std::uint32_t sessionID,
                                    std::span<const std::uint8_t> first,
                                    std::span<const std::uint8_t> second) {
    crypto::Bytes salt;
    salt.reserve(4 + first.size() + second.size());
    // Lowest byte first, whatever the host's byte order: session 0x01020304 adds 04 03 02 01. Both
    // ends must also pass first and second in the same order, or every derived value differs.
    for (int i = 0; i < 4; ++i) {
        salt.push_back(static_cast<std::uint8_t>(sessionID >> (8 * i)));
    }
    salt.insert(salt.end(), first.begin(), first.end());
    salt.insert(salt.end(), second.begin(), second.end());

    crypto::Digest helloKey =
        crypto::hkdfSha256(linkKey.bytes(), salt, joined(VideoLabels::infoPrefix, VideoLabels::hello));
    const VideoProofs proofs{proofFor(helloKey, VideoLabels::macRole),
                             proofFor(helloKey, VideoLabels::iPadRole)};
    std::fill(helloKey.begin(), helloKey.end(), 0);

    // Key and salt are the same for both, so the label alone separates the directions. With one
    // shared key, equal counters on the two sides would repeat a key and nonce pair, which AES-GCM
    // forbids.
    SealKeys keys{
        crypto::SymmetricKey(crypto::hkdfSha256(linkKey.bytes(), salt,
                                                joined(VideoLabels::infoPrefix, VideoLabels::macToIPad))),
        crypto::SymmetricKey(crypto::hkdfSha256(linkKey.bytes(), salt,
                                                joined(VideoLabels::infoPrefix, VideoLabels::iPadToMac))),
    };
    return VideoSecurity(proofs, std::move(keys));
}

// Never destroyed: a stream's queue may read it while the process ends.
const VideoSecurity& VideoSecurity::unsecured() {
    static const VideoSecurity* const value = new VideoSecurity(VideoProofs::zero());
    return *value;
}

std::string VideoCipher::Failure::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Counter& c) {
                return base::CaseText("counter").field("expected", c.expected).field("got", c.got).str();
            },
            [](const Authentication&) { return std::string("authentication"); },
            [](const Malformed&) { return std::string("malformed"); },
        },
        value_);
}

std::optional<VideoCipher> VideoCipher::make(const VideoSecurity& security, VideoPeer role) {
    // A stream without keys gets no cipher, and the receiver core then sends and expects plain
    // messages.
    if (!security.keys()) {
        return std::nullopt;
    }
    const auto& keys = *security.keys();
    if (role == VideoPeer::mac) {
        return VideoCipher(keys.macToIPad, keys.iPadToMac);
    }
    return VideoCipher(keys.iPadToMac, keys.macToIPad);
}

// Four zero bytes, then the counter with its highest byte first: counter 258 ends in 01 02. Both
// ends must build it alike, or opening fails.
std::array<std::uint8_t, 12> VideoCipher::nonce(std::uint64_t counter) {
    std::array<std::uint8_t, 12> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(counter >> (8 * (7 - i)));
    }
    return bytes;
}

Bytes VideoCipher::seal(std::span<const std::uint8_t> frame) {
    const std::uint64_t counter = sent_;
    // Advanced before sealing, so a number is used up whatever follows and cannot serve for a
    // second frame.
    sent_ = checkedIncrement(sent_, "video sealing counter exhausted");
    auto boxed = crypto::aesGcmSeal(sendKey_, nonce(counter), frame, {});
    if (!boxed) {
        programmingFault("AES-GCM refused a valid key and nonce");
    }
    // The sealed box is the ciphertext with the tag at its end. The message carries them apart,
    // and open joins them again in this order.
    const auto tagStart = boxed->end() - static_cast<std::ptrdiff_t>(crypto::kGcmTagSize);
    SealedMessage sealed{counter, Bytes(boxed->begin(), tagStart), Bytes(tagStart, boxed->end())};
    return VideoChannelCodec::encode(std::move(sealed));
}

std::expected<Bytes, VideoCipher::Failure> VideoCipher::open(std::uint64_t counter,
                                                             std::span<const std::uint8_t> ciphertext,
                                                             std::span<const std::uint8_t> tag) {
    // Only the exact next number passes. With 5 expected, a repeated 4 and an early 6 are both
    // refused, before any decryption.
    if (counter != received_) {
        return std::unexpected(Failure::counter(received_, counter));
    }
    // The box has no length field, so a tag of another size would shift the point where the
    // ciphertext ends.
    if (tag.size() != crypto::kGcmTagSize) {
        return std::unexpected(Failure::malformed());
    }
    Bytes box;
    box.reserve(ciphertext.size() + tag.size());
    box.insert(box.end(), ciphertext.begin(), ciphertext.end());
    box.insert(box.end(), tag.begin(), tag.end());
    auto plaintext = crypto::aesGcmOpen(receiveKey_, nonce(counter), box, {});
    if (!plaintext) {
        return std::unexpected(Failure::authentication());
    }
    // Moves on only after the tag has been verified; a refused message leaves the same counter
    // expected.
    received_ = counter + 1;
    return std::move(*plaintext);
}

}  // namespace display_core
