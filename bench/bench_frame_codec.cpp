// links: TabletProtocol
// Frames per second through the frame codec with the largest pen-samples
// frame (sixteen samples, 777 bytes), against copying the same bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "TabletProtocol/StreamDeframer.h"
#include "TabletProtocol/WireCodec.h"

namespace {

using namespace tablet_protocol;

// Builds the one frame that all the benchmarks here work on, from fixed values, so their figures
// can be set against each other.
Frame fullPenSamplesFrame() {
    std::vector<WirePenSample> samples;
    // Counting from 1 to maxSamples fills the batch to its limit. Sequence numbers and capture
    // times rise together: sample 16 gets number 1016 and the time 5,066,666,672 ns, still before
    // the 5,100,000,000 ns given to the frame.
    for (std::uint64_t index = 1; index <= PenSamples::maxSamples; ++index) {
        WirePenSample::Fields fields;
        fields.sampleSequence = 1000 + index;
        fields.strokeID = 77;
        fields.capturedAt = {5'000'000'000 + index * 4'166'667};
        fields.phase = PencilPhase::contactMoved;
        // Samples 1 to 14 are measured, 15 and 16 predicted, so the predictions close the batch.
        fields.origin = index > 14 ? SampleOrigin::predicted : SampleOrigin::measured;
        fields.estimated = EstimatedProperties::pressure;
        fields.expectingUpdate = EstimatedProperties::pressure;
        // The products must fit their types or the casts would wrap: at index 16, x is
        // 1,600,000,000 in 32 bits and the pressure below 36,000 in 16 bits.
        fields.position = {UnitValue32{static_cast<std::uint32_t>(index * 100'000'000)},
                           UnitValue32{2'000'000'000}};
        fields.pressure = UnitValue16{static_cast<std::uint16_t>(20'000 + index * 1000)};
        fields.altitude = Altitude16{40'000};
        fields.azimuth = Turn16{static_cast<std::uint16_t>(index * 300)};
        fields.roll = Turn16{12};
        samples.push_back(WirePenSample::make(fields).value());
    }
    const Uuid session = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
    auto frame = Frame::make(session, 42, {5'100'000'000},
                             Message::penSamples(PenSamples::make(std::move(samples)).value()));
    // There is nothing to measure without the frame, so the process ends here instead of
    // dereferencing an empty result.
    if (!frame) {
        std::abort();
    }
    return *frame;
}

void BM_EncodeFrame(benchmark::State& state) {
    const Frame frame = fullPenSamplesFrame();
    for (auto _ : state) {
        auto bytes = WireCodec::encodeFrame(frame);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFrame);

void BM_DecodeFrame(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = WireCodec::encodeFrame(fullPenSamplesFrame()).value();
    for (auto _ : state) {
        auto frame = WireCodec::decodeFrame(bytes);
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
    // Each iteration reads the whole frame, so 1000 iterations over 777 bytes count as 777,000
    // bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeFrame);

void BM_EncodeThenDecodeFrame(benchmark::State& state) {
    const Frame frame = fullPenSamplesFrame();
    for (auto _ : state) {
        // The encoded bytes are a temporary, so making and releasing them is timed along with both
        // conversions.
        auto decoded = WireCodec::decodeFrame(WireCodec::encodeFrame(frame).value());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeThenDecodeFrame);

// A stream of the same frame arriving in 1448-byte segments, as over TCP.
void BM_DeframeStream(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = WireCodec::encodeFrame(fullPenSamplesFrame()).value();
    std::vector<std::uint8_t> stream;
    constexpr std::size_t kFrames = 64;
    for (std::size_t index = 0; index < kFrames; ++index) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    constexpr std::size_t kSegment = 1448;
    for (auto _ : state) {
        // A new deframer each iteration starts with nothing left over from the last pass. Within a
        // pass it must see the segments in order, since frames straddle them: the first 1448 bytes
        // hold one whole 777-byte frame and 671 bytes of the next.
        StreamDeframer deframer;
        std::size_t frames = 0;
        for (std::size_t at = 0; at < stream.size(); at += kSegment) {
            // The last segment is shorter: 64 frames make 49,728 bytes, which is 34 full segments
            // and one of 496 bytes.
            frames += deframer.push(std::span(stream).subspan(at, std::min(kSegment, stream.size() - at)))
                          .frames.size();
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BM_DeframeStream);

// The floor: copying the frame's bytes into a fresh buffer.
void BM_CopyFrameBytes(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = WireCodec::encodeFrame(fullPenSamplesFrame()).value();
    for (auto _ : state) {
        // The vector is allocated and zero-filled before the copy, so the floor includes both.
        std::vector<std::uint8_t> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyFrameBytes);

}  // namespace
