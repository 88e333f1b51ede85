// A GoogleTest program whose cases skip when told, for the test of scripts/ctest-checked:
// its output is what a real test program prints when a case skips, at the top level or
// inside a run of itself that one of its cases makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(Skipping, Passes) {}

// Prints more than ctest keeps of a passing test's output by default, ahead of the skip.
TEST(Skipping, PrintsMuch) {
    for (int line = 0; line < 200; ++line) {
        std::printf("line %d of what a test prints while it runs\n", line);
    }
}

// Ends the program mid-case, its result never printed, when VESK_END_MID_CASE is set: as a
// child run that crashes or is killed.
TEST(Skipping, EndsMidCaseWhenTold) {
    if (std::getenv("VESK_END_MID_CASE") != nullptr) {
        std::fflush(nullptr);
        ::_exit(0);
    }
}

// Runs this program again, its case above ending without a result; then skips with the
// reason VESK_SKIP_REASON gives, when it is set.
TEST(Skipping, RunsItselfAgainWhoseRunEndsMidCaseThenSkipsWhenTold) {
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command =
        std::string("VESK_END_MID_CASE=1 '") + self + "' --gtest_filter=Skipping.EndsMidCaseWhenTold";
    ASSERT_EQ(std::system(command.c_str()), 0);
    if (const char* reason = std::getenv("VESK_SKIP_REASON")) {
        GTEST_SKIP() << reason;
    }
}

// Skips with the reason VESK_SKIP_REASON gives, when it is set.
TEST(Skipping, SkipsWhenTold) {
    if (const char* reason = std::getenv("VESK_SKIP_REASON")) {
        GTEST_SKIP() << reason;
    }
}

// Runs this program again, its case above skipping, and passes.
TEST(Skipping, RunsItselfAgainAndTheNewRunSkips) {
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string("VESK_SKIP_REASON='dbus-daemon is not available' '") + self +
                                "' --gtest_filter=Skipping.SkipsWhenTold";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
