#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikeReceiverCore.h"

// links: DuroroDavedCore

namespace {

using namespace duroro_daved_core;

// Accepts everything and keeps nothing, so only the receiver's own work is measured.
class NullSink : public TabletEventSink {
public:
    SinkOutcome post(const ProbeEvent& event) override {
        benchmark::DoNotOptimize(&event);
        return SinkResult::posted;
    }
    std::optional<ScreenPoint> pointerLocation() override { return ScreenPoint{960, 540}; }
    SinkOutcome postInput(const SyntheticInput&) override { return SinkResult::posted; }
    KeyModifiers heldModifiers() override { return {}; }
    SinkOutcome postStrokes(const TypingStroke&) override { return SinkResult::posted; }
    SinkOutcome postScroll(const ScrollWheelInput&) override { return SinkResult::posted; }
};

using Packet = std::array<std::uint8_t, SpikePacket::byteCount>;

// Strokes of hover, touch, drag and lift along a wave, as a pen sends them.
std::vector<Packet> strokes() {
    std::vector<Packet> packets;
    constexpr int count = 480;
    for (int n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / count;
        const int phase = n % 80;
        SpikePacket p;
        p.sequence = static_cast<std::uint32_t>(n + 1);
        p.kind = phase < 12    ? SpikePacket::Kind::hover
                 : phase == 70 ? SpikePacket::Kind::lift
                 : phase > 70  ? SpikePacket::Kind::hover
                               : SpikePacket::Kind::contact;
        p.x = static_cast<float>(0.05 + 0.9 * t);
        p.y = static_cast<float>(0.5 + 0.4 * std::sin(t * 20.0));
        p.pressure =
            p.kind == SpikePacket::Kind::contact ? static_cast<float>(0.4 + 0.3 * std::cos(t * 9.0)) : 0.0f;
        p.tiltX = 0.2f;
        p.tiltY = -0.1f;
        p.rotationDegrees = 45.0f;
        p.stroke = static_cast<std::uint8_t>(1 + n / 80);
        packets.push_back(p.encode());
    }
    return packets;
}

// Writes a running sequence number so the repeated strokes are never stale.
void stamp(Packet& packet, std::uint32_t sequence) {
    for (std::size_t i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    }
}

// One pen payload through handle: recognition, arbitration, translation, mapping, posting.
void BM_ReceiverCoreHandlePen(benchmark::State& state) {
    std::vector<Packet> packets = strokes();
    NullSink sink;
    SpikeReceiverCore<std::uint32_t> core(sink, SpikeReceiverLimits{}, 0, 0, 1920, 1080, {});
    constexpr std::uint32_t endpoint = 7;
    std::uint64_t now = 1'000'000'000;
    core.admit(endpoint, now, SpikeLinkRoute::usb);
    std::uint32_t sequence = 0;
    std::size_t index = 0;
    for (auto _ : state) {
        Packet& packet = packets[index];
        stamp(packet, ++sequence);
        now += 4'000'000;
        auto result = core.handle(packet, endpoint, now);
        benchmark::DoNotOptimize(result);
        if (++index == packets.size()) {
            index = 0;
        }
    }
    if (core.stats().posted == 0 || core.stats().stale != 0 || core.stats().malformed != 0) {
        state.SkipWithError("pen packets were not delivered");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiverCoreHandlePen);

// The cheapest relay of the same bytes: read x, y and pressure, scale x and y, hand them on.
struct Receiver {
    virtual ~Receiver() = default;
    virtual void take(double x, double y, float pressure) = 0;
};

struct DiscardingReceiver final : Receiver {
    void take(double x, double y, float pressure) override {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(pressure);
    }
};

float floatAt(const std::uint8_t* bytes) {
    const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return std::bit_cast<float>(bits);
}

void BM_BaselineRelay(benchmark::State& state) {
    const std::vector<Packet> packets = strokes();
    DiscardingReceiver discarding;
    Receiver& receiver = discarding;
    benchmark::DoNotOptimize(&receiver);
    std::size_t index = 0;
    for (auto _ : state) {
        const std::uint8_t* bytes = packets[index].data();
        receiver.take(floatAt(bytes + 12) * 1920.0, floatAt(bytes + 16) * 1080.0, floatAt(bytes + 20));
        if (++index == packets.size()) {
            index = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaselineRelay);

}  // namespace
