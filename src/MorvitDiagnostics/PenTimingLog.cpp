/*
 * Holds pen timing samples in a ring whose storage exists only while the log is on. setEnabled
 * creates or drops that storage, record and recordPacket fill it, and drain hands out the held
 * samples and empties it. The atomic flag is just an early exit; under the mutex, the presence of
 * storage decides whether a sample can be written.
 */
#include "MorvitDiagnostics/PenTimingLog.h"

#include "DuroroDavedCore/SpikePacket.h"

namespace morvit_diagnostics {

namespace {

constexpr std::size_t kindOffset = 8;

bool isPenPacket(std::span<const std::uint8_t> payload) {
    if (payload.size() != duroro_daved_core::SpikePacket::byteCount) {
        return false;
    }
    // Assembled byte by byte as little-endian, so neither alignment nor host byte order matters.
    // The size check above keeps these reads in bounds.
    const std::uint32_t magic =
        static_cast<std::uint32_t>(payload[0]) | static_cast<std::uint32_t>(payload[1]) << 8 |
        static_cast<std::uint32_t>(payload[2]) << 16 | static_cast<std::uint32_t>(payload[3]) << 24;
    return magic == duroro_daved_core::SpikePacket::magic;
}

}  // namespace

void PenTimingLog::setEnabled(bool enabled) {
    {
        const std::lock_guard lock(mutex_);
        if (!enabled) {
            ring_ = Ring{};
        } else if (ring_.values.empty()) {
            ring_.values.assign(capacity, Sample{});
            ring_.next = 0;
            ring_.count = 0;
            ring_.overwritten = 0;
        }
    }
    // Stored after the lock is released, so a concurrent record may still see the old value; that
    // is why record looks at the storage again under the lock.
    enabled_.store(enabled, std::memory_order_relaxed);
}

void PenTimingLog::record(const Sample& sample) {
    if (!isEnabled()) {
        return;
    }
    const std::lock_guard lock(mutex_);
    // Switched off between the check and the lock: there is no slot to write.
    if (ring_.values.empty()) {
        return;
    }
    ring_.values[ring_.next] = sample;
    ring_.next = (ring_.next + 1) % capacity;
    // In a full ring this write has just replaced the oldest sample, so count stays at 4096 and
    // the loss is tallied instead.
    if (ring_.count == capacity) {
        ++ring_.overwritten;
    } else {
        ++ring_.count;
    }
}

void PenTimingLog::recordPacket(std::span<const std::uint8_t> payload, base::Instant receivedAt,
                                base::Instant postEnd) {
    if (!isEnabled() || !isPenPacket(payload)) {
        return;
    }
    record(Sample{.receivedAt = receivedAt,
                  .postStart = receivedAt,
                  .postEnd = postEnd,
                  .sentAt = std::nullopt,
                  .excessNanos = std::nullopt,
                  .kind = payload[kindOffset],
                  .wifi = false});
}

PenTimingLog::Drained PenTimingLog::drain() {
    const std::lock_guard lock(mutex_);
    Drained drained;
    drained.overwritten = ring_.overwritten;
    ring_.overwritten = 0;
    if (ring_.count == 0) {
        return drained;
    }
    drained.samples.reserve(ring_.count);
    std::size_t index = (ring_.next + capacity - ring_.count) % capacity;
    for (std::size_t taken = 0; taken < ring_.count; ++taken) {
        drained.samples.push_back(ring_.values[index]);
        index = (index + 1) % capacity;
    }
    // next can stay where it is, because the oldest slot is worked out from next and count
    // together. The storage stays too, ready for further samples.
    ring_.count = 0;
    return drained;
}

}  // namespace morvit_diagnostics
