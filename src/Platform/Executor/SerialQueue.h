#pragma once

#include "Platform/Executor/Executor.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::executor {

// An executor backed by one thread of its own, named after the queue's label.
// Any thread may post, schedule, watch and cancel.
class SerialQueue final : public Executor {
public:
    // The thread takes the label as its name, cut to the 15 bytes Linux keeps.
    explicit SerialQueue(std::string label);
    // Shuts the queue down.
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    base::Instant now() const override;
    void post(Task task) override;
    TaskHandle postAt(base::Instant deadline, Task task) override;
    TaskHandle every(base::Duration interval, Task task) override;
    TaskHandle watchReadable(int fd, Task onReadable) override;
    TaskHandle watchWritable(int fd, Task onWritable) override;
    bool isCurrent() const override;
    void invokeSync(Task task) override;

    // Runs the tasks posted so far, cancels every timer and watch, and waits
    // for the thread to end. Afterwards posts are dropped, timers and watches
    // give inactive handles, and invokeSync runs its task on the calling
    // thread (still one at a time). Called from a task on this queue it
    // returns at once; the thread ends after that task.
    void shutdown();

private:
    class Impl;

    std::string label_;
    std::shared_ptr<Impl> impl_;
    std::mutex threadMutex_;
    std::thread thread_;
};

}  // namespace platform::executor
