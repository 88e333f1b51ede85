/*
 * Starts real programs from desktop entries written to a temporary tree, and checks the process
 * that results or the error given back. A test writes its entries, builds an AppLauncher on the
 * tree's environment and a ManualExecutor, and launches by id. Since the executor runs when told
 * to, tests that wait for a child to be reaped drive it through runUntil. The last tests call
 * spawnDetached and LaunchError directly, without the tree.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "AppsFixture.h"
#include "Platform/Apps/AppLauncher.h"
#include "Platform/Executor/ManualExecutor.h"

namespace platform::apps {
namespace {

class AppLauncherTest : public testing::XdgTree {
protected:
    // Drives the executor until pred holds, for at most thirty seconds of real time.
    bool runUntil(const std::function<bool()>& pred) {
        // steady_clock, so that a change of the system's time neither cuts the wait short nor
        // stretches it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            executor_.runUntilIdle();
            if (pred()) {
                return true;
            }
            // The child makes progress in real time, not in the executor's, so the loop gives it a
            // moment between rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A fixture member, so it outlives the launcher, which is local to each test body.
    executor::ManualExecutor executor_;
};

TEST_F(AppLauncherTest, LaunchesTheEntrysProgramAndReapsIt) {
    // The name holds spaces, so this file appears only if the quoted argument reaches touch as one
    // word.
    const auto made = root_ / "made by touch";
    write("system", "org.example.Touch.desktop", app("Touch", "", "touch \"" + made.string() + "\" %U"));
    AppLauncher launcher(DesktopApps(environment()), executor_);
    const auto pid = launcher.launch("org.example.Touch.desktop");
    ASSERT_TRUE(pid.has_value()) << pid.error().describe();
    EXPECT_GT(*pid, 0);
    EXPECT_TRUE(runUntil([&] { return std::filesystem::exists(made) && launcher.unreapedChildren() == 0; }));
    // Both halves of the condition are checked again one by one, so that a timeout shows which of
    // them failed.
    EXPECT_TRUE(std::filesystem::exists(made));
    EXPECT_EQ(launcher.unreapedChildren(), 0u);
}

TEST_F(AppLauncherTest, ChildRunsInItsOwnSessionWithOnlyNullStdio) {
    // Sleeps long enough for its /proc entries to be read while it runs; the test kills it at the
    // end.
    write("system", "sleeper.desktop", app("Sleeper", "", "sleep 30"));
    // A descriptor without close-on-exec, which the child must not inherit.
    const int leaky = open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaky, 0);
    AppLauncher launcher(DesktopApps(environment()), executor_);
    const auto pid = launcher.launch("sleeper.desktop");
    // Closes the parent's copy alone. Had the child inherited one, it would still be open there
    // and show up below.
    close(leaky);
    ASSERT_TRUE(pid.has_value()) << pid.error().describe();

    std::ifstream statFile("/proc/" + std::to_string(*pid) + "/stat");
    // The command may itself hold spaces or parentheses, so the last ')' is looked for, and 2
    // skips it and the space after it. "42 (a) b) S 7 42 42" leaves "S 7 42 42".
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // Fields after the command's closing parenthesis: state ppid pgrp session.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    long session = 0;
    fields >> state >> ppid >> pgrp >> session;
    // A session number equal to the pid means the child leads a session of its own. Its parent is
    // still this process, which therefore has to reap it.
    EXPECT_EQ(session, *pid);
    EXPECT_EQ(ppid, getpid());

    // The program may briefly hold files of its own while it starts, so only
    // stdio and the parent's leaky descriptor are looked at.
    std::map<std::string, std::filesystem::path> descriptors;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(*pid) + "/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(fd.path(), ec);
        // A descriptor may be closed between the listing and the reading of its link; such a one
        // is left out.
        if (!ec) {
            descriptors.emplace(fd.path().filename().string(), std::move(target));
        }
    }
    for (const char* stdio : {"0", "1", "2"}) {
        // operator[] gives an empty path for a descriptor that is not open, so a missing one fails
        // the comparison too.
        EXPECT_EQ(descriptors[stdio], "/dev/null") << stdio;
    }
    for (const auto& [fd, target] : descriptors) {
        EXPECT_NE(target, "/dev/zero") << "inherited descriptor " << fd;
    }

    EXPECT_EQ(launcher.unreapedChildren(), 1u);
    // The child still counts as unreaped, so its pid cannot have passed to another process.
    kill(*pid, SIGKILL);
    EXPECT_TRUE(runUntil([&] { return launcher.unreapedChildren() == 0; }));
}

TEST_F(AppLauncherTest, ReportsTypedErrors) {
    write("system", "missing.desktop", app("Missing", "", "/nonexistent/program"));
    write("system", "notinpath.desktop", app("NotInPath", "", "vesk-no-such-program"));
    const auto plain = root_ / "plain";
    const auto garbage = root_ / "garbage";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is launched. A program file still open for writing could fail with ETXTBSY instead.
    std::ofstream(plain) << "data\n";
    std::ofstream(garbage) << "\x01\x02 not a program\n";
    // Without an execute bit the start fails with EACCES. The other file has the bit but no format
    // the kernel knows, which gives ENOEXEC; that is reported, not retried through a shell as
    // execvp would.
    chmod(plain.c_str(), 0644);
    chmod(garbage.c_str(), 0755);
    write("system", "noexec.desktop", app("NoExec", "", plain.string()));
    write("system", "garbage.desktop", app("Garbage", "", garbage.string()));
    write("system", "shell.desktop", app("Shell", "", "sh -c 'touch x'"));
    AppLauncher launcher(DesktopApps(environment()), executor_);
    struct Case {
        const char* id;
        LaunchError error;
    };
    const Case cases[] = {
        {"missing.desktop", LaunchError::spawnFailed(ENOENT)},
        {"notinpath.desktop", LaunchError::spawnFailed(ENOENT)},
        {"noexec.desktop", LaunchError::spawnFailed(EACCES)},
        {"garbage.desktop", LaunchError::spawnFailed(ENOEXEC)},
        {"shell.desktop", LaunchError::malformedEntry("reserved character ' must be quoted")},
        {"absent.desktop", LaunchError::notFound()},
        {"../absent.desktop", LaunchError::invalidId()},
    };
    for (const auto& c : cases) {
        const auto pid = launcher.launch(c.id);
        ASSERT_FALSE(pid.has_value()) << c.id;
        EXPECT_EQ(pid.error(), c.error) << c.id << ": " << pid.error().describe();
    }
    // A failed launch must leave no child behind to be reaped.
    EXPECT_EQ(launcher.unreapedChildren(), 0u);
}

TEST(SpawnDetached, RefusesAnEmptyCommandAndRelativePaths) {
    EXPECT_EQ(spawnDetached({}, "/usr/bin").error(), LaunchError::spawnFailed(EINVAL));
    EXPECT_EQ(spawnDetached({""}, "/usr/bin").error(), LaunchError::spawnFailed(EINVAL));
    // Joined to the search path this would be /bin/true. ENOENT shows that a name with a slash is
    // not looked up there.
    EXPECT_EQ(spawnDetached({"bin/true"}, "/").error(), LaunchError::spawnFailed(ENOENT));
    // Relative search-path entries are skipped, so the working directory never supplies the program.
    EXPECT_EQ(spawnDetached({"true"}, "usr/bin:.:").error(), LaunchError::spawnFailed(ENOENT));
}

TEST(LaunchError, DescribesItself) {
    EXPECT_EQ(LaunchError::malformedEntry("Exec is missing").describe(),
              "malformed desktop entry: Exec is missing");
    // The wording does not depend on the locale, as strerrordesc_np gives untranslated text.
    EXPECT_EQ(LaunchError::spawnFailed(EACCES).describe(),
              "could not start the application: Permission denied");
    EXPECT_EQ(LaunchError::invalidId().describe(), "not a desktop-file id");
}

}  // namespace
}  // namespace platform::apps
