#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/SpikePacket.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/MemoryTransport.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"
#include "testing/KeyStoreDoubles/ScriptedKeyStore.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace receiver_peers {

using namespace base::literals;

// The receiver's platform readings as fixed values a test sets.
struct FixedDisplays final : morvit_receiver::DisplayReader {
    std::optional<morvit_receiver::DisplayGeometry> geometry =
        morvit_receiver::DisplayGeometry{{0, 0, 1920, 1080}, std::nullopt};
    std::expected<morvit_receiver::DisplayGeometry, std::string> read() override {
        if (!geometry) {
            return std::unexpected(std::string("no display server"));
        }
        return *geometry;
    }
};
struct FixedScrolling final : morvit_receiver::ScrollDirectionReader {
    bool natural = false;
    int reads = 0;
    bool naturalScrolling() override {
        ++reads;
        return natural;
    }
};
struct FixedHeld final : morvit_receiver::HeldInputReader {
    duroro_daved_core::HeldInput held;
    duroro_daved_core::HeldInput current() override { return held; }
};
struct FixedRadio final : morvit_receiver::RadioReader {
    std::optional<morvit_link::RadioReading> reading;
    int reads = 0;
    std::optional<morvit_link::RadioReading> read() override {
        ++reads;
        return reading;
    }
};

// A TEST FIXTURE ONLY: one receiver on a manual executor with a recording sink,
// in-memory key store, QUIC transport and advertiser, and (when asked) the fake
// usbmuxd. Every event the receiver reports is kept.
struct ReceiverRig {
    explicit ReceiverRig(bool withDaemon = false) {
        if (withDaemon) {
            daemon = fake_usbmuxd::FakeUsbmuxd::start();
        }
    }
    ~ReceiverRig() {
        if (receiver) {
            receiver->stopAndWait();
        }
        receiver.reset();
    }

    morvit_receiver::ReceiverConfiguration configuration(bool wifi, bool usb) const {
        morvit_receiver::ReceiverConfiguration config("Studio", wifi, usb, false, "Morvit", {},
                                                      morvit_receiver::MacLinkKeychain::companion(), false);
        return config;
    }

    // Creates the receiver (not started).
    bool make(morvit_receiver::ReceiverConfiguration config) {
        morvit_receiver::ReceiverPlatform platform{executor, sink,         displays, scrolling,  held,
                                                   {},       nullptr,      keys,     &transport, &advertiser,
                                                   {},       std::nullopt, "test",   0,          {}};
        platform.radio = &radio;
        if (keyStore) {
            platform.keyStore = keyStore;
        }
        platform.fallbackKeyStore = fallbackKeys;
        platform.elsewhereKeyStore = elsewhereKeys;
        platform.listNotes = listNotes;
        platform.keyringExpected = keyringExpected;
        platform.keyring = keyring;
        platform.keysLog = [this](std::string_view line) { keyLines.emplace_back(line); };
        platform.makePathMonitor = [this]() -> std::unique_ptr<platform::network::PathMonitor> {
            auto monitor = std::make_unique<platform::network::ManualPathMonitor>();
            pathMonitor = monitor.get();
            return monitor;
        };
        if (daemon) {
            platform.usbmuxd = daemon->address();
        } else if (usbmuxd) {
            platform.usbmuxd = usbmuxd;
        }
        auto made = morvit_receiver::TabletReceiver::make(
            std::move(config), std::move(platform),
            [this] {
                ++permissionReads;
                return permitted;
            },
            [] { return duroro_daved_core::SystemSuspension::Observed{}; },
            [this](const morvit_receiver::ReceiverEvent& event) { events.push_back(event); });
        if (!made) {
            return false;
        }
        receiver = *made;
        return true;
    }

    // Runs task on the receiver's executor, then what it queued there (the
    // key store's calls among them, unless a test gives them a queue of
    // their own).
    template <class F>
    void on(F&& task) {
        executor.invokeSync(std::forward<F>(task));
        executor.runUntilIdle();
    }
    // Starts the receiver and lets its look at the keys finish (on the key
    // store's queue, which is the executor unless a test gives it its own).
    void start() {
        on([&] { receiver->start(); });
    }

