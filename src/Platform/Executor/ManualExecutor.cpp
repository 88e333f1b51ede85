/*
 * Runs tasks, timers and descriptor watches on the thread that drives it, against a clock that
 * moves only when told to. The public methods check their arguments and that no task drives its
 * own executor, then hand over to a shared core. A drive runs posted tasks first, then due timers,
 * then polls the descriptors, and repeats until nothing is left. The core's mutex guards the
 * queues and the clock but is released while a task runs, so tasks may post, schedule and cancel
 * freely.
 */
#include "Platform/Executor/ManualExecutor.h"

#include "Platform/Executor/CurrentExecutor.h"
#include "Platform/Executor/TaskHandleState.h"
#include "Platform/Executor/TimerQueue.h"

#include <fcntl.h>
#include <poll.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform::executor {

// Shared with the cancellers of outstanding handles, which may outlive the
// executor.
class ManualExecutor::Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(base::Instant start) : now_(start) {}

    // The core's address is the identity that each CurrentExecutorScope below sets while a task
    // runs.
    bool isCurrent() const { return detail::currentExecutor() == this; }

    void requireNotCurrent(const char* message) const {
        if (isCurrent()) {
            detail::abortMisuse(message);
        }
    }

    base::Instant now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Moves the clock to time unless that is in the past.
    void moveClockTo(base::Instant time) {
        std::lock_guard lock(mutex_);
        if (time > now_) {
            now_ = time;
        }
    }

    void post(Task task) {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }

    // A zero interval marks a one-shot timer. Timers and watches draw ids from the same counter,
    // so one id is enough for remove to search both.
    TaskHandle schedule(base::Instant deadline, base::Duration interval, Task task) {
        auto state = std::make_shared<TaskHandle::State>();
        std::lock_guard lock(mutex_);
        const std::uint64_t id = nextId_++;
        state->setCanceller(cancellerFor(id));
        timers_.insert({id, deadline, interval, std::move(task), state});
        return TaskHandle(std::move(state));
    }

    TaskHandle watch(int fd, short events, Task task) {
        auto state = std::make_shared<TaskHandle::State>();
        std::lock_guard lock(mutex_);
        const std::uint64_t id = nextId_++;
        state->setCanceller(cancellerFor(id));
        // The task is shared so that pollOnce can keep it alive while the watch is erased.
        watches_.emplace(id, Watch{fd, events, std::make_shared<Task>(std::move(task)), state});
        return TaskHandle(std::move(state));
    }

    std::size_t pendingTaskCount() const {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }

    std::optional<base::Instant> nextDeadline() const {
        std::lock_guard lock(mutex_);
        return timers_.earliest();
    }

    // Takes the task out under the lock and runs it without, so the task can post more work.
    bool runPosted() {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) {
                return false;
            }
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        detail::CurrentExecutorScope scope(this);
        task();
        return true;
    }

    // One posted task, or else one timer due now.
    bool runOne() {
        if (runPosted()) {
            return true;
        }
        std::optional<detail::TimerQueue::Timer> due;
        {
            std::lock_guard lock(mutex_);
            due = timers_.popDue(now_);
            if (due) {
                countFiring();
            }
        }
        if (!due) {
            return false;
        }
        fire(std::move(*due));
        return true;
    }

    // Starts a drive's count of timers fired without the clock moving.
    void beginDrive() {
        // Without this reset, many short drives at one instant would add up and reach the limit
        // meant for a single drive.
        std::lock_guard lock(mutex_);
        firingsAt_ = now_;
        firings_ = 0;
    }

    // Works on a snapshot of the watches, because callbacks may add or remove some. A watch added
    // during the round waits for the next one.
    std::size_t pollOnce() {
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> ids;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, watch] : watches_) {
                fds.push_back(pollfd{watch.fd, watch.events, 0});
                ids.push_back(id);
            }
        }
        // The zero timeout makes poll return at once. A poll error counts as nothing ready.
        if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) {
            return 0;
        }
        std::size_t ran = 0;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Hang-up, error and a closed descriptor are reported by poll without being asked for,
            // and they wake the callback too.
            if ((fds[i].revents & (fds[i].events | POLLHUP | POLLERR | POLLNVAL)) == 0) {
                continue;
            }
            std::shared_ptr<Task> task;
            {
                std::lock_guard lock(mutex_);
                // A watch cancelled by an earlier callback of this round is skipped.
                const auto found = watches_.find(ids[i]);
                if (found != watches_.end() && found->second.state->isActive()) {
                    task = found->second.task;
                }
            }
            // Held by copy: the callback may cancel its own watch.
            if (task) {
                detail::CurrentExecutorScope scope(this);
                (*task)();
                ++ran;
            }
        }
        return ran;
    }

    // Alternates between tasks and I/O until a poll runs no callback. Watches are level-triggered,
    // so a callback that leaves its data unread would fire in every round; the round limit ends
    // that and gives false.
    bool runUntilIdle() {
        for (int round = 0; round < kMaxIoRounds; ++round) {
            while (runOne()) {
            }
            if (pollOnce() == 0) {
                return true;
            }
        }
        // Work posted by the last round's callbacks still runs before giving up.
        while (runOne()) {
        }
        return false;
    }

    // Stops at each deadline on the way, so a timer sees the time it was set for. With a 10 ms
    // timer started at 0, advancing to 25 ms fires it at 10 and 20 and leaves the clock at 25.
    void advanceTo(base::Instant time) {
        runUntilIdle();
        for (;;) {
            // Asked anew each time, since a timer that just fired may have scheduled an earlier
            // one than those waiting.
            const auto next = nextDeadline();
            if (!next || *next > time) {
                break;
            }
            moveClockTo(*next);
            runUntilIdle();
        }
        moveClockTo(time);
        runUntilIdle();
    }

    // Keeps the posting order: tasks queued before the call run first, and the count is fixed up
    // front. With two queued and the first posting a third, both run, then this task, and the
    // third stays queued. No timers fire here.
    void invokeSync(Task& task) {
        std::size_t earlier = pendingTaskCount();
        while (earlier-- > 0 && runPosted()) {
        }
        detail::CurrentExecutorScope scope(this);
        task();
    }

    // Cancels everything left; the tasks are destroyed here, unlocked.
    void clear() {
        // Moved out under the lock and cancelled after it is released, because the cancellers lock
        // the same mutex through remove.
        std::deque<Task> posted;
        std::vector<detail::TimerQueue::Timer> timers;
        std::map<std::uint64_t, Watch> watches;
        {
            std::lock_guard lock(mutex_);
            posted.swap(posted_);
            timers = timers_.takeAll();
            watches.swap(watches_);
        }
        for (auto& timer : timers) {
            timer.state->cancel();
        }
        for (auto& [id, watch] : watches) {
            watch.state->cancel();
        }
    }

