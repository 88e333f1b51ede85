/*
 * Starts the running test program again as a child with a filter for the current test, and turns
 * what the child did into failures of the calling test. The exit status is not enough, since a run
 * that selects no test also exits with 0. So the child writes a JSON report into a temporary
 * folder, and the number of completed tests in it must be 1.
 */
#include "testing/FreshRun/FreshRun.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace testing_support {
namespace {

std::string thisProgram() {
    std::vector<char> self(4096);
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(self.data(), static_cast<std::size_t>(length));
}

// What the run's JSON report says it ran: the number of tests that ran to the end
// (not skipped) and their names.
struct Ran {
    int completed = 0;
    std::vector<std::string> names;
};

Ran readReport(const std::string& path) {
    Ran ran;
    std::ifstream file(path);
    // With exceptions off, a missing or broken report gives a discarded value. The caller then
    // sees 0 completed tests and records a failure, as for a child that crashed before writing.
    const nlohmann::json report = nlohmann::json::parse(file, nullptr, false);
    if (report.is_discarded() || !report.contains("testsuites")) {
        return ran;
    }
    for (const auto& suite : report["testsuites"]) {
        for (const auto& test : suite.value("testsuite", nlohmann::json::array())) {
            const std::string name = suite.value("name", "") + "." + test.value("name", "");
            ran.names.push_back(name);
            // A skipped test also has the status RUN; its result is what tells it from a completed
            // one.
            if (test.value("status", "") == "RUN" && test.value("result", "") == "COMPLETED") {
                ++ran.completed;
            }
        }
    }
    return ran;
}

}  // namespace

void runCurrentTestAgain(const FreshRun& how) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        ADD_FAILURE() << "runCurrentTestAgain() is called outside a test: it runs the current test again";
        return;
    }
    const std::string program = thisProgram();
    if (program.empty()) {
        ADD_FAILURE() << "cannot find this test program: errno " << errno;
        return;
    }
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    char folder[] = "/tmp/vesk-fresh-run-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        ADD_FAILURE() << "cannot make a folder for the run's report: errno " << errno;
        return;
    }
    // The run may be another user's: it may write its report in the folder.
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    const std::string reportPath = std::string(folder) + "/report.json";

    std::vector<std::string> arguments = how.wrapper;
    arguments.push_back(program);
    arguments.push_back("--gtest_filter=" + name);
    arguments.push_back("--gtest_output=json:" + reportPath);
    // The pointers are taken once the list is complete, because a growing vector moves its
    // strings.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The added variables come before the inherited ones, so a lookup that stops at the first
    // match finds the added value.
    std::vector<std::string> variables = how.environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    pid_t child = 0;
    // Searches PATH, so a wrapper can be a bare name such as setpriv. The error number is the
    // return value, not errno.
    const int spawned = ::posix_spawnp(&child, argv.front(), nullptr, nullptr, argv.data(), envp.data());
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << argv.front() << ": errno " << spawned;
        std::filesystem::remove_all(folder);
        return;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "lost the run of " << name << ": errno " << errno;
            std::filesystem::remove_all(folder);
            return;
        }
    }
    // Does not return on failure: the report is still read and the folder still removed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the new run of " << name << " failed (status " << status << "); its output is above";
    const Ran ran = readReport(reportPath);
    EXPECT_EQ(ran.completed, 1) << "the new run of " << name << " ran " << ran.names.size()
                                << " test(s), completing " << ran.completed
                                << "; it must run exactly this one";
    std::filesystem::remove_all(folder);
}

}  // namespace testing_support
