#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/UsbPeerAuth.h"
#include "Platform/Crypto/Crypto.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"

namespace receiver_peers {

// A TEST FIXTURE ONLY: the iPad app's end of cable authentication, speaking
// through the fake usbmuxd's simulated iPad. Each pump reads what the computer
// sent on the device's newest link and answers as the iPad does: its own
// challenge, its proof, and its verdict on the computer once proven; after
// admission it seals application payloads.
class CableIPad {
public:
    explicit CableIPad(std::string label = "Drawing iPad", bool trustsComputer = true,
                       std::optional<platform::crypto::P256PrivateKey> identity = std::nullopt);

    // Handles everything new from the computer; a new link starts afresh.
    void pump(fake_usbmuxd::FakeUsbmuxd& daemon, std::int64_t deviceID, base::Instant now);
    // Seals and sends one application payload; false before admission.
    bool send(fake_usbmuxd::FakeUsbmuxd& daemon, std::int64_t deviceID, morvit_link::ByteView payload);

    const morvit_link::PeerFingerprint& fingerprint() const { return fingerprint_; }
    const std::string& label() const { return label_; }
    // The authentication of the current link, if one is open.
    const std::optional<morvit_link::UsbPeerAuth>& auth() const { return auth_; }
    bool isAdmitted() const { return auth_ && auth_->isAdmitted(); }
    // Application payloads the computer sent, opened.
    const std::vector<morvit_link::Bytes>& received() const { return received_; }
    const std::vector<morvit_link::UsbPeerAuth::Failure>& failures() const { return failures_; }

private:
    void handle(const std::optional<morvit_link::UsbPeerAuth::Event>& event,
                fake_usbmuxd::FakeUsbmuxd& daemon, std::int64_t deviceID);

    std::string label_;
    bool trustsComputer_;
    platform::crypto::P256PrivateKey identity_;
    morvit_link::PeerFingerprint fingerprint_;
    std::optional<morvit_link::UsbPeerAuth> auth_;
    std::optional<std::size_t> linkIndex_;
    std::size_t seen_ = 0;
    std::vector<morvit_link::Bytes> received_;
    std::vector<morvit_link::UsbPeerAuth::Failure> failures_;
};

}  // namespace receiver_peers
