// The streamer's frame path: capture to encoder to scheduler to the sealed
// wire, the two-in-flight limit, repairs, keyframe requests and the
// statistics window, against the iPad's receiver state machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "VadoruvEze/tests/StreamerHarness.h"

namespace vadoruv_eze::testing {
namespace {

using display_core::VideoMessage;

// The sum of every statistics window seen so far.
SenderStats totals(const StreamerHarness& h) {
    SenderStats sum;
    for (const auto& event : h.all) {
        if (const auto* stats = event.as<StreamerEvent::Stats>()) {
            const SenderStats& s = stats->stats;
            sum.captured += s.captured;
            sum.skippedBusy += s.skippedBusy;
            sum.skippedSendBusy += s.skippedSendBusy;
            sum.encoded += s.encoded;
            sum.keyframes += s.keyframes;
            sum.bytesSent += s.bytesSent;
            sum.keyframeRequestsReceived += s.keyframeRequestsReceived;
            sum.repairs += s.repairs;
            sum.skippedUnchanged += s.skippedUnchanged;
            sum.encodeErrors += s.encodeErrors;
            sum.discardedAfterStop += s.discardedAfterStop;
            sum.encoderDropped += s.encoderDropped;
            sum.scheduler = s.scheduler;
        }
    }
    return sum;
}

std::uint64_t nowNanos(const StreamerHarness& h) {
    return h.queue->now().nanoseconds();
}

TEST(DisplayStreamerPump, SealedFramesReachTheIPadWithTheirFormat) {
    StreamerHarness h({});
    h.startReady();
    h.waitForEncoder();
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    EXPECT_FALSE(h.ipad().closeReason) << *h.ipad().closeReason;
    EXPECT_TRUE(h.ipad().decoded[0].frame.isKeyframe);
    EXPECT_EQ(h.ipad().decoded[0].format.width(), 64);
    EXPECT_TRUE(h.contains("streaming: 64x48"));
    EXPECT_EQ(std::count_if(h.events.begin(), h.events.end(),
                            [](const std::string& e) { return e.starts_with("format: H.264"); }),
              1);
    // Later frames are plain frames of the same format; no second format event.
    h.advance(base::Duration::milliseconds(50));
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 2; });
    EXPECT_FALSE(h.ipad().decoded[1].frame.isKeyframe);
    EXPECT_EQ(std::count_if(h.events.begin(), h.events.end(),
                            [](const std::string& e) { return e.starts_with("format: "); }),
              1);
    EXPECT_FALSE(h.ipad().closeReason);
}

TEST(DisplayStreamerPump, AtMostTwoEncodesInFlightAndTheSkippedChangeIsRepaired) {
    StreamerHarness h({});
    h.startReady();
    h.waitForEncoder();
    // Three changed frames before the encoder answers: the third is skipped.
    h.source().push(nowNanos(h));
    h.source().push(nowNanos(h));
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() >= 1; });
    h.advance(base::Duration::milliseconds(1250));
    // The repeat's result arrives from the encoder's thread; the next window counts it.
    h.waitFor([&] { return h.ipad().decoded.size() == 3; });
    h.advance(base::Duration::seconds(1));
    const SenderStats sum = totals(h);
    EXPECT_EQ(sum.captured, 3);
    EXPECT_EQ(sum.skippedBusy, 1);
    // The repeat of the newest frame made up for the skipped change.
    EXPECT_EQ(sum.repairs, 1);
    EXPECT_EQ(sum.encoded, 3);
    EXPECT_GT(sum.bytesSent, 0);
}

TEST(DisplayStreamerPump, UnchangedFramesAreCountedNotEncoded) {
    StreamerHarness h({});
    h.startReady();
    h.waitForEncoder();
    h.source().push(nowNanos(h), false);
    h.source().push(nowNanos(h), false);
    h.advance(base::Duration::milliseconds(1250));
    const SenderStats sum = totals(h);
    EXPECT_EQ(sum.captured, 2);
    EXPECT_EQ(sum.skippedUnchanged, 2);
    EXPECT_EQ(sum.encoded, 0);
    EXPECT_TRUE(h.ipad().decoded.empty());
}

