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

TEST(PostingAccess, XTestIsFoundOnTheTestServer) {
    if (!x11_test::hasDisplay()) {
        GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
    }
    x11_test::keepServerAlive();
    EXPECT_TRUE(xtestPresent());
}

}  // namespace
}  // namespace platform::input
