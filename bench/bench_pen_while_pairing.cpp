/*
 * Runs a receiver and two link clients in one process and compares the longest gap between posted
 * pen events with and without a second client pairing. StampingSink notes when each event arrives,
 * SlowKeyring holds up key store calls, and IPad plays either client. The benchmark thread only
 * sets up, sleeps and measures, and reaches the clients through invokeSync on their queues. The
 * order matters: trust is pinned before the first client dials, the quiet span is measured before
 * pairing opens, and the keyring is slowed only just before the second client dials.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "DuroroDavedCore/SpikePacket.h"
#include "MorvitLink/PairingCode.h"
#include "MorvitLink/PairingTicket.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/QuicLinkClient.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "ReceiverStandIns.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

// links: MorvitReceiver MorvitQUIC PlatformQuic PlatformKeyStore PlatformDnssd PlatformExecutor
// links: testing_key_store_doubles testing_trust_book_doubles

// The longest moment a drawing iPad's pointer stands still while another iPad
// pairs and the keyring is slow to keep its record: every keyring call 8 s
// late (a password manager that asks before each access, a busy disk), or
// the keyring frozen for 10 s. The receiver, its key store queue, both iPads
// and the QUIC stack run in real time on queues of their own over loopback;
// the drawing iPad sends a pen sample every 4 ms. Each run measures the same
// span with no pairing first, then with the pairing, and reports both still
// moments and their ratio; a ratio over 2 is reported as an error. About 25 s
// a run.

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using morvit_link::Bytes;

// The pen events the receiver posts, each with the moment it was posted.
class StampingSink final : public duroro_daved_core::TabletEventSink {
public:
    duroro_daved_core::SinkOutcome post(const duroro_daved_core::ProbeEvent&) override {
        // Posts and measurements come from different threads, hence the lock. Reading the clock
        // while holding it keeps stamps_ in rising order, which longestStill relies on when it
        // subtracts neighbours.
        const std::lock_guard lock(mutex_);
        stamps_.push_back(Clock::now());
        return {};
    }
    std::optional<duroro_daved_core::ScreenPoint> pointerLocation() override {
        return duroro_daved_core::ScreenPoint{0, 0};
    }
    // The remaining calls answer with default values and leave no stamp, so only pen events count
    // as movement.
    duroro_daved_core::SinkOutcome postInput(const duroro_daved_core::SyntheticInput&) override { return {}; }
    duroro_daved_core::KeyModifiers heldModifiers() override { return {}; }
    duroro_daved_core::SinkOutcome postStrokes(const duroro_daved_core::TypingStroke&) override { return {}; }
    duroro_daved_core::SinkOutcome postScroll(const duroro_daved_core::ScrollWheelInput&) override {
        return {};
    }

    // The longest time between two posts from `from` on, and whether any came.
    std::optional<Clock::duration> longestStill(Clock::time_point from, Clock::time_point to) {
        const std::lock_guard lock(mutex_);
        // Stays empty until a stamp falls inside the window, which tells a pen that never moved
        // from one with no gaps.
        std::optional<Clock::time_point> last;
        Clock::duration longest{};
        for (const auto stamp : stamps_) {
            if (stamp < from || stamp > to) {
                continue;
            }
            if (last) {
                longest = std::max(longest, stamp - *last);
            }
            last = stamp;
        }
        if (!last) {
            return std::nullopt;
        }
        // The time from the last post to the end counts too, or a pointer that stopped for good
        // would look lively. With posts at 4, 8 and 20 ms and the window ending at 100 ms, the
        // gaps are 4 and 12 but the answer is 80.
        return std::max(longest, to - *last);
    }
    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return stamps_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> stamps_;
};

// A keyring in memory that, once slowed, answers every call late, or not at
// all until it thaws.
class SlowKeyring final : public platform::keystore::KeyStore {
public:
    // In late mode each call waits out its own delay; in frozen mode all calls wait for one shared
    // moment.
    enum class Mode { quick, late, frozen };

    void set(Mode mode, Clock::duration delay) {
        const std::lock_guard lock(mutex_);
        mode_ = mode;
        delay_ = delay;
        // The thaw is fixed here, not when a call arrives: frozen for 10 s, a call made after 7 s
        // waits only 3 s more.
        thawsAt_ = Clock::now() + delay;
        // Wakes calls already waiting, so a switch to quick releases them at once.
        changed_.notify_all();
    }

    // This and locate go straight to the inner store in every mode; the calls below wait first.
    platform::keystore::KeyStoreBackend backend() const override { return inner_.backend(); }
    std::string locate(const platform::keystore::ItemName& name) const override {
        return inner_.locate(name);
    }
    platform::keystore::KeyStoreResult<std::optional<platform::keystore::StoredItem>> read(
        const platform::keystore::ItemName& name) override {
        wait();
        return inner_.read(name);
    }
    platform::keystore::KeyStoreResult<void> write(const platform::keystore::ItemName& name,
                                                  std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> stamp,
                               const std::optional<platform::keystore::ItemMarks>& marks = std::nullopt) override {
        wait();
        return inner_.write(name, bytes, stamp, marks);
    }
    platform::keystore::KeyStoreResult<void> erase(const platform::keystore::ItemName& name) override {
        wait();
        return inner_.erase(name);
    }
    platform::keystore::KeyStoreResult<void> requestApproval() override {
        // Approval is granted after the wait without asking the inner store.
        wait();
        return {};
    }
    platform::keystore::KeyStoreResult<platform::keystore::KeyStoreState> inspect() override {
        wait();
        return inner_.inspect();
    }

private:
    // Blocks the calling thread as the mode demands. Both waits release the mutex, so set can
    // change the mode meanwhile, and their predicate ignores spurious wakeups and ends early only
    // for quick. Late calls made one after another add up: two at 8 s take 16 s.
    void wait() {
        std::unique_lock lock(mutex_);
        if (mode_ == Mode::late) {
            changed_.wait_for(lock, delay_, [this] { return mode_ == Mode::quick; });
        } else if (mode_ == Mode::frozen) {
            changed_.wait_until(lock, thawsAt_, [this] { return mode_ == Mode::quick; });
        }
    }

    key_store_doubles::MemoryKeyStore inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::quick;
    Clock::duration delay_{};
    Clock::time_point thawsAt_{};
};

using receiver_stand_ins::FixedDisplays;
using receiver_stand_ins::NothingHeld;
using receiver_stand_ins::Off;

// One iPad: its identity, trust book and QUIC link client on its own queue.
struct IPad {
    // The queue is declared before the transport and keys before the identity, so each exists by
    // the time it is used here. Both results are dereferenced unchecked, so creation has to
    // succeed.
    explicit IPad(const char* name) : queue(name), transport(platform::quic::makeNgtcpTransport(queue)) {
        identity = std::make_shared<morvit_quic::LinkIdentity>(
            *morvit_quic::LinkIdentityStore::create(keys, name, name, platform::crypto::systemRandom()));
        trust =
            *morvit_quic::TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
    }
    ~IPad() {
        // The timer is cancelled before the client goes, since its task dereferences client. Doing
        // both on the queue keeps that task from running in between, and the queue is shut down
        // only afterwards.
        queue.invokeSync([&] {
            drawing.cancel();
            if (client) {
                client->close(morvit_link::ControlRecord::GoodbyeReason::userDisconnect);
                client.reset();
            }
        });
        queue.shutdown();
    }
    // Returns once the connection has been started; callers poll established() to learn when it is
    // up.
    void dial(std::uint16_t port) {
        queue.invokeSync([&] {
            client = morvit_quic::QuicLinkClient::make(queue, *transport, identity, trust);
            client->connect({"127.0.0.1", port}, "Studio", false, false, std::nullopt);
        });
    }
    bool established() {
        bool yes = false;
        queue.invokeSync([&] { yes = client && client->isEstablished(); });
        return yes;
    }
    // A pen sample every 4 ms, hovering and moving.
    void draw() {
        // Needs dial first, because the task uses client without a check. The handle is kept in
        // drawing so that the timer can be cancelled.
        queue.invokeSync([&] {
            drawing = queue.every(base::Duration::milliseconds(4), [this] {
                duroro_daved_core::SpikePacket packet;
                packet.sequence = ++sequence;
                packet.kind = duroro_daved_core::SpikePacket::Kind::hover;
                // x sweeps from 0.2 to 0.797 over 200 samples, about 0.8 s, then jumps back, so
                // consecutive samples always differ in position.
                packet.x = 0.2f + static_cast<float>(sequence % 200) * 0.003f;
                packet.y = 0.5f;
                const auto bytes = packet.encode();
                (void)client->sendPen(Bytes(bytes.begin(), bytes.end()));
            });
        });
    }

    // Members are destroyed in reverse order, so the queue outlives the transport and client built
    // on it.
    platform::executor::SerialQueue queue;
    std::unique_ptr<platform::quic::Transport> transport;
    key_store_doubles::MemoryKeyStore keys;
    std::shared_ptr<morvit_quic::LinkIdentity> identity;
    std::shared_ptr<morvit_quic::TrustAuthority> trust;
    std::shared_ptr<morvit_quic::QuicLinkClient> client;
    platform::executor::TaskHandle drawing;
    std::uint32_t sequence = 0;
};

// Polls done every 2 ms on the calling thread until it holds or the limit passes.
template <class Done>
bool waitUntil(Done done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    // One last look after the deadline catches a condition that came true during the final sleep.
    return done();
}

void BM_PenStillWhileAnotherIpadPairs(benchmark::State& state) {
    const auto mode = static_cast<SlowKeyring::Mode>(state.range(0));
    // Both spans have this length so that their longest gaps compare fairly. It covers the 8 s
    // delay and the whole 10 s freeze.
    const auto span = 10s;
    for (auto _ : state) {
        platform::executor::SerialQueue receiverQueue("morvit.receiver");
        // Keyring work gets a queue of its own, so a blocked call does not by itself hold up the
        // receiver's queue, where the pen travels.
        platform::executor::SerialQueue keyringQueue("morvit.keyring");
        StampingSink sink;
        FixedDisplays displays;
        Off scrolling;
        NothingHeld held;
        platform::dnssd::ManualAdvertiser advertiser;
        auto transport = platform::quic::makeNgtcpTransport(receiverQueue);
        // Starts quick, so the receiver's start and the quiet span see no delay.
        auto keyring = std::make_shared<SlowKeyring>();
        morvit_receiver::ReceiverPlatform platform{
            receiverQueue,   sink,        displays, scrolling,    held,    {}, nullptr, keyring,
            transport.get(), &advertiser, {},       std::nullopt, "bench", 0,  {}};
        platform.keyring = &keyringQueue;
        morvit_receiver::ReceiverConfiguration config("Studio", true, false, false, "Morvit", {},
                                                      morvit_receiver::MacLinkKeychain::companion(), false);
        config.wifiPlayout = false;
        // Pairing is opened by hand after the quiet span; opening it earlier would spoil the
        // comparison.
        config.opensPairingWhenEmpty = false;
        std::shared_ptr<morvit_receiver::TabletReceiver> receiver;
        receiverQueue.invokeSync([&] {
            receiver = *morvit_receiver::TabletReceiver::make(
                config, platform, [] { return true; },
                [] { return duroro_daved_core::SystemSuspension::Observed{}; }, nullptr);
            receiver->start();
        });
        std::uint16_t port = 0;
        const auto listening = [&] {
            // The server may not exist yet or may have no port; both read as 0, meaning not
            // listening. The port is read on the receiver's queue, and invokeSync returns only
            // once it is stored.
            receiverQueue.invokeSync(
                [&] { port = receiver->server() ? receiver->server()->port().value_or(0) : 0; });
            return port != 0;
        };
        IPad drawing("drawing iPad");
        IPad pairing("pairing iPad");
        if (!waitUntil(listening, 10s)) {
            state.SkipWithError("the receiver did not listen");
            // SkipWithError does not leave the loop by itself, so each early failure breaks out.
            break;
        }
        // The drawing iPad was paired before.
        std::optional<morvit_link::PeerFingerprint> mac;
        std::shared_ptr<morvit_quic::TrustAuthority> trust;
        // The receiver's identity and trust are fetched on its queue. Each side then pins the
        // other's fingerprint, so the drawing iPad connects without pairing.
        receiverQueue.invokeSync([&] {
            mac = receiver->identity()->fingerprint();
            trust = receiver->trust();
        });
        (void)trust->pinWired(drawing.identity->fingerprint(), "drawing", false);
        (void)drawing.trust->pinWired(*mac, "Studio", false);
        drawing.dial(port);
        if (!waitUntil([&] { return drawing.established(); }, 10s)) {
            state.SkipWithError("the drawing iPad could not connect");
            break;
        }
        drawing.draw();
        // Half a second of drawing lets the connection settle before the first span.
        std::this_thread::sleep_for(500ms);

        // The same span with no pairing.
        const auto quietFrom = Clock::now();
        std::this_thread::sleep_for(span);
        const auto quiet = sink.longestStill(quietFrom, Clock::now());

        // Another iPad pairs with the code while the keyring is slow.
        receiverQueue.invokeSync([&] { receiver->openPairing(); });
        std::optional<std::string> code;
        receiverQueue.invokeSync([&] { code = receiver->status().pairingCode; });
        if (!code) {
            state.SkipWithError("no pairing code");
            break;
        }
        // The ticket carries the code shown by the receiver and must be in place before the
        // pairing iPad dials. Its time comes from that iPad's own queue.
        pairing.trust->setTicket(morvit_link::PairingTicket::make(
            morvit_link::PairingTicket::Source::code(*morvit_link::PairingCode::parse(*code)), "Studio",
            pairing.queue.now()));
        // Set right before dialling, so the freeze, which counts from this call, lasts about as
        // long as the measured span.
        keyring->set(mode, mode == SlowKeyring::Mode::late ? Clock::duration(8s) : Clock::duration(10s));
        const auto pairingFrom = Clock::now();
        pairing.dial(port);
        std::this_thread::sleep_for(span);
        const auto busy = sink.longestStill(pairingFrom, Clock::now());
        // Frees any keyring call still waiting, so the shutdown below is not held up by it.
        keyring->set(SlowKeyring::Mode::quick, {});

        // An empty result means no pen event at all in that span, so there is no gap to compare.
        if (!quiet || !busy) {
            state.SkipWithError("the drawing iPad's pen stopped altogether");
            break;
        }
        const double quietMs = std::chrono::duration<double, std::milli>(*quiet).count();
        const double busyMs = std::chrono::duration<double, std::milli>(*busy).count();
        state.counters["still_no_pairing_ms"] = quietMs;
        state.counters["still_while_pairing_ms"] = busyMs;
        state.counters["ratio"] = busyMs / quietMs;
        // With 6 ms of quiet stillness, 12 ms while pairing still passes and 13 ms fails. There is
        // no break here, so the orderly shutdown below still runs.
        if (busyMs > 2 * quietMs) {
            state.SkipWithError("the pen stood still more than twice as long while another iPad paired");
        }
        // Drawing stops first so that no more samples are sent to a receiver being stopped. The
        // receiver is then released on its own queue, and the keyring queue closes last, once
        // nothing is left to use it.
        drawing.queue.invokeSync([&] { drawing.drawing.cancel(); });
        receiver->stopAndWait();
        receiverQueue.invokeSync([&] { receiver.reset(); });
        keyringQueue.shutdown();
    }
}
// Runs once with the late keyring and once with the frozen one. A single iteration suits the
// counters, which are overwritten each time round the loop.
BENCHMARK(BM_PenStillWhileAnotherIpadPairs)
    ->ArgName("keyring")
    ->Arg(static_cast<int>(SlowKeyring::Mode::late))
    ->Arg(static_cast<int>(SlowKeyring::Mode::frozen))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main(), which runs the benchmarks registered in the program.
BENCHMARK_MAIN();