TEST(DisplayStreamerPump, KeyframeRequestForcesAKeyframeSpacedBy200ms) {
    StreamerHarness h({});
    h.startReady();
    h.waitForEncoder();
    // Past the iPad's own spacing of requests after the stream's start.
    h.advance(base::Duration::seconds(1));
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    h.ipad().requestKeyframe(h.queue->now());
    h.settle();
    // Within 200 ms of the last forced keyframe the request waits.
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 2; });
    EXPECT_FALSE(h.ipad().decoded[1].frame.isKeyframe);
    h.queue->advanceBy(base::Duration::milliseconds(200));
    h.settle();
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 3; });
    EXPECT_TRUE(h.ipad().decoded[2].frame.isKeyframe);
    h.advance(base::Duration::seconds(1));
    // The iPad's request at the stream's start, and this one.
    EXPECT_EQ(totals(h).keyframeRequestsReceived, 2);
}

TEST(DisplayStreamerPump, EncodeResultsOfAClosedStreamChangeNothing) {
    StreamerHarness::Setup setup;
    setup.reconnect = true;
    setup.holdResults = true;
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.heldResults() == 1; });
    // The stream ends before the result is handled; the next one opens.
    h.ipad().close();
    h.waitFor([&] { return h.contains("disconnected: the iPad closed the video stream"); });
    h.advance(base::Duration::seconds(1));
    h.waitFor([&] { return std::count(h.events.begin(), h.events.end(), "connected: iPad on test") == 2; });
    h.releaseResults();
    h.advance(base::Duration::milliseconds(1250));
    EXPECT_EQ(totals(h).encoded, 0);
    EXPECT_FALSE(h.contains("streaming: 64x48"));
    EXPECT_TRUE(h.ipad(1).decoded.empty());
}

TEST(DisplayStreamerPump, ANewStreamGetsTheFormatAgain) {
    StreamerHarness::Setup setup;
    setup.reconnect = true;
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    h.ipad().close();
    h.settle();
    h.advance(base::Duration::seconds(1));
    h.waitFor([&] { return h.sourceCount() == 2 && h.sourceState(1)->running; });
    h.waitFor([&] {
        return std::count_if(h.events.begin(), h.events.end(),
                             [](const std::string& e) { return e.starts_with("encoder: "); }) == 2;
    });
    h.source(1).push(nowNanos(h));
    h.waitFor([&] { return h.ipad(1).decoded.size() == 1; });
    EXPECT_TRUE(h.ipad(1).decoded[0].frame.isKeyframe);
    EXPECT_EQ(h.ipad(1).decoded[0].frame.frameID, 1U);
}

TEST(DisplayStreamerPump, StopWaitsForCaptureToEnd) {
    StreamerHarness h({});
    h.startReady();
    h.waitForEncoder();
    const auto source = h.sourceState();
    EXPECT_TRUE(source->running);
    bool done = false;
    h.streamer->stop([&] { done = true; });
    h.settle();
    EXPECT_TRUE(done);
    EXPECT_FALSE(source->running);
    EXPECT_FALSE(h.streamer->isCapturing());
    EXPECT_FALSE(h.contains("disconnected: "));
    // The iPad sees the stream end.
    h.settle();
    EXPECT_TRUE(h.ipad().peerClosed);
}

TEST(DisplayStreamerPump, PermissionWithdrawnEndsOnceCaptureIsIdle) {
    auto granted = std::make_shared<bool>(true);
    StreamerHarness::Setup setup;
    setup.permission = [granted] { return *granted; };
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    *granted = false;
    h.advance(base::Duration::milliseconds(250));
    EXPECT_EQ(h.linkEvents(), (std::vector<std::string>{"status: Looking for the iPad\u2026",
                                                        "connected: iPad on test", "ended: permission_revoked",
                                                        "fatal: Screen Recording permission was turned off"}));
    EXPECT_FALSE(h.streamer->isCapturing());
    EXPECT_EQ(h.streamer->gate().lastStopReason(), "Screen Recording permission was turned off");
}

