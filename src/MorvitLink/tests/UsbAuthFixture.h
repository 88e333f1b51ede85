/*
 * Provides two ends of a USB cable for tests, each with freshly generated P-256 keys, and a
 * one-way byte stream to carry frames between them. A UsbAuthSide joins an identity key to its
 * authentication state and signs with that key when it receives. A BytePipe frames what is written
 * and decodes it again on reading, so a two-way exchange takes two pipes.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "LinkFraming/LinkFrame.h"
#include "MorvitLink/UsbPeerAuth.h"

namespace morvit_link {
// This has to sit in the namespace of UsbPeerAuth, where gtest finds it by argument-dependent
// lookup.
inline void PrintTo(const UsbPeerAuth::Event& event, std::ostream* out) {
    *out << event.describe();
}
}  // namespace morvit_link

namespace morvit_link::testing {

namespace crypto = platform::crypto;

inline PeerFingerprint fingerprintOf(const crypto::P256PublicKey& key) {
    return *UsbAuthTranscript::fingerprint(key.x963());
}

inline crypto::P256PrivateKey newKey() {
    return crypto::P256PrivateKey::generate(crypto::systemRandom()).value();
}

inline UsbAuthNonce nonceFilled(std::uint8_t value) {
    UsbAuthNonce nonce{};
    nonce.fill(value);
    return nonce;
}

// One end of a cable: its identity key and its authentication state.
struct UsbAuthSide {
    UsbAuthSide(UsbAuthRole role, std::string label, std::uint8_t nonceByte, base::Instant openedAt = {})
        : identity(newKey()),
          auth(role, fingerprintOf(identity.publicKey()), identity.publicKey().x963(), label,
               nonceFilled(nonceByte), 2, openedAt, newKey()) {}

    UsbPeerAuth::Signer signer() const {
        // The lambda holds its own copy of the key, so a signer stays usable after its side is
        // gone.
        return [key = identity](ByteView transcript) -> std::optional<Bytes> {
            auto signature = key.sign(transcript);
            if (!signature) {
                return std::nullopt;
            }
            return *signature;
        };
    }
    std::optional<UsbPeerAuth::Event> receive(ByteView frame, base::Instant now = {}) {
        return auth.receive(frame, now, signer());
    }
    PeerFingerprint fingerprint() const { return auth.fingerprint(); }

    // Must stay declared before auth: members are initialised in declaration order, and auth's
    // initialiser reads this key.
    crypto::P256PrivateKey identity;
    UsbPeerAuth auth;
};

// The bytes of one direction of a cable: frames go in as link frames and come
// out whole at the other end, in order.
class BytePipe {
public:
    void write(ByteView payload) {
        // An oversized payload fails the ASSERT, which returns before anything reaches the stream.
        const auto framed = link_framing::LinkFrame::encode(payload);
        ASSERT_TRUE(framed.has_value())
            << "a payload of " << payload.size() << " bytes does not fit a link frame";
        stream_.insert(stream_.end(), framed->begin(), framed->end());
    }
    std::vector<Bytes> read() {
        const Bytes bytes(stream_.begin(), stream_.end());
        stream_.clear();
        return decoder_.feed(bytes);
    }

private:
    std::deque<std::uint8_t> stream_;
    link_framing::LinkFrameDecoder decoder_;
};

}  // namespace morvit_link::testing
