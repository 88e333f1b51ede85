#include "Platform/Apps/SessionEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Apps/AppLauncher.h"

namespace platform::apps {
namespace {

// Each check runs in a child process of its own, made by fork(): it has the one thread
// that setOwnVariable asks for, and what it sets stays there. It says what went wrong on
// stderr and ends with the number of problems.
int problems = 0;

void check(bool holds, const std::string& what) {
    if (!holds) {
        std::fprintf(stderr, "%s\n", what.c_str());
        ++problems;
    }
}

std::string value(const char* name) {
    const char* set = ::getenv(name);
    return set != nullptr ? set : "unset";
}

// What a program started through spawnDetached finds under name ("unset" when none).
std::string seenByChild(const char* name) {
    char folder[] = "/tmp/vesk-session-environment-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return "no folder";
    }
    const std::filesystem::path file = std::filesystem::path(folder) / "seen";
    const std::string script = std::string("printf %s \"${") + name + "-unset}\" > '" + file.string() + "'";
    const auto pid = spawnDetached({"/bin/sh", "-c", script}, "/usr/bin:/bin");
    if (!pid) {
        return "not started";
    }
    int status = 0;
    ::waitpid(*pid, &status, 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove_all(folder);
    return text.str();
}

bool inSessionEnvironment(const std::string& entry) {
    for (const auto& listed : sessionEnvironment()) {
        if (listed == entry) {
            return true;
        }
    }
    return false;
}

// A variable this process sets for itself is read here, and is not the session's: a
// program started afterwards does not get it. One the user set keeps the user's value
// everywhere.
void ownVariables() {
    struct Case {
        const char* name;
        const char* user;
        // What this process reads, and what the session (and a program started) has.
        std::string here;
        std::string session;
    };
    const Case cases[] = {
        {"VESK_TEST_OWN_UNSET", nullptr, "1", "unset"},
        {"VESK_TEST_OWN_ONE", "1", "1", "1"},
        {"VESK_TEST_OWN_ZERO", "0", "0", "0"},
    };
    for (const auto& c : cases) {
        c.user != nullptr ? (void)::setenv(c.name, c.user, 1) : (void)::unsetenv(c.name);
        const auto set = setOwnVariable(c.name, "1");
        check(set.has_value(), std::string(c.name) + ": refused: " + (set ? "" : set.error()));
        check(value(c.name) == c.here, std::string(c.name) + " reads " + value(c.name) + " here");
        check(sessionVariable(c.name).value_or("unset") == c.session,
              std::string(c.name) + ": the session's value is " + sessionVariable(c.name).value_or("unset"));
        check(inSessionEnvironment(std::string(c.name) + "=" + c.session) == (c.session != "unset"),
              std::string(c.name) + ": the session's environment is wrong");
        check(!inSessionEnvironment(std::string(c.name) + "=1") || c.session == "1",
              std::string(c.name) + ": the session's environment has this process's own value");
        check(seenByChild(c.name) == c.session,
              std::string(c.name) + ": a program started gets " + seenByChild(c.name));
    }
    check(sessionVariable("PATH").has_value(), "the session's PATH is missing");
    check(inSessionEnvironment(std::string("PATH=") + value("PATH")),
          "PATH is not in the session's environment");
    std::_Exit(problems);
}

// While another thread runs, the environment is not changed.
void refusedBesideAnotherThread() {
    ::unsetenv("VESK_TEST_LATE");
    check(threadCount() == 1u, "the child has " + std::to_string(threadCount().value_or(0)) + " threads");
    int gate[2];
    check(::pipe(gate) == 0, "no pipe");
    std::thread other([&gate] {
        char byte = 0;
        (void)!::read(gate[0], &byte, 1);
    });
    check(threadCount() == 2u,
          "with one more thread the child has " + std::to_string(threadCount().value_or(0)));
    const auto set = setOwnVariable("VESK_TEST_LATE", "1");
    check(!set.has_value(), "set while another thread runs");
    check(!set && set.error().find("2 threads run") != std::string::npos, "refused without saying why");
    check(value("VESK_TEST_LATE") == "unset", "the environment was changed");
    (void)!::write(gate[1], "x", 1);
    other.join();
    for (const char* name : {"", "VESK=TEST"}) {
        const auto named = setOwnVariable(name, "1");
        check(!named && named.error().find("is not a variable's name") != std::string::npos,
              std::string("the name \"") + name + "\" was not refused as a name");
    }
    std::_Exit(problems);
}

TEST(SessionEnvironment, OwnVariablesStayOutOfTheSessionsEnvironment) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(ownVariables(), ::testing::ExitedWithCode(0), "^$");
}

TEST(SessionEnvironment, NothingIsSetWhileAnotherThreadRuns) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(refusedBesideAnotherThread(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace platform::apps
