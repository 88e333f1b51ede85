/*
 * Keeps one entry per tracked device and moves it between waiting, connecting, connected and given
 * up. due() hands out the waiting devices whose time has come and marks them connecting; the owner
 * then reports each result through connected(), failed() or refused(), which choose the next
 * state. No clock is read and no timer is started here, so a waiting device moves on only when the
 * owner calls due() again, and nextDue() gives the time for that. Results for a deviceID that is
 * not tracked are ignored.
 */
#include "MorvitUSB/UsbConnectScheduler.h"

#include <algorithm>

#include "Base/CaseText.h"

namespace morvit_usb {

std::string UsbConnectScheduler::State::describe() const {
    if (const auto* waitingState = std::get_if<Waiting>(&value_)) {
        return base::CaseText("waiting").field("due", waitingState->due.nanoseconds());
    }
    if (std::holds_alternative<Connecting>(value_)) {
        return "connecting";
    }
    if (std::holds_alternative<Connected>(value_)) {
        return "connected";
    }
    return "gaveUp";
}

// The duplicate check comes before the limit, so a known device gets alreadyTracked even when all
// 8 places are taken, and its entry keeps its state and counts. A new entry is due at now itself,
// so due() with the same time returns it.
UsbConnectScheduler::Attach UsbConnectScheduler::track(const UsbDevice& device, base::Instant now) {
    if (entries_.contains(device.deviceID)) {
        return Attach::alreadyTracked;
    }
    if (entries_.size() >= maxDevices) {
        return Attach::full;
    }
    entries_.emplace(device.deviceID, Entry{device, State::waiting(now), 0, 0});
    return Attach::tracked;
}

// Drops the counts with the entry; nothing else sets refusals back to zero.
bool UsbConnectScheduler::forget(std::int64_t deviceID) {
    return entries_.erase(deviceID) > 0;
}

std::vector<UsbDevice> UsbConnectScheduler::due(base::Instant now) {
    std::vector<UsbDevice> result;
    for (auto& [deviceID, entry] : entries_) {
        const auto* waitingState = std::get_if<State::Waiting>(&entry.state.value());
        if (waitingState != nullptr && waitingState->due <= now) {
            // Leaving the waiting state keeps the next call from handing out the same device
            // again. The attempt is counted here, so failed() sees 1 after the first try.
            entry.state = State::connecting();
            entry.attempts += 1;
            result.push_back(entry.device);
        }
    }
    return result;
}

void UsbConnectScheduler::connected(std::int64_t deviceID) {
    const auto found = entries_.find(deviceID);
    if (found == entries_.end()) {
        return;
    }
    found->second.state = State::connected();
    // Refusals are kept, so connecting in between does not put off the limit.
    found->second.attempts = 0;
}

void UsbConnectScheduler::failed(std::int64_t deviceID, base::Instant now) {
    const auto found = entries_.find(deviceID);
    if (found == entries_.end()) {
        return;
    }
    Entry& entry = found->second;
    // Checked first, so a late failure cannot put a device that has used up its refusals back to
    // waiting.
    if (entry.refusals >= maxRefusals) {
        entry.state = State::gaveUp();
    } else if (entry.attempts >= slowAfterAttempts) {
        entry.state = State::waiting(now + slowRetryNanos);
    } else {
        // Attempt 1 waits 250 ms, 2 waits 500 ms and 3 to 299 wait 1 s. A connected device that
        // fails has attempts 0, which the clamp raises to 1, so it waits 250 ms instead of
        // retrying at once.
        const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(entry.attempts, 1, 3));
        entry.state = State::waiting(now + failureBackoffNanos[index]);
    }
}

void UsbConnectScheduler::refused(std::int64_t deviceID, base::Instant now) {
    const auto found = entries_.find(deviceID);
    if (found == entries_.end()) {
        return;
    }
    Entry& entry = found->second;
    entry.refusals += 1;
    // Refusals 1 to 4 wait 2 s each; the fifth gives up.
    entry.state = entry.refusals < maxRefusals ? State::waiting(now + refusalRetryNanos) : State::gaveUp();
}

std::optional<UsbConnectScheduler::State> UsbConnectScheduler::state(std::int64_t deviceID) const {
    const auto found = entries_.find(deviceID);
    return found == entries_.end() ? std::nullopt : std::optional<State>(found->second.state);
}

std::optional<std::int64_t> UsbConnectScheduler::attempts(std::int64_t deviceID) const {
    const auto found = entries_.find(deviceID);
    return found == entries_.end() ? std::nullopt : std::optional<std::int64_t>(found->second.attempts);
}

std::optional<std::int64_t> UsbConnectScheduler::refusals(std::int64_t deviceID) const {
    const auto found = entries_.find(deviceID);
    return found == entries_.end() ? std::nullopt : std::optional<std::int64_t>(found->second.refusals);
}

// Empty when no entry is waiting; the time may already have passed if due() has not been called
// since.
std::optional<base::Instant> UsbConnectScheduler::nextDue() const {
    std::optional<base::Instant> earliest;
    for (const auto& [deviceID, entry] : entries_) {
        if (const auto* waitingState = std::get_if<State::Waiting>(&entry.state.value())) {
            if (!earliest || waitingState->due < *earliest) {
                earliest = waitingState->due;
            }
        }
    }
    return earliest;
}

std::vector<std::int64_t> UsbConnectScheduler::deviceIDs() const {
    std::vector<std::int64_t> ids;
    ids.reserve(entries_.size());
    for (const auto& [deviceID, entry] : entries_) {
        ids.push_back(deviceID);
    }
    return ids;
}

std::string describe(UsbConnectScheduler::Attach attach) {
    switch (attach) {
        case UsbConnectScheduler::Attach::tracked:
            return "tracked";
        case UsbConnectScheduler::Attach::alreadyTracked:
            return "alreadyTracked";
        case UsbConnectScheduler::Attach::full:
            return "full";
    }
    return "unknown";
}

}  // namespace morvit_usb
