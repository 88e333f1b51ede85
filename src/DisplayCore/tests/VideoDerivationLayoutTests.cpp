// The video channel's proofs and sealing keys recomputed straight from the
// primitives in the documented layout. Both ends of a stream run the same
// derivation, so a salt laid out wrongly would still agree with itself; only
// an independent recomputation shows it to a peer built apart.

#include <gtest/gtest.h>

#include <string_view>

#include "DisplayCore/VideoLabels.h"
#include "DisplayCore/VideoSecurity.h"

namespace display_core {
namespace {

namespace crypto = platform::crypto;

Bytes textBytes(std::string_view first, std::string_view second) {
    Bytes out(first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

crypto::Digest hkdf(const crypto::SymmetricKey& key, const Bytes& salt, std::string_view label) {
    return crypto::hkdfSha256(key.bytes(), salt, textBytes(VideoLabels::infoPrefix, label));
}

VideoProof proofOf(const crypto::Digest& helloKey, std::string_view role) {
    const crypto::Digest code = crypto::hmacSha256(helloKey, textBytes(VideoLabels::proofPrefix, role));
    VideoProof proof;
    std::copy_n(code.begin(), VideoProof::byteCount, proof.bytes.begin());
    return proof;
}

TEST(VideoDerivationLayout, SaltIsTheSessionLittleEndianThenBothStrings) {
    crypto::Digest raw;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<std::uint8_t>(0x80 + i);
    }
    const crypto::SymmetricKey linkKey(raw);
    const Bytes first{0xA1, 0xA2, 0xA3};
    const Bytes second{0xB1, 0xB2};
    const Bytes salt{0x04, 0x03, 0x02, 0x01, 0xA1, 0xA2, 0xA3, 0xB1, 0xB2};

    const VideoSecurity security = VideoSecurity::derive(linkKey, 0x01020304, first, second);
    const crypto::Digest helloKey = hkdf(linkKey, salt, VideoLabels::hello);
    EXPECT_EQ(security.hello().mac, proofOf(helloKey, VideoLabels::macRole));
    EXPECT_EQ(security.hello().iPad, proofOf(helloKey, VideoLabels::iPadRole));
    ASSERT_TRUE(security.keys());
    EXPECT_EQ(security.keys()->macToIPad, crypto::SymmetricKey(hkdf(linkKey, salt, VideoLabels::macToIPad)));
    EXPECT_EQ(security.keys()->iPadToMac, crypto::SymmetricKey(hkdf(linkKey, salt, VideoLabels::iPadToMac)));
}

}  // namespace
}  // namespace display_core
