#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Apps/DesktopApps.h"
#include "Platform/Apps/LaunchError.h"
#include "Platform/Executor/Executor.h"

namespace platform::apps {

// Starts a program from an argument vector without a shell: a program
// without "/" is looked up in the absolute folders of searchPath; the child
// gets a new session, default signal handling, an empty signal mask, stdio
// on /dev/null, none of the parent's other descriptors and the session's
// environment (sessionEnvironment). Gives its pid, or spawnFailed with the
// errno value.
std::expected<pid_t, LaunchError> spawnDetached(const std::vector<std::string>& argv,
                                                std::string_view searchPath);

// Opens applications by desktop-file id and reaps them when they exit, so
// they leave no zombies behind. Create, use and destroy it on the executor it
// is given. Which ids may be opened is the caller's decision; this layer only
// refuses ids that are not desktop-file ids.
class AppLauncher {
public:
    AppLauncher(DesktopApps apps, executor::Executor& reaper);
    ~AppLauncher();
    AppLauncher(const AppLauncher&) = delete;
    AppLauncher& operator=(const AppLauncher&) = delete;

    // Resolves id (DesktopApps::resolve), expands its Exec line without files
    // and starts it detached. Gives the child's pid.
    std::expected<pid_t, LaunchError> launch(std::string_view id);

    // Children started here that have not been reaped yet.
    std::size_t unreapedChildren() const { return children_.size(); }

    const DesktopApps& apps() const { return apps_; }

private:
    class Descriptor {
    public:
        explicit Descriptor(int fd = -1) : fd_(fd) {}
        Descriptor(Descriptor&& other) noexcept;
        Descriptor& operator=(Descriptor&&) = delete;
        ~Descriptor();
        int get() const { return fd_; }

    private:
        int fd_;
    };
    struct Child {
        Descriptor pidfd;
        // After the descriptor, so the watch ends before it is closed.
        executor::TaskHandle watch;
    };

    void track(pid_t pid);
    // Collects children that have exited; a pidfd tells when, a launch
    // sweeps up any whose exit went unwatched.
    void reap(pid_t pid);
    void reapExited();

    DesktopApps apps_;
    executor::Executor& reaper_;
    std::map<pid_t, Child> children_;
};

}  // namespace platform::apps
