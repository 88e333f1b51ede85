/*
 * Runs a DisplayStreamer in virtual time against simulated iPads on the far ends of real socket
 * pairs. Each successful connect attempt gives one end to the streamer and stores the other, which
 * settle later adopts as a SimulatedIPad or a raw descriptor. settle then alternates between the
 * queue and the iPads until neither has work. Frames enter when a test pushes them through a
 * HandSource, and encoder results arrive from other threads, so waitFor sleeps in real time while
 * advance moves only the virtual clock. A test usually builds a Setup, calls startReady, pushes
 * frames and waits for an event.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <atomic>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/VideoReceiverCore.h"
#include "Platform/Executor/ManualExecutor.h"
#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/SocketPair.h"
#include "VadoruvEze/tests/EncoderTestSupport.h"

namespace vadoruv_eze::testing {

using display_core::Bytes;
using display_core::VideoReceiverCore;
using display_core::VideoSecurity;
using platform::files::UniqueFd;

// Ten seconds in nanoseconds. The harness queue starts here, so virtual times in tests count from
// this instant and not from zero.
inline constexpr base::Instant startTime = base::Instant::fromNanoseconds(10'000'000'000ULL);

// A cable session's security, made from fixed test keys.
inline VideoSecurity sealedSecurity() {
    platform::crypto::Digest raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Gives 1, 8, 15 and so on; the cast keeps the low eight bits of a larger value.
        raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    const platform::crypto::SymmetricKey key(raw);
    const std::array<std::uint8_t, 16> first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::array<std::uint8_t, 16> second{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    return VideoSecurity::derive(key, 42, first, second);
}

// Built from the proofs alone, with no key. The two proofs differ, so a mix-up of the sides cannot
// pass as a match.
inline VideoSecurity plainSecurity() {
    display_core::VideoProofs proofs;
    proofs.mac.bytes.fill(0xA1);
    proofs.iPad.bytes.fill(0xB2);
    return VideoSecurity(proofs);
}

// What a hand source did; outlives the source.
struct HandSourceState {
    // True from a successful start until stop or the source's destruction.
    bool running = false;
    int stops = 0;
    // Holds each rate asked for, including refused ones, whereas sizes holds only accepted ones.
    std::vector<std::int64_t> rates;
    std::vector<PixelSize> sizes;
};

// A frame source the test feeds by hand.
class HandSource final : public FrameSource {
public:
    explicit HandSource(PixelSize size) : size_(size) {}
    // A source dropped without stop must not look as if it still runs. The stop count is left
    // alone, so a test can tell the two cases apart.
    ~HandSource() override { state->running = false; }
    PixelSize outputSize() const override { return size_; }
    std::expected<void, CaptureError> start(platform::executor::Executor&, OnFrame onFrame, OnStop onStop) override {
        // A failed start keeps no callbacks and leaves running false.
        if (failStart) {
            return std::unexpected(*failStart);
        }
        onFrame_ = std::move(onFrame);
        onStop_ = std::move(onStop);
        state->running = true;
        return {};
    }
    void stop() override {
        state->running = false;
        ++state->stops;
    }
    bool resize(std::int64_t width, std::int64_t height) override {
        if (!acceptsSize) {
            return false;
        }
        // Later pushes use this size, as a real source would after a resize.
        size_ = PixelSize{width, height};
        state->sizes.push_back(size_);
        return true;
    }
    std::int64_t displayRefreshRate() const override { return refreshRate; }
    bool setFrameRate(std::int64_t rate) override {
        // Recorded before the answer, so a test can see that a rate was tried even when the source
        // refuses it.
        state->rates.push_back(rate);
        return acceptsRate;
    }

    // Delivers one changed frame of the current size.
    void push(std::uint64_t captureTime, bool changed = true) {
        // The source must have been started, because onFrame_ is set only there. The frame is
        // handed over within this call, on the test's own thread.
        auto picture = platform::video::Picture::make(platform::video::PixelFormat::bgra,
                                                      static_cast<int>(size_.width), static_cast<int>(size_.height));
        Frame frame;
        frame.image = std::make_shared<const platform::video::Picture>(std::move(*picture));
        frame.captureTime = captureTime;
        frame.changed = changed;
        onFrame_(std::move(frame));
    }
    // Plays a source that ends without being asked. It leaves running and stops untouched, as
    // those follow start and stop.
    void stopBySelf(SourceStop stop) { onStop_(std::move(stop)); }

    std::optional<CaptureError> failStart;
    std::int64_t refreshRate = 60;
    bool acceptsRate = false;
    bool acceptsSize = true;
    // Shared with the harness, which can still read it after the streamer has destroyed the
    // source.
    std::shared_ptr<HandSourceState> state = std::make_shared<HandSourceState>();

private:
    PixelSize size_;
    OnFrame onFrame_;
    OnStop onStop_;
};

// The iPad's end of one stream: the receiver state machine over a socket.
class SimulatedIPad {
public:
    SimulatedIPad(UniqueFd fd, const VideoSecurity& security, base::Instant now)
        : fd_(std::move(fd)), core_(now, security, display_core::VideoDecodeCapabilities{}) {
        // The actions returned by start are carried out at once, so fd_ must already hold the
        // socket.
        perform(core_.start(now));
    }

    // Reads what arrived and answers it; true when bytes moved.
    bool pump(base::Instant now) {
        // Bytes left unread pile up in the socket, which lets a test make the streamer meet a full
        // one.
        if (paused) {
            return false;
        }
        bool moved = false;
        std::array<std::uint8_t, 65536> buffer{};
        // Reads until nothing is waiting, which relies on the descriptor being non-blocking. After
        // close() the loop is skipped.
        while (fd_.get() >= 0) {
            const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
            if (n > 0) {
                moved = true;
                received += static_cast<std::size_t>(n);
                // Once the core has asked to close, bytes are still drained and counted but no
                // longer fed to it.
                if (!closeReason) {
                    perform(core_.receive(std::span(buffer.data(), static_cast<std::size_t>(n)), now));
                }
                continue;
            }
            // Only a read of 0 marks the peer as closed; -1 just ends the loop. Neither counts as
            // movement, so a closed stream cannot keep settle going.
            if (n == 0) {
                peerClosed = true;
            }
            break;
        }
        return moved;
    }
    // The core has no clock of its own: its time moves only through the instants passed in here
    // and by the other calls.
    void tick(base::Instant now) { perform(core_.tick(now)); }
    // Asks for a keyframe without closing the decode gate.
    void requestKeyframe(base::Instant now) { perform(core_.requestRecoveryKeyframe(now)); }
    void write(std::span<const std::uint8_t> bytes) {
        ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void close() { fd_.reset(); }
    const VideoReceiverCore& core() const { return core_; }

    // Bytes waiting unread in the iPad's socket.
    int unread() const {
        // Stays zero if the ioctl fails, for example after close().
        int count = 0;
        ::ioctl(fd_.get(), FIONREAD, &count);
        return count;
    }

    std::vector<display_core::VideoReceiverCore::Decode> decoded;
    // While paused the iPad reads nothing.
    bool paused = false;
    std::optional<std::string> closeReason;
    std::size_t received = 0;
    bool peerClosed = false;

private:
    void perform(const std::vector<VideoReceiverCore::Action>& actions) {
        for (const auto& action : actions) {
            // Actions run in the order the core gave them. Kinds other than Send, Decode and Close
            // are passed over.
            if (const auto* send = std::get_if<VideoReceiverCore::Send>(&action)) {
                if (fd_.get() >= 0) {
                    ::send(fd_.get(), send->bytes.data(), send->bytes.size(), MSG_NOSIGNAL);
                }
            } else if (const auto* decode = std::get_if<VideoReceiverCore::Decode>(&action)) {
                decoded.push_back(*decode);
            } else if (const auto* close = std::get_if<VideoReceiverCore::Close>(&action)) {
                // Only noted: the descriptor stays open until the test calls close(), so the
                // streamer's own reaction can be watched.
                closeReason = close->reason;
            }
        }
    }

    UniqueFd fd_;
    VideoReceiverCore core_;
};

// One streamer in virtual time, an iPad per connection and the events seen.
class StreamerHarness {
public:
    // The constructor takes these values over, so they must be set before the harness is built.
    struct Setup {
        bool reconnect = false;
        VideoSecurity security = sealedSecurity();
        bool sharedStream = false;
        VideoRoute route = VideoRoute::usb;
        std::optional<std::function<bool()>> permission;
        // Uses the screen source kind in place of a HandSource; source() then has nothing to
        // return and the source settings below have no effect.
        bool screenSource = false;
        // Replaces the default factory altogether, so holdResults and encoderGate do nothing when
        // this is set.
        std::optional<EncoderFactory::Creation> encoderFactory;
        base::Duration encoderDeadline = base::Duration::seconds(5);
        std::optional<std::filesystem::path> logPath;
        // None: every attempt gives a fresh socket pair.
        std::function<std::optional<VideoConnectError>()> connectError;
        std::optional<display_core::DisplayRoutePreset::Route> adaptive;
        std::optional<CaptureError> sourceStartError;
        std::int64_t sourceRefreshRate = 60;
        bool sourceAcceptsRate = false;
        bool sourceAcceptsSize = true;
        ThermalLevel thermal = ThermalLevel::nominal;
        // The encoder's results wait until the test releases them.
        bool holdResults = false;
        std::function<EncodeResult(EncodeResult)> resultFilter;
        // Holds the encoder's creation until the test lets it go.
        std::shared_ptr<std::atomic<bool>> encoderGate;
        PixelSize sourceSize{64, 48};
        // Bytes the first connection read while connecting.
        Bytes leftover;
        bool adaptiveResolution = true;
    };

    // Wires everything up but starts nothing. The connect and source lambdas share state_ by
    // pointer, while the event and timer lambdas capture this, so the harness must stay in place
    // while the streamer runs.
    explicit StreamerHarness(Setup setup) : setup_(std::move(setup)) {
        state_ = std::make_shared<Shared>();
        auto state = state_;
        auto route = setup_.route;
        auto error = setup_.connectError;
        // Kept behind a pointer so that the connect lambda can empty it on first use.
        auto leftover = std::make_shared<Bytes>(setup_.leftover);
        StreamerOptions::Connect connect =
            [state, route, error, leftover]() -> std::expected<ConnectedVideoSocket, VideoConnectError> {
            // Counts failed attempts too. If connectError gives an error twice and then none,
            // attempts reads 3 while only one socket pair was made.
            ++state->attempts;
            if (error) {
                if (auto failure = error()) {
                    return std::unexpected(*failure);
                }
            }
            auto pair = SocketPair::make();
            if (!pair) {
                return std::unexpected(VideoConnectError::socket("socketpair"));
            }
            state->ipadEnds.push_back(std::move(pair->second));
            // The exchange leaves the buffer empty, so only the first successful connection
            // carries leftover bytes.
            return ConnectedVideoSocket(std::move(pair->first), route, "iPad on test", std::exchange(*leftover, {}));
        };
        FrameSourceKind source =
            setup_.screenSource
                ? FrameSourceKind::screen(ShareTarget{ShareTarget::display(1), "Main display"}, CaptureScale::native)
                : FrameSourceKind::injected("hand", [state, setup = setup_] {
                      auto made = std::make_unique<HandSource>(setup.sourceSize);
                      made->failStart = setup.sourceStartError;
                      made->refreshRate = setup.sourceRefreshRate;
                      made->acceptsRate = setup.sourceAcceptsRate;
                      made->acceptsSize = setup.sourceAcceptsSize;
                      // Both lists grow together, so one index names the same source in each. The
                      // state stays valid after the source is gone; the raw pointer does not.
                      state->states.push_back(made->state);
                      state->sources.push_back(made.get());
                      return made;
                  });
        StreamerOptions options(std::move(source), VideoCodecKind::h264, setup_.logPath, setup_.reconnect,
                                setup_.permission, std::move(connect));
        options.security = setup_.security;
        options.sharedStream = setup_.sharedStream;
        options.encoderDeadline = setup_.encoderDeadline;
        options.adaptiveBitrate = setup_.adaptive;
        options.adaptiveResolution = setup_.adaptiveResolution;
        auto held = held_;
        const bool hold = setup_.holdResults;
        auto gate = setup_.encoderGate;
        options.encoderResultFilter = setup_.resultFilter;
        options.encoderFactory = setup_.encoderFactory
                                     ? setup_.encoderFactory
                                     : EncoderFactory::Creation([held, hold, gate](const EncoderSettings& settings,
                                                                                   VideoEncoder::Sink sink) {
                                           // Blocks whichever thread creates the encoder, in real
                                           // time, until the test stores true. Moving the virtual
                                           // clock does not release it.
                                           while (gate && !gate->load()) {
                                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                           }
                                           VideoEncoder::Sink kept = sink;
                                           if (hold) {
                                               // Each result is stored with the sink it was meant
                                               // for, so releaseResults can deliver it to the right
                                               // encoder's owner later.
                                               kept = [held, sink](EncodeResult result) {
                                                   std::lock_guard lock(held->mutex);
                                                   held->results.emplace_back(sink, std::move(result));
                                               };
                                           }
                                           return VideoEncoder::make(settings, false, std::move(kept),
                                                                     HardwarePolicy::softwareOnly, fakeOpener());
                                       });
        options.thermal = [thermal = setup_.thermal] { return thermal; };
        StreamerEnvironment environment;
        environment.queue = queue;
        // Attempts wait in virtual time: one delayed by 2 s runs only after advance has moved the
        // clock that far.
        environment.runConnect = [this](base::Duration delay, std::function<void()> attempt) {
            // The handle keeps the attempt scheduled.
            attemptTimers_.push_back(queue->postAt(queue->now() + delay, std::move(attempt)));
        };
        // Answers within the call, so no test waits on a probe of the machine's real encoders.
        environment.encoderSupport = [](base::Duration, std::function<void(display_core::EncoderSupport)> done) {
            done(display_core::EncoderSupport(false, false));
        };
        // A constant wall clock keeps whatever is derived from it the same on each run.
        environment.wallClock = [] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
        };
        streamer = DisplayStreamer::make(std::move(options), [this](const StreamerEvent& event) {
            // Stats go only into all, so that tests can compare events as an exact list.
            all.push_back(event);
            if (!event.is<StreamerEvent::Stats>()) {
                events.push_back(event.describe());
            }
        }, std::move(environment));
    }

    // The event callback writes to events and all, which are destroyed before streamer, so the
    // streamer has to finish stopping first. A test that already reset the streamer skips this.
    ~StreamerHarness() {
        if (streamer) {
            bool done = false;
            streamer->stop([&done] { done = true; });
            waitFor([&] { return done; });
        }
    }

    // Runs the queue and the iPad until nothing moves.
    void settle() {
        // The limit keeps an exchange that never falls quiet from hanging the test; settle then
        // simply returns.
        for (int round = 0; round < 1000; ++round) {
            queue->runUntilIdle();
            // Connect attempts run on the queue, so new iPad ends can appear only after it has
            // run.
            adoptIPads();
            bool moved = false;
            for (auto& ipad : ipads) {
                // pump stands before the or, so each iPad is pumped even when an earlier one has
                // already moved.
                moved = ipad->pump(queue->now()) || moved;
            }
            // Both checks are needed: an iPad's answer gives the streamer new work, and another
            // thread may post a task after the queue has run.
            if (!moved && queue->pendingTaskCount() == 0) {
                return;
            }
        }
    }

    // Settles until the condition holds, waiting in real time for the
    // encoder's threads; fails the test after 30 s (a loaded machine's encoder is slow).
    bool waitFor(const std::function<bool()>& condition) {
        // Measured on the real clock, since encoder threads take no notice of virtual time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            settle();
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // This failure is not fatal: the caller goes on, so it should check the result before
        // relying on the condition.
        ADD_FAILURE() << "condition not reached";
        return false;
    }

    // Moves virtual time in 50 ms steps; the iPad ticks when asked to.
    void advance(base::Duration by, bool ipadTicks = true) {
        const base::Instant end = queue->now() + by;
        while (queue->now() < end) {
            // The last step is cut to fit: 120 ms becomes 50, 50 and 20.
            const base::Duration step = std::min(base::Duration::milliseconds(50), end.since(queue->now()));
            queue->advanceBy(step);
            settle();
            // The iPad first takes in what arrived during the step, then ticks, and the second
            // settle delivers what the tick sent. Without ticks it still reads and answers, but
            // its timed work stands still.
            if (ipadTicks) {
                for (auto& ipad : ipads) {
                    ipad->tick(queue->now());
                }
                settle();
            }
        }
    }

    void start() {
        streamer->start();
        settle();
    }

    // Starts and completes the hello exchange on the first stream.
    void startReady() {
        start();
        ASSERT_FALSE(ipads.empty());
        // The name in this event is the one the connect lambda gives to each socket.
        waitFor([&] { return contains("connected: iPad on test"); });
    }

    void waitForEncoder() {
        waitFor([&] {
            // Matches the prefix only, because the rest of the text describes the encoder that was
            // made.
            return std::any_of(events.begin(), events.end(),
                               [](const std::string& e) { return e.starts_with("encoder: "); });
        });
    }

    bool contains(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    // The events without those of capture and encoding, which arrive from other
    // threads, and without the iPad's reports.
    std::vector<std::string> linkEvents(bool keepReports = false) const {
        // For example, "connected: iPad on test" stays while "encoder: " lines go, which leaves a
        // list whose order does not hang on thread timing.
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (!e.starts_with("encoder: ") && !e.starts_with("format: ") && !e.starts_with("streaming: ") &&
                (keepReports || e != "report")) {
                out.push_back(e);
            }
        }
        return out;
    }

    std::size_t heldResults() {
        std::lock_guard lock(held_->mutex);
        return held_->results.size();
    }
    // Hands the held results to the streamer.
    void releaseResults() {
        std::vector<std::pair<VideoEncoder::Sink, EncodeResult>> results;
        {
            // Takes the list under the lock but calls the sinks after letting it go, so encoder
            // threads are not held up and a sink may lead to a new result. Results stored
            // meanwhile wait for the next release.
            std::lock_guard lock(held_->mutex);
            results.swap(held_->results);
        }
        for (auto& [sink, result] : results) {
            sink(std::move(result));
        }
        settle();
    }

    SimulatedIPad& ipad(std::size_t index = 0) { return *ipads.at(index); }
    // Only while that source lives.
    HandSource& source(std::size_t index = 0) { return *state_->sources.at(index); }
    std::shared_ptr<HandSourceState> sourceState(std::size_t index = 0) { return state_->states.at(index); }
    std::size_t sourceCount() const { return state_->sources.size(); }
    int attempts() const { return state_->attempts; }

    // Seals a message as the iPad's side of this session would.
    Bytes sealedByIPad(const display_core::VideoMessage& message) {
        // One cipher serves all calls, so successive messages are sealed in sequence as by a
        // single sender. It is separate from the one a SimulatedIPad's core uses.
        if (!ipadCipher_) {
            ipadCipher_ = display_core::VideoCipher::make(setup_.security, display_core::VideoPeer::iPad);
        }
        return ipadCipher_->seal(display_core::VideoChannelCodec::encode(message));
    }

    // Shared because the streamer's environment holds the same queue.
    std::shared_ptr<platform::executor::ManualExecutor> queue =
        std::make_shared<platform::executor::ManualExecutor>(startTime);
    std::shared_ptr<DisplayStreamer> streamer;
    std::vector<std::string> events;
    std::vector<StreamerEvent> all;
    std::vector<std::unique_ptr<SimulatedIPad>> ipads;
    // When false, the iPad ends are kept raw for the test to write by hand.
    bool simulateIPad = true;
    std::vector<UniqueFd> rawEnds;

private:
    struct Shared {
        int attempts = 0;
        std::vector<UniqueFd> ipadEnds;
        // Not owned: the streamer owns the sources and may destroy them at any time.
        std::vector<HandSource*> sources;
        std::vector<std::shared_ptr<HandSourceState>> states;
    };

    void adoptIPads() {
        for (auto& end : state_->ipadEnds) {
            // Decided on adoption, so a test that wants raw ends must clear the flag before
            // start(), which already settles.
            if (simulateIPad) {
                ipads.push_back(std::make_unique<SimulatedIPad>(std::move(end), setup_.security, queue->now()));
            } else {
                rawEnds.push_back(std::move(end));
            }
        }
        // The descriptors have been moved out, and leaving the empty ones here would adopt them
        // again in the next round.
        state_->ipadEnds.clear();
    }

    struct Held {
        // Guards results, which encoder threads append to while the test counts or takes them.
        std::mutex mutex;
        std::vector<std::pair<VideoEncoder::Sink, EncodeResult>> results;
    };

    std::shared_ptr<Held> held_ = std::make_shared<Held>();
    Setup setup_;
    std::shared_ptr<Shared> state_;
    std::optional<display_core::VideoCipher> ipadCipher_;
    // Handles stay until the harness is destroyed, so no attempt is dropped early.
    std::vector<platform::executor::TaskHandle> attemptTimers_;
};

}  // namespace vadoruv_eze::testing
