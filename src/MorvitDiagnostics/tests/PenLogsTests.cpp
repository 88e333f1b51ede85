/*
 * Checks two fixed-size logs of pen samples, PenArrivalLog for arrival times and PenTimingLog for
 * full timings, both with one thread writing while another reads. The helpers derive all values
 * from small counters, so a lost, repeated or mixed-up entry shows as a break in a known sequence.
 * Reading arrivals leaves them in place, while draining timings empties the log and reports how
 * many were overwritten since the last drain.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "DuroroDavedCore/SpikePacket.h"
#include "MorvitDiagnostics/PenArrivalLog.h"
#include "MorvitDiagnostics/PenTimingLog.h"

namespace morvit_diagnostics {
namespace {

using base::Duration;
using base::Instant;

Instant at(std::uint64_t nanos) {
    return Instant::fromNanoseconds(nanos);
}

// Both ends are included, so instants(45, 300) holds 256 entries.
std::vector<Instant> instants(std::uint64_t first, std::uint64_t last) {
    std::vector<Instant> result;
    for (std::uint64_t t = first; t <= last; ++t) {
        result.push_back(at(t));
    }
    return result;
}

// All three times and sentAt follow from one number, so comparing whole samples also catches one
// put together from two different writes.
PenTimingLog::Sample sampleAt(std::uint64_t nanos) {
    return {.receivedAt = at(nanos),
            .postStart = at(nanos + 1),
            .postEnd = at(nanos + 2),
            .sentAt = nanos,
            .excessNanos = Duration::nanoseconds(3),
            .kind = 2,
            .wifi = true};
}

std::vector<std::uint8_t> penPacket(std::uint8_t kind,
                                    std::uint32_t magic = duroro_daved_core::SpikePacket::magic,
                                    std::size_t size = duroro_daved_core::SpikePacket::byteCount) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        // The magic goes into the first four bytes with the lowest byte first. The size check lets
        // the helper build packets too short to hold it.
        bytes[i] = static_cast<std::uint8_t>(magic >> (8 * i));
    }
    if (size > 8) {
        bytes[8] = kind;
    }
    return bytes;
}

TEST(PenArrivalLog, KeepsTheLast256InOrderAndDropsBackwardArrivals) {
    PenArrivalLog log;
    EXPECT_EQ(log.lastArrival(), std::nullopt);
    log.record(at(10));
    log.record(at(20));
    // 15 comes after 20, so it is dropped and the last arrival stays at 20.
    log.record(at(15));
    EXPECT_EQ(log.arrivals(at(0)), (std::vector{at(10), at(20)}));
    EXPECT_EQ(log.lastArrival(), at(20));

    // Reset also forgets the last arrival. Otherwise the times from 1 to 19 below would count as
    // backwards and be dropped.
    log.reset();
    EXPECT_EQ(log.arrivals(at(0)), std::vector<Instant>{});
    EXPECT_EQ(log.lastArrival(), std::nullopt);
    for (std::uint64_t t = 1; t <= 300; ++t) {
        log.record(at(t));
    }
    // Of 300 arrivals the newest 256 remain: 300 - 256 + 1 = 45 is the oldest. The argument is an
    // inclusive lower bound, as the read from 290 shows.
    EXPECT_EQ(log.arrivals(at(0)), instants(45, 300));
    EXPECT_EQ(log.arrivals(at(290)), instants(290, 300));
    EXPECT_EQ(log.arrivals(at(301)), std::vector<Instant>{});
    // An equal time is not backwards.
    log.record(at(300));
    EXPECT_EQ(log.arrivals(at(300)), (std::vector{at(300), at(300)}));
}

TEST(PenArrivalLog, ReadersOnAnotherThreadSeeAContiguousRun) {
    PenArrivalLog log;
    constexpr std::uint64_t total = 20'000;
    // Writes consecutive numbers, so any snapshot taken meanwhile must rise in steps of exactly
    // one.
    std::thread writer([&] {
        for (std::uint64_t t = 1; t <= total; ++t) {
            log.record(at(t));
        }
    });
    // Results are gathered in a flag instead of asserted in the loop. A fatal assertion would
    // return before join, and destroying a joinable thread ends the process.
    bool ordered = true;
    std::size_t reads = 0;
    // Seeing the final time as the last arrival is what ends the loop, so the reader overlaps the
    // writer for as long as it runs.
    while (log.lastArrival() != at(total)) {
        const auto seen = log.arrivals(at(0));
        ++reads;
        ordered = ordered && seen.size() <= PenArrivalLog::capacity;
        for (std::size_t i = 1; i < seen.size(); ++i) {
            ordered = ordered && seen[i].nanoseconds() == seen[i - 1].nanoseconds() + 1;
        }
    }
    writer.join();
    EXPECT_TRUE(ordered) << reads << " reads";
    EXPECT_EQ(log.arrivals(at(0)), instants(total - 255, total));
}

TEST(PenTimingLog, OffUntilSwitchedOn) {
    PenTimingLog log;
    EXPECT_FALSE(log.isEnabled());
    // Both ways of recording do nothing while the log is off, and neither is counted as
    // overwritten.
    log.record(sampleAt(1));
    log.recordPacket(penPacket(1), at(1), at(2));
    EXPECT_EQ(log.drain(), PenTimingLog::Drained{});
}

TEST(PenTimingLog, WrapsCountsOverwritesAndDrainsInOrder) {
    PenTimingLog log;
    log.setEnabled(true);
    for (std::uint64_t t = 0; t < 5000; ++t) {
        log.record(sampleAt(t));
    }
    const auto drained = log.drain();
    // The log holds 4096 samples, so 5000 - 4096 = 904 of the oldest are lost, and the first one
    // left is number 904.
    EXPECT_EQ(drained.overwritten, 904u);
    ASSERT_EQ(drained.samples.size(), 4096u);
    EXPECT_EQ(drained.samples.front(), sampleAt(904));
    EXPECT_EQ(drained.samples.back(), sampleAt(4999));
    // The drain also set the overwritten count back to zero, or this would not equal an empty
    // result.
    EXPECT_EQ(log.drain(), PenTimingLog::Drained{});

    // Recording goes on where it was; switching on again keeps what is held.
    log.record(sampleAt(7));
    log.setEnabled(true);
    EXPECT_EQ(log.drain().samples, std::vector{sampleAt(7)});

    // Switching off discards what was not drained.
    for (std::uint64_t t = 0; t < 100; ++t) {
        // These 100 fit without overwriting, so an empty drain afterwards can only come from
        // switching off.
        log.record(sampleAt(t));
    }
    log.setEnabled(false);
    log.setEnabled(true);
    EXPECT_EQ(log.drain(), PenTimingLog::Drained{});
}

TEST(PenTimingLog, RecordsOnlyPenPacketsFromTheCable) {
    PenTimingLog log;
    log.setEnabled(true);
    // Three packets are refused first: sizes 35 and 37, and one whose magic differs in its lowest
    // bit. Only the fourth is recorded.
    log.recordPacket(penPacket(3, duroro_daved_core::SpikePacket::magic, 35), at(1), at(2));
    log.recordPacket(penPacket(3, duroro_daved_core::SpikePacket::magic, 37), at(1), at(2));
    log.recordPacket(penPacket(3, duroro_daved_core::SpikePacket::magic ^ 1), at(1), at(2));
    log.recordPacket(penPacket(3), at(100), at(250));
    // Two times are given for a packet, so the first serves as both the arrival and the start of
    // the post. The send time and the excess stay empty, and the kind comes from byte 8 of the
    // packet.
    const PenTimingLog::Sample expected{.receivedAt = at(100),
                                        .postStart = at(100),
                                        .postEnd = at(250),
                                        .sentAt = std::nullopt,
                                        .excessNanos = std::nullopt,
                                        .kind = 3,
                                        .wifi = false};
    EXPECT_EQ(log.drain().samples, std::vector{expected});
}

TEST(PenTimingLog, DrainsOnAnotherThreadLoseNothingUncounted) {
    PenTimingLog log;
    log.setEnabled(true);
    constexpr std::uint64_t total = 30'000;
    std::thread writer([&] {
        for (std::uint64_t t = 0; t < total; ++t) {
            log.record(sampleAt(t));
        }
    });
    std::vector<PenTimingLog::Sample> seen;
    std::uint64_t overwritten = 0;
    // Adds up both halves of each drain, since a sample is either handed out or counted as
    // overwritten.
    auto drainInto = [&] {
        auto drained = log.drain();
        overwritten += drained.overwritten;
        seen.insert(seen.end(), drained.samples.begin(), drained.samples.end());
    };
    // The last sample can't be overwritten because nothing follows it, so some drain must return
    // it and the loop ends. The test for empty guards back().
    while (seen.empty() || seen.back() != sampleAt(total - 1)) {
        drainInto();
    }
    writer.join();
    drainInto();
    // No sample may vanish without being counted, however the two threads interleave.
    EXPECT_EQ(seen.size() + overwritten, total);
    bool increasing = true;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Strictly rising times also rule out a sample being handed out by two drains.
        increasing = increasing && seen[i - 1].receivedAt < seen[i].receivedAt;
    }
    EXPECT_TRUE(increasing);
}

}  // namespace
}  // namespace morvit_diagnostics
