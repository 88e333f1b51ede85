#pragma once

#include <QObject>

#include "Platform/Executor/Executor.h"

namespace dirida_zurudidor_app {

// The executor of the Qt main thread: tasks are queued calls into the event
// loop, timers are QTimers and descriptor watches QSocketNotifiers, so the
// Qt-free model runs on the same thread as the windows. Make it on the main
// thread once the application object exists; post and cancels work from any
// thread.
class QtMainExecutor final : public platform::executor::Executor {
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

    // Drops every task posted and not run yet: once the event loop has ended
    // for good they never run, and dropped they let go of what they hold.
    void dropQueued();

private:
    using Maker = std::function<QObject*(const std::shared_ptr<platform::executor::TaskHandle::State>&)>;
    // Makes the timer or notifier on the main thread and ties it to a handle.
    platform::executor::TaskHandle schedule(Maker make);
    platform::executor::TaskHandle watch(int fd, bool readable, platform::executor::Task task);

    QObject context_;
};

}  // namespace dirida_zurudidor_app
