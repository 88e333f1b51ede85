#include "Platform/Executor/SerialQueue.h"

#include "Platform/Executor/CurrentExecutor.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/Executor/TaskHandleState.h"
#include "Platform/Executor/TimerQueue.h"
#include "Platform/Files/UniqueFd.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::executor {

namespace {

// Linux keeps 15 bytes of a thread name; cut on a UTF-8 character boundary.
std::string threadNameFor(const std::string& label) {
    constexpr std::size_t kMaxName = 15;
    if (label.size() <= kMaxName) {
        return label;
    }
    std::size_t end = kMaxName;
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0u) == 0x80u) {
        --end;
    }
    return label.substr(0, end);
}

std::chrono::nanoseconds delayUntil(base::Instant deadline) {
    const std::uint64_t delay = deadline.since(MonotonicClock::read()).count();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return std::chrono::nanoseconds(static_cast<std::int64_t>(delay < kMax ? delay : kMax));
}

}  // namespace

// Everything the queue thread touches; shared with that thread and with the
// cancellers of outstanding handles, so both may outlive the SerialQueue.
//
// Descriptors are watched through an epoll set of our own, which asio waits
// on: asio's own descriptor waits would switch the caller's descriptor to
// non-blocking, and a set of our own lets any thread remove a watch at once,
// so the caller may close the descriptor as soon as cancel returns. Each
// watch registers a duplicate of the caller's descriptor, which we alone
// close, so a caller's descriptor number being reused never confuses the set.
class SerialQueue::Impl : public std::enable_shared_from_this<Impl> {
public:
    explicit Impl(std::string threadName)
        : work_(asio::make_work_guard(io_)), wake_(io_), threadName_(std::move(threadName)) {
        const int epollFd = epoll_create1(EPOLL_CLOEXEC);
        if (epollFd >= 0) {
            epollFd_ = epollFd;
            epoll_.emplace(io_, epollFd);
            armWatches();
        }
    }

    bool isCurrent() const { return detail::currentExecutor() == this; }

    // Runs on the queue thread until shutdown.
    void run() {
        if (!threadName_.empty()) {
            pthread_setname_np(pthread_self(), threadName_.c_str());
        }
        {
            detail::CurrentExecutorScope scope(this);
            io_.run();
            teardown();
        }
        {
            std::lock_guard lock(finishMutex_);
            finished_ = true;
        }
        finishedCv_.notify_all();
    }

    // False once shutdown began; the handler is then dropped.
    template <class Handler>
    bool submit(Handler&& handler) {
        std::lock_guard lock(submitMutex_);
        if (!accepting_) {
            return false;
        }
        asio::post(io_, std::forward<Handler>(handler));
        return true;
    }

    void requestStop() {
        std::lock_guard lock(submitMutex_);
        if (!accepting_) {
            return;
        }
        accepting_ = false;
        stopping_.store(true, std::memory_order_release);
        // Queued behind every task accepted so far, so those still run.
        asio::post(io_, [this] { io_.stop(); });
    }

    void waitFinished() {
        std::unique_lock lock(finishMutex_);
        finishedCv_.wait(lock, [this] { return finished_; });
    }

    // After shutdown the queue thread is gone; running here, one caller at a
    // time, keeps the one-task-at-a-time rule.
    void runInline(Task& task) {
        waitFinished();
        std::lock_guard lock(inlineMutex_);
        detail::CurrentExecutorScope scope(this);
        task();
    }

