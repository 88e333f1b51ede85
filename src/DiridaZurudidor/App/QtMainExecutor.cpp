#include "DiridaZurudidor/App/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <cstdlib>

#include "Platform/Executor/MonotonicClock.h"
#include "Platform/Executor/TaskHandleState.h"

namespace dirida_zurudidor_app {

using platform::executor::Task;
using platform::executor::TaskHandle;

namespace {

int millisecondsUntil(base::Instant deadline, base::Instant now) {
    if (deadline <= now) {
        return 0;
    }
    // Rounded up, so a timer never fires before its deadline.
    const auto nanos = (deadline - now).count();
    const auto millis = (nanos + 999'999) / 1'000'000;
    return static_cast<int>(std::min<std::int64_t>(millis, std::numeric_limits<int>::max()));
}

// Stops a timer or notifier at once (on the main thread) and frees it after
// the event that may be running it.
void retire(QObject* object) {
    if (auto* timer = qobject_cast<QTimer*>(object)) {
        timer->stop();
    } else if (auto* notifier = qobject_cast<QSocketNotifier*>(object)) {
        notifier->setEnabled(false);
    }
    object->deleteLater();
}

}  // namespace

QtMainExecutor::QtMainExecutor() = default;

QtMainExecutor::~QtMainExecutor() {
    std::vector<std::function<void()>> kept;
    {
        const std::lock_guard lock(mutex_);
        kept.swap(kept_);
    }
}

base::Instant QtMainExecutor::now() const { return platform::executor::MonotonicClock::read(); }

void QtMainExecutor::post(Task task) {
    {
        // Queued under the lock: a close either comes first and refuses the
        // task, or comes after and drops it with the rest.
        const std::lock_guard lock(mutex_);
        if (!closed_) {
            QMetaObject::invokeMethod(&context_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
            return;
        }
        if (!isCurrent()) {
            kept_.push_back(std::move(task));
            return;
        }
    }
    // Closed, on the main thread: let go here and now, outside the lock, as
    // what goes with it may post again.
    task = nullptr;
}

void QtMainExecutor::close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    QCoreApplication::removePostedEvents(&context_, QEvent::MetaCall);
    // The timers and watches, with the tasks they would have run; their
    // handles see them gone.
    const QObjectList made = context_.children();
    for (QObject* child : made) {
        delete child;
    }
}

bool QtMainExecutor::isCurrent() const { return QThread::currentThread() == context_.thread(); }

void QtMainExecutor::invokeSync(Task task) {
    if (isCurrent()) {
        std::abort();
    }
    // Over when the call has run, or when it was dropped without running (a
    // close removes it from the queue, and so does the executor's end): the
    // queued call's last copy marks it over as it goes.
    struct Over {
        std::mutex mutex;
        std::condition_variable changed;
        bool over = false;
        void mark() {
            {
                const std::lock_guard lock(mutex);
                over = true;
            }
            changed.notify_all();
        }
    };
    struct MarkWhenGone {
        explicit MarkWhenGone(std::shared_ptr<Over> marked) : over(std::move(marked)) {}
        MarkWhenGone(const MarkWhenGone&) = delete;
        MarkWhenGone& operator=(const MarkWhenGone&) = delete;
        ~MarkWhenGone() { over->mark(); }
        std::shared_ptr<Over> over;
    };
    auto over = std::make_shared<Over>();
    {
        // Queued under the lock, as post() does: a close either comes first
        // and the call is never queued, or comes after and removes it with
        // the rest, which lets this thread go on. Queuing takes only Qt's
        // own lock of the posted events, which Qt never holds while it runs
        // a task of ours, so the main thread's draining cannot wait on ours.
        const std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        queuingSyncCall();
        auto gone = std::make_shared<MarkWhenGone>(over);
        QMetaObject::invokeMethod(
            &context_,
            [&task, gone] {
                task();
                gone->over->mark();
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(over->mutex);
    over->changed.wait(lock, [&over] { return over->over; });
}

TaskHandle QtMainExecutor::schedule(Maker make) {
    {
        std::unique_lock lock(mutex_);
        if (closed_) {
            if (!isCurrent()) {
                kept_.emplace_back([make = std::move(make)] {});
                return TaskHandle();
            }
            lock.unlock();
            make = nullptr;
            return TaskHandle();
        }
    }
    auto state = std::make_shared<TaskHandle::State>();
    auto create = [this, state, make = std::move(make)] {
        if (!state->isActive()) {
            return;
        }
        QPointer<QObject> made(make(state));
        // Gone without a cancel (the close drops it): the handle says it will not fire.
        QObject::connect(made.data(), &QObject::destroyed, [state] { (void)state->finish(); });
        state->setCanceller([this, made] {
            if (isCurrent()) {
                if (made) {
                    retire(made.data());
                }
                return;
            }
            post([made] {
                if (made) {
                    retire(made.data());
                }
            });
        });
    };
    if (isCurrent()) {
        create();
    } else {
        post(std::move(create));
    }
    return TaskHandle(state);
}

TaskHandle QtMainExecutor::postAt(base::Instant deadline, Task task) {
    return schedule([this, deadline, task = std::move(task)](const std::shared_ptr<TaskHandle::State>& state) {
        // The wait is measured when the timer starts on the main thread, not
        // when the task was handed over: a timer asked for from another
        // thread reaches the main thread only after what is queued before it.
        const int delay = millisecondsUntil(deadline, now());
        auto* timer = new QTimer(&context_);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, state, task] {
            timer->deleteLater();
            if (state->finish()) {
                task();
            }
        });
        timer->start(delay);
        return timer;
    });
}

TaskHandle QtMainExecutor::every(base::Duration interval, Task task) {
    if (interval.count() <= 0) {
        return TaskHandle();
    }
    const int millis = static_cast<int>(std::max<std::int64_t>(1, interval.count() / 1'000'000));
    return schedule([this, millis, task = std::move(task)](const std::shared_ptr<TaskHandle::State>& state) {
        auto* timer = new QTimer(&context_);
        // Second-long timers may drift a little to share wake-ups with others.
        timer->setTimerType(millis >= 1000 ? Qt::CoarseTimer : Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [state, task] {
            if (state->isActive()) {
                task();
            }
        });
        timer->start(millis);
        return timer;
    });
}

TaskHandle QtMainExecutor::watch(int fd, bool readable, Task task) {
    if (fd < 0) {
        return TaskHandle();
    }
    return schedule([this, fd, readable, task = std::move(task)](const std::shared_ptr<TaskHandle::State>& state) {
        auto* notifier = new QSocketNotifier(static_cast<qintptr>(fd),
                                             readable ? QSocketNotifier::Read : QSocketNotifier::Write, &context_);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [state, task] {
            if (state->isActive()) {
                task();
            }
        });
        return notifier;
    });
}

TaskHandle QtMainExecutor::watchReadable(int fd, Task onReadable) { return watch(fd, true, std::move(onReadable)); }

TaskHandle QtMainExecutor::watchWritable(int fd, Task onWritable) { return watch(fd, false, std::move(onWritable)); }

}  // namespace dirida_zurudidor_app
