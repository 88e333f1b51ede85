#pragma once

// A TEST PROGRAM PART ONLY: an iPad on the Wi-Fi route in real time, as the
// application's end-to-end peer runs it beside vesk-xt: its own link identity
// and trust book, the QUIC link client on a queue of its own, and what its
// user does (scan the computer's QR code, ask to be allowed and confirm the
// code both screens show).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "MorvitLink/PairingInvitation.h"
#include "MorvitQUIC/QuicLinkClient.h"
#include "Platform/Executor/SerialQueue.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "Platform/Quic/QuicTransport.h"

namespace app_end_to_end {

class WifiIPad {
public:
    // Nothing when the identity cannot be made.
    static std::unique_ptr<WifiIPad> make(const std::string& name);
    // One that already trusts the computer of that fingerprint, as an earlier
    // pairing would have left it.
    static std::unique_ptr<WifiIPad> make(const std::string& name,
                                          const morvit_link::PeerFingerprint& computer);
    ~WifiIPad();
    WifiIPad(const WifiIPad&) = delete;
    WifiIPad& operator=(const WifiIPad&) = delete;

    // The user scanned the computer's QR code: the next dial pairs with it.
    void scan(const morvit_link::PairingInvitation& invitation);
    // The user chose to ask the computer to allow this iPad on Wi-Fi.
    void askToBeAllowed();
    // Dials the computer's service at 127.0.0.1:port; a link still open is closed first.
    void dial(std::uint16_t port, const std::string& serviceName);
    void hangUp();

    // Until the link is established (true) or closed (false), at most limit.
    bool awaitEstablished(std::chrono::milliseconds limit);
    bool established();
    // Whether the last link closed, and why (as closeReason gives it).
    std::optional<std::string> closedBecause();
    const morvit_link::PeerFingerprint& fingerprint() const { return identity_->fingerprint(); }
    // The iPad's own key: the same iPad may also be on the cable.
    const platform::crypto::P256PrivateKey& key() const { return key_; }
    // Whether the computer was trusted (not paired or allowed) on this link.
    bool trustedOnArrival();
    // The code shown on the iPad during an allow exchange, once there is one.
    std::optional<std::string> allowCode();
    // Why the last link closed, for the test's messages.
    std::string closeReason();

private:
    WifiIPad(std::shared_ptr<morvit_quic::LinkIdentity> identity,
             std::shared_ptr<morvit_quic::TrustAuthority> trust, platform::crypto::P256PrivateKey key);

    platform::executor::SerialQueue queue_{"ipad"};
    std::unique_ptr<platform::quic::Transport> transport_;
    std::shared_ptr<morvit_quic::LinkIdentity> identity_;
    std::shared_ptr<morvit_quic::TrustAuthority> trust_;
    platform::crypto::P256PrivateKey key_;
    std::shared_ptr<morvit_quic::QuicLinkClient> client_;
    std::mutex mutex_;
    std::optional<morvit_quic::QuicLinkClient::Phase> phase_;
    std::optional<std::string> allowCode_;
};

}  // namespace app_end_to_end
