/*
 * Holds a process-wide list of parts that missed their stop bound, and the bounded wait that adds
 * to it. Stopping threads call the callbacks from done(), which count up and wake wait(). If the
 * bound runs out first, wait() lists the part's name and what it still uses, for leftRunning() and
 * leftRunningLine() to read.
 */
#include "DiridaZurudidor/LeftRunning.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dirida_zurudidor {

namespace {

// Never destroyed: read while the process ends, and what is kept here is
// still in use by threads that run on.
struct Listed {
    std::mutex mutex;
    std::vector<std::string> parts;
    std::vector<std::shared_ptr<const void>> kept;
};

Listed& listed() {
    // The language makes this first-call setup safe between threads.
    static auto* const shared = new Listed;
    return *shared;
}

}  // namespace

void noteLeftRunning(std::string what) {
    Listed& shared = listed();
    const std::lock_guard lock(shared.mutex);
    shared.parts.push_back(std::move(what));
}

std::vector<std::string> leftRunning() {
    Listed& shared = listed();
    const std::lock_guard lock(shared.mutex);
    // The copy is made before the lock is released, so callers can walk it freely.
    return shared.parts;
}

std::optional<std::string> leftRunningLine() {
    const auto parts = leftRunning();
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string line = "shutdown: still running: ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        line += (i == 0 ? "" : ", ") + parts[i];
    }
    return line + "; the process ends now, letting nothing go";
}

struct BoundedStop::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t handed = 0;
    std::size_t finished = 0;
};

BoundedStop::BoundedStop() : shared_(std::make_shared<Shared>()) {}

std::function<void()> BoundedStop::done() {
    {
        const std::lock_guard lock(shared_->mutex);
        // Counted when handed out, not when called, so a wait that starts before the callback runs
        // knows to expect it.
        ++shared_->handed;
    }
    // A stop that says it finished twice counts once.
    return [shared = shared_, called = std::make_shared<std::once_flag>()] {
        // Copies of the callback share one flag, and holding the shared state lets a late call
        // outlive the BoundedStop.
        std::call_once(*called, [&shared] {
            {
                const std::lock_guard lock(shared->mutex);
                ++shared->finished;
            }
            shared->changed.notify_all();
        });
    };
}

bool BoundedStop::wait(base::Duration bound, std::string part, std::shared_ptr<const void> inUse) {
    // A day stands for any longer bound: the wait's deadline must not overflow the clock.
    constexpr std::uint64_t day = 86'400'000'000'000;
    std::unique_lock lock(shared_->mutex);
    // With three callbacks handed out and two called, this sleeps on; with none handed out, 0
    // equals 0 and it returns true at once.
    const bool inTime =
        shared_->changed.wait_for(lock, std::chrono::nanoseconds(std::min(bound.count(), day)),
                                  [this] { return shared_->finished == shared_->handed; });
    lock.unlock();
    if (!inTime) {
        Listed& shared = listed();
        const std::lock_guard held(shared.mutex);
        if (inUse) {
            shared.kept.push_back(std::move(inUse));
        }
        shared.parts.push_back(std::move(part));
    }
    return inTime;
}

}  // namespace dirida_zurudidor
