#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Base/Time.h"

namespace morvit_diagnostics {

// One timing sample per posted pen packet, kept while deep recording has the
// log switched on. The receiver records on its queue; the recording host
// switches and drains from its own. The switch is read without the lock, so a
// switched-off log costs the pen path one relaxed load.
class PenTimingLog {
public:
    static constexpr std::size_t capacity = 4096;

    // Times are the Mac's monotonic clock, except sentAt, which is the send
    // time the datagram's timing carries.
    struct Sample {
        base::Instant receivedAt;
        // When the packet was handed to the receiver core: the arrival on the
        // cable; on Wi-Fi the later of delivery and arrival, so it includes any
        // smoothing hold.
        base::Instant postStart;
        base::Instant postEnd;
        std::optional<std::uint64_t> sentAt;
        std::optional<base::Duration> excessNanos;
        // Byte 8 of the 36-byte pen packet.
        std::uint8_t kind = 0;
        bool wifi = false;

        bool operator==(const Sample&) const = default;
    };

    struct Drained {
        std::vector<Sample> samples;
        // Samples lost to the ring's wrap since the previous drain.
        std::uint64_t overwritten = 0;

        bool operator==(const Drained&) const = default;
    };

    PenTimingLog() = default;
    PenTimingLog(const PenTimingLog&) = delete;
    PenTimingLog& operator=(const PenTimingLog&) = delete;

    bool isEnabled() const { return enabled_.load(std::memory_order_relaxed); }
    // Switching on makes room for 4096 samples (keeping held ones when already
    // on); switching off discards everything not yet drained.
    void setEnabled(bool enabled);

    void record(const Sample& sample);
    // The cable form: a 36-byte pen packet is recorded with postStart equal to
    // its arrival, no send time and its kind byte; any other payload is ignored.
    void recordPacket(std::span<const std::uint8_t> payload, base::Instant receivedAt, base::Instant postEnd);

    // Every held sample, oldest first, with the overwrite count; both reset.
    Drained drain();

private:
    struct Ring {
        std::vector<Sample> values;
        std::size_t next = 0;
        std::size_t count = 0;
        std::uint64_t overwritten = 0;
    };

    std::atomic<bool> enabled_{false};
    std::mutex mutex_;
    Ring ring_;
};

}  // namespace morvit_diagnostics
