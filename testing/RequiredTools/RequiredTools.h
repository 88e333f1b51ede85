#pragma once

#include <gtest/gtest.h>

#include <string>

namespace required_tools {

// Whether this run must have every daemon and tool its tests use:
// scripts/test, which CI runs, sets VESK_TEST_TOOLS_REQUIRED=1, so that a
// test whose tool is missing fails and names it instead of passing as
// skipped. A developer's run without it skips such a test with the reason.
bool required();

// The words a failing test adds to the reason a tool is missing.
std::string requiredNote();

}  // namespace required_tools

// Ends the current test for want of a tool: a failure naming it where this
// run must have every tool, else a skip with the reason.
#define VESK_MISSING_TOOL(reason)                                 \
    do {                                                          \
        if (required_tools::required()) {                         \
            FAIL() << (reason) << required_tools::requiredNote(); \
        }                                                         \
        GTEST_SKIP() << (reason);                                 \
    } while (false)
