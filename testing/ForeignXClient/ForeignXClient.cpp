#include "testing/ForeignXClient/ForeignXClient.h"

#include <X11/Xauth.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace testing_fixtures {

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};
struct AuthDeleter {
    void operator()(Xauth* auth) const { XauDisposeAuth(auth); }
};

// A connection in the error state, as xcb gives for a display it cannot reach.
xcb_connection_t* failed() {
    return xcb_connect_to_fd(-1, nullptr);
}

// Connects `fd` to the display's socket in a child process, which then ends.
bool connectInChild(int fd, const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte.
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        // Only what is safe after fork in a process with threads.
        _exit(connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

xcb_connection_t* connectAsAnotherProcess(const char* display) {
    char* hostText = nullptr;
    int number = 0;
    if (xcb_parse_display(display, &hostText, &number, nullptr) == 0) {
        return failed();
    }
    const std::unique_ptr<char, FreeDeleter> host(hostText);
    if (host && host.get()[0] != '\0') {
        return failed();
    }
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    bool connected = false;
    int fd = -1;
    for (const bool abstract : {false, true}) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return failed();
        }
        connected = connectInChild(fd, path, abstract);
        if (connected) {
            break;
        }
        close(fd);
    }
    if (!connected) {
        return failed();
    }
    // The cookie xcb would send for a local display: the entry for this host (or
    // any host) and this display number in the authority file.
    std::array<char, 256> name{};
    gethostname(name.data(), name.size() - 1);
    const std::string numberText = std::to_string(number);
    char cookieName[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {cookieName};
    int nameLengths[] = {static_cast<int>(sizeof cookieName - 1)};
    const std::unique_ptr<Xauth, AuthDeleter> entry(XauGetBestAuthByAddr(
        FamilyLocal, static_cast<unsigned short>(std::strlen(name.data())), name.data(),
        static_cast<unsigned short>(numberText.size()), numberText.data(), 1, names, nameLengths));
    xcb_auth_info_t auth{};
    if (entry) {
        auth.namelen = entry->name_length;
        auth.name = entry->name;
        auth.datalen = entry->data_length;
        auth.data = entry->data;
    }
    // xcb owns the descriptor from here on, also when the set-up fails.
    return xcb_connect_to_fd(fd, entry ? &auth : nullptr);
}

}  // namespace testing_fixtures
