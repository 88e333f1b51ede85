// The streamer's adaptation of the capture size: a new encoder is made for the
// size the link allows, installed with the first picture of that size, and
// older pictures are skipped from then on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include "VadoruvEze/tests/StreamerHarness.h"

namespace vadoruv_eze::testing {
namespace {

std::vector<std::string> adaptationLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find(R"("event":"resize)") != std::string::npos ||
            line.find(R"("event":"bitrate")") != std::string::npos) {
            lines.push_back(line.substr(line.find("\"event\"")));
        }
    }
    return lines;
}

struct TempFile {
    TempFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "display-adapt-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~TempFile() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

StreamerHarness::Setup hotSetup(const std::filesystem::path& log) {
    StreamerHarness::Setup setup;
    setup.sourceSize = {1920, 1080};
    setup.adaptive = display_core::DisplayRoutePreset::Route::usb;
    setup.thermal = ThermalLevel::serious;
    setup.logPath = log;
    return setup;
}

TEST(DisplayStreamerAdapt, ThermalStepDownResizesCaptureAndEncoder) {
    TempFile temp;
    StreamerHarness h(hotSetup(temp.folder / "display.jsonl"));
    h.startReady();
    h.waitForEncoder();
    h.source().push(h.queue->now().nanoseconds());
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    EXPECT_EQ(h.ipad().decoded[0].format.width(), 1920);
    h.advance(base::Duration::seconds(1));
    h.waitFor([&] { return !h.sourceState()->sizes.empty(); });
    const PixelSize smaller = h.sourceState()->sizes.at(0);
    EXPECT_LT(smaller.width, 1920);
    // The next picture has the new size and goes out through the new encoder as a keyframe.
    h.source().push(h.queue->now().nanoseconds());
    h.waitFor([&] { return h.ipad().decoded.size() == 2; });
    EXPECT_TRUE(h.ipad().decoded[1].frame.isKeyframe);
    EXPECT_TRUE(std::any_of(h.events.begin(), h.events.end(), [&](const std::string& e) {
        return e.starts_with("encoder: H.264 4:2:0 " + smaller.description() + " ");
    }));
    // A picture of the old size after the switch is skipped.
    h.source().resize(1920, 1080);
    h.source().push(h.queue->now().nanoseconds());
    h.advance(base::Duration::seconds(1));
    SenderStats sum;
    for (const auto& event : h.all) {
        if (const auto* stats = event.as<StreamerEvent::Stats>()) {
            sum.resizes += stats->stats.resizes;
            sum.skippedResize += stats->stats.skippedResize;
        }
    }
    EXPECT_EQ(sum.resizes, 1);
    EXPECT_EQ(sum.skippedResize, 1);
    EXPECT_EQ(h.ipad().decoded.size(), 2U);
    const auto lines = adaptationLines(temp.folder / "display.jsonl");
    ASSERT_GE(lines.size(), 1U);
    // The step down also sets the tier's bit rate.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with(R"("event":"bitrate","bps":)") && l.ends_with(R"("reason":"thermal"})");
    }));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        R"("event":"resize","width":)" + std::to_string(smaller.width) + R"(,"height":)" +
                            std::to_string(smaller.height) + R"(,"reason":"thermal"})"),
              lines.end());
}

TEST(DisplayStreamerAdapt, WithoutAdaptiveResolutionTheSizeIsOnlyLogged) {
    TempFile temp;
    auto setup = hotSetup(temp.folder / "display.jsonl");
    setup.adaptiveResolution = false;
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.advance(base::Duration::seconds(2));
    EXPECT_TRUE(h.sourceState()->sizes.empty());
    const auto lines = adaptationLines(temp.folder / "display.jsonl");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with(R"("event":"resize",)"); }));
}

