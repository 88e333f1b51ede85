#pragma once

// Shared pieces of the pen benchmarks: a sink that takes everything, a stroke
// of pen packets, and the cheapest relay of those bytes that every pen path
// is measured against.

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/TabletEventSink.h"

namespace pen_bench {

using namespace duroro_daved_core;

using Packet = std::array<std::uint8_t, SpikePacket::byteCount>;

// Takes every event and does nothing with it, or encodes it as the posting sink would.
class NullSink : public TabletEventSink {
public:
    explicit NullSink(bool encodes = false) : encodes_(encodes) {}

    SinkOutcome post(const ProbeEvent& event) override {
        if (encodes_) {
            auto encoded = encoder_.encode(event);
            benchmark::DoNotOptimize(encoded);
        } else {
            benchmark::DoNotOptimize(&event);
        }
        return SinkResult::posted;
    }
    std::optional<ScreenPoint> pointerLocation() override { return ScreenPoint{960, 540}; }
    SinkOutcome postInput(const SyntheticInput&) override { return SinkResult::posted; }
    KeyModifiers heldModifiers() override { return {}; }
    SinkOutcome postStrokes(const TypingStroke&) override { return SinkResult::posted; }
    SinkOutcome postScroll(const ScrollWheelInput&) override { return SinkResult::posted; }

private:
    bool encodes_;
    ProbeEventEncoder encoder_;
};

// Writes a packet's sequence number (little-endian, bytes 4-7) in place.
inline void stamp(Packet& packet, std::uint32_t sequence) {
    for (std::size_t i = 0; i < 4; ++i) {
        packet[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    }
}

// Strokes of 60 packets each: hover in, draw a curve, lift, hover on - the mix
// a real pen sends.
inline std::vector<Packet> strokePackets(int count = 240) {
    std::vector<Packet> packets;
    for (int n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / count;
        SpikePacket p;
        p.sequence = static_cast<std::uint32_t>(n + 1);
        p.kind = (n % 60 < 10)    ? SpikePacket::Kind::hover
                 : (n % 60 == 55) ? SpikePacket::Kind::lift
                 : (n % 60 > 55)  ? SpikePacket::Kind::hover
                                  : SpikePacket::Kind::contact;
        p.x = static_cast<float>(0.1 + 0.8 * t);
        p.y = static_cast<float>(0.5 + 0.3 * std::sin(t * 12.0));
        p.pressure =
            p.kind == SpikePacket::Kind::contact ? static_cast<float>(0.3 + 0.2 * std::cos(t * 7.0)) : 0.0f;
        p.tiltX = 0.3f;
        p.tiltY = -0.2f;
        p.rotationDegrees = static_cast<float>(t * 720.0 - 360.0);
        p.stroke = static_cast<std::uint8_t>(1 + n / 60);
        packets.push_back(p.encode());
    }
    return packets;
}

// The baseline: read x, y and pressure straight from the bytes, scale x and y
// to a 1920 x 1080 display, and hand them on through a virtual call.
struct Relay {
    virtual ~Relay() = default;
    virtual void deliver(double x, double y, float pressure) = 0;
};

struct NullRelay final : Relay {
    void deliver(double x, double y, float pressure) override {
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(pressure);
    }
};

inline float loadFloat(const std::uint8_t* p) {
    return std::bit_cast<float>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                std::uint32_t{p[3]} << 24);
}

inline void runCheapestRelay(benchmark::State& state) {
    const std::vector<Packet> packets = strokePackets();
    NullRelay concrete;
    Relay& relay = concrete;
    benchmark::DoNotOptimize(&relay);
    std::size_t index = 0;
    for (auto _ : state) {
        const std::uint8_t* bytes = packets[index].data();
        relay.deliver(loadFloat(bytes + 12) * 1920.0, loadFloat(bytes + 16) * 1080.0, loadFloat(bytes + 20));
        if (++index == packets.size()) {
            index = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace pen_bench
