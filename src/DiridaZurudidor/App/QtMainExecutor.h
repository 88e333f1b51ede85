#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

#include "Platform/Executor/Executor.h"

namespace dirida_zurudidor_app {

// The executor of the Qt main thread: tasks are queued calls into the event
// loop, timers are QTimers and descriptor watches QSocketNotifiers, so the
// Qt-free model runs on the same thread as the windows. Make it on the main
// thread once the application object exists; post and cancels work from any
// thread.
class QtMainExecutor : public platform::executor::Executor {
public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    base::Instant now() const override;
    void post(platform::executor::Task task) override;
    platform::executor::TaskHandle postAt(base::Instant deadline, platform::executor::Task task) override;
    platform::executor::TaskHandle every(base::Duration interval, platform::executor::Task task) override;
    platform::executor::TaskHandle watchReadable(int fd, platform::executor::Task onReadable) override;
    platform::executor::TaskHandle watchWritable(int fd, platform::executor::Task onWritable) override;
    bool isCurrent() const override;
    void invokeSync(platform::executor::Task task) override;

    // For the end, on the main thread once the event loop has ended for good:
    // from here on nothing runs on this executor. The tasks posted and not
    // run yet, and the timers and watches, are dropped here and let go of what
    // they hold on this thread. A task posted later never runs either: posted
    // on the main thread it is dropped at once, there; posted on another
    // thread it is kept, not run, until the executor goes, so that what it
    // holds (the model, say) is never let go on a thread it does not belong
    // to. A timer or watch asked for later gives an inactive handle; an
    // invokeSync from another thread returns without running its task rather
    // than wait for a loop that will not run again.
    void close();

protected:
    // Called in invokeSync on the calling thread, after the executor was
    // found open and before the call is queued (the close then waits until
    // the call is queued, and drops it). Nothing here.
    virtual void queuingSyncCall() {}

private:
    using Maker = std::function<QObject*(const std::shared_ptr<platform::executor::TaskHandle::State>&)>;
    // Makes the timer or notifier on the main thread and ties it to a handle.
    platform::executor::TaskHandle schedule(Maker make);
    platform::executor::TaskHandle watch(int fd, bool readable, platform::executor::Task task);

    QObject context_;
    std::mutex mutex_;
    bool closed_ = false;
    // What other threads handed over after the close; let go with the executor.
    std::vector<std::function<void()>> kept_;
};

}  // namespace dirida_zurudidor_app
