#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads that run one job in bands together, the caller's thread taking
// the first band: for work on a picture that splits by rows.
namespace platform::video {

// The processors this process may run on now, at least 1: its affinity mask,
// which taskset, cpusets and containers narrow, not every processor online.
// Work split across more threads than this only waits its turn.
int usableCores();

class SliceWorkers {
public:
    using Job = std::function<void(int band, int bands)>;

    // `threads` counts the caller's; 1 (or less) runs every job on the caller alone.
    explicit SliceWorkers(int threads);
    ~SliceWorkers();
    SliceWorkers(const SliceWorkers&) = delete;
    SliceWorkers& operator=(const SliceWorkers&) = delete;

    int bands() const { return static_cast<int>(workers_.size()) + 1; }
    // Runs job(band, bands()) for every band and returns when all are done. One caller at a time.
    void run(const Job& job);

private:
    void work(int band);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const Job* job_ = nullptr;
    std::uint64_t generation_ = 0;
    int running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace platform::video
