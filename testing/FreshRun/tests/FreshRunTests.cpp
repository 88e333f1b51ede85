#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/FreshRun/FreshRun.h"

namespace testing_support {
namespace {

// What the new run of each test below does, told by a variable; the first run has none.
std::string newRun() {
    const char* told = std::getenv("VESK_FRESH_RUN_TEST");
    return told != nullptr ? told : "";
}

// Each case runs its own test again and has the new run pass, fail, skip or select
// no test at all; only the first passes for the test that asked.
TEST(FreshRun, PassesOnlyWhenTheNewRunRanThisTestAndItPassed) {
    const std::string told = newRun();
    if (told == "pass") {
        SUCCEED();
        return;
    }
    if (told == "fail") {
        ADD_FAILURE() << "failing on purpose in the new run";
        return;
    }
    if (told == "skip") {
        GTEST_SKIP() << "skipping on purpose in the new run";
    }
    runCurrentTestAgain({.environment = {"VESK_FRESH_RUN_TEST=pass"}, .wrapper = {}});
    EXPECT_NONFATAL_FAILURE(runCurrentTestAgain({.environment = {"VESK_FRESH_RUN_TEST=fail"}, .wrapper = {}}),
                            "failed");
    EXPECT_NONFATAL_FAILURE(runCurrentTestAgain({.environment = {"VESK_FRESH_RUN_TEST=skip"}, .wrapper = {}}),
                            "must run exactly this one");
    // A filter that matches nothing, as after a rename: the program passes having run nothing.
    // The last filter given wins.
    EXPECT_NONFATAL_FAILURE(
        runCurrentTestAgain({.environment = {"VESK_FRESH_RUN_TEST=pass"},
                             .wrapper = {"sh", "-c", "exec \"$@\" --gtest_filter=NoSuch.Test", "sh"}}),
        "must run exactly this one");
}

}  // namespace
}  // namespace testing_support