    TaskHandle schedule(base::Instant deadline, base::Duration interval, Task task) {
        if (!task || stopping_.load(std::memory_order_acquire)) {
            return {};
        }
        const std::uint64_t id = nextId_.fetch_add(1, std::memory_order_relaxed);
        auto state = std::make_shared<TaskHandle::State>();
        state->setCanceller([weak = weak_from_this(), id] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (self->isCurrent()) {
                self->removeTimer(id);
            } else {
                self->submit([raw = self.get(), id] { raw->removeTimer(id); });
            }
        });
        detail::TimerQueue::Timer timer{id, deadline, interval, std::move(task), state};
        if (isCurrent()) {
            insertTimer(std::move(timer));
        } else if (!submit([this, timer = std::move(timer)]() mutable { insertTimer(std::move(timer)); })) {
            state->cancel();
        }
        return TaskHandle(std::move(state));
    }

    TaskHandle watch(int fd, std::uint32_t events, Task task) {
        if (fd < 0 || !task || epollFd_ < 0 || stopping_.load(std::memory_order_acquire)) {
            return {};
        }
        files::UniqueFd duplicate(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!duplicate) {
            return {};
        }
        const std::uint64_t id = nextId_.fetch_add(1, std::memory_order_relaxed);
        auto state = std::make_shared<TaskHandle::State>();
        {
            std::lock_guard lock(watchMutex_);
            epoll_event event{};
            event.events = events;
            event.data.u64 = id;
            if (watchesClosed_ || epoll_ctl(epollFd_, EPOLL_CTL_ADD, duplicate.get(), &event) != 0) {
                return {};
            }
            watches_.emplace(id, Watch{std::move(duplicate), std::make_shared<Task>(std::move(task)), state});
        }
        state->setCanceller([weak = weak_from_this(), id] {
            if (const auto self = weak.lock()) {
                self->unwatch(id);
            }
        });
        return TaskHandle(std::move(state));
    }

private:
    struct Watch {
        files::UniqueFd fd;  // our duplicate; empty once out of the epoll set
        std::shared_ptr<Task> task;
        std::shared_ptr<TaskHandle::State> state;
    };

    // Queue thread only, from here on, except unwatch.

    void insertTimer(detail::TimerQueue::Timer timer) {
        if (!timer.state->isActive()) {
            return;
        }
        timers_.insert(std::move(timer));
        armWake();
    }

    void removeTimer(std::uint64_t id) {
        // Destroyed at the end of this scope, after the queue is consistent.
        const auto removed = timers_.remove(id);
    }

    void armWake() {
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        const auto next = timers_.earliest();
        if (!next || armed_ == next) {
            return;
        }
        armed_ = next;
        // expires_after cancels a wait still pending for a later deadline.
        wake_.expires_after(delayUntil(*next));
        wake_.async_wait([this](const asio::error_code& error) {
            if (error) {
                return;
            }
            armed_.reset();
            onWake();
        });
    }

    // Fires one due timer per wake so tasks posted meanwhile are not starved.
    void onWake() {
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        if (auto due = timers_.popDue(MonotonicClock::read())) {
            fire(std::move(*due));
        }
        armWake();
    }

    void fire(detail::TimerQueue::Timer timer) {
        if (timer.interval == base::Duration::zero()) {
            if (timer.state->finish()) {
                timer.task();
            }
            return;
        }
        if (!timer.state->isActive()) {
            return;
        }
        timer.task();
        if (!timer.state->isActive() || stopping_.load(std::memory_order_acquire)) {
            return;
        }
        const auto next = detail::nextTick(timer.deadline, timer.interval, MonotonicClock::read());
        if (!next) {
            timer.state->finish();
            return;
        }
        timer.deadline = *next;
        timers_.insert(std::move(timer));
    }

    void armWatches() {
        epoll_->async_wait(asio::posix::stream_descriptor::wait_read,
                           [this](const asio::error_code& error) { onWatchesReady(error); });
    }

    void onWatchesReady(const asio::error_code& error) {
        if (error || stopping_.load(std::memory_order_acquire)) {
            return;
        }
        std::array<epoll_event, 64> events{};
        const int count = epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 0);
        for (int i = 0; i < count && !stopping_.load(std::memory_order_acquire); ++i) {
            std::shared_ptr<Task> task;
            // Copied out: epoll_event is packed, so its data field is not aligned for a reference.
            const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
            {
                std::lock_guard lock(watchMutex_);
                const auto found = watches_.find(id);
                // A watch cancelled by an earlier callback of this round is skipped.
                if (found != watches_.end() && found->second.fd && found->second.state->isActive()) {
                    task = found->second.task;
                }
            }
            // Held by copy: the callback may cancel its own watch.
            if (task) {
                (*task)();
            }
        }
        armWatches();
    }

    // Any thread. The descriptor leaves the epoll set before this returns; the
    // callback itself is destroyed on the queue thread.
    void unwatch(std::uint64_t id) {
        std::optional<Watch> removed;
        const bool current = isCurrent();
        {
            std::lock_guard lock(watchMutex_);
            const auto found = watches_.find(id);
            if (found == watches_.end()) {
                return;
            }
            if (found->second.fd) {
                epoll_ctl(epollFd_, EPOLL_CTL_DEL, found->second.fd.get(), nullptr);
                found->second.fd.reset();
            }
            if (current) {
                removed = std::move(found->second);
                watches_.erase(found);
            }
        }
        if (!current) {
            submit([this, id] { eraseWatch(id); });
        }
    }

    void eraseWatch(std::uint64_t id) {
        std::optional<Watch> removed;
        std::lock_guard lock(watchMutex_);
        const auto found = watches_.find(id);
        if (found != watches_.end()) {
            removed = std::move(found->second);
            watches_.erase(found);
        }
        // Unlocked before `removed` goes: declared first, destroyed last.
    }

    void teardown() {
        stopping_.store(true, std::memory_order_release);
        armed_.reset();
        std::vector<detail::TimerQueue::Timer> timers = timers_.takeAll();
        std::unordered_map<std::uint64_t, Watch> watches;
        {
            std::lock_guard lock(watchMutex_);
            watchesClosed_ = true;
            for (auto& [id, watch] : watches_) {
                if (watch.fd) {
                    epoll_ctl(epollFd_, EPOLL_CTL_DEL, watch.fd.get(), nullptr);
                    watch.fd.reset();
                }
            }
            watches.swap(watches_);
        }
        for (auto& timer : timers) {
            timer.state->cancel();
        }
        for (auto& [id, watch] : watches) {
            watch.state->cancel();
        }
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::steady_timer wake_;
    std::optional<asio::posix::stream_descriptor> epoll_;  // owns the epoll descriptor
    int epollFd_ = -1;
    const std::string threadName_;

    std::mutex submitMutex_;
    bool accepting_ = true;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> nextId_{1};

    detail::TimerQueue timers_;
    std::optional<base::Instant> armed_;

    std::mutex watchMutex_;
    std::unordered_map<std::uint64_t, Watch> watches_;
    bool watchesClosed_ = false;

    std::mutex finishMutex_;
    std::condition_variable finishedCv_;
    bool finished_ = false;
    std::mutex inlineMutex_;
};

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), impl_(std::make_shared<Impl>(threadNameFor(label_))) {
    thread_ = std::thread([impl = impl_] { impl->run(); });
}

