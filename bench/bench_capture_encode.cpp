// links: VadoruvEze PlatformCapture
// Display mode's road from the X screen to encoded frames: an Xvfb of 1920x1080
// animated every 1/60 s, captured (MIT-SHM, DAMAGE, cursor, BT.709 conversion)
// and encoded, at 1920x1080 and 1280x720. Beside it in the same run: the raw
// encoder fed the same converted frames, and FFmpeg's own x11grab -> libx264
// pipeline with the same encoder settings on the same screen.
//
// Counters: p50_ms (capture to encoded), raw_p50_ms (the encoder alone, each
// frame as soon as the one before is out),
// ratio (p50 / raw p50; goal <= 1.3), raw_paced_p50_ms (the encoder alone fed
// the same frames 60 a second, as a stream feeds it, not one after the other),
// paced_ratio (p50 / raw_paced_p50_ms), stream_ratio (p50 / encode_p50_ms, the
// same frames' encode alone: what capture and hand-over add, free of the load
// that moves between this part of the run and the raw encoder's),
// capture_p50_ms (from the grab's start to the streamer's queue: grab, cursor,
// conversion, hand-over), cpu_ms_frame (this
// process's CPU per captured and encoded frame, every captured frame encoded at
// cpu_fps, a rate the encoder keeps up with), ffmpeg_cpu_ms_frame (FFmpeg's CPU per frame),
// cpu_ratio (ours / FFmpeg's; goal <= 0.8). Both CPU figures are taken alike, once
// frames flow: start-up (FFmpeg's process, libraries and encoder opening; our
// encoder's opening and the capture's start) is left out of both. The capture time
// is stamped before the grab, so capture to encoded includes it. The label names
// the encoder and the processors this process may use (taskset narrows them),
// the most slices a picture is cut into. Frames reach the encoder as the streamer hands
// them over: one at a time, the newest. The machine's other load moves every
// figure: compare the ratios, within one run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "DisplayCore/FrameTimeline.h"
#include "Platform/Executor/SerialQueue.h"
#include "Platform/Video/SliceWorkers.h"
#include "VadoruvEze/ScreenCapture.h"
#include "VadoruvEze/ShareTarget.h"
#include "VadoruvEze/VideoEncoder.h"

extern char** environ;

namespace {

using namespace vadoruv_eze;
using Clock = std::chrono::steady_clock;

constexpr const char* animateVariable = "VESK_BENCH_ANIMATE";
constexpr auto runLength = std::chrono::seconds(4);
// How long frames flow before the CPU is counted.
constexpr auto warmUp = std::chrono::seconds(1);

// The animator: a full-screen window redrawn 60 times a second with moving
// bars and blocks of "text", so every frame changes as on a busy desktop.
[[noreturn]] void animate() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        _exit(1);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {0xF4F4F4, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    std::uint32_t colour = 0x202020;
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &colour);
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    for (std::uint32_t frame = 0;; ++frame) {
        const auto next = Clock::now() + std::chrono::microseconds(16'667);
        // A page of "text" lines scrolling up two pixels a frame.
        colour = 0xF4F4F4;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t page{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &page);
        std::vector<xcb_rectangle_t> words;
        const int offset = static_cast<int>((frame * 2) % 18);
        for (int y = 20 - offset; y < height; y += 18) {
            const std::uint32_t line = static_cast<std::uint32_t>(y + static_cast<int>(frame * 2)) / 18;
            int x = 240;
            for (std::uint32_t word = 0; x < width - 40; ++word) {
                const int length = 12 + static_cast<int>(((line * 7919 + word * 104729) >> 3) % 70);
                words.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(length), 9});
                x += length + 8;
            }
        }
        colour = 0x303438;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, window, gc, static_cast<std::uint32_t>(words.size()), words.data());
        // A sidebar and a moving accent bar.
        colour = 0x22242B;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t sidebar{0, 0, 220, static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &sidebar);
        colour = 0x3366CC + (frame % 64) * 0x010203;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t bar{static_cast<std::int16_t>((frame * 13) % static_cast<std::uint32_t>(width)), 0, 24,
                                  static_cast<std::uint16_t>(height)};
        xcb_poly_fill_rectangle(c, window, gc, 1, &bar);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::this_thread::sleep_until(next);
    }
}

