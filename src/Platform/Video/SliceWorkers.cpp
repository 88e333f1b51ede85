/*
 * Hands one job at a time to standing threads, using a generation count under a mutex. run()
 * publishes a pointer to the job and raises the count, works band 0 itself, then waits until the
 * workers have brought running_ down to zero. That wait keeps the caller's job alive while workers
 * call it through the bare pointer.
 */
#include "Platform/Video/SliceWorkers.h"

#include <sched.h>

#include <algorithm>
#include <memory>

namespace platform::video {

int usableCores() {
    // Room for far more processors than a fixed cpu_set_t holds.
    constexpr int most = 4096;
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(most),
                                                                [](cpu_set_t* set) { CPU_FREE(set); });
    const std::size_t size = CPU_ALLOC_SIZE(most);
    if (mask && sched_getaffinity(0, size, mask.get()) == 0) {
        return std::max(CPU_COUNT_S(size, mask.get()), 1);
    }
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

SliceWorkers::SliceWorkers(int threads) {
    // Bands start at 1 because run() gives band 0 to its caller: 4 threads start workers 1 to 3,
    // and 1 starts none.
    for (int band = 1; band < threads; ++band) {
        workers_.emplace_back([this, band] { work(band); });
    }
}

SliceWorkers::~SliceWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void SliceWorkers::run(const Job& job) {
    const int count = bands();
    if (count > 1) {
        std::lock_guard lock(mutex_);
        job_ = &job;
        running_ = count - 1;
        ++generation_;
    }
    wake_.notify_all();
    job(0, count);
    if (count > 1) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return running_ == 0; });
        job_ = nullptr;
    }
}

void SliceWorkers::work(int band) {
    std::uint64_t seen = 0;
    for (;;) {
        const Job* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            // A worker that gets here after the notify still finds generation_ ahead of seen, so
            // no job is missed.
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
            job = job_;
        }
        (*job)(band, bands());
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        done_.notify_one();
    }
}

}  // namespace platform::video
