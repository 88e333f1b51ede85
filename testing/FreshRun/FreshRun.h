#pragma once

#include <string>
#include <vector>

namespace testing_support {

// How the current test runs again in a new process.
struct FreshRun {
    // Variables added to this process's environment for the run ("NAME=value").
    std::vector<std::string> environment;
    // The command, with its arguments, that the test program runs under (for example
    // setpriv with another user's ids); empty runs the program itself.
    std::vector<std::string> wrapper;
};

// Runs the current test again in a new process: this test program with only this test
// selected. Records a failure when the run fails, when it cannot start or be waited
// for, and when it ran no test or skipped the one it ran (a renamed test or a filter
// that matches nothing passes in silence otherwise). Call it from inside a test.
void runCurrentTestAgain(const FreshRun& how);

}  // namespace testing_support