// Runs the animator before the benchmark library starts, in the child that asked for it.
const bool animatorChild = [] {
    if (std::getenv(animateVariable) != nullptr) {
        animate();
    }
    return false;
}();

std::optional<pid_t> spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
                           int stdoutFd = -1) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    }
    pid_t pid = 0;
    const int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        return std::nullopt;
    }
    return pid;
}

void stopChild(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A private Xvfb of 1920x1080 with the animator drawing on it, for the whole program.
class AnimatedScreen {
public:
    static AnimatedScreen& get() {
        static AnimatedScreen screen;
        return screen;
    }
    bool ready() const { return ready_; }
    const std::string& display() const { return display_; }

    ~AnimatedScreen() {
        if (animator_) {
            stopChild(*animator_);
        }
        if (server_) {
            stopChild(*server_);
        }
    }

private:
    AnimatedScreen() {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            return;
        }
        server_ = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1920x1080x24", "-noreset",
                         "-nolisten", "tcp"},
                        {});
        close(pipeFds[1]);
        char number[16] = {};
        const ssize_t got = server_ ? read(pipeFds[0], number, sizeof number - 1) : -1;
        close(pipeFds[0]);
        if (got <= 0) {
            return;
        }
        display_ = ":" + std::string(number, static_cast<std::size_t>(got - (number[got - 1] == '\n' ? 1 : 0)));
        setenv("DISPLAY", display_.c_str(), 1);
        animator_ = spawn({"/proc/self/exe"}, {std::string(animateVariable) + "=1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ready_ = animator_.has_value();
    }

    std::optional<pid_t> server_;
    std::optional<pid_t> animator_;
    std::string display_;
    bool ready_ = false;
};

double cpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double selfCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// The CPU seconds a child process has used so far, all its threads (/proc/<pid>/stat).
std::optional<double> childCpu(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    // The command name in parentheses may hold blanks: fields are counted after it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!(fields >> user >> system)) {
        return std::nullopt;
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<std::uint64_t> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return static_cast<double>(values[values.size() / 2]) / 1e6;
}

struct Times {
    std::mutex mutex;
    std::condition_variable encoded;
    // Like the streamer's pump: one frame in the encoder at a time, newer frames skipped meanwhile.
    std::atomic<bool> busy = false;
    std::vector<std::uint64_t> captureToEncoded;
    std::vector<std::uint64_t> encodeOnly;
    std::int64_t frames = 0;
    std::int64_t results = 0;  // frames, drops and failures

    VideoEncoder::Sink sink() {
        return [this](EncodeResult result) {
            std::lock_guard lock(mutex);
            ++results;
            if (const EncodedFrame* frame = result.encodedFrame()) {
                captureToEncoded.push_back(frame->encodeEnd - std::min(frame->captureTime, frame->encodeEnd));
                encodeOnly.push_back(frame->encodeEnd - frame->encodeStart);
                ++frames;
            }
            busy = false;
            encoded.notify_all();
        };
    }
};

// FFmpeg's x11grab -> libx264 on the same screen and area with the same settings:
// its CPU seconds per encoded frame once frames flow, between its first progress
// report after the warm-up and its last one (reports come every half second).
std::optional<double> ffmpegCpuPerFrame(const EncoderSettings& settings, const std::string& display) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return std::nullopt;
    }
    const std::string size = std::to_string(settings.size.width) + "x" + std::to_string(settings.size.height);
    const std::string rate = std::to_string(settings.averageBitRate);
    const std::string cap = std::to_string(settings.capBytesPerWindow * 8);
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(warmUp + runLength).count());
    const auto pid = spawn({"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-f", "x11grab", "-framerate",
                            "60", "-video_size", size, "-i", display + ".0+0,0", "-t", seconds, "-c:v",
                            "libx264", "-preset", "superfast", "-tune", "zerolatency", "-profile:v", "high",
                            "-pix_fmt", "yuv420p", "-b:v", rate, "-maxrate", cap, "-bufsize", cap, "-g", "60",
                            "-keyint_min", "60", "-bf", "0", "-forced-idr", "1", "-x264-params",
                            "scenecut=0:rc-lookahead=0:sync-lookahead=0:sliced-threads=1:force-cfr=1", "-progress",
                            "pipe:1", "-f", "null", "-"},
                           {}, pipeFds[1]);
    close(pipeFds[1]);
    if (!pid) {
        close(pipeFds[0]);
        return std::nullopt;
    }
    // Each report is a block of key=value lines ending in progress=continue (or =end).
    struct Sample {
        long frames = 0;
        double cpu = 0;
    };
    std::optional<Sample> first;
    std::optional<Sample> last;
    const auto started = Clock::now();
    std::string pending;
    long frames = 0;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            if (line.rfind("frame=", 0) == 0) {
                frames = std::strtol(line.c_str() + 6, nullptr, 10);
            } else if (line == "progress=continue" && frames > 0) {
                const auto cpu = childCpu(*pid);
                if (!cpu) {
                    continue;
                }
                (Clock::now() - started < warmUp || !first ? first : last) = Sample{frames, *cpu};
            }
        }
    }
    close(pipeFds[0]);
    waitpid(*pid, nullptr, 0);
    if (!first || !last || last->frames <= first->frames) {
        return std::nullopt;
    }
    return (last->cpu - first->cpu) / static_cast<double>(last->frames - first->frames);
}