TEST(DisplayStreamerPump, SourceStopsEndCaptureWithTheirTexts) {
    struct Case {
        SourceStop stop;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {SourceStop::failed("Main display is no longer available"),
         {"ended: sck_stopped", "fatal: the screen capture stopped: Main display is no longer available"}},
        {SourceStop::userStopped(), {"ended: user_stopped", "fatal: sharing was stopped from the desktop"}},
    };
    for (const Case& c : cases) {
        StreamerHarness h({});
        h.startReady();
        h.waitForEncoder();
        h.source().stopBySelf(c.stop);
        h.settle();
        std::vector<std::string> expected{"status: Looking for the iPad\u2026", "connected: iPad on test"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(h.linkEvents(), expected);
        EXPECT_FALSE(h.streamer->isCapturing());
        EXPECT_FALSE(h.sourceState()->running);
    }
}

TEST(DisplayStreamerPump, StatisticsWindowClosesAtTheFirstTickAfterOneSecond) {
    StreamerHarness::Setup setup;
    setup.adaptive = display_core::DisplayRoutePreset::Route::usb;
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.advance(base::Duration::milliseconds(750));
    EXPECT_EQ(totals(h).captured, 0);
    EXPECT_TRUE(std::none_of(h.all.begin(), h.all.end(), [](const auto& e) { return e.template is<StreamerEvent::Stats>(); }));
    h.advance(base::Duration::milliseconds(250));
    const auto stats = std::count_if(h.all.begin(), h.all.end(),
                                     [](const auto& e) { return e.template is<StreamerEvent::Stats>(); });
    EXPECT_EQ(stats, 1);
    const auto* last = std::find_if(h.all.rbegin(), h.all.rend(), [](const auto& e) {
                           return e.template is<StreamerEvent::Stats>();
                       })->template as<StreamerEvent::Stats>();
    EXPECT_EQ(last->stats.captureRate, 60);
    EXPECT_EQ(last->stats.displayRate, 60);
    EXPECT_GT(last->stats.bitRate, 0);
    EXPECT_GT(last->stats.scheduler.controlWritten, 0);
}

// The rate a statistics window says the capture delivered never passes the rate
// asked of the capture, however the frames reach the streamer, and stays at it
// while the capture keeps its cadence. The capture's clock runs in whole
// nanoseconds, so a cadence of 60 or 120 frames a second is off by a few parts
// in a billion: far below the tenth the figure is shown to.
TEST(DisplayStreamerPump, TheCapturedRateOfAWindowNeverPassesTheRateAskedOfTheCapture) {
    constexpr std::uint64_t second = 1'000'000'000;
    struct Arrival {
        std::uint64_t at;        // after the streamer started
        std::uint64_t captured;  // the frame's capture time, after the streamer started
        bool changed = false;
    };
    // A frame every 1/rate s from `from` (exclusive) to `to` (inclusive), each
    // arriving `late(index, captured)` after its capture, or with the frame before
    // it should that one be later still: frames queue up, they never overtake.
    const auto cadence = [](std::uint64_t rate, std::uint64_t from, std::uint64_t to, bool changed,
                            const std::function<std::uint64_t(std::uint64_t, std::uint64_t)>& late) {
        std::vector<Arrival> frames;
        for (std::uint64_t i = 1; from + i * second / rate <= to; ++i) {
            const std::uint64_t captured = from + i * second / rate;
            const std::uint64_t at = captured + late(i, captured);
            frames.push_back({frames.empty() ? at : std::max(at, frames.back().at), captured, changed});
        }
        return frames;
    };
    const auto onTime = [](std::uint64_t, std::uint64_t) { return std::uint64_t{0}; };
    struct Case {
        const char* name;
        std::int64_t displayRate;
        ThermalLevel thermal;
        std::vector<Arrival> frames;
    };
    std::vector<Case> cases{
        {"on time, every picture new", 60, ThermalLevel::nominal, cadence(60, 0, 3 * second, true, onTime)},
        {"on time, a still screen", 60, ThermalLevel::nominal, cadence(60, 0, 3 * second, false, onTime)},
        // The queue busy at the first window's end: its last quarter second arrives at once after it.
        {"late, in one burst past the window's end", 60, ThermalLevel::nominal,
         cadence(60, 0, 3 * second, false,
                 [](std::uint64_t, std::uint64_t captured) {
                     return captured >= 3 * second / 4 && captured < second ? second + 50'000'000 - captured
                                                                            : 0;
                 })},
        {"each a few milliseconds late", 60, ThermalLevel::nominal,
         cadence(60, 0, 3 * second, false,
                 [](std::uint64_t i, std::uint64_t) { return (i % 4) * 6'000'000; })},
    };
    // A hot machine: the first window lowers a 120 Hz display's capture to 60, and the
    // last three frames taken at 120 arrive after the change.
    Case lowered{"lowered from 120 to 60 at the first window's end", 120, ThermalLevel::serious,
                 cadence(120, 0, second - 1, false, [](std::uint64_t, std::uint64_t captured) {
                     return captured > second - 30'000'000 ? second + 10'000'000 - captured : 0;
                 })};
    const auto after = cadence(60, second, 3 * second, false, onTime);
    lowered.frames.insert(lowered.frames.end(), after.begin(), after.end());
    cases.push_back(std::move(lowered));

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamerHarness::Setup setup;
        setup.adaptive = display_core::DisplayRoutePreset::Route::usb;
        setup.adaptiveResolution = false;
        setup.sourceRefreshRate = c.displayRate;
        setup.sourceAcceptsRate = true;
        setup.thermal = c.thermal;
        StreamerHarness h(setup);
        h.startReady();
        h.waitForEncoder();
        const std::uint64_t start = nowNanos(h);
        // To `at` after the start; the iPad says it is there every half second.
        std::uint64_t heard = start;
        const auto until = [&](std::uint64_t at) {
            h.queue->advanceBy(
                base::Duration::nanoseconds(static_cast<std::int64_t>(start + at - nowNanos(h))));
            h.settle();
            if (nowNanos(h) - heard >= second / 2) {
                heard = nowNanos(h);
                h.ipad().tick(h.queue->now());
                h.settle();
            }
        };
        for (const Arrival& frame : c.frames) {
            until(frame.at);
            h.source().push(start + frame.captured, frame.changed);
        }
        // Past the third window's end.
        until(std::max(3 * second + 1, c.frames.back().at));
        std::vector<SenderStats> windows;
        for (const auto& event : h.all) {
            if (const auto* stats = event.as<StreamerEvent::Stats>()) {
                windows.push_back(stats->stats);
            }
        }
        ASSERT_EQ(windows.size(), 3U);
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const double ceiling = static_cast<double>(windows[w].captureRate);
            EXPECT_LE(windows[w].capturedPerSecond, ceiling + 0.001) << "window " << w << " of " << ceiling;
            EXPECT_GE(windows[w].capturedPerSecond, ceiling - 1) << "window " << w << " of " << ceiling;
        }
        EXPECT_EQ(windows.back().captureRate, 60);
    }
}

