#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "MorvitLink/DatagramFreshness.h"
#include "MorvitLink/LinkServerSession.h"
#include "MorvitLink/PenDatagram.h"
#include "MorvitLink/PenPlayout.h"

// links: MorvitLink

namespace {

using namespace morvit_link;

constexpr std::size_t strokeLength = 512;
constexpr std::uint64_t spacing = 4'000'000;  // 240 Hz

// A stroke of encoded version-2 datagrams with the usual three earlier samples.
std::vector<Bytes> stroke() {
    std::vector<Bytes> datagrams;
    for (std::uint64_t sequence = 1; sequence <= strokeLength; ++sequence) {
        PenDatagram::PenState state{};
        state[PenDatagram::kindOffset] = 1;
        state[12] = static_cast<std::uint8_t>(sequence);
        std::vector<PenDatagram::Earlier> history;
        for (std::uint64_t k = 1; k <= 3 && k < sequence; ++k) {
            history.push_back({sequence - k, (sequence - k) * spacing, state});
        }
        datagrams.push_back(PenDatagram::make(sequence, sequence * spacing, state, history)->encode());
    }
    return datagrams;
}

// The cheapest way to take a datagram in: decode its bytes and nothing more.
void BM_BareDecode(benchmark::State& state) {
    const auto datagrams = stroke();
    std::size_t index = 0;
    for (auto _ : state) {
        auto datagram = PenDatagram::decode(datagrams[index]);
        benchmark::DoNotOptimize(datagram);
        index = (index + 1) % datagrams.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareDecode);

// What a Wi-Fi pen sample costs before posting: decode, the freshness judge
// with history, and the playout buffer under automatic smoothing.
void BM_DecodeFreshnessPlayout(benchmark::State& state) {
    const auto datagrams = stroke();
    DatagramFreshness freshness;
    PenPlayout<PenDatagram::PenState> playout(PenSmoothing::automatic);
    std::size_t index = 0;
    std::uint64_t round = 0;
    std::vector<DatagramFreshness::Earlier> earlier;
    earlier.reserve(PenDatagram::maxHistory);
    for (auto _ : state) {
        const auto datagram = PenDatagram::decode(datagrams[index]);
        // Each pass over the stroke continues the clock and the numbering.
        const std::uint64_t offset = round * strokeLength;
        const std::uint64_t sequence = datagram->sequence() + offset;
        const std::uint64_t sentAt = datagram->sentAt() + offset * spacing;
        const auto now = base::Instant::fromNanoseconds(sentAt + 3'000'000);
        earlier.clear();
        for (const auto& entry : *datagram->history()) {
            earlier.push_back({entry.sequence + offset, entry.sentAt + offset * spacing});
        }
        const auto admission = freshness.admitWithHistory(sequence, sentAt, now, earlier);
        if (admission.verdict.isDeliver()) {
            const PenSampleTiming timing{sentAt, admission.excessNanos.back()};
            auto posted = playout.push(datagram->penState(), timing, false, now, now);
            benchmark::DoNotOptimize(posted);
        }
        auto due = playout.releaseDue(now);
        benchmark::DoNotOptimize(due);
        if (++index == datagrams.size()) {
            index = 0;
            ++round;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFreshnessPlayout);

// The whole per-datagram work of the server session on the receiving road:
// read in place, judged with history, pen states handed on as views. Each
// datagram is the stroke's last one renumbered in place, so the numbering and
// the clock run on without end.
void BM_SessionPenStates(benchmark::State& state) {
    const auto datagrams = stroke();
    Bytes datagram = datagrams.back();
    const auto start = base::Instant::fromNanoseconds(1'000'000'000);
    LinkServerSession session(start, 1200, {1, 7}, DatagramFreshness::Policy::standard());
    session.bindChannel(*PeerFingerprint::make(Bytes(32, 0xAA)), *PeerFingerprint::make(Bytes(32, 0xBB)),
                        Bytes(32, 0x99), true);
    session.receiveControl(*ControlRecord::hello({{1, 7}, 1200}).encode(), start);
    session.admit(true, start);
    const auto put64 = [&](std::size_t offset, std::uint64_t value) {
        for (std::size_t i = 0; i < 8; ++i) {
            datagram[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    std::uint64_t sequence = PenDatagram::maxHistory;
    const auto renumber = [&] {
        ++sequence;
        put64(4, sequence);
        put64(12, sequence * spacing);
    };
    // The first datagram also delivers the samples its history carries.
    renumber();
    (void)session.receivePenStates(datagram, start + base::Duration::nanoseconds(sequence * spacing));
    std::size_t delivered = 0;
    for (auto _ : state) {
        renumber();
        const auto states =
            session.receivePenStates(datagram, start + base::Duration::nanoseconds(sequence * spacing));
        delivered += states.size();
        benchmark::DoNotOptimize(states);
    }
    if (delivered != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("a datagram was not delivered");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionPenStates);

}  // namespace