private:
    struct Watch {
        int fd = -1;
        short events = POLLIN;
        std::shared_ptr<Task> task;
        std::shared_ptr<TaskHandle::State> state;
    };

    std::function<void()> cancellerFor(std::uint64_t id) {
        // A weak pointer, so a handle that outlives the executor cancels nothing, and the core is
        // not kept alive by the timers and watches it owns.
        return [weak = weak_from_this(), id] {
            if (const auto self = weak.lock()) {
                self->remove(id);
            }
        };
    }

    // An id that is no longer there is ignored, as when a timer cancels itself while firing. A
    // removed task may own handles whose cancelling comes back here, hence the order of the
    // declarations.
    void remove(std::uint64_t id) {
        std::optional<detail::TimerQueue::Timer> timer;
        std::optional<Watch> watch;
        std::lock_guard lock(mutex_);
        timer = timers_.remove(id);
        if (const auto found = watches_.find(id); found != watches_.end()) {
            watch = std::move(found->second);
            watches_.erase(found);
        }
        // Unlocked before the removed task goes: declared first, destroyed last.
    }

    // Called with the lock held, for each timer about to fire. A timer that
    // keeps falling due at the instant it fires (re-armed for "now" by code
    // that then finds it not yet due) would spin here forever; it ends the
    // test at once with a message instead.
    void countFiring() {
        // The count is per instant: it starts again whenever the clock has moved.
        if (now_ != firingsAt_) {
            firingsAt_ = now_;
            firings_ = 0;
        }
        if (++firings_ > kMaxTimersPerInstant) {
            const std::string message = "a ManualExecutor fired more than " +
                                        std::to_string(kMaxTimersPerInstant) + " timers at " +
                                        std::to_string(now_.nanoseconds()) +
                                        " ns in one drive: a timer keeps being scheduled for the instant it "
                                        "fires at, so the clock could never move on";
            detail::abortMisuse(message.c_str());
        }
    }

    // The timer has already left the queue. A one-shot runs if finish() allows it, and a repeating
    // one is put back only after its task has returned.
    void fire(detail::TimerQueue::Timer timer) {
        detail::CurrentExecutorScope scope(this);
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
        // The task may have cancelled its own handle. Remove found nothing in the queue then, so
        // this check is what keeps the timer from being put back.
        if (!timer.state->isActive()) {
            return;
        }
        std::lock_guard lock(mutex_);
        // Reads the clock after the task has run, so time the task itself passed counts towards
        // the next tick. Without a next tick the timer ends.
        const auto next = detail::nextTick(timer.deadline, timer.interval, now_);
        if (!next) {
            timer.state->finish();
            return;
        }
        timer.deadline = *next;
        timers_.insert(std::move(timer));
    }

    mutable std::mutex mutex_;
    base::Instant now_;
    // The instant that firings_ counts for.
    base::Instant firingsAt_;
    std::size_t firings_ = 0;
    std::uint64_t nextId_ = 1;
    std::deque<Task> posted_;
    detail::TimerQueue timers_;
    std::map<std::uint64_t, Watch> watches_;  // in watch order, so callbacks run in that order
};

