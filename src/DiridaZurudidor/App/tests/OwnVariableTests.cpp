#include "DiridaZurudidor/App/OwnVariable.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "Platform/Apps/AppLauncher.h"

namespace dirida_zurudidor_app {
namespace own_variable_tests {
namespace {

constexpr const char* name = "QT_XCB_NO_MITSHM";

// What a program this one starts finds under the variable ("unset" when none).
std::string seenByChild(const std::filesystem::path& folder) {
    const auto file = folder / "seen";
    std::filesystem::remove(file);
    const std::string script = std::string("printf %s \"${") + name + "-unset}\" > '" + file.string() + "'";
    const auto pid = platform::apps::spawnDetached({"/bin/sh", "-c", script}, "/usr/bin:/bin");
    if (!pid) {
        return "not started";
    }
    int status = 0;
    ::waitpid(*pid, &status, 0);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Qt reads the variable while this program connects; the programs it starts
// afterwards get only what the user set.
TEST(OwnVariable, ProgramsStartedAfterwardsGetTheUsersEnvironment) {
    const char* before = ::getenv(name);
    const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    char pattern[] = "/tmp/vesk-own-variable-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;

    struct Case {
        std::optional<std::string> user;
        // What this process reads while the variable is its own, and what a child started afterwards reads.
        std::string during;
        std::string after;
    };
    const std::vector<Case> cases{
        {std::nullopt, "1", "unset"},
        {"1", "1", "1"},
        {"0", "0", "0"},
    };
    for (const auto& c : cases) {
        const std::string label = c.user.value_or("unset");
        c.user ? (void)::setenv(name, c.user->c_str(), 1) : (void)::unsetenv(name);
        {
            OwnVariable own(name, "1");
            const char* now = ::getenv(name);
            EXPECT_EQ(now != nullptr ? std::string(now) : "unset", c.during) << label;
        }
        EXPECT_EQ(seenByChild(folder), c.after) << label;
    }

    saved ? (void)::setenv(name, saved->c_str(), 1) : (void)::unsetenv(name);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace own_variable_tests
}  // namespace dirida_zurudidor_app
