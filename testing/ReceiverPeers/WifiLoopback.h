#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "MorvitLink/PairingCode.h"
#include "MorvitLink/PairingTicket.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/QuicLinkClient.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "Platform/Quic/DatagramSocket.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"
#include "testing/ReceiverPeers/ReceiverRig.h"

namespace receiver_peers {

// A TEST FIXTURE ONLY: the receiver with its Wi-Fi route on the real QUIC
// stack over loopback, on its own queue, and the simulated iPad (the QUIC
// link client with its own identity and trust book) on another. The event
// sink is the caller's. With serial queues both sides run in real time on
// their own threads (WifiLoopback); with manual executors both run in virtual
// time on the test's thread, driven by await and advance (VirtualWifiLoopback),
// so waits of many seconds cost nothing.
template <class Queue>
class BasicWifiLoopback {
public:
    static constexpr bool isVirtual = std::is_same_v<Queue, platform::executor::ManualExecutor>;

    explicit BasicWifiLoopback(duroro_daved_core::TabletEventSink& sink, std::string serviceName = "Studio")
        : sink_(sink), serviceName_(std::move(serviceName)) {}

    ~BasicWifiLoopback() { stop(); }

    // Starts the receiver: Wi-Fi only, pairing open while nothing is trusted;
    // with listening, true once the Wi-Fi listener has a port.
    bool start(bool listening = true) {
        macTransport_ = platform::quic::makeNgtcpTransport(macQueue_, datagrams);
        padTransport_ = platform::quic::makeNgtcpTransport(padQueue_, datagrams);
        morvit_receiver::ReceiverPlatform platform{
            macQueue_,
            sink_,
            displays,
            scrolling,
            held,
            {},
            nullptr,
            keyStore ? keyStore : std::shared_ptr<platform::keystore::KeyStore>(macKeys_),
            macTransport_.get(),
            &advertiser_,
            {},
            std::nullopt,
            "loopback",
            0,
            {}};
        // The key store is called on a queue of its own, as in the program.
        platform.keyring = &keyringQueue_;
        // The note beside the keys is written on a small queue of its own,
        // as in the program: never behind a key store call.
        platform.notes = &notesQueue_;
        platform.fallbackKeyStore = fallbackKeyStore;
        platform.listNotes = listNotes;
        platform.endLog = endLog;
        platform.random = random;
        morvit_receiver::ReceiverConfiguration config("Studio", true, false, false, "Morvit", {},
                                                      morvit_receiver::MacLinkKeychain::companion(), false);
        config.serviceName = serviceName_;
        config.wifiPlayout = wifiPlayout;
        macQueue_.invokeSync([&] {
            auto made = morvit_receiver::TabletReceiver::make(
                config, platform, [] { return true; },
                [] { return duroro_daved_core::SystemSuspension::Observed{}; },
                [this](const morvit_receiver::ReceiverEvent& event) {
                    if (const auto* log = event.as<morvit_receiver::ReceiverEvent::Log>()) {
                        std::lock_guard lock(mutex_);
                        logs_.push_back(log->text);
                    } else if (const auto* status = event.as<morvit_receiver::ReceiverEvent::Status>()) {
                        latest_.put(status->status);
                    }
                });
            if (made) {
                receiver_ = *made;
                receiver_->start();
            }
        });
        if (!receiver_) {
            return false;
        }
        return !listening || await([&] { return port().has_value(); });
    }

    void stop() {
        if (client_) {
            padQueue_.invokeSync([&] {
                client_->close(morvit_link::ControlRecord::GoodbyeReason::userDisconnect);
                client_.reset();
            });
        }
        if (receiver_) {
            receiver_->stopAndWait();
            macQueue_.invokeSync([&] { receiver_.reset(); });
        }
        if constexpr (!isVirtual) {
            keyringQueue_.shutdown();
            notesQueue_.shutdown();
            padQueue_.shutdown();
            macQueue_.shutdown();
        }
    }

