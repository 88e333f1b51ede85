#include "testing/OrdinaryUser/OrdinaryUser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace testing_support {

bool ranAsOrdinaryUser() {
    if (::geteuid() != 0) {
        return false;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        ADD_FAILURE() << "ranAsOrdinaryUser() is called from inside a test";
        return true;
    }
    std::vector<char> self(4096);
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find this test program: errno " << errno;
        return true;
    }
    self[static_cast<std::size_t>(length)] = '\0';
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string uid = "--reuid=" + std::to_string(ordinaryUser);
    std::string gid = "--regid=" + std::to_string(ordinaryGroup);
    std::vector<char*> argv{const_cast<char*>("setpriv"), uid.data(),  gid.data(),
                            const_cast<char*>("--clear-groups"), self.data(), filter.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "setpriv", nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run setpriv: errno " << spawned;
        return true;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "lost the rerun as uid " << ordinaryUser;
            return true;
        }
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run as uid " << ordinaryUser << " failed (status " << status << "); its output is above";
    return true;
}

void giveToOrdinaryUser(const char* path) {
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(path, ordinaryUser, ordinaryGroup), 0) << path;
    }
}

}  // namespace testing_support
