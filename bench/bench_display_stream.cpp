// links: VadoruvEze DisplayVT PlatformExecutor
// Display mode end to end on this machine: the 60 fps test pattern through a
// display streamer (scheduling, sealing, framing, socket writes), a socket
// pair on the simulator route and the loopback receiver (reading back,
// reassembling, decoding), at 1920x1080 and 1280x720. Beside it in the same
// run: the same pattern through the same encoder straight into the same
// decoder, without streamer, wire or receiver.
//
// Both paths are measured alike: once frames flow (a second after the start, so
// neither the streamer's connection and hello nor either encoder's or decoder's
// opening is counted), over the same stretch of the same 60 fps pattern, as CPU
// over the frames presented (decoded) in that stretch.
//
// Counters: cpu_ms_frame (this process's CPU per presented frame, streamed),
// base_cpu_ms_frame (the same for capture+encode+decode alone), overhead
// (the streamer's own share: streamed minus alone, over alone; goal <= 0.10),
// glass_p50_ms (capture to glass, median, from the receiver's clock-synced
// stages), frames and base_frames (presented in the measured stretch; both near
// 60 a second when neither path skips). The label names the encoder.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DisplayVT/VideoDecoderSession.h"
#include "Platform/Executor/SerialQueue.h"
#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/LoopbackReceiver.h"
#include "VadoruvEze/SocketPair.h"
#include "VadoruvEze/SyntheticSource.h"

namespace {

using namespace vadoruv_eze;

constexpr auto warmUp = std::chrono::seconds(1);
constexpr auto runLength = std::chrono::seconds(4);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

display_core::VideoSecurity benchSecurity() {
    platform::crypto::Digest raw{};
    raw.fill(0x3C);
    const std::array<std::uint8_t, 16> proof{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    return display_core::VideoSecurity::derive(platform::crypto::SymmetricKey(raw), 1, proof, proof);
}

struct Run {
    std::int64_t frames = 0;
    double cpu = 0;
    double glassP50Ms = 0;
    std::string encoder;
};

// CPU and frames over the measured stretch: `presented` says how many frames
// have come out so far.
template <class Presented>
void measure(Run& run, const Presented& presented) {
    std::this_thread::sleep_for(warmUp);
    const double cpuStart = cpuSeconds();
    const std::int64_t framesStart = presented();
    std::this_thread::sleep_for(runLength);
    run.cpu = cpuSeconds() - cpuStart;
    run.frames = presented() - framesStart;
}

// The pattern straight through the encoder into the decoder, two encodes in
// flight at most, as the streamer keeps it.
Run alone(PixelSize size) {
    platform::executor::SerialQueue queue("bench.alone");
    std::atomic<int> inFlight{0};
    std::atomic<std::int64_t> decoded{0};
    std::mutex decoderMutex;
    std::shared_ptr<display_vt::VideoDecoderSession> decoder;
    EncoderSettings settings = EncoderSettings::standard(VideoCodecKind::h264, size.width, size.height, 60);
    auto encoder = VideoEncoder::make(settings, true, [&](EncodeResult result) {
        --inFlight;
        const EncodedFrame* frame = result.encodedFrame();
        if (frame == nullptr) {
            return;
        }
        std::lock_guard lock(decoderMutex);
        if (frame->parameterSets) {
            auto format = display_core::StreamFormat::make(settings.codec, static_cast<std::uint16_t>(size.width),
                                                           static_cast<std::uint16_t>(size.height), 60,
                                                           *frame->parameterSets);
            if (format && (!decoder || !decoder->matches(*format))) {
                if (auto made = display_vt::VideoDecoderSession::make(*format, display_vt::HardwarePolicy::preferHardware)) {
                    decoder = *made;
                }
            }
        }
        if (decoder && decoder->decode(frame->data)) {
            ++decoded;
        }
    });
    Run run;
    if (!encoder) {
        return run;
    }
    run.encoder = (*encoder)->info().describe();
    SyntheticSource source(size);
    bool first = true;
    (void)source.start(
        queue,
        [&](Frame frame) {
            if (inFlight.load() >= DisplayStreamer::maxEncodesInFlight) {
                return;
            }
            ++inFlight;
            if ((*encoder)->encode(frame.image, frame.captureTime, first) != 0) {
                --inFlight;
            }
            first = false;
        },
        [](SourceStop) {});
    measure(run, [&] { return decoded.load(); });
    queue.invokeSync([&] { source.stop(); });
    encoder->reset();
    return run;
}

// The pattern through a streamer, a socket pair and the loopback receiver.
Run streamed(PixelSize size) {
    Run run;
    auto pair = SocketPair::make();
    if (!pair) {
        return run;
    }
    const auto security = benchSecurity();
    auto receiver = LoopbackReceiver::make(std::move(pair->second), security, display_core::VideoDecodeCapabilities{});
    receiver->start();
    auto macEnd = std::make_shared<platform::files::UniqueFd>(std::move(pair->first));
    StreamerOptions options(FrameSourceKind::synthetic(size), VideoCodecKind::h264, std::nullopt, false, std::nullopt,
                            [macEnd]() -> std::expected<ConnectedVideoSocket, VideoConnectError> {
                                if (macEnd->get() < 0) {
                                    return std::unexpected(VideoConnectError::noDevice());
                                }
                                return ConnectedVideoSocket(std::move(*macEnd), VideoRoute::simulator, "bench");
                            });
    options.security = security;
    std::mutex mutex;
    auto streamer = DisplayStreamer::make(std::move(options), [&](const StreamerEvent& event) {
        if (const auto* made = event.as<StreamerEvent::Encoder>()) {
            std::lock_guard lock(mutex);
            run.encoder = made->description;
        }
    });
    streamer->start();
    measure(run, [&] { return receiver->summary().presented; });
    streamer->stopAndWait();
    const auto summary = receiver->summary();
    receiver->stop();
    if (const auto glass = summary.stages.find(display_core::FrameStage::captureToGlass);
        glass != summary.stages.end()) {
        run.glassP50Ms = static_cast<double>(glass->second.p50()) / 1e6;
    }
    return run;
}

void BM_DisplayStream(benchmark::State& state) {
    const PixelSize size{state.range(0), state.range(1)};
    for (auto _ : state) {
        const Run base = alone(size);
        const Run full = streamed(size);
        const double baseFrame = base.frames > 0 ? base.cpu / static_cast<double>(base.frames) : 0;
        const double fullFrame = full.frames > 0 ? full.cpu / static_cast<double>(full.frames) : 0;
        state.counters["frames"] = static_cast<double>(full.frames);
        state.counters["base_frames"] = static_cast<double>(base.frames);
        state.counters["cpu_ms_frame"] = fullFrame * 1000;
        state.counters["base_cpu_ms_frame"] = baseFrame * 1000;
        state.counters["overhead"] = baseFrame > 0 ? (fullFrame - baseFrame) / baseFrame : 0;
        state.counters["glass_p50_ms"] = full.glassP50Ms;
        state.SetLabel(full.encoder);
    }
}

}  // namespace

BENCHMARK(BM_DisplayStream)->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