SerialQueue::~SerialQueue() {
    shutdown();
}

base::Instant SerialQueue::now() const {
    return MonotonicClock::read();
}

void SerialQueue::post(Task task) {
    if (task) {
        impl_->submit(std::move(task));
    }
}

TaskHandle SerialQueue::postAt(base::Instant deadline, Task task) {
    return impl_->schedule(deadline, base::Duration::zero(), std::move(task));
}

TaskHandle SerialQueue::every(base::Duration interval, Task task) {
    if (interval == base::Duration::zero()) {
        return {};
    }
    return impl_->schedule(now() + interval, interval, std::move(task));
}

TaskHandle SerialQueue::watchReadable(int fd, Task onReadable) {
    return impl_->watch(fd, EPOLLIN, std::move(onReadable));
}

TaskHandle SerialQueue::watchWritable(int fd, Task onWritable) {
    return impl_->watch(fd, EPOLLOUT, std::move(onWritable));
}

bool SerialQueue::isCurrent() const {
    return impl_->isCurrent();
}

void SerialQueue::invokeSync(Task task) {
    if (isCurrent()) {
        detail::abortMisuse("invokeSync called from a task on its own queue would deadlock");
    }
    if (!task) {
        return;
    }
    std::mutex mutex;
    std::condition_variable doneCv;
    bool done = false;
    // The locals outlive the handler: an accepted handler always runs before
    // the queue stops, and we wait for it.
    const bool accepted = impl_->submit([&] {
        task();
        std::lock_guard lock(mutex);
        done = true;
        doneCv.notify_all();
    });
    if (!accepted) {
        impl_->runInline(task);
        return;
    }
    std::unique_lock lock(mutex);
    doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::shutdown() {
    impl_->requestStop();
    std::thread thread;
    {
        std::lock_guard lock(threadMutex_);
        thread = std::move(thread_);
    }
    if (isCurrent()) {
        // Cannot join ourselves; the thread keeps the shared state alive.
        if (thread.joinable()) {
            thread.detach();
        }
        return;
    }
    if (thread.joinable()) {
        thread.join();
    } else {
        impl_->waitFinished();
    }
}

}  // namespace platform::executor
