/*
 * Blocks the stop signals and then takes them synchronously, either by a timed wait or through a
 * signalfd that the executor watches. Both ways need the signals blocked beforehand, since an
 * unblocked one would take its default action instead.
 */
#include "Platform/Signals/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::signals {

namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

bool blockStopSignals() {
    const sigset_t set = stopSet();
    const int result = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (result != 0) {
        // pthread_sigmask returns its error and does not set errno, so it is copied there for the
        // caller.
        errno = result;
        return false;
    }
    return true;
}

std::optional<int> waitForStopSignal(std::chrono::nanoseconds limit) {
    const sigset_t set = stopSet();
    // A negative limit becomes zero, which only polls for a signal already pending.
    const auto left = std::max(limit, limit.zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    // A limit of 1.5 s becomes 1 second and 500000000 nanoseconds.
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
    const int number = ::sigtimedwait(&set, nullptr, &wait);
    return number > 0 ? std::optional<int>(number) : std::nullopt;
}

void ignoreBrokenPipes() {
    // Unlike the stop signals, SIGPIPE is wanted nowhere: ignored, it is simply discarded.
    ::signal(SIGPIPE, SIG_IGN);
}

std::expected<std::unique_ptr<SignalFdStopSignals>, int> SignalFdStopSignals::start(executor::Executor& executor,
                                                                                     Handler handler) {
    const sigset_t set = stopSet();
    files::UniqueFd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd) {
        return std::unexpected(errno);
    }
    std::unique_ptr<SignalFdStopSignals> signals(new SignalFdStopSignals(std::move(fd), std::move(handler)));
    auto* raw = signals.get();
    // The callback holds a bare pointer to the object, so the destructor cancels the watch before
    // the members go.
    signals->watch_ = executor.watchReadable(signals->fd_.get(), [raw] { raw->drain(); });
    if (!signals->watch_.isActive()) {
        return std::unexpected(EBADF);
    }
    return signals;
}

SignalFdStopSignals::~SignalFdStopSignals() { watch_.cancel(); }

void SignalFdStopSignals::drain() {
    signalfd_siginfo info{};
    // Reads until nothing is left: the descriptor is non-blocking, so an empty one ends the loop
    // instead of stalling the executor.
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        handler_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace platform::signals
