/*
 * Starts desktop applications as detached children and reaps them after they exit. A launch
 * resolves the id, expands its Exec line into an argument vector, spawns that and records the pid
 * in children_. When a pidfd can be opened, the executor's watch on it triggers a wait for that
 * one child. Each launch and the destructor also poll the recorded children without blocking,
 * which covers those that have no watch.
 */
#include "Platform/Apps/AppLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "Platform/Apps/ExecLine.h"
#include "Platform/Apps/SessionEnvironment.h"

namespace platform::apps {

namespace {

// The executable for program, or empty.
std::string findProgram(const std::string& program, std::string_view searchPath) {
    // A name with a slash skips the search: "/opt/x/run" is returned unchecked, so a bad path
    // surfaces as an error from posix_spawn, while "bin/run" gives empty because it would depend
    // on the working directory.
    if (program.find('/') != std::string::npos) {
        return program.starts_with('/') ? program : std::string();
    }
    // One folder per pass: "/usr/bin:tools:/opt/bin" tries /usr/bin, skips the relative "tools",
    // then tries /opt/bin. An empty segment is skipped too, and without a further colon substr
    // takes the whole remainder.
    while (true) {
        const auto colon = searchPath.find(':');
        const std::filesystem::path dir(searchPath.substr(0, colon));
        if (dir.is_absolute()) {
            const std::filesystem::path candidate = dir / program;
            std::error_code ec;
            // Folders can pass the X_OK test as well, hence the regular-file check; its error_code
            // form turns a failed lookup into a miss instead of an exception.
            if (std::filesystem::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
                return candidate.string();
            }
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        searchPath.remove_prefix(colon + 1);
    }
}

// Owns the two C objects that posix_spawn reads. Copying is deleted because both copies would
// destroy the same resources.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Gives 0 or the first failing step's error number; these functions return the error, so errno
    // is not consulted.
    int prepare() {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The mask and default-signal sets stored below take effect only with their flags set
        // here.
        const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        int r = posix_spawnattr_setflags(&attributes, flags);
        if (r == 0) {
            r = posix_spawnattr_setsigmask(&attributes, &none);
        }
        if (r == 0) {
            // Whatever this process ignores (SIGPIPE, ...) is not the child's business.
            r = posix_spawnattr_setsigdefault(&attributes, &all);
        }
        if (r == 0) {
            r = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (r == 0) {
            r = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (r == 0) {
            r = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        if (r == 0) {
            // Sockets and files of this process that lack O_CLOEXEC stay here.
            r = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        }
        return r;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

std::expected<pid_t, LaunchError> spawnDetached(const std::vector<std::string>& argv,
                                                std::string_view searchPath) {
    if (argv.empty() || argv.front().empty()) {
        return std::unexpected(LaunchError::spawnFailed(EINVAL));
    }
    const std::string program = findProgram(argv.front(), searchPath);
    if (program.empty()) {
        return std::unexpected(LaunchError::spawnFailed(ENOENT));
    }
    SpawnSetup setup;
    if (const int r = setup.prepare(); r != 0) {
        return std::unexpected(LaunchError::spawnFailed(r));
    }
    // The pointers borrow from argv's strings, which must stay unchanged until posix_spawn
    // returns. The child's argv[0] remains the name as given, not the path found.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The session's environment, not this process's own variables (SessionEnvironment.h).
    const std::vector<std::string> environment = sessionEnvironment();
    std::vector<char*> entries;
    entries.reserve(environment.size() + 1);
    for (const auto& entry : environment) {
        entries.push_back(const_cast<char*>(entry.c_str()));
    }
    entries.push_back(nullptr);
    pid_t pid = -1;
    // glibc reports a failed exec here, so a missing or non-executable program is an error, not a dead child.
    const int r =
        posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, args.data(), entries.data());
    // The error number is r itself, and pid is meaningful only when r is 0.
    if (r != 0) {
        return std::unexpected(LaunchError::spawnFailed(r));
    }
    return pid;
}

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor now owned
// here.
AppLauncher::Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppLauncher::Descriptor::~Descriptor() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

AppLauncher::AppLauncher(DesktopApps apps, executor::Executor& reaper)
    : apps_(std::move(apps)), reaper_(reaper) {}

AppLauncher::~AppLauncher() {
    // The callbacks capture this, so they are cancelled before the members go away.
    for (auto& [pid, child] : children_) {
        child.watch.cancel();
    }
    // Children still running stay unreaped until this process exits.
    reapExited();
}

std::expected<pid_t, LaunchError> AppLauncher::launch(std::string_view id) {
    reapExited();
    const auto app = apps_.resolve(id);
    if (!app) {
        return std::unexpected(app.error());
    }
    const auto argv = expandExecLine(app->entry.exec, {app->entry.name, app->entry.icon, app->path.string()});
    if (!argv) {
        return std::unexpected(LaunchError::malformedEntry(argv.error()));
    }
    const auto pid = spawnDetached(*argv, apps_.environment().searchPath);
    if (pid) {
        track(*pid);
    }
    return pid;
}

void AppLauncher::track(pid_t pid) {
    // Through syscall: this glibc's <sys/pidfd.h> lacks C++ linkage.
    const long pidfd = syscall(SYS_pidfd_open, pid, 0);
    Child child{Descriptor(static_cast<int>(pidfd)), {}};
    // If pidfd_open failed the child is still recorded, just without a watch, and a later sweep
    // collects it. A child that has already exited is no problem: unreaped, it keeps its pid, and
    // its pidfd is readable at once.
    if (child.pidfd.get() >= 0) {
        child.watch = reaper_.watchReadable(child.pidfd.get(), [this, pid] { reap(pid); });
    }
    children_.emplace(pid, std::move(child));
}

void AppLauncher::reap(pid_t pid) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    // A result of 0 means still running, so the entry stays. ECHILD means there is nothing left to
    // wait for, and keeping the entry would count that child as unreaped forever.
    if (r == pid || (r < 0 && errno == ECHILD)) {
        children_.erase(pid);
    }
}

void AppLauncher::reapExited() {
    for (auto it = children_.begin(); it != children_.end();) {
        int status = 0;
        const pid_t r = waitpid(it->first, &status, WNOHANG);
        // Erasing invalidates the iterator, so the loop continues from the one erase returns.
        it = r == it->first || (r < 0 && errno == ECHILD) ? children_.erase(it) : std::next(it);
    }
}

}  // namespace platform::apps
