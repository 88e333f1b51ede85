#include "Platform/Signals/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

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
        errno = result;
        return false;
    }
    return true;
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
    signals->watch_ = executor.watchReadable(signals->fd_.get(), [raw] { raw->drain(); });
    if (!signals->watch_.isActive()) {
        return std::unexpected(EBADF);
    }
    return signals;
}

SignalFdStopSignals::~SignalFdStopSignals() { watch_.cancel(); }

void SignalFdStopSignals::drain() {
    signalfd_siginfo info{};
    while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        handler_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace platform::signals
