#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Base/Clock.h"
#include "DiridaZurudidor/SystemSampler.h"
#include "MorvitDeepRecording/DeepRecorder.h"
#include "MorvitDeepRecording/DeepRecordingStore.h"
#include "MorvitDiagnostics/PenTimingLog.h"
#include "Platform/Executor/Executor.h"

namespace dirida_zurudidor {

using morvit_deep_recording::DeepEvent;
using morvit_deep_recording::DeepSecond;
using morvit_deep_recording::WallTime;

// Runs one deep recording away from the main thread: its serial queue turns
// seconds, events, freezes and marks into lines through the recorder and
// appends them to the day-file store, all behind one lock. Lives for exactly
// one recording; a stopped host ignores everything.
class DeepRecordingHost : public std::enable_shared_from_this<DeepRecordingHost> {
public:
    static constexpr const char* queueLabel = "deep-recording";
    static constexpr std::uint64_t sizeEveryNanos = 10'000'000'000;

    struct Status {
        std::int64_t bytes = 0;
        std::uint64_t droppedLines = 0;
        std::uint64_t writeErrors = 0;
        // The store's last failed file operation and why; none before one failed.
        std::optional<std::string> lastError;
        bool operator==(const Status&) const = default;
    };
    using StatusHandler = std::function<void(const Status&)>;

    // What the host runs on and reads the time from.
    struct Runtime {
        std::shared_ptr<platform::executor::Executor> queue;
        std::function<WallTime()> wallClock = [] { return std::chrono::system_clock::now(); };
        std::shared_ptr<const base::Clock> monotonic;
        SystemSampler::Sources sampler;
    };

    // A host on its own serial queue, reading the real clocks and this machine.
    static Runtime standardRuntime();

    // Switches the timing log on, so the receiver records per-sample pen timings.
    static std::shared_ptr<DeepRecordingHost> make(morvit_deep_recording::RecordingSession session,
                                                   morvit_deep_recording::TimeZone timeZone,
                                                   std::filesystem::path folder,
                                                   std::shared_ptr<morvit_diagnostics::PenTimingLog> timings,
                                                   StatusHandler onStatus, Runtime runtime);
    ~DeepRecordingHost();
    DeepRecordingHost(const DeepRecordingHost&) = delete;
    DeepRecordingHost& operator=(const DeepRecordingHost&) = delete;

    void start(const std::string& reason);
    void tick(DeepSecond second, std::optional<std::uint64_t> cpuNanos, std::optional<std::uint64_t> footprintBytes);
    void event(DeepEvent event, bool sync);
    void freeze(std::uint64_t nanos);
    void mark(const std::string& source);
    // Waits until the stop lines are written and the day file is closed, at
    // most bound when one is given: the stop still runs on the queue later,
    // and the recording is left running meanwhile (LeftRunning.h). Whether
    // it was done in time.
    bool stop(const std::string& reason, std::optional<base::Duration> bound = std::nullopt);
    // Waits until every day file is deleted; reports the new status on the calling thread.
    void deleteAll();

    // For tests and benchmarks: the store's counters under the lock.
    Status statusNow();

private:
    struct State {
        morvit_deep_recording::DeepRecorder recorder;
        morvit_deep_recording::DeepRecordingStore store;
        SystemSampler sampler;
        std::optional<std::uint64_t> sizeReportedAt;
        std::optional<Status> reported;
        bool stopped = false;
    };

    DeepRecordingHost(State state, std::shared_ptr<morvit_diagnostics::PenTimingLog> timings, StatusHandler onStatus,
                      Runtime runtime);

    void post(std::function<void(DeepRecordingHost&)> body);
    void runSync(std::function<void(DeepRecordingHost&)> body);
    // Appends the lines with one monotonic reading and ticks the store; the lock is held.
    void write(const std::vector<morvit_deep_recording::DeepLine>& lines);
    std::optional<Status> statusIfDue(std::uint64_t mono);

    std::mutex mutex_;
    State state_;
    std::shared_ptr<morvit_diagnostics::PenTimingLog> timings_;
    StatusHandler onStatus_;
    Runtime runtime_;
};

}  // namespace dirida_zurudidor
