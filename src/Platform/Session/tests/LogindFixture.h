/*
 * Gives tests a bus and a logind whose state they control. PrivateBus spawns the daemon and yields
 * the address that FakeLogind connects to and that the tested code receives through LogindOptions.
 * FakeLogind answers method calls from tables guarded by a mutex, while signals are queued as
 * tasks and sent by the serving thread, so one thread uses the connection once serving has begun.
 * The bus has to be ready first, since the fake connects in its constructor. Setup failures show
 * up through ready().
 */
#pragma once

// A private dbus-daemon on a temporary socket and a small stand-in for
// systemd-logind served from its own thread, so the logind backend is tested
// without touching the machine's system bus.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Session/LogindSession.h"

extern char** environ;

namespace platform::session::testing {

// Owns the daemon process and its temporary directory. A setup step that fails leaves address_
// empty, so users ask ready() before relying on the bus.
class PrivateBus {
public:
    PrivateBus() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array. On
        // failure dir_ stays empty and the destructor has nothing to delete.
        char pattern[] = "/tmp/vesk-bus-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        dir_ = pattern;
        const std::string config = (dir_ / "bus.conf").string();
        {
            // The inner scope closes the stream, so the whole configuration is on disk before the
            // daemon is started. Its policy lets any client own any name, which FakeLogind needs
            // to claim logind's.
            std::ofstream out(config);
            out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <listen>unix:path="
                << (dir_ / "socket").string()
                << "</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n";
        }
        int fds[2];
        // The daemon reports its address through this pipe. Both ends are close-on-exec, so
        // neither leaks into the child under its own number.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        // Kept off descriptor 3, where the daemon is told to print its address.
        const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A descriptor made by dup2 does not carry close-on-exec, so descriptor 3 survives the
        // exec while writeEnd itself does not.
        posix_spawn_file_actions_adddup2(&actions, writeEnd, 3);
        // Its complaints about descriptor limits in containers are noise here.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string configArg = "--config-file=" + config;
        std::vector<std::string> args{"dbus-daemon", configArg, "--nofork", "--nopidfile",
                                      "--print-address=3"};
        // These pointers refer into the strings of args, so args must not change until the spawn
        // is done. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // The daemon starts with no signal blocked, whatever the test blocked for
        // itself: stop() ends it with SIGTERM.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "dbus-daemon", &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        // Once this copy is closed, the daemon holds the last write end. If it dies early,
        // readLine() sees end of file at once instead of waiting out its ten seconds.
        close(writeEnd);
        // posix_spawnp returns the error number itself, 0 meaning success. pid_ is stored before
        // the address is read, so the daemon is reaped even when no address arrives.
        if (spawned == 0) {
            pid_ = pid;
            address_ = readLine(fds[0]);
        }
        close(fds[0]);
    }

