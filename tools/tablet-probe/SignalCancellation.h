#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "Base/Time.h"
#include "DuroroDavedCore/ProbeRunner.h"
#include "Platform/Files/UniqueFd.h"

namespace tablet_probe {

// While it lives, Ctrl-C, Ctrl-Z, Ctrl-\, SIGTERM and SIGHUP no longer end or
// stop the process: each sets the cancellation flag and wakes waitFor through
// a self-pipe. The previous dispositions come back when it is destroyed.
// Only one may be installed at a time.
class SignalCancellation {
public:
    static constexpr std::array<int, 5> signals{SIGINT, SIGTSTP, SIGQUIT, SIGTERM, SIGHUP};

    static std::expected<std::unique_ptr<SignalCancellation>, std::string> install();
    ~SignalCancellation();
    SignalCancellation(const SignalCancellation&) = delete;
    SignalCancellation& operator=(const SignalCancellation&) = delete;

    duroro_daved_core::CancellationFlag& flag() { return flag_; }
    bool isCancelled() const { return flag_.isCancelled(); }
    // The last signal caught, 0 before any.
    int lastSignal() const { return lastSignal_.load(); }
    // Returns when a signal has arrived (at once if one already has) or the time is up;
    // true when cancelled.
    bool waitFor(base::Duration span);

private:
    SignalCancellation() = default;
    static void handle(int signal);

    duroro_daved_core::CancellationFlag flag_;
    std::atomic<int> lastSignal_{0};
    platform::files::UniqueFd readFd_;
    platform::files::UniqueFd writeFd_;
    std::array<struct sigaction, signals.size()> previous_{};
};

}  // namespace tablet_probe
