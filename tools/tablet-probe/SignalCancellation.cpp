#include "tools/tablet-probe/SignalCancellation.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/Executor/MonotonicClock.h"

namespace tablet_probe {

namespace {

// A signal handler gets no context pointer, so the installed instance is
// reachable from here only. Lock-free, hence safe to read in the handler.
std::atomic<SignalCancellation*> active{nullptr};
static_assert(std::atomic<SignalCancellation*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

std::expected<std::unique_ptr<SignalCancellation>, std::string> SignalCancellation::install() {
    std::unique_ptr<SignalCancellation> self(new SignalCancellation());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::unexpected(std::string("cannot make the signal pipe: ") + std::strerror(errno));
    }
    self->readFd_.reset(fds[0]);
    self->writeFd_.reset(fds[1]);
    SignalCancellation* expected = nullptr;
    if (!active.compare_exchange_strong(expected, self.get())) {
        return std::unexpected(std::string("signal handling is already installed"));
    }
    struct sigaction action {};
    action.sa_handler = &SignalCancellation::handle;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a sleep or wait in progress returns so the flag is seen at once.
    action.sa_flags = 0;
    for (std::size_t i = 0; i < signals.size(); ++i) {
        sigaction(signals[i], &action, &self->previous_[i]);
    }
    return self;
}

SignalCancellation::~SignalCancellation() {
    if (active.load() == this) {
        for (std::size_t i = 0; i < signals.size(); ++i) {
            sigaction(signals[i], &previous_[i], nullptr);
        }
        active.store(nullptr);
    }
}

void SignalCancellation::handle(int signal) {
    const int savedErrno = errno;
    if (SignalCancellation* self = active.load()) {
        self->flag_.cancel();
        self->lastSignal_.store(signal);
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing is lost by dropping this one.
        [[maybe_unused]] const ssize_t written = write(self->writeFd_.get(), &byte, 1);
    }
    errno = savedErrno;
}

bool SignalCancellation::waitFor(base::Duration span) {
    const base::Instant start = platform::executor::MonotonicClock::read();
    while (!isCancelled()) {
        const base::Duration elapsed = platform::executor::MonotonicClock::read().since(start);
        if (elapsed >= span) {
            break;
        }
        // Whole milliseconds, rounded up so the wait never ends early; capped to fit poll's int.
        const std::uint64_t remainingMs =
            std::min<std::uint64_t>(((span - elapsed).count() + 999'999) / 1'000'000, 60'000);
        pollfd fd{readFd_.get(), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(remainingMs));
    }
    return isCancelled();
}

}  // namespace tablet_probe
