/*
 * Plays the iPad's side of a Wi-Fi link against a computer listening on this machine. The client
 * lives on the object's own serial queue, and public calls enter that queue and wait for it.
 * Client callbacks copy the phase and the allow code into fields under a mutex, so the test's
 * thread can read them without entering the queue. A ticket or an allow intent is put in the trust
 * authority with scan() or askToBeAllowed() ahead of dial(), which hands that authority to a new
 * client.
 */
#include "testing/AppEndToEnd/WifiIPad.h"

#include <thread>

#include "MorvitLink/PairingTicket.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "Platform/Crypto/Random.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

namespace app_end_to_end {

using morvit_quic::QuicLinkClient;

std::unique_ptr<WifiIPad> WifiIPad::make(const std::string& name) {
    key_store_doubles::MemoryKeyStore keys;
    auto identity =
        morvit_quic::LinkIdentityStore::create(keys, "ipad", name, platform::crypto::systemRandom());
    auto trust =
        morvit_quic::TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
    auto key = morvit_quic::LinkIdentityStore::findKey(keys, "ipad");
    // The key lookup has two layers: the lookup itself can fail, or it can succeed and find
    // nothing. Both end in a null result.
    if (!identity || !trust || !key || !*key) {
        return nullptr;
    }
    return std::unique_ptr<WifiIPad>(new WifiIPad(
        std::make_shared<morvit_quic::LinkIdentity>(std::move(*identity)), *trust, std::move(**key)));
}

std::unique_ptr<WifiIPad> WifiIPad::make(const std::string& name,
                                         const morvit_link::PeerFingerprint& computer) {
    auto pad = make(name);
    if (!pad) {
        return nullptr;
    }
    // Only the plain pinned outcome counts; an error or a different pin result drops the new iPad
    // and gives null.
    const auto pinned = pad->trust_->pinWired(computer, "Computer", false);
    return pinned && *pinned == morvit_link::WiredPin::pinned() ? std::move(pad) : nullptr;
}

// The transport is built on queue_, which the class declares first, so the queue exists before the
// transport and is destroyed after it.
WifiIPad::WifiIPad(std::shared_ptr<morvit_quic::LinkIdentity> identity,
                   std::shared_ptr<morvit_quic::TrustAuthority> trust, platform::crypto::P256PrivateKey key)
    : transport_(platform::quic::makeNgtcpTransport(queue_)),
      identity_(std::move(identity)),
      trust_(std::move(trust)),
      key_(std::move(key)) {}

WifiIPad::~WifiIPad() {
    // Hanging up runs on the queue, so it has to come before the shutdown.
    hangUp();
    queue_.shutdown();
}

void WifiIPad::scan(const morvit_link::PairingInvitation& invitation) {
    queue_.invokeSync([&] {
        trust_->setTicket(morvit_link::PairingTicket::make(morvit_link::PairingTicket::Source::qr(invitation),
                                                           invitation.serviceName(), queue_.now()));
    });
}

void WifiIPad::askToBeAllowed() {
    queue_.invokeSync([&] { trust_->setAllowIntent(queue_.now()); });
}

void WifiIPad::dial(std::uint16_t port, const std::string& serviceName) {
    hangUp();
    queue_.invokeSync([&] {
        {
            // Clears the previous link's outcome, or awaitEstablished() could answer from the old
            // phase. The lock ends before connect(), since the callbacks take the same
            // non-recursive mutex.
            std::lock_guard lock(mutex_);
            phase_.reset();
            allowCode_.reset();
        }
        client_ = QuicLinkClient::make(queue_, *transport_, identity_, trust_);
        client_->allowName = identity_->commonName();
        client_->onPhase = [this](const QuicLinkClient::Phase& phase) {
            std::lock_guard lock(mutex_);
            phase_ = phase;
        };
        // The iPad's user sees the same code as the computer's and confirms it;
        // the confirmation goes out after the event that showed the code.
        std::weak_ptr<QuicLinkClient> weak = client_;
        // The callback holds the client weakly: the client owns the callback, so a strong pointer
        // would keep the client alive for good.
        client_->onAllowCode = [this, weak](morvit_link::AllowCode code) {
            {
                std::lock_guard lock(mutex_);
                allowCode_ = code.text();
            }
            queue_.post([weak] {
                if (auto client = weak.lock()) {
                    client->confirmAllowCode();
                }
            });
        };
        client_->connect({"127.0.0.1", port}, serviceName, false, false, std::nullopt);
    });
}

// Does nothing without a client. phase_ is left as it is, so the last link's outcome can still be
// read until the next dial().
void WifiIPad::hangUp() {
    queue_.invokeSync([&] {
        if (client_) {
            client_->close(morvit_link::ControlRecord::GoodbyeReason::userDisconnect);
            client_.reset();
        }
    });
}

bool WifiIPad::awaitEstablished(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms. False means either closed or out of time, and closeReason() tells the two
    // apart. A limit of zero returns false without looking at the phase.
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(mutex_);
            if (phase_ && phase_->is<QuicLinkClient::Phase::Established>()) {
                return true;
            }
            if (phase_ && phase_->is<QuicLinkClient::Phase::Closed>()) {
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Asks on the queue because client_ is only touched there. After hangUp() there is no client, so
// the answer is false.
bool WifiIPad::trustedOnArrival() {
    bool trusted = false;
    queue_.invokeSync([&] {
        trusted = client_ && client_->trustDecision() &&
                  client_->trustDecision()->is<morvit_link::TrustDecision::Trusted>();
    });
    return trusted;
}

std::optional<std::string> WifiIPad::allowCode() {
    std::lock_guard lock(mutex_);
    return allowCode_;
}

bool WifiIPad::established() {
    std::lock_guard lock(mutex_);
    return phase_ && phase_->is<QuicLinkClient::Phase::Established>();
}

std::optional<std::string> WifiIPad::closedBecause() {
    std::lock_guard lock(mutex_);
    const auto* closed = phase_ ? phase_->as<QuicLinkClient::Phase::Closed>() : nullptr;
    return closed ? std::optional(closed->reason.describe()) : std::nullopt;
}

std::string WifiIPad::closeReason() {
    std::lock_guard lock(mutex_);
    if (!phase_) {
        return "no answer from the computer";
    }
    const auto* closed = phase_->as<QuicLinkClient::Phase::Closed>();
    return closed ? closed->reason.describe() : "still connecting";
}

}  // namespace app_end_to_end
