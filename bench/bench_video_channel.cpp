// links: DisplayCore
// Bytes per second through the video channel's readers and the send scheduler,
// with a stream of full 32 KiB slices, against copying the same bytes once.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/VideoChannelDeframer.h"

namespace {

using namespace display_core;

// Sixteen full slices of one frame, as the Mac writes them.
std::vector<std::uint8_t> sliceStream() {
    std::vector<std::uint8_t> stream;
    for (std::uint16_t index = 0; index < 16; ++index) {
        // Each slice is filled with its own index, and frameBytes must equal the sum of the
        // slices: 16 * 32768 = 524288.
        auto slice = VideoSlice::make({.frameID = 9,
                                       .isKeyframe = true,
                                       .sliceIndex = index,
                                       .sliceCount = 16,
                                       .frameBytes = 16 * 32768,
                                       .data = Bytes(32768, static_cast<std::uint8_t>(index))});
        const Bytes frame = VideoChannelCodec::encode(std::move(*slice));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

// Feeds the stream in 1500-byte runs, as a socket delivers it.
template <class Reader>
void feed(Reader& reader, const std::vector<std::uint8_t>& stream) {
    // Runs ignore message boundaries, so a reader has to keep a partial message between appends.
    // The last run is shorter: 4000 bytes would arrive as 1500, 1500 and 1000.
    for (std::size_t at = 0; at < stream.size(); at += 1500) {
        auto out =
            reader.append(std::span(stream).subspan(at, std::min<std::size_t>(1500, stream.size() - at)));
        benchmark::DoNotOptimize(out);
    }
}

void BM_CopyBaseline(benchmark::State& state) {
    const auto stream = sliceStream();
    std::vector<std::uint8_t> target(stream.size());
    for (auto _ : state) {
        // Copies in the same 1500-byte runs as feed, so the baseline has the same number of chunks
        // as the readers.
        for (std::size_t at = 0; at < stream.size(); at += 1500) {
            const std::size_t run = std::min<std::size_t>(1500, stream.size() - at);
            std::memcpy(target.data() + at, stream.data() + at, run);
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CopyBaseline);

void BM_Splitter(benchmark::State& state) {
    const auto stream = sliceStream();
    // One splitter lives through all passes. The stream ends with a whole message, so the next
    // pass begins at a message start.
    VideoMessageSplitter splitter;
    for (auto _ : state) {
        feed(splitter, stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Splitter);

void BM_Deframer(benchmark::State& state) {
    const auto stream = sliceStream();
    // Also kept across passes, so it meets the same frame ID, 9, again in each one.
    VideoChannelDeframer deframer(VideoPeer::iPad);
    for (auto _ : state) {
        feed(deframer, stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Deframer);

void BM_SchedulerSlices(benchmark::State& state) {
    const OutgoingVideoFrame frame{1, true, Bytes(16 * 32768, 7), 1, 2, 3};
    for (auto _ : state) {
        // A new scheduler per iteration carries no queue or state over, and its construction is
        // part of the measured time.
        PrioritySendScheduler scheduler(PrioritySendScheduler::Configuration::standard());
        scheduler.offer(frame, base::Instant::fromNanoseconds(0));
        // Drains the frame offered at 0 ns until no write is left, asking at a fixed 1 ns so that
        // time stands still.
        while (auto write = scheduler.nextWrite(base::Instant::fromNanoseconds(1))) {
            benchmark::DoNotOptimize(write->bytes.data());
        }
    }
    // Counts the frame's payload alone, whereas the reader benchmarks count the encoded stream.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.data.size()));
}
BENCHMARK(BM_SchedulerSlices);

}  // namespace
