#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Executor/Executor.h"
#include "Platform/Files/UniqueFd.h"

// The process's stop signals (SIGTERM, SIGINT, SIGHUP) as events on an
// executor. The signals are blocked, never ignored: Linux discards an ignored
// signal, while a blocked one waits in the signalfd until it is read.
namespace platform::signals {

// Blocks the three stop signals in the calling thread; threads started
// afterwards inherit the mask. Call it in main() before any thread starts.
// False (errno set) when the mask could not be changed.
bool blockStopSignals();

// Waits up to `limit` for one of the stop signals, which the calling thread
// has blocked (blockStopSignals), and takes it: its number, or none when none
// came (or another signal's handler cut the wait short). Before the program's
// event loop runs, a wait of its own may end at once on a stop signal this way.
std::optional<int> waitForStopSignal(std::chrono::nanoseconds limit);

// Writes to a pipe or socket whose reader is gone fail with EPIPE instead of
// ending the process: a closed log reader must not skip the orderly shutdown.
void ignoreBrokenPipes();

// Reports each stop signal's number on the executor it was started on.
class StopSignals {
public:
    using Handler = std::function<void(int signalNumber)>;
    virtual ~StopSignals() = default;
};

// Reads the stop signals from a signalfd watched by the executor.
class SignalFdStopSignals final : public StopSignals {
public:
    // Fails with the errno value when the signalfd cannot be made.
    static std::expected<std::unique_ptr<SignalFdStopSignals>, int> start(executor::Executor& executor,
                                                                           Handler handler);
    ~SignalFdStopSignals() override;

private:
    SignalFdStopSignals(files::UniqueFd fd, Handler handler) : fd_(std::move(fd)), handler_(std::move(handler)) {}
    void drain();

    files::UniqueFd fd_;
    Handler handler_;
    executor::TaskHandle watch_;
};

// Signals delivered by hand, for tests.
class ManualStopSignals final : public StopSignals {
public:
    explicit ManualStopSignals(Handler handler) : handler_(std::move(handler)) {}
    void deliver(int signalNumber) { handler_(signalNumber); }

private:
    Handler handler_;
};

}  // namespace platform::signals
