#include "DiridaZurudidor/App/ExitWatch.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

namespace dirida_zurudidor_app {

namespace {

// What the main thread's guard and the exit handler share. Never destroyed:
// an exit() finds it whatever has been destroyed already.
struct Watch {
    std::mutex mutex;
    std::condition_variable ran;
    ExitWatch::Hook hook;
    ExitWatch::PostToMain postToMain;
    std::thread::id mainThread;
    bool armed = false;
    bool handlerRegistered = false;
    // The hook was taken to run (it runs at most once per arming) ...
    bool taken = false;
    // ... and has given this status.
    std::optional<int> status;
};

Watch& watch() {
    static Watch* const shared = new Watch;
    return *shared;
}

[[noreturn]] void endWith(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

// Runs the hook on the calling thread unless the watch is disarmed or the hook
// was already taken; its status, or none.
std::optional<int> runHookOnce() {
    Watch& shared = watch();
    ExitWatch::Hook hook;
    {
        const std::lock_guard lock(shared.mutex);
        if (!shared.armed || shared.taken) {
            return std::nullopt;
        }
        shared.taken = true;
        hook = shared.hook;
    }
    const int status = hook();
    {
        const std::lock_guard lock(shared.mutex);
        shared.status = status;
    }
    shared.ran.notify_all();
    return status;
}

// Destroyed first when the main thread calls exit().
struct MainThreadGuard {
    MainThreadGuard() = default;
    MainThreadGuard(const MainThreadGuard&) = delete;
    MainThreadGuard& operator=(const MainThreadGuard&) = delete;
    ~MainThreadGuard() {
        if (const auto status = runHookOnce()) {
            endWith(*status);
        }
    }
};

void touchMainThreadGuard() {
    thread_local MainThreadGuard guard;
    (void)guard;
}

// Registered with on_exit, so it learns exit()'s status. It runs after the exit
// handlers registered later than itself, among them the destructors of static
// objects first used after arming.
void exitHandler(int exitStatus, void*) {
    Watch& shared = watch();
    std::unique_lock lock(shared.mutex);
    if (!shared.armed) {
        return;
    }
    // On the main thread the guard has taken the hook already: exit() was
    // called again from inside it. Nothing more is destroyed.
    if (std::this_thread::get_id() != shared.mainThread) {
        if (!shared.taken && !shared.postToMain) {
            lock.unlock();
            endWith(runHookOnce().value_or(exitStatus));
        }
        if (!shared.taken) {
            shared.postToMain([] { (void)runHookOnce(); });
        }
        // The hook runs on the main thread, or already ran there, or is running there now.
        shared.ran.wait_for(lock, std::chrono::seconds(ExitWatch::otherThreadWaitSeconds),
                            [&shared] { return shared.status.has_value(); });
    }
    endWith(shared.status.value_or(exitStatus));
}

}  // namespace

void ExitWatch::arm(Hook hook, PostToMain postToMain) {
    Watch& shared = watch();
    {
        const std::lock_guard lock(shared.mutex);
        shared.hook = std::move(hook);
        shared.postToMain = std::move(postToMain);
        shared.mainThread = std::this_thread::get_id();
        shared.armed = shared.hook != nullptr;
        shared.taken = false;
        shared.status.reset();
        if (!shared.handlerRegistered) {
            shared.handlerRegistered = ::on_exit(&exitHandler, nullptr) == 0;
        }
    }
    touchMainThreadGuard();
}

void ExitWatch::disarm() {
    Watch& shared = watch();
    const std::lock_guard lock(shared.mutex);
    shared.armed = false;
    shared.hook = nullptr;
    shared.postToMain = nullptr;
}

}  // namespace dirida_zurudidor_app