    // Runs the executor and the fake daemon's socket exchanges for this long.
    void advance(base::Duration total, base::Duration stride = 10_ms) {
        for (base::Duration done; done < total; done += stride) {
            executor.advanceBy(stride);
            settle();
        }
    }
    void settle() {
        for (int round = 0; round < 4; ++round) {
            if (daemon) {
                (void)daemon->snapshot();
            }
            executor.runUntilIdle();
        }
    }

    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (const auto* log = event.as<morvit_receiver::ReceiverEvent::Log>()) {
                out.push_back(log->text);
            }
        }
        return out;
    }
    bool logged(std::string_view text) const {
        const auto all = logs();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    std::size_t countLogs(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& line : logs()) {
            n += line.starts_with(prefix) ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> diagnostics() const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (const auto* d = event.as<morvit_receiver::ReceiverEvent::Diagnostic>()) {
                out.push_back(d->diagnostic.text);
            }
        }
        return out;
    }
    std::optional<morvit_receiver::ReceiverStatus> lastStatus() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (const auto* s = it->as<morvit_receiver::ReceiverEvent::Status>()) {
                return s->status;
            }
        }
        return std::nullopt;
    }

    static morvit_link::Bytes pen(duroro_daved_core::SpikePacket::Kind kind, std::uint32_t sequence, float x,
                                  float y, float pressure = 0.5f) {
        duroro_daved_core::SpikePacket packet;
        packet.sequence = sequence;
        packet.kind = kind;
        packet.x = x;
        packet.y = y;
        packet.pressure = kind == duroro_daved_core::SpikePacket::Kind::contact ? pressure : 0;
        packet.stroke = kind == duroro_daved_core::SpikePacket::Kind::contact ? 1 : 0;
        const auto bytes = packet.encode();
        return morvit_link::Bytes(bytes.begin(), bytes.end());
    }

    recording_sink::RecordingSink sink;
    platform::executor::ManualExecutor executor{base::Instant() + 1000_ms};
    FixedDisplays displays;
    FixedScrolling scrolling;
    FixedHeld held;
    FixedRadio radio;
    std::shared_ptr<key_store_doubles::ScriptedKeyStore> keys =
        std::make_shared<key_store_doubles::ScriptedKeyStore>();
    // The store the receiver is given in place of keys, when a test sets one (one that
    // wraps keys, say).
    std::shared_ptr<platform::keystore::KeyStore> keyStore;
    // Where a new pairing key goes while keys refuses it; none unless a test sets it.
    std::shared_ptr<platform::keystore::KeyStore> fallbackKeys;
    // The keyring beside key files in use, looked at for another identity; none unless a test sets it.
    std::shared_ptr<platform::keystore::KeyStore> elsewhereKeys;
    // The note beside the keys; the receiver's own in memory unless a test sets one.
    std::shared_ptr<platform::keystore::ListNotes> listNotes;
    // Whether the session has a bus on which a keyring could answer.
    bool keyringExpected = false;
    // The queue the receiver calls the key store on; the executor unless a test sets one.
    platform::executor::Executor* keyring = nullptr;
    platform::quic::MemoryTransport transport;
    platform::dnssd::ManualAdvertiser advertiser;
    platform::network::ManualPathMonitor* pathMonitor = nullptr;
    std::unique_ptr<fake_usbmuxd::FakeUsbmuxd> daemon;
    // Where usbmuxd is looked for when no fake daemon runs.
    std::optional<morvit_usb::UnixSocket::Address> usbmuxd;
    bool permitted = true;
    // How often the receiver read the input permission.
    std::size_t permissionReads = 0;
    std::vector<morvit_receiver::ReceiverEvent> events;
    std::vector<std::string> keyLines;
    std::shared_ptr<morvit_receiver::TabletReceiver> receiver;
};

}  // namespace receiver_peers