// A capture started again (the iPad's stream closed and came back) is measured from
// its own first frame, not across the pause since the last frame of the one before.
TEST(DisplayStreamerPump, ACaptureStartedAgainIsMeasuredFromItsOwnFirstFrame) {
    StreamerHarness::Setup setup;
    setup.reconnect = true;
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    const auto cadence = [&](std::size_t source, int frames) {
        for (int i = 0; i < frames; ++i) {
            h.source(source).push(nowNanos(h), false);
            h.advance(base::Duration::nanoseconds(16'666'667));
        }
    };
    cadence(0, 10);
    h.ipad().close();
    h.settle();
    h.advance(base::Duration::seconds(1));
    h.waitFor([&] { return h.sourceCount() == 2 && h.sourceState(1)->running; });
    const std::size_t before = h.all.size();
    cadence(1, 150);
    std::vector<double> rates;
    for (std::size_t i = before; i < h.all.size(); ++i) {
        if (const auto* stats = h.all[i].as<StreamerEvent::Stats>()) {
            rates.push_back(stats->stats.capturedPerSecond);
        }
    }
    ASSERT_GE(rates.size(), 2U);
    for (const double rate : rates) {
        EXPECT_NEAR(rate, 60, 0.01);
    }
}

TEST(DisplayStreamerPump, FramesWhileTheEncoderIsMadeKeepTheTwoNewest) {
    StreamerHarness::Setup setup;
    setup.encoderGate = std::make_shared<std::atomic<bool>>(false);
    // Each frame's capture time marks it; the encoder keeps it on its result.
    std::vector<std::uint64_t> encodedTimes;
    auto times = std::make_shared<std::mutex>();
    setup.resultFilter = [&encodedTimes, times](EncodeResult result) {
        if (const auto* frame = result.encodedFrame()) {
            std::lock_guard lock(*times);
            encodedTimes.push_back(frame->captureTime);
        }
        return result;
    };
    StreamerHarness h(setup);
    h.startReady();
    h.waitFor([&] { return h.sourceCount() == 1 && h.sourceState()->running; });
    const std::uint64_t base = nowNanos(h);
    for (std::uint64_t i = 1; i <= 3; ++i) {
        h.source().push(base + i);
    }
    h.settle();
    setup.encoderGate->store(true);
    h.waitFor([&] { return h.ipad().decoded.size() == 2; });
    {
        std::lock_guard lock(*times);
        EXPECT_EQ(encodedTimes, (std::vector<std::uint64_t>{base + 2, base + 3}));
    }
    EXPECT_TRUE(h.ipad().decoded[0].frame.isKeyframe);
    h.advance(base::Duration::milliseconds(1250));
    const SenderStats sum = totals(h);
    EXPECT_EQ(sum.skippedBusy, 1);
    // The newest picture went out: nothing is owed.
    EXPECT_EQ(sum.repairs, 0);
}

