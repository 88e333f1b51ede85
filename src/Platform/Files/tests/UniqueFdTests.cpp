/*
 * Checks on the two ends of a pipe that UniqueFd closes its descriptor when destroyed, reset or
 * replaced, and leaves it open after release.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Files/UniqueFd.h"

namespace platform::files {
namespace {

// F_GETFD changes nothing and fails when the number names no open descriptor.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnDestructionResetAndMoveAssignment) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UniqueFd read(fds[0]);
        UniqueFd write(fds[1]);
        UniqueFd moved(std::move(read));
        EXPECT_FALSE(read.valid());
        EXPECT_EQ(moved.get(), fds[0]);
        // Replacing closes fds[0] at once; fds[1] stays open until the scope ends.
        moved = std::move(write);
        EXPECT_FALSE(isOpen(fds[0]));
        EXPECT_TRUE(isOpen(fds[1]));
    }
    EXPECT_FALSE(isOpen(fds[1]));
}

TEST(UniqueFd, ReleaseGivesUpOwnership) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int kept = -1;
    {
        UniqueFd owner(fds[0]);
        kept = owner.release();
        UniqueFd other(fds[1]);
        other.reset();
        EXPECT_FALSE(isOpen(fds[1]));
    }
    EXPECT_TRUE(isOpen(kept));
    ::close(kept);
}

}  // namespace
}  // namespace platform::files