    // Virtual time only: the computer's side ends where it stands, from any
    // task of the test's thread (one of the key store's calls included):
    // with stopping, as the program's end does (the receiver's stop, with
    // its goodbyes and its note); else as a kill, with nothing more. From
    // then on the receiver's queue and the key store's never run again (the
    // process is gone), and the receiver is kept, stopped or not, for the
    // test to read what it held; the iPad's side goes on.
    void halt(bool stopping) requires isVirtual {
        if (stopping && receiver_) {
            receiver_->stopAndWait();
        }
        halted_ = true;
    }
    bool halted() const { return halted_; }

    std::optional<std::uint16_t> port() {
        std::optional<std::uint16_t> found;
        if (halted_) {
            return found;
        }
        macQueue_.invokeSync([&] {
            if (receiver_->server()) {
                found = receiver_->server()->port();
            }
        });
        return found;
    }
    // The newest status the receiver published.
    std::optional<morvit_receiver::ReceiverStatus> status() {
        if (auto next = latest_.take()) {
            status_ = next;
        }
        return status_;
    }
    std::vector<std::string> logs() {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    bool logged(const std::string& text) {
        const auto all = logs();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

    // The iPad types the code the receiver printed and dials it.
    bool dial(std::optional<std::string> typedCode) {
        padQueue_.invokeSync([&] {
            makePad();
            if (typedCode) {
                if (auto code = morvit_link::PairingCode::parse(*typedCode)) {
                    padTrust_->setTicket(morvit_link::PairingTicket::make(
                        morvit_link::PairingTicket::Source::code(*code), serviceName_, padQueue_.now()));
                }
            }
            startClient();
        });
        return connectClient();
    }
    // The iPad asks to be allowed on Wi-Fi (no code), and its user confirms
    // the code it shows: the owner answers the question the computer shows.
    bool dialToBeAllowed() {
        padQueue_.invokeSync([&] {
            makePad();
            padTrust_->setAllowIntent(padQueue_.now());
            startClient();
            client_->onAllowCode = [client = std::weak_ptr(client_)](morvit_link::AllowCode) {
                if (auto confirming = client.lock()) {
                    confirming->confirmAllowCode();
                }
            };
        });
        return connectClient();
    }
    // Whether the iPad holds this computer as paired: it heard it was.
    bool padPaired() {
        bool paired = false;
        padQueue_.invokeSync([&] { paired = padTrust_ && !padTrust_->records().empty(); });
        return paired;
    }
    // Time passes for the computer and the iPad while a call is under way
    // elsewhere (virtual time only): what falls due runs at the next drive.
    void passTime(base::Duration span) requires isVirtual {
        macQueue_.passTime(span);
        padQueue_.passTime(span);
    }
    // Queues a task of the receiver's behind what its queue holds now, without
    // running anything (virtual time only): what another queue posts before
    // the next drive runs after it. False, and nothing queued, once the
    // receiver is stopped or the computer's side halted: no window is left
    // to post from (a stop runs what was queued before it).
    template <class F>
    bool postToReceiver(F&& task) requires isVirtual {
        if (!receiver_ || halted_) {
            return false;
        }
        macQueue_.post([this, task = std::forward<F>(task)]() mutable { task(*receiver_); });
        return true;
    }
    bool established() {
        bool yes = false;
        padQueue_.invokeSync([&] { yes = client_ && client_->isEstablished(); });
        return yes;
    }
    bool closed() {
        std::lock_guard lock(mutex_);
        return !phases_.empty() && phases_.back().is<morvit_quic::QuicLinkClient::Phase::Closed>();
    }
    // Why the iPad's last link closed, once it has.
    std::optional<morvit_link::LinkCloseReason> closeReason() {
        std::lock_guard lock(mutex_);
        if (phases_.empty()) {
            return std::nullopt;
        }
        const auto* closed = phases_.back().as<morvit_quic::QuicLinkClient::Phase::Closed>();
        return closed ? std::optional(closed->reason) : std::nullopt;
    }
    bool sendPen(const morvit_link::Bytes& state) {
        bool sent = false;
        padQueue_.invokeSync([&] { sent = client_ && client_->sendPen(state); });
        return sent;
    }
    void hangUp() {
        padQueue_.invokeSync([&] {
            if (client_) {
                client_->close(morvit_link::ControlRecord::GoodbyeReason::userDisconnect);
                client_.reset();
            }
        });
    }
    const morvit_link::PeerFingerprint& padFingerprint() const { return padIdentity_->fingerprint(); }
    morvit_link::PeerFingerprint macFingerprint() {
        std::optional<morvit_link::PeerFingerprint> found;
        macQueue_.invokeSync([&] { found = receiver_->identity()->fingerprint(); });
        return *found;
    }
    // The next dial is made by another iPad, with an identity of its own.
    void nextIPad() {
        padQueue_.invokeSync([&] {
            padIdentity_.reset();
            padTrust_.reset();
        });
    }
    void clearPhases() {
        std::lock_guard lock(mutex_);
        phases_.clear();
    }

    // Runs task on the receiver's queue; nothing once the computer's side
    // is halted (its queue never runs again).
    template <class F>
    void onReceiver(F&& task) {
        if (halted_) {
            return;
        }
        macQueue_.invokeSync([&] { task(*receiver_); });
    }

    // The receiver's clock.
    base::Instant now() { return macQueue_.now(); }

    // Until done() holds: in real time by polling, in virtual time by running
    // both sides and moving both clocks by step at a time.
    bool await(const std::function<bool()>& done, base::Duration limit = base::Duration::seconds(5),
               base::Duration step = base::Duration::milliseconds(1)) {
        if constexpr (isVirtual) {
            const base::Instant end = macQueue_.now() + limit;
            while (true) {
                settle();
                if (done()) {
                    return true;
                }
                if (macQueue_.now() >= end) {
                    return false;
                }
                padQueue_.advanceBy(step);
                if (halted_) {
                    macQueue_.passTime(step);
                } else {
                    macQueue_.advanceBy(step);
                }
            }
        } else {
            (void)step;
            return waitUntil(done, std::chrono::milliseconds(limit.count() / 1'000'000));
        }
    }
    // Virtual time only: both sides run for this long.
    void advance(base::Duration total,
                 base::Duration step = base::Duration::milliseconds(10)) requires isVirtual {
        (void)await([] { return false; }, total, step);
    }

    static bool waitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    FixedDisplays displays;
    FixedScrolling scrolling;
    FixedHeld held;
    bool wifiPlayout = true;
    // The receiver's key store; an in-memory one unless a test sets another before start.
    std::shared_ptr<platform::keystore::KeyStore> keyStore;
    // Where a new key goes when no keyring can keep it; none unless a test sets it.
    std::shared_ptr<platform::keystore::KeyStore> fallbackKeyStore;
    // The note beside the keys, which outlives a start when a test keeps it;
    // the receiver's own in memory unless a test sets one.
    std::shared_ptr<platform::keystore::ListNotes> listNotes;
    // The program's log after the receiver is gone; none unless a test sets it.
    std::function<void(std::string_view)> endLog;
    // Virtual time only: whether the key store's queue runs as the rest is
    // driven; a test holds it to see what goes on while the key store works.
    bool keyringRuns = true;
    // Virtual time only: the key store's queue runs one call at a time, with
    // the other queues run between each (else it runs until idle).
    bool interleaved = false;
    // Where both sides' datagrams go, set before start: a loop of this
    // process (testing/DatagramLoop), where each is there when its send
    // returns (the system's loopback may hold one back while the machine is
    // busy). None: the system's UDP sockets.
    std::shared_ptr<platform::quic::DatagramSockets> datagrams;
    // Where the computer's and the iPads' keys, codes and nonces come from,
    // set before start; none: the system's secure source.
    platform::crypto::RandomSource* random = nullptr;
    // The queue the receiver calls the key store on.
    Queue& keyring() { return keyringQueue_; }
    // Whether a task of the receiver's queue is running now (virtual time).
    bool onReceiverQueue() const { return macQueue_.isCurrent(); }

private:
    platform::crypto::RandomSource& randomSource() {
        return random != nullptr ? *random : platform::crypto::systemRandom();
    }
    // The iPad's identity and trust book, made at its first dial. On the pad's queue.
    void makePad() {
        padKeys_ = std::make_shared<key_store_doubles::MemoryKeyStore>();
        if (!padIdentity_) {
            auto made =
                morvit_quic::LinkIdentityStore::create(*padKeys_, "pad", "Drawing iPad", randomSource());
            padIdentity_ = std::make_shared<morvit_quic::LinkIdentity>(std::move(*made));
            padTrust_ = *morvit_quic::TrustAuthority::make(
                std::make_shared<key_store_doubles::MemoryTrustBookStore>(), randomSource());
        }
    }
    void startClient() {
        client_ = morvit_quic::QuicLinkClient::make(padQueue_, *padTransport_, padIdentity_, padTrust_,
                                                    randomSource());
        client_->onPhase = [this](const morvit_quic::QuicLinkClient::Phase& phase) {
            std::lock_guard lock(mutex_);
            phases_.push_back(phase);
        };
    }
    // The iPad's client dials the receiver's port; false while nothing listens.
    bool connectClient() {
        const auto target = port();
        if (!target) {
            return false;
        }
        padQueue_.invokeSync([&] {
            client_->connect({"127.0.0.1", *target}, serviceName_, false, false, std::nullopt);
        });
        return true;
    }
    // Both executors start at the same instant, well after zero.
    static auto queueArgument(const char* label) {
        if constexpr (isVirtual) {
            (void)label;
            return base::Instant() + base::Duration::seconds(1000);
        } else {
            return std::string(label);
        }
    }
    void settle() requires isVirtual {
        if (halted_) {
            padQueue_.runUntilIdle();
            return;
        }
        padQueue_.runUntilIdle();
        macQueue_.runUntilIdle();
        // The note's queue never waits on the key store: it runs whether or
        // not the keyring answers.
        notesQueue_.runUntilIdle();
        if (keyringRuns && interleaved) {
            // One keyring call at a time, the receiver's queue (and the
            // iPad's, and the note's) running between: as threads that each go on.
            while (!halted_ && keyringQueue_.runOne()) {
                if (halted_) {
                    break;
                }
                macQueue_.runUntilIdle();
                padQueue_.runUntilIdle();
                macQueue_.runUntilIdle();
                notesQueue_.runUntilIdle();
            }
        } else if (keyringRuns) {
            keyringQueue_.runUntilIdle();
            macQueue_.runUntilIdle();
            notesQueue_.runUntilIdle();
        }
        padQueue_.runUntilIdle();
    }

    duroro_daved_core::TabletEventSink& sink_;
    std::string serviceName_;
    Queue macQueue_{queueArgument("morvit.receiver")};
    Queue padQueue_{queueArgument("ipad")};
    Queue keyringQueue_{queueArgument("morvit.keyring")};
    Queue notesQueue_{queueArgument("morvit.notes")};
    std::unique_ptr<platform::quic::Transport> macTransport_;
    std::unique_ptr<platform::quic::Transport> padTransport_;
    platform::dnssd::ManualAdvertiser advertiser_;
    std::shared_ptr<key_store_doubles::MemoryKeyStore> macKeys_ =
        std::make_shared<key_store_doubles::MemoryKeyStore>();
    std::shared_ptr<key_store_doubles::MemoryKeyStore> padKeys_;
    std::shared_ptr<morvit_quic::LinkIdentity> padIdentity_;
    std::shared_ptr<morvit_quic::TrustAuthority> padTrust_;
    std::shared_ptr<morvit_quic::QuicLinkClient> client_;
    std::shared_ptr<morvit_receiver::TabletReceiver> receiver_;
    morvit_receiver::LatestStatus latest_;
    std::optional<morvit_receiver::ReceiverStatus> status_;
    std::mutex mutex_;
    std::vector<std::string> logs_;
    std::vector<morvit_quic::QuicLinkClient::Phase> phases_;
    bool halted_ = false;
};

using WifiLoopback = BasicWifiLoopback<platform::executor::SerialQueue>;
using VirtualWifiLoopback = BasicWifiLoopback<platform::executor::ManualExecutor>;

}  // namespace receiver_peers