TEST(DisplayStreamerPump, ARefusedSubmissionForcesTheNextKeyframe) {
    StreamerHarness h({});
    h.startReady();
    h.waitForEncoder();
    h.advance(base::Duration::seconds(1));
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 2; });
    EXPECT_FALSE(h.ipad().decoded[1].frame.isKeyframe);
    // A picture of another size than the encoder's is refused at submission.
    h.source().resize(32, 24);
    h.source().push(nowNanos(h));
    h.source().resize(64, 48);
    h.settle();
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 3; });
    EXPECT_TRUE(h.ipad().decoded[2].frame.isKeyframe);
    h.advance(base::Duration::seconds(1));
    EXPECT_EQ(totals(h).encodeErrors, 1);
}

TEST(DisplayStreamerPump, LatenciesOfTheEncoderAndTheSendQueue) {
    StreamerHarness::Setup setup;
    // The frame was captured 5 ms before it was encoded, at the push.
    setup.resultFilter = [](EncodeResult result) {
        if (const auto* frame = result.encodedFrame()) {
            EncodedFrame changed = *frame;
            changed.encodeEnd = frame->captureTime;
            changed.encodeStart = frame->captureTime - 1'000'000;
            changed.captureTime = frame->captureTime - 5'000'000;
            return EncodeResult::frame(changed);
        }
        return result;
    };
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.advance(base::Duration::seconds(1));
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    h.advance(base::Duration::seconds(1));
    const auto* last = std::find_if(h.all.rbegin(), h.all.rend(), [](const auto& e) {
                           return e.template is<StreamerEvent::Stats>();
                       })->template as<StreamerEvent::Stats>();
    EXPECT_EQ(last->stats.captureToEncoded, *LatencySummary::make(1, 5'000'000, 5'000'000, 5'000'000));
    // Written at the instant it was encoded: a send queue of 0.
    EXPECT_EQ(last->stats.sendQueue, *LatencySummary::make(1, 0, 0, 0));
}

