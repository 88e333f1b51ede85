/*
 * Checks the probes that tell which ways of posting input are open: write access to a uinput node,
 * the group that owns the node, and XTest on the X server. Temporary files take the place of the
 * node, so only the last test needs a running server.
 */
#include "Platform/Input/PostingAccess.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "Platform/Input/tests/X11TestWindow.h"

namespace platform::input {
namespace {

TEST(PostingAccess, UinputAccessFollowsTheNode) {
    std::string writable = ::testing::TempDir() + "uinput-XXXXXX";
    int fd = mkstemp(writable.data());
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_TRUE(uinputWritable(writable.c_str()));
    EXPECT_FALSE(uinputWritable((writable + "-missing").c_str()));
    EXPECT_FALSE(uinputWritable(nullptr));
    unlink(writable.c_str());
}

TEST(PostingAccess, TheGroupThatOwnsTheNode) {
    std::string node = ::testing::TempDir() + "uinput-XXXXXX";
    int fd = mkstemp(node.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // An owner of -1 leaves the user as it is, so this changes the group only.
    ASSERT_EQ(chown(node.c_str(), static_cast<uid_t>(-1), 0), 0);
    EXPECT_EQ(uinputGroup(node.c_str()), std::nullopt) << "root's group is not one to join";
    // Root can give the file to any group, so the case of a group other than root's runs only
    // then.
    if (getuid() == 0) {
        ASSERT_EQ(chown(node.c_str(), static_cast<uid_t>(-1), 1), 0);
        const auto group = uinputGroup(node.c_str());
        ASSERT_TRUE(group);
        EXPECT_FALSE(group->empty());
    }
    EXPECT_EQ(uinputGroup((node + "-missing").c_str()), std::nullopt);
    EXPECT_EQ(uinputGroup(nullptr), std::nullopt);
    unlink(node.c_str());
}

TEST(PostingAccess, XTestIsFoundOnTheTestServer) {
    if (!x11_test::hasDisplay()) {
        GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
    }
    x11_test::keepServerAlive();
    EXPECT_TRUE(xtestPresent());
}

}  // namespace
}  // namespace platform::input
