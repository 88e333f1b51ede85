#pragma once

#include <functional>

namespace dirida_zurudidor_app {

// A library may end the process with exit() while the program runs: Qt's X11
// platform does when its connection to the X server breaks. exit() then
// destroys static objects while the receiver's and other threads still work
// with them, and nothing shuts down. The watch turns such an exit() into the
// orderly end: it runs a hook first, then ends the process at once with the
// hook's status (standard output flushed), so nothing is destroyed under a
// thread that still runs.
//
// On the main thread the hook runs before anything is destroyed: exit()
// destroys the calling thread's thread_local objects before any static one,
// and the watch is such an object of the main thread. An exit() from another
// thread reaches the watch only after the static objects made after it was
// armed are gone; it hands the hook to the main thread and waits for it a
// bounded time.
//
// A return from main() passes unwatched once the watch is disarmed: the
// program's threads are joined by then and statics may go as usual.
class ExitWatch {
public:
    // Gives the status to end with. Runs once.
    using Hook = std::function<int()>;
    // Runs a task on the main thread (the event loop's queue).
    using PostToMain = std::function<void(std::function<void()>)>;

    // How long an exit() from another thread waits for the hook on the main
    // thread: longer than the program's end takes at most (Display mode 2 s,
    // the receiver 5 s, the deep recording 2 s, a call to the keyring 2 s).
    static constexpr int otherThreadWaitSeconds = 15;

    // Arms the watch on the calling thread, which is the main thread from now
    // on; replaces an earlier hook. With postToMain the hook runs on the main
    // thread only; without, an exit() from another thread runs it there.
    static void arm(Hook hook, PostToMain postToMain = nullptr);
    // From now on exit() runs as usual.
    static void disarm();
};

}  // namespace dirida_zurudidor_app