// When the smaller size cannot be had (no encoder can be made for it, or the
// capture refuses it), the stream goes on at the size it has through the
// encoder it has, and says so once.
TEST(DisplayStreamerAdapt, ASmallerSizeThatCannotBeHadKeepsTheSizeAndIsNotRetried) {
    struct Case {
        const char* name;
        bool encoderMade;
        bool captureResizes;
    };
    for (const Case& c : {Case{"encoder", false, true}, Case{"capture", true, false}}) {
        SCOPED_TRACE(c.name);
        TempFile temp;
        const auto log = temp.folder / "display.jsonl";
        auto setup = hotSetup(log);
        setup.sourceAcceptsSize = c.captureResizes;
        auto smallerTried = std::make_shared<std::atomic<int>>(0);
        setup.encoderFactory = EncoderFactory::Creation(
            [smallerTried, made = c.encoderMade](const EncoderSettings& settings, VideoEncoder::Sink sink) {
                return VideoEncoder::make(
                    settings, false, std::move(sink), HardwarePolicy::softwareOnly,
                    [smallerTried, made](const platform::video::EncoderConfig& config, HardwarePolicy)
                        -> std::expected<std::unique_ptr<platform::video::VideoEncoderSession>, int> {
                        if (config.width != 1920) {
                            ++*smallerTried;
                            if (!made) {
                                return std::unexpected(-22);
                            }
                        }
                        return std::make_unique<FakeSession>();
                    });
            });
        StreamerHarness h(setup);
        h.startReady();
        h.waitForEncoder();
        h.source().push(h.queue->now().nanoseconds());
        h.waitFor([&] { return h.ipad().decoded.size() == 1; });
        const std::string failed = std::string(R"("event":"resize_failed","detail":")") + c.name + R"("})";
        const auto failures = [&] {
            const auto lines = adaptationLines(log);
            return std::count(lines.begin(), lines.end(), failed);
        };
        // The encoder for the smaller size is made away from the streamer's queue.
        h.advance(base::Duration::seconds(1));
        h.waitFor([&] { return failures() == 1; });
        EXPECT_EQ(smallerTried->load(), 1);
        // The capture keeps its size and its pictures still go out through the first encoder.
        EXPECT_TRUE(h.sourceState()->sizes.empty());
        h.source().push(h.queue->now().nanoseconds());
        h.waitFor([&] { return h.ipad().decoded.size() == 2; });
        EXPECT_EQ(h.ipad().decoded[1].format.width(), 1920);
        // Later steps make no new encoder for a smaller size.
        h.advance(base::Duration::seconds(5));
        EXPECT_EQ(smallerTried->load(), 1);
        EXPECT_EQ(failures(), 1);
    }
}

// What the streamer asks of its encoder sessions, in order. Each call names
// its session by the order the sessions were opened in ("#0" the first).
struct SessionCalls {
    std::mutex mutex;
    std::vector<std::string> calls;
    int opened = 0;

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Notes an opening and gives the new session's name.
    std::string open(const EncoderSettings& settings) {
        std::lock_guard lock(mutex);
        std::string id = "#" + std::to_string(opened++);
        calls.push_back(id + " open " + settings.size.description() + " at " +
                        std::to_string(settings.framesPerSecond) + ", " +
                        std::to_string(settings.averageBitRate) + " bit/s");
        return id;
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::vector<std::string> of(const std::string& id) {
        std::vector<std::string> own;
        for (const auto& call : snapshot()) {
            if (call.starts_with(id + " ")) {
                own.push_back(call.substr(id.size() + 1));
            }
        }
        return own;
    }
};

class LoggingSession final : public platform::video::VideoEncoderSession {
public:
    LoggingSession(std::shared_ptr<SessionCalls> calls, std::string id)
        : calls_(std::move(calls)), id_(std::move(id)) {}

    std::expected<std::vector<platform::video::EncodedPacket>, int> encode(
        const platform::video::Picture& picture, std::int64_t presentationTime, bool forceKeyframe) override {
        calls_->add(id_ + " encode");
        return inner_.encode(picture, presentationTime, forceKeyframe);
    }
    std::expected<std::vector<platform::video::EncodedPacket>, int> flush() override {
        return inner_.flush();
    }
    int setBitRate(std::int64_t rate, std::int64_t, double) override {
        calls_->add(id_ + " bit rate " + std::to_string(rate));
        return 0;
    }
    int setFrameRate(int framesPerSecond) override {
        calls_->add(id_ + " frame rate " + std::to_string(framesPerSecond));
        return 0;
    }
    const std::vector<std::uint8_t>& headerParameterSets() const override {
        return inner_.headerParameterSets();
    }
    platform::video::PixelFormat inputFormat() const override { return inner_.inputFormat(); }
    const platform::video::EncoderSessionInfo& info() const override { return inner_.info(); }

private:
    std::shared_ptr<SessionCalls> calls_;
    std::string id_;
    FakeSession inner_;
};

// An encoder factory whose sessions log what they are asked into `calls`.
EncoderFactory::Creation loggingEncoders(const std::shared_ptr<SessionCalls>& calls) {
    return [calls](const EncoderSettings& settings, VideoEncoder::Sink sink) {
        return VideoEncoder::make(
            settings, false, std::move(sink), HardwarePolicy::softwareOnly,
            [calls, id = calls->open(settings)](const platform::video::EncoderConfig&, HardwarePolicy)
                -> std::expected<std::unique_ptr<platform::video::VideoEncoderSession>, int> {
                return std::make_unique<LoggingSession>(calls, id);
            });
    };
}

// A critically hot machine on the cable whose 120 Hz source takes other rates,
// its encoders logging into `calls`.
StreamerHarness::Setup hotLoggedSetup(const std::shared_ptr<SessionCalls>& calls) {
    StreamerHarness::Setup setup;
    setup.adaptive = display_core::DisplayRoutePreset::Route::usb;
    setup.sourceRefreshRate = 120;
    setup.sourceAcceptsRate = true;
    setup.thermal = ThermalLevel::critical;
    setup.encoderFactory = loggingEncoders(calls);
    return setup;
}

// The encoder opens with the link's adaptive rate, so nothing changes before
// its first picture (encoders that read rates only when they open would open
// twice), and every capture rate the streamer applies reaches it.
TEST(DisplayStreamerAdapt, TheEncoderOpensAtTheAdaptiveRateAndHearsEachCaptureRate) {
    auto calls = std::make_shared<SessionCalls>();
    auto setup = hotLoggedSetup(calls);
    setup.adaptiveResolution = false;
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.source().push(h.queue->now().nanoseconds());
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    auto seen = calls->of("#0");
    ASSERT_GE(seen.size(), 2U);
    EXPECT_TRUE(seen[0].starts_with("open " + setup.sourceSize.description() + " at 120, ")) << seen[0];
    EXPECT_EQ(seen[1], "encode");
    // The hot machine lowers the capture to 60 a second; the encoder hears it.
    h.advance(base::Duration::milliseconds(4250));
    EXPECT_EQ(h.sourceState()->rates, (std::vector<std::int64_t>{60}));
    seen = calls->of("#0");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "frame rate 60"), 1) << ::testing::PrintToString(seen);
}

