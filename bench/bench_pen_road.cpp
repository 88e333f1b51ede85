#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "DuroroDavedCG/LinuxEventSinks.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikeReceiverCore.h"
#include "PenBench.h"
#include "Platform/Input/UinputBackend.h"

// links: DuroroDavedCG DuroroDavedCore PlatformInput

// The pen road to the kernel: 36 bytes through the receiver core (recognition,
// arbitration, the pen output) and the uinput sink (event encoder, evdev translation) to
// one write() of the event frame. The writes go to a pipe, so the figure holds the write
// but no device; beside it the bare relay decodes the same bytes and writes the same
// events in one write() each.

namespace {

using namespace duroro_daved_core;
using platform::input::EvdevEvent;

// A pipe that the benchmark itself empties every few thousand writes, the same for both
// roads: a reader thread would make each write wake it and measure the scheduler.
class DrainedPipe {
public:
    DrainedPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        read_ = fds[0];
        write_ = fds[1];
        fcntl(write_, F_SETPIPE_SZ, 1 << 20);
    }
    ~DrainedPipe() {
        close(write_);
        close(read_);
    }
    int fd() const { return write_; }
    void drainEvery(std::size_t writes) {
        if (++count_ % writes != 0) {
            return;
        }
        std::array<char, 1 << 16> buffer;
        while (::read(read_, buffer.data(), buffer.size()) > 0) {
        }
    }

private:
    int read_ = -1;
    int write_ = -1;
    std::size_t count_ = 0;
};

// Writes a running sequence number so the repeated strokes are never stale.
void stamp(pen_bench::Packet& packet, std::uint32_t sequence) {
    for (std::size_t i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    }
}

// Reports of up to 10 events of 24 bytes: 2048 of them fit the pipe.
constexpr std::size_t drainInterval = 2048;

void BM_PenPacketToEvdevWrite(benchmark::State& state) {
    DrainedPipe pipe;
    std::vector<pen_bench::Packet> packets = pen_bench::strokePackets();
    // The uinput sink itself, its three devices replaced by the pipe.
    std::array<platform::files::UniqueFd, 3> nodes{platform::files::UniqueFd(dup(pipe.fd())),
                                                   platform::files::UniqueFd(dup(pipe.fd())),
                                                   platform::files::UniqueFd(dup(pipe.fd()))};
    duroro_daved_cg::UinputEventSink sink(
        ProbeEventEncoder{}, duroro_daved_cg::LinuxOutputSettings{}, {0, 0, 1920, 1080},
        platform::input::UinputBackend::overDescriptors({1920, 1080}, std::move(nodes)), std::nullopt);
    // The receiver core as the service holds it: recognition, arbitration, the pen output.
    SpikeReceiverCore<std::uint32_t> core(sink, SpikeReceiverLimits{}, 0, 0, 1920, 1080, {});
    constexpr std::uint32_t endpoint = 7;
    base::Instant now = base::Instant::fromNanoseconds(1'000'000'000);
    core.admit(endpoint, now, SpikeLinkRoute::usb);
    std::uint32_t sequence = 0;
    std::size_t index = 0;
    for (auto _ : state) {
        pen_bench::Packet& packet = packets[index];
        stamp(packet, ++sequence);
        now += base::Duration::milliseconds(4);
        auto result = core.handle(packet, endpoint, now);
        benchmark::DoNotOptimize(result);
        pipe.drainEvery(drainInterval);
        if (++index == packets.size()) {
            index = 0;
        }
    }
    // A packet that did not reach the pipe is no measure of the road.
    const SpikeReceiverStats& stats = core.stats();
    if (stats.posted == 0 || stats.postFailures != 0 || stats.stale != 0 || stats.malformed != 0) {
        state.SkipWithError("pen packets were not written");
    }
    state.SetItemsProcessed(state.iterations());
    // Reports written per packet: the relay writes one per packet.
    state.counters["writes"] =
        benchmark::Counter(static_cast<double>(stats.posted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PenPacketToEvdevWrite);

// The floor: read the fields straight from the bytes, scale them, and write the pen
// report of the same events in one write().
void BM_BareRelayToEvdevWrite(benchmark::State& state) {
    DrainedPipe pipe;
    const auto packets = pen_bench::strokePackets();
    std::array<input_event, 10> report{};
    auto set = [&](std::size_t i, std::uint16_t type, std::uint16_t code, std::int32_t value) {
        report[i].type = type;
        report[i].code = code;
        report[i].value = value;
    };
    std::size_t index = 0;
    for (auto _ : state) {
        const std::uint8_t* bytes = packets[index].data();
        bool contact = bytes[8] == 1;
        set(0, EV_ABS, ABS_X,
            static_cast<std::int32_t>(std::lround(pen_bench::loadFloat(bytes + 12) * 1919.0)));
        set(1, EV_ABS, ABS_Y,
            static_cast<std::int32_t>(std::lround(pen_bench::loadFloat(bytes + 16) * 1079.0)));
        set(2, EV_ABS, ABS_PRESSURE,
            static_cast<std::int32_t>(std::lround(pen_bench::loadFloat(bytes + 20) * 4095.0)));
        set(3, EV_ABS, ABS_TILT_X,
            static_cast<std::int32_t>(std::lround(pen_bench::loadFloat(bytes + 24) * 60.0)));
        set(4, EV_ABS, ABS_TILT_Y,
            static_cast<std::int32_t>(std::lround(pen_bench::loadFloat(bytes + 28) * 60.0)));
        set(5, EV_ABS, ABS_Z,
            static_cast<std::int32_t>(std::lround(pen_bench::loadFloat(bytes + 32) * 10.0)));
        set(6, EV_KEY, BTN_STYLUS, 0);
        set(7, EV_KEY, BTN_STYLUS2, 0);
        set(8, EV_KEY, BTN_TOUCH, contact ? 1 : 0);
        set(9, EV_SYN, SYN_REPORT, 0);
        ssize_t written = write(pipe.fd(), report.data(), sizeof report);
        benchmark::DoNotOptimize(written);
        if (written != static_cast<ssize_t>(sizeof report)) {
            state.SkipWithError("a report was not written");
            break;
        }
        pipe.drainEvery(drainInterval);
        if (++index == packets.size()) {
            index = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareRelayToEvdevWrite);

}  // namespace