    // The daemon goes first, as its socket and configuration lie in the directory being removed.
    ~PrivateBus() {
        stop();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Tells whether the daemon came up, not whether it still runs: stop() leaves the address in
    // place.
    bool ready() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

    // Waits until the daemon has exited, so on return its socket no longer answers. Resetting pid_
    // makes a second call do nothing, as when a test stops the bus and the destructor follows.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    // Collects bytes up to a newline, which is dropped. It polls in slices of 100 ms so the
    // ten-second deadline is checked even when nothing arrives; a timeout gives an empty text.
    static std::string readLine(int fd) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            // End of file before the newline means the writer is gone, so the partial line is
            // discarded.
            if (read(fd, &c, 1) != 1) {
                return {};
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
        return {};
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// Serves the few calls of org.freedesktop.login1 the backend makes.
class FakeLogind {
public:
    static constexpr const char* kRoot = "/org/freedesktop/login1";

    struct Session {
        bool locked = false;
        bool active = true;
        // When false, GetAll leaves LockedHint out of its reply altogether, whatever locked says.
        bool reportsLockedHint = true;
    };

    // Connects, claims the name and installs the handler before the thread starts, so a client
    // that saw ready() finds the name already owned. A failed step drops the connection and leaves
    // thread_ unstarted.
    explicit FakeLogind(const std::string& address) {
        sd_bus* raw = nullptr;
        if (sd_bus_new(&raw) < 0) {
            return;
        }
        bus_.reset(raw);
        if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
            sd_bus_start(raw) < 0 || sd_bus_request_name(raw, "org.freedesktop.login1", 0) < 0) {
            bus_.reset();
            return;
        }
        sd_bus_slot* slot = nullptr;
        // A fallback handler serves kRoot and every path below it, so sessions and users added
        // later need no registration of their own.
        if (sd_bus_add_fallback(raw, &slot, kRoot, &FakeLogind::onCall, this) < 0) {
            bus_.reset();
            return;
        }
        slot_.reset(slot);
        // Non-blocking, because run() drains it after each poll, even one that ended for another
        // reason and left the counter at zero.
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }

    // The stop request travels as a task so that stopping_ is written on the serving thread. The
    // descriptors are closed after the join, when nothing can poll them or add to them any more.
    ~FakeLogind() {
        if (thread_.joinable()) {
            post([this](sd_bus*) { stopping_ = true; });
            thread_.join();
        }
        if (wake_ >= 0) {
            close(wake_);
        }
        for (int fd : inhibitReadEnds_) {
            close(fd);
        }
        slot_.reset();
    }

    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool ready() const { return thread_.joinable(); }

    // "what:mode" of each inhibitor asked for.
    std::vector<std::string> inhibits() {
        std::lock_guard lock(mutex_);
        return inhibits_;
    }
    // Whether the inhibitor asked for at index is still held by someone.
    bool inhibitorHeld(std::size_t index) {
        std::lock_guard lock(mutex_);
        // Nothing is written to the pipe, so poll stays silent while a write end is open and
        // reports a hangup when the last one closes. An index not yet asked for makes at() throw.
        pollfd poll{inhibitReadEnds_.at(index), POLLIN, 0};
        return ::poll(&poll, 1, 0) == 0;
    }
    // Copies of the lock's descriptor still travel in bus messages for a
    // moment after the holder closed its own: the lock ends when the last goes.
    bool releasedWithin(std::size_t index, int milliseconds) {
        std::lock_guard lock(mutex_);
        pollfd poll{inhibitReadEnds_.at(index), POLLIN, 0};
        // Returns 1 if the hangup came in time, 0 if some copy was still open when the wait ran
        // out.
        return ::poll(&poll, 1, milliseconds) == 1;
    }

    // Id "7" becomes "/org/freedesktop/login1/session/s7". onCall() finds a session by building
    // this path for each one and comparing.
    static std::string sessionPath(const std::string& id) { return std::string(kRoot) + "/session/s" + id; }

    void addSession(const std::string& id, Session session) {
        std::lock_guard lock(mutex_);
        sessions_[id] = session;
    }
    // An empty session id means the user has no display session.
    void addUser(std::uint32_t uid, const std::string& displaySession) {
        std::lock_guard lock(mutex_);
        users_[uid] = displaySession;
    }

    // The new state is stored before the signal is queued, so a client reading at once already
    // sees it. The lock ends before emitChanged(), since post() takes the same non-recursive
    // mutex. An unknown id is created with default values.
    void setLocked(const std::string& id, bool locked) {
        {
            std::lock_guard lock(mutex_);
            sessions_[id].locked = locked;
        }
        emitChanged(sessionPath(id), "org.freedesktop.login1.Session", "LockedHint", locked);
    }
    void setActive(const std::string& id, bool active) {
        {
            std::lock_guard lock(mutex_);
            sessions_[id].active = active;
        }
        emitChanged(sessionPath(id), "org.freedesktop.login1.Session", "Active", active);
    }
    void emitChanged(const std::string& path, const std::string& interface, const std::string& name,
                     bool value) {
        // Captures by value because the task runs later on the serving thread, when the caller's
        // strings may be gone.
        post([=](sd_bus* bus) {
            // The body is the interface, one changed property and an empty list of invalidated
            // ones (the final 0). A "b" argument is read as an int, hence the cast.
            sd_bus_emit_signal(bus, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
                               "sa{sv}as", interface.c_str(), 1, name.c_str(), "b", static_cast<int>(value),
                               0);
        });
    }
    void announceSleep(bool sleeping) {
        post([=](sd_bus* bus) {
            sd_bus_emit_signal(bus, kRoot, "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                               static_cast<int>(sleeping));
        });
    }

private:
    // Tasks run in the order posted. The task is queued before the counter is raised, so whenever
    // run() drains the counter, its next swap finds the task; several posts may share one wake-up.
    void post(std::function<void(sd_bus*)> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
    }

    void run() {
        sd_bus* bus = bus_.get();
        while (!stopping_) {
            std::vector<std::function<void(sd_bus*)>> tasks;
            {
                std::lock_guard lock(mutex_);
                tasks.swap(tasks_);
            }
            // Run without the mutex, so that a task may take time on the bus without holding up
            // callers of post().
            for (auto& task : tasks) {
                task(bus);
            }
            int r = 0;
            do {
                // A positive result means there may be more to do; 0 means idle and a negative one
                // a failed connection. Calls arriving here end up in onCall().
                r = sd_bus_process(bus, nullptr);
            } while (r > 0);
            // Checked again because a task of this round may have asked to stop; otherwise the
            // thread could sleep a full second in poll.
            if (stopping_) {
                break;
            }
            // After a connection error no bus events are asked for, but wake_ still lets the stop
            // request through.
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(r < 0 ? 0 : sd_bus_get_events(bus)), 0},
                             {wake_, POLLIN, 0}};
            poll(fds, 2, 1000);
            std::uint64_t count = 0;
            [[maybe_unused]] const auto drained = read(wake_, &count, sizeof count);
        }
        // Released on the thread that used them, the slot before the bus it belongs to.
        slot_.reset();
        bus_.reset();
    }

    // Runs inside sd_bus_process() on the serving thread and holds the mutex throughout, since
    // tests change the tables from their own thread. Returning 0 leaves the message unhandled for
    // sd-bus to deal with.
    static int onCall(sd_bus_message* m, void* context, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(context);
        const std::string path = sd_bus_message_get_path(m);
        std::lock_guard lock(self->mutex_);
        if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "GetSession") > 0) {
            const char* id = nullptr;
            sd_bus_message_read(m, "s", &id);
            if (id == nullptr || !self->sessions_.contains(id)) {
                return sd_bus_reply_method_errorf(m, "org.freedesktop.login1.NoSuchSession",
                                                  "No such session");
            }
            return sd_bus_reply_method_return(m, "o", sessionPath(id).c_str());
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "GetUser") > 0) {
            std::uint32_t uid = 0;
            sd_bus_message_read(m, "u", &uid);
            if (!self->users_.contains(uid)) {
                return sd_bus_reply_method_errorf(m, "org.freedesktop.login1.NoSuchUser", "No such user");
            }
            return sd_bus_reply_method_return(m, "o",
                                              (std::string(kRoot) + "/user/u" + std::to_string(uid)).c_str());
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "GetAll") > 0) {
            // The interface argument is not looked at; the object path alone picks the session.
            // Name is sent along, so a client has to pass over a property it does not need.
            for (const auto& [id, session] : self->sessions_) {
                if (sessionPath(id) != path) {
                    continue;
                }
                if (session.reportsLockedHint) {
                    return sd_bus_reply_method_return(m, "a{sv}", 3, "Name", "s", "tester", "LockedHint", "b",
                                                      static_cast<int>(session.locked), "Active", "b",
                                                      static_cast<int>(session.active));
                }
                return sd_bus_reply_method_return(m, "a{sv}", 2, "Name", "s", "tester", "Active", "b",
                                                  static_cast<int>(session.active));
            }
            return 0;
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.login1.Manager", "Inhibit") > 0) {
            // As logind: the caller gets the write end; the lock ends when every copy is closed.
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) {
                return -errno;
            }
            const char* what = nullptr;
            const char* who = nullptr;
            const char* why = nullptr;
            const char* mode = nullptr;
            sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
            self->inhibits_.push_back(std::string(what != nullptr ? what : "") + ":" + (mode != nullptr ? mode : ""));
            self->inhibitReadEnds_.push_back(ends[0]);
            const int r = sd_bus_reply_method_return(m, "h", ends[1]);
            // sd-bus put its own duplicate into the reply. Keeping this end open would make the
            // lock look held forever.
            close(ends[1]);
            return r;
        }
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get") > 0) {
            // Answers for user objects only, without checking the property name. Uid 1000 with
            // display "5" yields ("5", ".../session/s5"); an empty display yields "/" as its path,
            // since an object path cannot be empty.
            for (const auto& [uid, display] : self->users_) {
                if (path != std::string(kRoot) + "/user/u" + std::to_string(uid)) {
                    continue;
                }
                const std::string target = display.empty() ? "/" : sessionPath(display);
                return sd_bus_reply_method_return(m, "v", "(so)", display.c_str(), target.c_str());
            }
        }
        return 0;
    }

    BusHandle bus_;
    SlotHandle slot_;
    int wake_ = -1;
    bool stopping_ = false;  // touched only on the serving thread
    // Guards the two tables, both inhibitor lists and tasks_.
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
    std::map<std::uint32_t, std::string> users_;
    std::vector<std::string> inhibits_;
    // Entry i belongs to inhibits_[i]. The descriptors are owned here and closed by the
    // destructor.
    std::vector<int> inhibitReadEnds_;
    std::vector<std::function<void(sd_bus*)>> tasks_;
    std::thread thread_;
};

}  // namespace platform::session::testing
