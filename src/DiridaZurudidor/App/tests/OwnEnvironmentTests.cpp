/*
 * Checks which environment variables a process sets for itself at start, and that the values
 * recorded for the session stay as the user left them. Each scenario runs in a forked child of a
 * death test, because it changes the whole process's environment and must not affect the next one.
 * The child prepares variables and a runtime folder, calls settleOwnEnvironment(), and compares
 * what getenv() and the session lookups then return. Failed checks print to stderr and raise a
 * shared count that becomes the exit status, so the parent expects status 0 and no output.
 */
#include "DiridaZurudidor/App/OwnEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Apps/SessionEnvironment.h"
#include "Platform/SessionBus/SessionBusAddress.h"

namespace dirida_zurudidor_app {
namespace own_environment_tests {
namespace {

constexpr const char* mitshm = "QT_XCB_NO_MITSHM";
constexpr const char* bus = "DBUS_SESSION_BUS_ADDRESS";

// Counted per process: a forked child raises its own copy, which reaches the parent only through
// the exit status.
int problems = 0;

// Does not stop at a failure, so one run of a child reports every mismatch.
void check(bool holds, const std::string& what) {
    if (!holds) {
        std::fprintf(stderr, "%s\n", what.c_str());
        ++problems;
    }
}

// A variable set to an empty string gives "", which stays distinct from "unset".
std::string value(const char* name) {
    const char* set = ::getenv(name);
    return set != nullptr ? set : "unset";
}

// An empty optional removes the variable, which differs from setting it to an empty string.
void put(const char* name, const std::optional<std::string>& wanted) {
    wanted ? (void)::setenv(name, wanted->c_str(), 1) : (void)::unsetenv(name);
}

// A runtime folder, with a bus socket in it when asked.
std::string runtimeFolder(bool withBus) {
    // Must be a writable array, as mkdtemp() replaces the X's in place.
    char folder[] = "/tmp/vesk-own-environment-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return "/nonexistent";
    }
    if (withBus) {
        const std::string path = std::string(folder) + "/bus";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The extra byte copies the terminating null. The path takes 36 characters plus that null,
        // 37 bytes, well within sun_path.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind() is what creates the socket file; nothing listens on it.
        check(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, "no bus socket");
    }
    return folder;
}

struct Case {
    const char* name;
    bool x11;
    std::optional<std::string> userMitshm;
    std::optional<std::string> userBus;
    bool busSocket;
    // What this process then reads; the session's values are the user's.
    std::string mitshmHere;
    std::string busHere;
};

// What the settling sets in one process, made by fork() so that it has one thread and
// keeps what it sets.
void settles(const Case& c) {
    // The user's values must be in place before the settling, which starts from them.
    put(mitshm, c.userMitshm);
    put(bus, c.userBus);
    const std::string runtime = runtimeFolder(c.busSocket);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const auto settled = settleOwnEnvironment(c.x11);
    check(settled.has_value(), std::string("refused: ") + (settled ? "" : settled.error()));
    check(value(mitshm) == c.mitshmHere, std::string(mitshm) + " reads " + value(mitshm));
    check(value(bus) == c.busHere, std::string(bus) + " reads " + value(bus));
    check(platform::apps::sessionVariable(mitshm) == c.userMitshm, "the session's QT_XCB_NO_MITSHM changed");
    check(platform::apps::sessionVariable(bus) == c.userBus, "the session's bus address changed");
    // No library of this process looks for a bus that the session did not name.
    check(platform::session_bus::named() == (c.userBus.has_value() || c.busSocket),
          "whether a session bus is named changed");
    std::filesystem::remove_all(runtime);
    // Ends the child at once with the failure count as its status, without returning into the test
    // runner.
    std::_Exit(problems);
}

TEST(OwnEnvironment, SetsWhatQtAndTheBusLibrariesReadAndLeavesTheSessionsValues) {
    GTEST_FLAG_SET(death_test_style, "fast");
    // The bus reads "disabled:" only in the X11 rows with neither a user address nor a socket; a
    // socket alone leaves it "unset".
    const Case cases[] = {
        {"X11 without a session bus", true, std::nullopt, std::nullopt, false, "1", "disabled:"},
        {"X11 with a bus address", true, std::nullopt, "unix:path=/run/user/7/bus", false, "1",
         "unix:path=/run/user/7/bus"},
        {"X11 with the runtime folder's bus", true, std::nullopt, std::nullopt, true, "1", "unset"},
        {"the user's own QT_XCB_NO_MITSHM", true, "0", std::nullopt, false, "0", "disabled:"},
        {"another platform than X11", false, std::nullopt, std::nullopt, true, "unset", "unset"},
    };
    for (const auto& c : cases) {
        // The pattern "^$" requires empty stderr, so a message from check() fails the case too.
        EXPECT_EXIT(settles(c), ::testing::ExitedWithCode(0), "^$") << c.name;
    }
}

// Once a thread runs, the environment is only read: the settling is refused and sets
// nothing, which main() reports and ends on.
void refusedBesideAnotherThread() {
    put(mitshm, std::nullopt);
    put(bus, std::nullopt);
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    // The other thread blocks reading this pipe until the write after the loop, so it is certain
    // to be alive during both calls.
    int gate[2];
    check(::pipe(gate) == 0, "no pipe");
    std::thread other([&gate] {
        char byte = 0;
        (void)!::read(gate[0], &byte, 1);
    });
    for (const bool x11 : {true, false}) {
        const auto settled = settleOwnEnvironment(x11);
        check(!settled.has_value(), "settled while another thread runs");
        // The first operand keeps error() from being called on a result that holds a value.
        check(!settled || settled.error().find("thread") != std::string::npos, "refused without saying why");
        check(value(mitshm) == "unset" && value(bus) == "unset", "the environment was changed");
    }
    (void)!::write(gate[1], "x", 1);
    other.join();
    std::_Exit(problems);
}

TEST(OwnEnvironment, IsRefusedOnceAnotherThreadRuns) {
    // The second thread starts inside the forked child, so the test process itself gains none.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(refusedBesideAnotherThread(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace own_environment_tests
}  // namespace dirida_zurudidor_app