// The encoder made for a new size opens at the link's adaptive rate, and a
// capture rate applied while it waits for its first picture reaches it too,
// so it budgets right from the picture it is installed with.
TEST(DisplayStreamerAdapt, TheResizedEncoderOpensAtTheAdaptiveRateAndHearsCaptureRatesWhileWaiting) {
    auto calls = std::make_shared<SessionCalls>();
    auto setup = hotLoggedSetup(calls);
    setup.sourceSize = {1920, 1080};
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.source().push(h.queue->now().nanoseconds());
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    // The hot machine steps the size down: a second encoder is made, and
    // waits for a picture of its size while none comes.
    h.advance(base::Duration::seconds(1));
    h.waitFor([&] { return !h.sourceState()->sizes.empty(); });
    const auto resized = calls->of("#1");
    ASSERT_FALSE(resized.empty());
    const std::string toldFirst = [&] {
        const auto first = calls->of("#0");
        const auto last = std::find_if(first.rbegin(), first.rend(),
                                       [](const std::string& c) { return c.starts_with("bit rate "); });
        return last == first.rend() ? std::string() : last->substr(std::string("bit rate ").size());
    }();
    ASSERT_FALSE(toldFirst.empty()) << ::testing::PrintToString(calls->snapshot());
    EXPECT_EQ(resized[0],
              "open " + h.sourceState()->sizes.at(0).description() + " at 120, " + toldFirst + " bit/s");
    // Later the capture rate comes down to 60 a second; the waiting encoder hears it.
    h.advance(base::Duration::milliseconds(3250));
    EXPECT_EQ(h.sourceState()->rates, (std::vector<std::int64_t>{60}));
    const auto waiting = calls->of("#1");
    EXPECT_EQ(std::count(waiting.begin(), waiting.end(), "frame rate 60"), 1)
        << ::testing::PrintToString(waiting);
    // Its first picture installs it.
    h.source().push(h.queue->now().nanoseconds());
    h.waitFor([&] { return h.ipad().decoded.size() == 2; });
    EXPECT_EQ(calls->of("#1").back(), "encode");
}

}  // namespace
}  // namespace vadoruv_eze::testing