ManualExecutor::ManualExecutor(base::Instant start) : core_(std::make_shared<Core>(start)) {}

ManualExecutor::~ManualExecutor() {
    // Outstanding handles may still exist, so the tasks are cancelled here and not left until the
    // core goes.
    core_->clear();
}

base::Instant ManualExecutor::now() const {
    return core_->now();
}

void ManualExecutor::post(Task task) {
    // An empty task is dropped, since calling an empty std::function throws.
    if (task) {
        core_->post(std::move(task));
    }
}

TaskHandle ManualExecutor::postAt(base::Instant deadline, Task task) {
    if (!task) {
        return {};
    }
    return core_->schedule(deadline, base::Duration::zero(), std::move(task));
}

TaskHandle ManualExecutor::every(base::Duration interval, Task task) {
    // A zero interval has to be refused here, because the core would take it for a one-shot timer.
    if (interval == base::Duration::zero() || !task) {
        return {};
    }
    return core_->schedule(now() + interval, interval, std::move(task));
}

TaskHandle ManualExecutor::watchReadable(int fd, Task onReadable) {
    // F_GETFD only asks whether the descriptor is open and leaves its flags alone.
    if (fd < 0 || !onReadable || fcntl(fd, F_GETFD) < 0) {
        return {};
    }
    return core_->watch(fd, POLLIN, std::move(onReadable));
}

TaskHandle ManualExecutor::watchWritable(int fd, Task onWritable) {
    if (fd < 0 || !onWritable || fcntl(fd, F_GETFD) < 0) {
        return {};
    }
    return core_->watch(fd, POLLOUT, std::move(onWritable));
}

bool ManualExecutor::isCurrent() const {
    return core_->isCurrent();
}

void ManualExecutor::invokeSync(Task task) {
    // Checked before the task is looked at, so even an empty one aborts when called from inside.
    core_->requireNotCurrent("invokeSync called from a task on its own executor would deadlock");
    if (task) {
        core_->invokeSync(task);
    }
}

void ManualExecutor::advanceBy(base::Duration delta) {
    advanceTo(now() + delta);
}

void ManualExecutor::advanceTo(base::Instant time) {
    core_->requireNotCurrent("a ManualExecutor was driven from one of its own tasks");
    core_->beginDrive();
    core_->advanceTo(time);
}

// The clock stays where it is: only timers already due can fire.
bool ManualExecutor::runUntilIdle() {
    core_->requireNotCurrent("a ManualExecutor was driven from one of its own tasks");
    core_->beginDrive();
    return core_->runUntilIdle();
}

// One round of descriptor callbacks. What they post waits for a later drive.
std::size_t ManualExecutor::pollIo() {
    core_->requireNotCurrent("a ManualExecutor was driven from one of its own tasks");
    return core_->pollOnce();
}

// Moves the clock and runs nothing, so a task may call it to act as if it took time. Timers that
// fall due fire in a later drive.
void ManualExecutor::passTime(base::Duration delta) {
    core_->moveClockTo(core_->now() + delta);
}

// Runs a single posted task or due timer and does not poll descriptors.
bool ManualExecutor::runOne() {
    core_->requireNotCurrent("a ManualExecutor was driven from one of its own tasks");
    core_->beginDrive();
    return core_->runOne();
}

// Counts posted tasks, not timers or watches.
std::size_t ManualExecutor::pendingTaskCount() const {
    return core_->pendingTaskCount();
}

std::optional<base::Instant> ManualExecutor::nextDeadline() const {
    return core_->nextDeadline();
}

}  // namespace platform::executor
