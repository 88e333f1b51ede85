/*
 * Plays the iPad's end of a USB cable against a fake usbmuxd. The caller drives it through pump,
 * which finds the device's current link, starts a new authentication when that link changes, and
 * feeds payloads it has not read yet to auth_. handle turns the resulting events into replies or
 * kept results. linkIndex_ and seen_ hold the reading position between calls, and send works only
 * once this side is admitted.
 */
#include "testing/ReceiverPeers/CableIPad.h"

#include <utility>

#include "Platform/Crypto/Random.h"

namespace receiver_peers {

using morvit_link::Bytes;
using morvit_link::ByteView;
using morvit_link::UsbPeerAuth;

namespace {

platform::crypto::P256PrivateKey newKey() {
    return platform::crypto::P256PrivateKey::generate(platform::crypto::systemRandom()).value();
}

}  // namespace

CableIPad::CableIPad(std::string label, bool trustsComputer,
                     std::optional<platform::crypto::P256PrivateKey> identity)
    : label_(std::move(label)),
      trustsComputer_(trustsComputer),
      identity_(identity ? std::move(*identity) : newKey()),
      fingerprint_(*morvit_link::UsbAuthTranscript::fingerprint(identity_.publicKey().x963())) {}

void CableIPad::pump(fake_usbmuxd::FakeUsbmuxd& daemon, std::int64_t deviceID, base::Instant now) {
    const auto snapshot = daemon.snapshot();
    const auto signer = [key = identity_](ByteView transcript) -> std::optional<Bytes> {
        auto signature = key.sign(transcript);
        return signature ? std::optional<Bytes>(*signature) : std::nullopt;
    };
    const auto drain = [&](std::size_t index) {
        const auto& payloads = snapshot.links[index].payloads;
        // seen_ outlives the call, so a later pump goes on after the last payload read and none is
        // handled twice.
        for (; seen_ < payloads.size(); ++seen_) {
            handle(auth_->receive(payloads[seen_], now, signer), daemon, deviceID);
        }
    };
    std::optional<std::size_t> newest;
    for (std::size_t i = 0; i < snapshot.links.size(); ++i) {
        // The last connected entry for the device wins: with entry 0 closed and entry 2 connected,
        // newest is 2.
        if (snapshot.links[i].deviceID == deviceID && snapshot.links[i].connected) {
            newest = i;
        }
    }
    // Must come before auth_ and seen_ are replaced below, since both still belong to the old link
    // and its remaining payloads need them.
    if (linkIndex_ && linkIndex_ != newest && auth_ && *linkIndex_ < snapshot.links.size()) {
        // What the computer sent before the link went away still arrives.
        drain(*linkIndex_);
    }
    if (!newest) {
        auth_.reset();
        linkIndex_.reset();
        return;
    }
    if (newest != linkIndex_) {
        // A new link: fresh nonce and agreement key, and this side's challenge first.
        linkIndex_ = newest;
        // The position counts within one link's payloads, so it starts again with each new link.
        seen_ = 0;
        morvit_link::UsbAuthNonce nonce{};
        if (!platform::crypto::systemRandom().fill(nonce)) {
            return;
        }
        auth_.emplace(morvit_link::UsbAuthRole::iPad, fingerprint_, identity_.publicKey().x963(), label_,
                      nonce, 2, now, newKey());
        (void)daemon.ipadSend(deviceID, auth_->challenge());
    }
    drain(*newest);
}

void CableIPad::handle(const std::optional<UsbPeerAuth::Event>& event, fake_usbmuxd::FakeUsbmuxd& daemon,
                       std::int64_t deviceID) {
    if (!event) {
        return;
    }
    using Event = UsbPeerAuth::Event;
    if (const auto* send = event->as<Event::Send>()) {
        (void)daemon.ipadSend(deviceID, send->frame);
    } else if (event->as<Event::Proven>() != nullptr) {
        // An iPad that does not trust the computer sends no verdict, which leaves the computer
        // proven but waiting.
        if (trustsComputer_) {
            if (auto verdict = auth_->sendVerdict(morvit_link::UsbAuthVerdict::accepted)) {
                (void)daemon.ipadSend(deviceID, *verdict);
            }
        }
    } else if (const auto* data = event->as<Event::Data>()) {
        received_.push_back(data->payload);
    } else if (const auto* failed = event->as<Event::Failed>()) {
        failures_.push_back(failed->failure);
    }
}

bool CableIPad::send(fake_usbmuxd::FakeUsbmuxd& daemon, std::int64_t deviceID, ByteView payload) {
    if (!isAdmitted()) {
        return false;
    }
    auto sealed = auth_->seal(payload);
    // False also when sealing fails or the daemon does not take the frame.
    return sealed && daemon.ipadSend(deviceID, *sealed);
}

}  // namespace receiver_peers
