/*
 * Compiles a German UTF-8 locale into a fresh temporary folder and points LOCPATH at it for the
 * object's lifetime. If a step fails, the reason stays in failure_ and LOCPATH is not set.
 */
#include "testing/CommaLocale/CommaLocale.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace testing_fixtures {

CommaLocale::CommaLocale() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-comma-locale-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so pattern is the real folder
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure_ = "cannot make a folder for the locale: errno " + std::to_string(errno);
        return;
    }
    folder_ = pattern;
    const std::string target = (folder_ / name).string();
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        failure_ = "localedef is not installed (Debian package libc-bin)";
        return;
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child has ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failure_ = "the de_DE locale source is not installed (Debian package locales)";
        return;
    }
    ::setenv("LOCPATH", folder_.c_str(), 1);
}

CommaLocale::~CommaLocale() {
    ::unsetenv("LOCPATH");
    if (!folder_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace testing_fixtures
