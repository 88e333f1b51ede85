// links: MorvitLink
// Feeds arbitrary frames to a proven cable link, the way an iPad's bytes reach
// it after the authentication: each frame is opened (tag, then counter), and
// an opened authentication message must be a verdict. The input is cut into
// frames by a byte before each: its low seven bits are the length, and its
// high bit asks for the frame to be sealed first with the iPad's key, so that
// well-tagged frames reach the verdict checks too. A frame that fails never moves the
// receive counter, and after a failure nothing more is accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MorvitLink/UsbPeerAuth.h"
#include "Platform/Crypto/Crypto.h"

namespace {

namespace crypto = platform::crypto;
using morvit_link::Bytes;
using morvit_link::ByteView;
using morvit_link::UsbAuthRole;
using morvit_link::UsbPeerAuth;

struct Side {
    crypto::P256PrivateKey identity;
    UsbPeerAuth auth;

    Side(UsbAuthRole role, std::uint8_t nonceByte, crypto::RandomSource& random)
        : identity(crypto::P256PrivateKey::generate(random).value()),
          auth(role, morvit_link::PeerFingerprint::of(identity.publicKey()), identity.publicKey().x963(),
               "fuzz", nonce(nonceByte), 2, base::Instant(),
               crypto::P256PrivateKey::generate(random).value()) {}

    static morvit_link::UsbAuthNonce nonce(std::uint8_t value) {
        morvit_link::UsbAuthNonce bytes{};
        bytes.fill(value);
        return bytes;
    }
    UsbPeerAuth::Signer signer() const {
        return [this](ByteView transcript) -> std::optional<Bytes> {
            auto signature = identity.sign(transcript);
            return signature ? std::optional(*signature) : std::nullopt;
        };
    }
};

// The computer's side of a link whose iPad proved itself; the iPad's side is
// kept to seal frames with the right key.
struct ProvenLink {
    crypto::ScriptedRandom random;
    Side mac{UsbAuthRole::mac, 1, random};
    Side pad{UsbAuthRole::iPad, 2, random};

    ProvenLink() {
        const auto macProof = mac.auth.receive(pad.auth.challenge(), {}, mac.signer());
        const auto padProof = pad.auth.receive(mac.auth.challenge(), {}, pad.signer());
        if (!macProof || !padProof) {
            std::abort();
        }
        (void)mac.auth.receive(padProof->as<UsbPeerAuth::Event::Send>()->frame, {}, mac.signer());
        if (!mac.auth.isProven()) {
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ProvenLink proven;
    UsbPeerAuth mac = proven.mac.auth;
    UsbPeerAuth pad = proven.pad.auth;
    const std::span<const std::uint8_t> input(data, size);
    std::size_t at = 0;
    while (at < input.size()) {
        const std::size_t length = input[at] & 0x7FU;
        const bool seal = (input[at] & 0x80U) != 0;
        ++at;
        const auto raw = input.subspan(at, std::min(length, input.size() - at));
        at += raw.size();
        Bytes frame(raw.begin(), raw.end());
        if (seal) {
            if (auto sealed = pad.seal(raw)) {
                frame = std::move(*sealed);
            }
        }
        const auto failedBefore = mac.failure();
        const std::uint32_t receivedBefore = mac.received();
        const auto event = mac.receive(frame, {}, nullptr);
        if (failedBefore && (event || mac.received() != receivedBefore)) {
            std::abort();
        }
        if (mac.failure() && !failedBefore && mac.received() != receivedBefore &&
            *mac.failure() != UsbPeerAuth::Failure::outOfOrder) {
            std::abort();
        }
        if (event && event->as<UsbPeerAuth::Event::Data>() &&
            morvit_link::UsbAuthMessage::hasMagic(event->as<UsbPeerAuth::Event::Data>()->payload)) {
            std::abort();
        }
    }
    return 0;
}
