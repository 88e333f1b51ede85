/*
 * Lets permission tests run without root's privileges, by running the current test again through
 * setpriv and handing its files to that account.
 */
#include "testing/OrdinaryUser/OrdinaryUser.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/FreshRun/FreshRun.h"

namespace testing_support {

bool ranAsOrdinaryUser() {
    // The rerun has a non-zero effective user ID, so it stops here and runs the body instead of
    // starting yet another process.
    if (::geteuid() != 0) {
        return false;
    }
    runCurrentTestAgain({.environment = {},
                         .wrapper = {"setpriv", "--reuid=" + std::to_string(ordinaryUser),
                                     "--regid=" + std::to_string(ordinaryGroup), "--clear-groups"}});
    return true;
}

void giveToOrdinaryUser(const char* path) {
    if (::geteuid() == 0) {
        EXPECT_EQ(::chown(path, ordinaryUser, ordinaryGroup), 0) << path;
    }
}

}  // namespace testing_support