TEST(DisplayStreamerPump, ResultsAfterCaptureStoppedAreDiscarded) {
    StreamerHarness::Setup setup;
    setup.holdResults = true;
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.source().push(nowNanos(h));
    h.waitFor([&] { return h.heldResults() == 1; });
    h.source().stopBySelf(SourceStop::userStopped());
    h.settle();
    h.releaseResults();
    h.advance(base::Duration::milliseconds(1250));
    EXPECT_EQ(totals(h).discardedAfterStop, 1);
    EXPECT_EQ(totals(h).encoded, 0);
    EXPECT_TRUE(h.ipad().decoded.empty());
}

TEST(DisplayStreamerPump, EncoderDropsAskForAKeyframe) {
    StreamerHarness::Setup setup;
    auto drop = std::make_shared<std::atomic<bool>>(false);
    auto dropped = std::make_shared<std::atomic<int>>(0);
    setup.resultFilter = [drop, dropped](EncodeResult result) {
        if (drop->load()) {
            ++*dropped;
            return EncodeResult::dropped();
        }
        return result;
    };
    // Results are held and handed over here, so the streamer has heard of the drop
    // before the next picture comes (the filter runs before the hand-over).
    setup.holdResults = true;
    StreamerHarness h(setup);
    const auto encodeNext = [&] {
        h.source().push(nowNanos(h));
        h.waitFor([&] { return h.heldResults() == 1; });
        h.releaseResults();
    };
    h.startReady();
    h.waitForEncoder();
    h.advance(base::Duration::seconds(1));
    encodeNext();
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    drop->store(true);
    encodeNext();
    EXPECT_EQ(dropped->load(), 1);
    drop->store(false);
    // Forced keyframes stay 200 ms apart.
    h.advance(base::Duration::milliseconds(200));
    encodeNext();
    h.waitFor([&] { return h.ipad().decoded.size() == 2; });
    EXPECT_TRUE(h.ipad().decoded[1].frame.isKeyframe);
    h.advance(base::Duration::seconds(1));
    EXPECT_EQ(totals(h).encoderDropped, 1);
}

TEST(DisplayStreamerPump, WifiWritesArePacedAndTheCableIsNot) {
    for (const VideoRoute route : {VideoRoute::usb, VideoRoute::wifi}) {
        SCOPED_TRACE(std::string(rawValue(route)));
        StreamerHarness::Setup setup;
        setup.route = route;
        setup.security = plainSecurity();
        // Frames of 300,000 bytes: beyond the pacer's burst of 65,664.
        setup.resultFilter = [](EncodeResult result) {
            if (const auto* frame = result.encodedFrame()) {
                EncodedFrame big = *frame;
                big.data.resize(300'000, 0x11);
                return EncodeResult::frame(big);
            }
            return result;
        };
        StreamerHarness h(setup);
        h.startReady();
        h.waitForEncoder();
        const std::size_t before = h.ipad().received;
        h.source().push(nowNanos(h));
        if (route == VideoRoute::usb) {
            h.waitFor([&] { return h.ipad().decoded.size() == 1; });
            EXPECT_EQ(h.queue->now(), startTime);
            continue;
        }
        h.waitFor([&] { return h.ipad().received >= before + 65'000; });
        h.settle();
        // 4,000,000 bytes a second after the burst: about 59 ms for the rest.
        EXPECT_TRUE(h.ipad().decoded.empty());
        h.queue->advanceBy(base::Duration::milliseconds(50));
        h.settle();
        EXPECT_TRUE(h.ipad().decoded.empty());
        h.queue->advanceBy(base::Duration::milliseconds(20));
        h.settle();
        EXPECT_EQ(h.ipad().decoded.size(), 1U);
    }
}

}  // namespace
}  // namespace vadoruv_eze::testing
