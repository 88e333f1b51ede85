/*
 * Runs the missing-tool macro under three settings of VESK_TEST_TOOLS_REQUIRED and checks the kind
 * and the text of the result it leaves. A fake reporter catches that result, so the surrounding
 * test goes on instead of being skipped or failed itself. The variable belongs to the whole
 * process, so its former value is kept before the cases and put back after them.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "testing/RequiredTools/RequiredTools.h"

namespace required_tools {
namespace {

// The macro returns from the function it stands in, so it needs a void function of its own;
// written straight into the test, it would end the loop at the first case.
void missingDbusmock() {
    VESK_MISSING_TOOL("python3-dbusmock is not installed");
}

// A test whose tool is missing is skipped with the reason in a developer's
// run, and fails naming the tool in a run that must have every tool (CI).
TEST(RequiredTools, AMissingToolSkipsOrFailsAndNamesIt) {
    struct Case {
        const char* name;
        std::optional<const char*> required;
        testing::TestPartResult::Type type;
        std::string message;
    };
    const Case cases[] = {
        {"not set", std::nullopt, testing::TestPartResult::kSkip, "python3-dbusmock is not installed"},
        {"set to 0", "0", testing::TestPartResult::kSkip, "python3-dbusmock is not installed"},
        {"set to 1", "1", testing::TestPartResult::kFatalFailure,
         "Failed\npython3-dbusmock is not installed; this run must have it (VESK_TEST_TOOLS_REQUIRED=1): "
         "install it "
         "with scripts/setup --tests"},
    };
    const char* before = ::getenv("VESK_TEST_TOOLS_REQUIRED");
    // Copied into a string, since the pointer from getenv may not outlive the setenv and unsetenv
    // calls below.
    const std::optional<std::string> saved =
        before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& c : cases) {
        if (c.required) {
            ::setenv("VESK_TEST_TOOLS_REQUIRED", *c.required, 1);
        } else {
            ::unsetenv("VESK_TEST_TOOLS_REQUIRED");
        }
        testing::TestPartResultArray results;
        {
            // Lives only for the inner block: the checks after it must report to the real test,
            // not into results.
            const testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            missingDbusmock();
        }
        ASSERT_EQ(results.size(), 1) << c.name;
        EXPECT_EQ(results.GetTestPartResult(0).type(), c.type) << c.name;
        EXPECT_EQ(std::string(results.GetTestPartResult(0).message()), c.message) << c.name;
    }
    if (saved) {
        ::setenv("VESK_TEST_TOOLS_REQUIRED", saved->c_str(), 1);
    } else {
        ::unsetenv("VESK_TEST_TOOLS_REQUIRED");
    }
}

}  // namespace
}  // namespace required_tools
