#pragma once

#include <sys/types.h>

namespace testing_support {

// The account that permission tests run as: root reads and writes any file
// whatever its mode, so a test that shows what a mode-000 file or a read-only
// folder does must run as somebody else.
inline constexpr uid_t ordinaryUser = 65534;
inline constexpr gid_t ordinaryGroup = 65534;

// For a test whose body depends on file permissions. Run as root, it runs the
// current test again in a new process as the ordinary user (setpriv, no
// supplementary groups), records a failure when that run fails or runs no
// test, and returns true: the caller returns at once. Run as anyone else it returns false and
// the caller goes on with the body. The body's files must be reachable by the
// ordinary user (a folder under /tmp made with mkdtemp and given to it).
bool ranAsOrdinaryUser();

// Gives a file or folder to the ordinary user when running as root, so that
// the rerun above can use it; does nothing otherwise.
void giveToOrdinaryUser(const char* path);

}  // namespace testing_support
