/*
 * Runs UsbLinkService against the usbmuxd installed on this machine, using one that already
 * answers or starting one when run as root. The service lives on a SerialQueue, whose handler
 * appends events under a mutex while the test thread waits for the first of them. A listening
 * event and nothing else must have come by the time the service is stopped. Where no daemon is
 * installed or can be started, the test skips instead of failing.
 */
#include "MorvitUSB/UsbLinkService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Executor/SerialQueue.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the daemon
// inherits the test's environment.
extern char** environ;

namespace morvit_usb {

// GoogleTest finds this through argument-dependent lookup, so it has to be in the namespace of the
// event type and outside the unnamed one.
[[maybe_unused]] static void PrintTo(const UsbLinkEvent& event, std::ostream* out) {
    *out << event.describe();
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* systemSocket = "/var/run/usbmuxd";
constexpr const char* systemPidFile = "/var/run/usbmuxd.pid";

// The first executable candidate wins; empty text means that none was found.
std::string findDaemon() {
    for (const char* candidate : {"/usr/sbin/usbmuxd", "/usr/bin/usbmuxd", "/usr/local/sbin/usbmuxd"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Takes a real connection and not just the socket file, since a dead daemon leaves its file
// behind. The temporary socket closes again at once.
bool daemonAnswers() {
    return UnixSocket::connect(systemSocket).has_value();
}

// The system's usbmuxd in the foreground, started by this test and ended by it.
class StartedDaemon {
public:
    // Empty text on success, else why it could not start.
    std::string start(const std::string& binary) {
        // The process ID in the name keeps test runs at the same time out of each other's log.
        log_ = fs::temp_directory_path() / ("usbmuxd-test-" + std::to_string(::getpid()) + ".log");
        // Noted before the daemon starts, as afterwards its own files could not be told from files
        // that were already there.
        socketExisted_ = fs::exists(systemSocket);
        pidFileExisted_ = fs::exists(systemPidFile);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The order matters: stderr is made a copy of whatever stdout is at that moment, which is
        // the log after the open above.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // Running as root already; "-U root" keeps the daemon from switching users.
        std::vector<std::string> arguments{binary, "-f", "-U", "root"};
        // These pointers lead into the strings of arguments, which must stay unchanged until the
        // spawn has returned. The list ends with a null pointer, as exec requires.
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself and does not report it through errno.
        const int failed = ::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            // A failed spawn leaves the process ID unspecified; -1 keeps the destructor from
            // signalling some other process.
            pid_ = -1;
            return "cannot run " + binary + ": errno " + std::to_string(failed);
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (daemonAnswers()) {
                return {};
            }
            int status = 0;
            // Collects a daemon that has already ended without waiting for it, so a bad start is
            // reported at once and not after 30 s. Once collected, its ID may be reused, hence the
            // -1.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return "usbmuxd exited at start (status " + std::to_string(status) + "): " + logText();
            }
            std::this_thread::sleep_for(20ms);
        }
        // pid_ stays set here, so the destructor still ends the daemon that was too slow.
        return "usbmuxd did not open " + std::string(systemSocket) + " within 30 s: " + logText();
    }

    // Asks with SIGTERM and polls for up to 5 s, then kills. Either way the child is collected
    // before its files are removed, so it cannot be using them any more. Nothing is signalled when
    // this object started no daemon.
    ~StartedDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            // Leave /var/run as it was found.
            std::error_code ignored;
            if (!socketExisted_) {
                fs::remove(systemSocket, ignored);
            }
            if (!pidFileExisted_) {
                fs::remove(systemPidFile, ignored);
            }
        }
        std::error_code ignored;
        fs::remove(log_, ignored);
    }

    // Empty when the log cannot be opened, as when a daemon was already running and start was not
    // called.
    std::string logText() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t pid_ = -1;
    fs::path log_;
    bool socketExisted_ = false;
    bool pidFileExisted_ = false;
};

TEST(UsbLinkRealDaemon, ListenIsAcceptedAndNoDeviceIsReported) {
    const std::string binary = findDaemon();
    if (binary.empty()) {
        GTEST_SKIP() << "usbmuxd is not installed (Debian package usbmuxd)";
    }
    StartedDaemon daemon;
    // A daemon that already answers is used as it is and is left running afterwards.
    if (!daemonAnswers()) {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "starting usbmuxd at " << systemSocket << " needs root";
        }
        const std::string problem = daemon.start(binary);
        if (!problem.empty()) {
            GTEST_SKIP() << problem;
        }
    }

    platform::executor::SerialQueue queue("morvit.receiver");
    // Guards events, which the queue fills and the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<UsbLinkEvent> events;
    std::shared_ptr<UsbLinkService> service;
    queue.invokeSync([&] {
        service = UsbLinkService::make({}, UnixSocket::Address::local(systemSocket), queue,
                                       [&](const UsbLinkEvent& event) {
                                           std::lock_guard lock(mutex);
                                           events.push_back(event);
                                           changed.notify_all();
                                       });
        service->start();
    });
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before waiting, so an event that came before this line is not
        // missed.
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return !events.empty(); }));
    }
    // Give the daemon time to announce anything it knows of.
    std::this_thread::sleep_for(500ms);
    // The service is stopped and released on its own queue, and before the locals that its handler
    // refers to go away.
    queue.invokeSync([&] {
        EXPECT_TRUE(service->openLinks().empty());
        EXPECT_TRUE(service->scheduler().deviceIDs().empty());
        service->stop();
        service.reset();
    });
    std::lock_guard lock(mutex);
    // Holds where usbmuxd has no device to announce; a plugged-in one would add its events to the
    // list.
    EXPECT_EQ(events, std::vector{UsbLinkEvent::listening()}) << daemon.logText();
}

}  // namespace
}  // namespace morvit_usb