void BM_CaptureEncode(benchmark::State& state) {
    auto& screen = AnimatedScreen::get();
    if (!screen.ready()) {
        state.SkipWithError("Xvfb or the animator could not start");
        return;
    }
    const std::int64_t width = state.range(0);
    const std::int64_t height = state.range(1);
    const auto main = ShareTargets::mainTarget();
    if (!main) {
        state.SkipWithError("no X display");
        return;
    }
    // The top-left area of the screen of the wanted size, as x11grab reads it.
    const auto crop = display_core::DisplayCrop::fromFractions(0, 0, static_cast<double>(width) / 1920.0,
                                                               static_cast<double>(height) / 1080.0);
    auto settings = EncoderSettings::standard(VideoCodecKind::h264, width, height, 60);
    for (auto _ : state) {
        std::string description;
        // 1. Frames for the raw encoder, kept from a capture of their own: kept in the
        // measured run, they would hold the capture's pictures and make it allocate anew.
        std::vector<PictureRef> kept;
        {
            platform::executor::SerialQueue streamer("bench-streamer");
            ScreenCapture capture({*main, CaptureScale::native, std::nullopt, *crop, ChromaFormat::yuv420,
                                   nullptr, std::nullopt, true});
            const auto started = capture.start(
                streamer,
                [&](Frame frame) {
                    if (frame.changed && kept.size() < 240) {
                        kept.push_back(frame.image);
                    }
                },
                nullptr);
            if (!started) {
                state.SkipWithError(started.error().describe().c_str());
                return;
            }
            std::this_thread::sleep_for(runLength);
            streamer.invokeSync([&] { capture.stop(); });
        }
        // 2. Latency: capture to encoded, frames handed over as the streamer does.
        Times piped;
        std::vector<std::uint64_t> arrivals;
        {
            platform::executor::SerialQueue streamer("bench-streamer");
            auto encoder = VideoEncoder::make(settings, true, piped.sink());
            if (!encoder) {
                state.SkipWithError(encoder.error().describe().c_str());
                return;
            }
            description = (*encoder)->info().describe();
            ScreenCapture capture({*main, CaptureScale::native, std::nullopt, *crop, ChromaFormat::yuv420,
                                   nullptr, std::nullopt, true});
            bool first = true;
            const auto started = capture.start(
                streamer,
                [&](Frame frame) {
                    if (!frame.changed || piped.busy.exchange(true)) {
                        return;
                    }
                    arrivals.push_back(display_core::MonotonicClock::now().nanoseconds() - frame.captureTime);
                    (*encoder)->encode(frame.image, frame.captureTime, first);
                    first = false;
                },
                nullptr);
            if (!started) {
                state.SkipWithError(started.error().describe().c_str());
                return;
            }
            std::this_thread::sleep_for(runLength);
            streamer.invokeSync([&] { capture.stop(); });
        }
        // 3. The raw encoder, fed the kept frames one at a time.
        Times raw;
        {
            auto encoder = VideoEncoder::make(settings, true, raw.sink());
            for (std::size_t i = 0; i < kept.size(); ++i) {
                (*encoder)->encode(kept[i], (i + 1) * 16'666'667, i == 0);
                std::unique_lock lock(raw.mutex);
                raw.encoded.wait(lock, [&] { return raw.results >= static_cast<std::int64_t>(i + 1); });
            }
        }
        const double rawP50 = median(raw.encodeOnly);
        // 3b. The raw encoder again, fed the same frames at the screen's 60 a second, as a
        // stream feeds it: between pictures its threads sleep and its caches cool.
        Times paced;
        {
            auto encoder = VideoEncoder::make(settings, true, paced.sink());
            const auto start = Clock::now();
            for (std::size_t i = 0; i < kept.size(); ++i) {
                const auto at = std::chrono::nanoseconds(static_cast<std::int64_t>(i + 1) * 16'666'667);
                std::this_thread::sleep_until(start + at);
                (*encoder)->encode(kept[i], at.count(), i == 0);
                std::unique_lock lock(paced.mutex);
                paced.encoded.wait(lock, [&] { return paced.results >= static_cast<std::int64_t>(i + 1); });
            }
        }
        const double pacedP50 = median(paced.encodeOnly);
        // 4. CPU per frame: every captured frame encoded, at a capture rate the encoder keeps up with.
        Times all;
        double cpu = 0;
        std::int64_t frames = 0;  // encoded while the CPU was counted
        std::int64_t rate = 60;
        {
            platform::executor::SerialQueue streamer("bench-streamer");
            auto encoder = VideoEncoder::make(settings, true, all.sink());
            ScreenCapture capture({*main, CaptureScale::native, std::nullopt, *crop, ChromaFormat::yuv420,
                                   nullptr, std::nullopt, true});
            bool first = true;
            const auto started = capture.start(
                streamer,
                [&](Frame frame) {
                    if (frame.changed) {
                        (*encoder)->encode(frame.image, frame.captureTime, first);
                        first = false;
                    }
                },
                nullptr);
            if (!started) {
                state.SkipWithError(started.error().describe().c_str());
                return;
            }
            rate = rawP50 > 0 ? std::clamp<std::int64_t>(static_cast<std::int64_t>(900.0 / rawP50), 1, 60) : 60;
            streamer.invokeSync([&] { capture.setFrameRate(rate); });
            const auto encodedSoFar = [&] {
                std::lock_guard lock(all.mutex);
                return all.frames;
            };
            std::this_thread::sleep_for(warmUp);
            const double before = selfCpu();
            const std::int64_t framesBefore = encodedSoFar();
            std::this_thread::sleep_for(runLength);
            cpu = selfCpu() - before;
            frames = encodedSoFar() - framesBefore;
            streamer.invokeSync([&] { capture.stop(); });
            encoder->reset();
        }
        const auto ffmpeg = ffmpegCpuPerFrame(settings, screen.display());
        const double p50 = median(piped.captureToEncoded);
        state.counters["frames"] = static_cast<double>(piped.frames);
        state.counters["p50_ms"] = p50;
        state.counters["raw_p50_ms"] = rawP50;
        state.counters["capture_p50_ms"] = median(arrivals);
        const double encodeP50 = median(piped.encodeOnly);
        state.counters["encode_p50_ms"] = encodeP50;
        state.counters["ratio"] = rawP50 > 0 ? p50 / rawP50 : 0;
        state.counters["raw_paced_p50_ms"] = pacedP50;
        state.counters["paced_ratio"] = pacedP50 > 0 ? p50 / pacedP50 : 0;
        state.counters["stream_ratio"] = encodeP50 > 0 ? p50 / encodeP50 : 0;
        state.counters["cpu_fps"] = static_cast<double>(rate);
        state.counters["cpu_ms_frame"] = frames > 0 ? cpu * 1000 / static_cast<double>(frames) : 0;
        state.counters["ffmpeg_cpu_ms_frame"] = ffmpeg ? *ffmpeg * 1000 : -1;
        state.counters["cpu_ratio"] =
            ffmpeg && *ffmpeg > 0 && frames > 0 ? cpu / static_cast<double>(frames) / *ffmpeg : -1;
        state.SetLabel(description + ", sliced threads on " + std::to_string(platform::video::usableCores()) +
                       " processors");
    }
}

BENCHMARK(BM_CaptureEncode)->Args({1920, 1080})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
